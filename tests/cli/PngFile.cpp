/*
 * Sizes the buffer from the PNG's header, then decodes the pixels into it.
 */
#include "PngFile.h"

#include <png.h>

PngImage ReadPng(const std::string& Path)
{
    PngImage Image;
    png_image Png = {};
    Png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&Png, Path.c_str()))
    {
        Image.Error = Png.message;
        return Image;
    }
    // PNG_IMAGE_SIZE below takes its 4 bytes a pixel from this.
    Png.format = PNG_FORMAT_RGBA;
    Image.Width = Png.width;
    Image.Height = Png.height;
    Image.Rgba.resize(PNG_IMAGE_SIZE(Png));
    // A failure here leaves the size and Rgba set; only Error tells.
    if (!png_image_finish_read(&Png, nullptr, Image.Rgba.data(), 0, nullptr))
        Image.Error = Png.message;
    png_image_free(&Png);
    return Image;
}
