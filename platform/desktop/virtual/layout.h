// The virtual desktop as it starts (and as a test's Reset brings it back): two monitors
// side by side and four top-level windows, listed from the top of the stacking order.
#pragma once

#include <windows.h>

namespace Standin::Desktop::Virtual
{
    struct MonitorLayout
    {
        UINT_PTR Handle;
        RECT Bounds;
        const wchar_t* Name;
    };

    // 1920x1080 at the origin (primary), 1280x720 to its right. The handles look like
    // Windows' and stay the same for the life of the process.
    inline constexpr MonitorLayout g_Monitors[] = {
        {0x00010001, {0, 0, 1920, 1080}, L"Virtual Monitor 1"},
        {0x00020003, {1920, 0, 3200, 720}, L"Virtual Monitor 2"},
    };

    struct WindowLayout
    {
        UINT_PTR Handle;
        const wchar_t* Title;
        RECT Bounds;
        bool Visible;
        // Animated windows show a new frame 60 times a second; the others change only when
        // repainted.
        bool Animated;
        // Tints the window's pattern, so that every window looks different.
        UINT Seed;
    };

    inline constexpr WindowLayout g_Windows[] = {
        {0x00010010, L"Corvisto Virtual Window", {160, 120, 960, 720}, true, true, 1},
        {0x00020A3C, L"Übersicht – Diagramm", {1500, 200, 2524, 968}, true, true, 2},
        {0x0003016E, L"Status Panel", {2200, 100, 2840, 460}, true, false, 3},
        {0x000400C2, L"Hidden Tool Window", {40, 40, 360, 280}, false, true, 4},
    };
} // namespace Standin::Desktop::Virtual
