// The software H.264 encoder transform over libx264: NV12 frames in, Annex B H.264 out,
// with SPS and PPS in-band on every key frame. MFTEnum2 finds it for the video encoder
// category on every adapter.
#pragma once

#include <unknwn.h>

namespace Standin::Media
{
    HRESULT CreateH264Encoder(REFIID riid, void** ppv);

    // The x264 speed preset the encoder uses unless a test or benchmark names another.
    extern const char* const kH264DefaultPreset;
    // For the benchmark that chooses the preset and the threads: an encoder with the preset
    // named and Threads threads (0: as the encoder chooses).
    HRESULT CreateH264EncoderWithPreset(const char* Preset, int Threads, REFIID riid, void** ppv);
} // namespace Standin::Media
