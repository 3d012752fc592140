// CoCreateInstance over the stand-in's class table.
#include "class_registry.h"
#include "missing_values.h"

#include <combaseapi.h>

namespace Standin
{
    const ClassRegistration* FindClass(REFCLSID Clsid)
    {
        for (size_t Index = 0; Index < g_ClassCount; ++Index)
        {
            if (*g_Classes[Index].Clsid == Clsid)
                return &g_Classes[Index];
        }
        return nullptr;
    }
} // namespace Standin

EXTERN_C HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Every registered class is an in-process server; asking only for another kind of
    // server finds none.
    const Standin::ClassRegistration* Class = Standin::FindClass(rclsid);
    if (!Class || (dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) == 0)
        return Standin::RegdbClassNotRegistered;
    if (pUnkOuter)
        return Standin::ClassNoAggregation;
    return Class->Create(riid, ppv);
}
