// PNG files from 32-bit BGRA pixels: chunks written here, the image data compressed and
// every chunk checksummed by libdeflate. The image is written as 8-bit RGBA (colour type
// 6), as the source's four channels are, with an sRGB chunk and the resolution.
#pragma once

#include <windows.h>

#include <vector>

namespace Standin::Imaging
{
    struct PngImageView
    {
        UINT Width = 0;
        UINT Height = 0;
        const BYTE* Pixels = nullptr; // BGRA rows
        size_t Stride = 0;
        double DpiX = 96.0;
        double DpiY = 96.0;
    };

    // Appends the file up to and including its image data: signature, IHDR, sRGB, pHYs, IDAT.
    HRESULT AppendPngImage(const PngImageView& Image, std::vector<BYTE>* Out);

    // Appends IEND, which ends the file.
    void AppendPngEnd(std::vector<BYTE>* Out);
} // namespace Standin::Imaging
