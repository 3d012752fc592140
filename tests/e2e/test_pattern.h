// What the test window shows, so that a test can tell every pixel of a capture: a function
// of the window's seed, its frame number and the position, 0x00RRGGBB as the X server
// keeps a depth-24 pixel. Red tells windows apart, green moves with the frame, and both
// green and blue change along each axis, so a shifted or cropped capture does not match.
#pragma once

#include <cstdint>

namespace TestPattern
{
    inline uint32_t Pixel(uint32_t Seed, uint32_t Frame, int X, int Y)
    {
        const uint32_t Red = (Seed * 0x45u + (((X >> 4) ^ (Y >> 4)) & 1u) * 0x20u) & 0xFFu;
        const uint32_t Green = (static_cast<uint32_t>(X) + Frame * 7u) & 0xFFu;
        const uint32_t Blue = (static_cast<uint32_t>(Y) + Seed * 31u) & 0xFFu;
        return (Red << 16) | (Green << 8) | Blue;
    }
} // namespace TestPattern
