// MFStartup and MFShutdown: counted; the last MFShutdown shuts the work queues down.
#include "platform.h"

STDAPI MFStartup(ULONG Version, DWORD dwFlags)
{
    return Standin::Media::Platform::Instance().Startup(Version);
}

STDAPI MFShutdown()
{
    return Standin::Media::Platform::Instance().Shutdown();
}
