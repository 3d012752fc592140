// PNG files from 32-bit BGRA pixels. The image is written as 8-bit RGBA (colour type 6), as
// the source's four channels are, with an sRGB chunk and the resolution. Its rows are
// filtered and compressed in bands on every processor the process may use, one IDAT chunk a
// band; checksums by libdeflate.
#pragma once

#include <windows.h>

#include "kernel/memory/content_history.h"

#include <functional>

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
        // When the rows are a known version of a changing picture: which one, and the row of
        // the picture that is the image's first. The encoder then looks only at the rows that
        // changed since the last image it wrote of that picture.
        Memory::ContentStamp Content;
        UINT FirstPictureRow = 0;
    };

    // Receives the file's bytes in order; a failure stops the writing and is returned.
    using PngSink = std::function<HRESULT(const BYTE* Bytes, size_t Count)>;

    // Writes the file up to and including its image data: signature, IHDR, sRGB, pHYs, IDAT.
    HRESULT WritePngImage(const PngImageView& Image, const PngSink& Sink);

    // Writes IEND, which ends the file.
    HRESULT WritePngEnd(const PngSink& Sink);

    // Gets the encoder's helper threads and their scratch ready in the background, so that
    // the first image of a process is written as fast as later ones. Once per process;
    // returns at once.
    void PrepareForEncoding();

    // How many threads an image of this size is encoded on: one for every few bands, at
    // most as many as the process may run on.
    size_t EncoderThreads(UINT Width, UINT Height);
} // namespace Standin::Imaging
