// Per-thread COM initialisation: the first call chooses the thread's apartment model,
// later calls with the same model are counted, and each CoUninitialize undoes one.
#include "kernel/private_values.h"

#include <windows.h>

namespace
{
    struct ThreadApartment
    {
        unsigned Count = 0;
        bool SingleThreaded = false;
    };

    thread_local ThreadApartment t_Apartment;

    constexpr DWORD KnownFlags = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
} // namespace

EXTERN_C HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit)
{
    if (pvReserved || (dwCoInit & ~KnownFlags))
        return E_INVALIDARG;
    const bool SingleThreaded = dwCoInit & COINIT_APARTMENTTHREADED;
    ThreadApartment& Apartment = t_Apartment;
    if (Apartment.Count > 0 && Apartment.SingleThreaded != SingleThreaded)
        return Standin::RpcChangedMode;
    Apartment.SingleThreaded = SingleThreaded;
    return Apartment.Count++ == 0 ? S_OK : S_FALSE;
}

EXTERN_C void WINAPI CoUninitialize()
{
    if (t_Apartment.Count > 0)
        --t_Apartment.Count;
}
