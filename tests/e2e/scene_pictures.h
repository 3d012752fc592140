// Pictures the frame scene paints and the PNG encoder benchmark encodes, from one place so
// that the benchmark measures what the scene shows: a photograph-like grain and a desktop.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ScenePictures
{
    // Smooth shapes under a grain of a few levels in every channel, as a photograph has.
    inline uint32_t PhotoPixel(unsigned X, unsigned Y, uint32_t& Grain)
    {
        Grain = Grain * 1103515245u + 12345u;
        const int Base = 110 + static_cast<int>(70 * std::sin(X / 53.0) * std::cos(Y / 71.0));
        auto Channel = [&](int Offset, int Shift) {
            return static_cast<uint32_t>(std::clamp(Base + Offset + static_cast<int>((Grain >> Shift) & 15) - 8, 0, 255));
        };
        return Channel(35, 8) << 16 | Channel(0, 14) << 8 | Channel(-25, 20);
    }

    // A desktop over Pixels (Width x Height, 0x00RRGGBB): a wallpaper gradient, windows with
    // title bars and lines of small glyphs, and a photograph in the first window.
    inline void PaintDesktop(std::vector<uint32_t>& Pixels, unsigned Width, unsigned Height)
    {
        auto Fill = [&](unsigned Left, unsigned Top, unsigned Right, unsigned Bottom, uint32_t Colour) {
            for (unsigned Y = Top; Y < std::min(Bottom, Height); ++Y)
                std::fill_n(Pixels.begin() + static_cast<std::ptrdiff_t>(Y * Width + Left), std::min(Right, Width) - Left, Colour);
        };
        for (unsigned Y = 0; Y < Height; ++Y)
            for (unsigned X = 0; X < Width; ++X)
                Pixels[static_cast<size_t>(Y) * Width + X] = (X * 255 / Width) << 16 | (Y * 255 / Height) << 8 | 0x60;
        uint32_t Random = 7;
        auto Next = [&] { return Random = Random * 1664525u + 1013904223u; };
        uint32_t Grain = 1;
        for (unsigned Left = Width / 40; Left + Width / 5 < Width; Left += Width / 4)
        {
            const unsigned Top = Height / 12 + (Left * 7 % (Height / 4));
            const unsigned Right = Left + Width / 5, Bottom = Top + Height * 2 / 3;
            Fill(Left, Top, Right, Bottom, 0xF3F3F3);
            Fill(Left, Top, Right, Top + 30, 0x2B579A);
            const bool Photo = Left == Width / 40;
            for (unsigned Line = Top + 45; Line + 14 < Bottom; Line += 20)
            {
                for (unsigned X = Left + 10; X + 18 < Right; X += 9)
                {
                    if (Photo && Line > Top + (Bottom - Top) / 2)
                        continue;
                    const uint32_t Glyph = Next() >> 3;
                    if ((Glyph & 7) == 0)
                        continue;
                    for (unsigned GY = 0; GY < 12; ++GY)
                        for (unsigned GX = 0; GX < 7; ++GX)
                            if ((Glyph >> ((GY * 7 + GX) % 29)) & 1)
                                Pixels[static_cast<size_t>(Line + GY) * Width + X + GX] = 0x202020;
                }
            }
            if (Photo)
            {
                for (unsigned Y = Top + (Bottom - Top) / 2 + 10; Y + 10 < Bottom; ++Y)
                    for (unsigned X = Left + 10; X + 10 < Right; ++X)
                        Pixels[static_cast<size_t>(Y) * Width + X] = PhotoPixel(X, Y, Grain);
            }
        }
    }
} // namespace ScenePictures
