// Decodes PNG bytes with libpng, independently of the encoder under test.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ImagingTest
{
    struct DecodedPng
    {
        bool Ok = false;
        std::string Error;
        uint32_t Width = 0;
        uint32_t Height = 0;
        int BitDepth = 0;
        int ColourType = 0;
        bool HasSrgb = false;
        uint32_t PixelsPerUnitX = 0;
        uint32_t PixelsPerUnitY = 0;
        std::vector<uint32_t> Bgra; // one 0xAARRGGBB value a pixel, rows tightly packed
    };

    inline DecodedPng DecodePng(const std::vector<uint8_t>& Bytes)
    {
        DecodedPng Result;
        struct Reader
        {
            const std::vector<uint8_t>* Bytes;
            size_t Offset;
        } Source{&Bytes, 0};

        png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop Info = png_create_info_struct(Png);
        std::vector<std::vector<uint8_t>> Rows;
        std::vector<png_bytep> Pointers;
        if (setjmp(png_jmpbuf(Png)))
        {
            png_destroy_read_struct(&Png, &Info, nullptr);
            Result.Ok = false;
            Result.Error = "libpng rejected the file";
            return Result;
        }
        png_set_read_fn(Png, &Source, [](png_structp Png, png_bytep Data, png_size_t Length) {
            auto* Source = static_cast<Reader*>(png_get_io_ptr(Png));
            if (Source->Offset + Length > Source->Bytes->size())
                png_error(Png, "read past the end");
            std::memcpy(Data, Source->Bytes->data() + Source->Offset, Length);
            Source->Offset += Length;
        });
        png_read_info(Png, Info);
        Result.Width = png_get_image_width(Png, Info);
        Result.Height = png_get_image_height(Png, Info);
        Result.BitDepth = png_get_bit_depth(Png, Info);
        Result.ColourType = png_get_color_type(Png, Info);
        int Intent = 0;
        Result.HasSrgb = png_get_sRGB(Png, Info, &Intent) != 0;
        png_uint_32 ResX = 0, ResY = 0;
        int Unit = 0;
        if (png_get_pHYs(Png, Info, &ResX, &ResY, &Unit))
        {
            Result.PixelsPerUnitX = ResX;
            Result.PixelsPerUnitY = ResY;
        }
        png_set_expand(Png);
        png_set_strip_16(Png);
        png_set_gray_to_rgb(Png);
        png_set_add_alpha(Png, 0xFF, PNG_FILLER_AFTER);
        png_set_bgr(Png);
        png_read_update_info(Png, Info);
        Rows.assign(Result.Height, std::vector<uint8_t>(png_get_rowbytes(Png, Info)));
        for (auto& Row : Rows)
            Pointers.push_back(Row.data());
        png_read_image(Png, Pointers.data());
        png_read_end(Png, nullptr);
        png_destroy_read_struct(&Png, &Info, nullptr);

        for (const auto& Row : Rows)
            for (uint32_t X = 0; X < Result.Width; ++X)
            {
                uint32_t Pixel;
                std::memcpy(&Pixel, Row.data() + 4 * X, 4);
                Result.Bgra.push_back(Pixel);
            }
        Result.Ok = Source.Offset == Bytes.size();
        if (!Result.Ok)
            Result.Error = "bytes after the end of the image";
        return Result;
    }
} // namespace ImagingTest
