// The virtual desktop's Scroll Lock: a toggle that SIGUSR1 flips.
#pragma once

namespace Standin::Desktop::Virtual
{
    // Installs the SIGUSR1 handler; the virtual desktop does it when it is first used.
    void InstallScrollLockSignal();
    bool ScrollLockToggled();
    void SetScrollLockToggled(bool Toggled);
} // namespace Standin::Desktop::Virtual
