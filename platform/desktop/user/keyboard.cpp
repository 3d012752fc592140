// Key state over the desktop backend. Only Scroll Lock has a state here; every other key
// reads as up and not toggled.
#include "desktop/desktop_backend.h"

// Bit 0 is the toggle state, bit 15 the key being down.
EXTERN_C SHORT WINAPI GetKeyState(int nVirtKey)
{
    if (nVirtKey == VK_SCROLL)
    {
        return Standin::Desktop::Backend().IsScrollLockToggled() ? 1 : 0;
    }
    return 0;
}
