// An imaging factory from CoCreateInstance and test images for the encoder.
#pragma once

#include "png_decode.h"
#include "test_stream.h"

#include <com/com_ref.h>
#include <objbase.h>
#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ImagingTest
{
    using Standin::ComRef;

    // A BGRA image Stride bytes a row, the padding after each row filled with a marker
    // that must never reach the file.
    struct TestImage
    {
        UINT Width = 0;
        UINT Height = 0;
        UINT Stride = 0;
        std::vector<BYTE> Bytes;

        uint32_t At(UINT X, UINT Y) const
        {
            uint32_t Pixel;
            std::memcpy(&Pixel, Bytes.data() + Y * Stride + X * 4, 4);
            return Pixel;
        }
    };

    // Flat areas, gradients in both directions, smooth shading, grain and noise, with
    // varied alpha: content for which every PNG filter is the best choice somewhere.
    inline TestImage MakeTestImage(UINT Width, UINT Height, UINT Padding)
    {
        TestImage Image{Width, Height, Width * 4 + Padding, {}};
        Image.Bytes.assign(static_cast<size_t>(Image.Stride) * Height, 0xEE);
        uint32_t Noise = 12345;
        for (UINT Y = 0; Y < Height; ++Y)
            for (UINT X = 0; X < Width; ++X)
            {
                BYTE B, G, R, A = 0xFF;
                UINT Band = (Y * 6) / Height;
                switch (Band)
                {
                case 0: B = 0x20, G = 0x80, R = 0xC0; break;                                           // flat
                case 1: B = static_cast<BYTE>(X * 3), G = static_cast<BYTE>(X), R = 0x40; break;         // horizontal
                case 2: B = static_cast<BYTE>(Y * 7), G = 0x10, R = static_cast<BYTE>(Y * 2); break;     // vertical
                case 3: B = static_cast<BYTE>(X + Y), G = static_cast<BYTE>(X * 2 + Y), R = static_cast<BYTE>(X ^ Y);
                        A = static_cast<BYTE>(0x80 + X); break;                                          // smooth, translucent
                case 4:                                                                                  // grain on grey
                    Noise = Noise * 1103515245 + 12345;
                    B = static_cast<BYTE>(0x80 + (Noise >> 16) % 9), G = static_cast<BYTE>(0x80 + (Noise >> 20) % 9),
                    R = static_cast<BYTE>(0x80 + (Noise >> 24) % 9);
                    break;
                default:
                    Noise = Noise * 1103515245 + 12345;
                    B = static_cast<BYTE>(Noise >> 16), G = static_cast<BYTE>(Noise >> 8), R = static_cast<BYTE>(Noise >> 24);
                    A = static_cast<BYTE>(Noise);
                    break;
                }
                BYTE* Pixel = Image.Bytes.data() + Y * Image.Stride + X * 4;
                Pixel[0] = B, Pixel[1] = G, Pixel[2] = R, Pixel[3] = A;
            }
        return Image;
    }

    inline ComRef<IWICImagingFactory> CreateFactory()
    {
        ComRef<IWICImagingFactory> Factory;
        EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory), Factory.PutVoid()),
                  S_OK);
        return Factory;
    }

    // The writer's sequence: bitmap from memory, PNG encoder without cache on the stream,
    // one frame initialised without options, the source written with its whole rectangle.
    inline HRESULT EncodeMemoryToStream(IWICImagingFactory* Factory, UINT Width, UINT Height, UINT Stride, UINT Size, const BYTE* Pixels,
                                        IStream* Stream)
    {
        ComRef<IWICBitmap> Bitmap;
        HRESULT Result = Factory->CreateBitmapFromMemory(Width, Height, GUID_WICPixelFormat32bppBGRA, Stride, Size, const_cast<BYTE*>(Pixels),
                                                         Bitmap.Put());
        if (FAILED(Result))
            return Result;
        ComRef<IWICBitmapSource> Source;
        if (FAILED(Result = Bitmap->QueryInterface(__uuidof(IWICBitmapSource), Source.PutVoid())))
            return Result;
        ComRef<IWICBitmapEncoder> Encoder;
        if (FAILED(Result = Factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, Encoder.Put())))
            return Result;
        if (FAILED(Result = Encoder->Initialize(Stream, WICBitmapEncoderNoCache)))
            return Result;
        ComRef<IWICBitmapFrameEncode> Frame;
        if (FAILED(Result = Encoder->CreateNewFrame(Frame.Put(), nullptr)))
            return Result;
        if (FAILED(Result = Frame->Initialize(nullptr)))
            return Result;
        WICRect Rect{0, 0, static_cast<INT>(Width), static_cast<INT>(Height)};
        if (FAILED(Result = Frame->WriteSource(Source.Get(), &Rect)))
            return Result;
        if (FAILED(Result = Frame->Commit()))
            return Result;
        return Encoder->Commit();
    }

    inline HRESULT EncodeToStream(IWICImagingFactory* Factory, const TestImage& Image, IStream* Stream)
    {
        return EncodeMemoryToStream(Factory, Image.Width, Image.Height, Image.Stride, static_cast<UINT>(Image.Bytes.size()), Image.Bytes.data(),
                                    Stream);
    }

    inline void ExpectSamePixels(const TestImage& Image, const DecodedPng& Decoded)
    {
        ASSERT_TRUE(Decoded.Ok) << Decoded.Error;
        ASSERT_EQ(Decoded.Width, Image.Width);
        ASSERT_EQ(Decoded.Height, Image.Height);
        for (UINT Y = 0; Y < Image.Height; ++Y)
            for (UINT X = 0; X < Image.Width; ++X)
                ASSERT_EQ(Decoded.Bgra[Y * Image.Width + X], Image.At(X, Y)) << "pixel " << X << "," << Y;
    }
} // namespace ImagingTest
