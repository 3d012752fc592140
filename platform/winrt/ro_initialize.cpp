// RoInitialize and RoUninitialize (combase.dll): the Windows Runtime's apartments are
// COM's.
#include <roapi.h>

#include <objbase.h>

EXTERN_C HRESULT WINAPI RoInitialize(RO_INIT_TYPE InitType)
{
    return CoInitializeEx(nullptr, InitType == RO_INIT_MULTITHREADED ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
}

EXTERN_C void WINAPI RoUninitialize()
{
    CoUninitialize();
}
