#pragma once

#include <dxgi1_3.h>

struct IDXGIAdapter3 : public IDXGIAdapter2
{
    STANDIN_UNUSED_SLOT(RegisterHardwareContentProtectionTeardownStatusEvent)
    STANDIN_UNUSED_SLOT(UnregisterHardwareContentProtectionTeardownStatus)
    STANDIN_UNUSED_SLOT(QueryVideoMemoryInfo)
    STANDIN_UNUSED_SLOT(SetVideoMemoryReservation)
    STANDIN_UNUSED_SLOT(RegisterVideoMemoryBudgetChangeNotificationEvent)
    STANDIN_UNUSED_SLOT(UnregisterVideoMemoryBudgetChangeNotification)
};
