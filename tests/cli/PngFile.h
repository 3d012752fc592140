// Reads a PNG file with libpng, independent of the encoder under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PngImage
{
    uint32_t Width = 0;
    uint32_t Height = 0;
    std::vector<uint8_t> Rgba; // 4 bytes a pixel, rows top to bottom
    std::string Error;         // why it could not be read; empty on success
};

PngImage ReadPng(const std::string& Path);
