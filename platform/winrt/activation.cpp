// RoGetActivationFactory over the stand-in's catalog of runtime classes (combase.dll).
#include "com/missing_values.h"

#include <standin/activation.h>

#include <map>
#include <mutex>
#include <string>

namespace
{
    struct Catalog
    {
        std::mutex Lock;
        std::map<std::wstring, Standin::ActivationFactoryCreator, std::less<>> Creators;
    };

    Catalog& TheCatalog()
    {
        static Catalog Instance;
        return Instance;
    }

    void EnsureBuiltInClasses()
    {
        static std::once_flag Once;
        std::call_once(Once, [] { Standin::RegisterBuiltInRuntimeClasses(); });
    }
} // namespace

namespace Standin
{
    void RegisterActivationFactory(std::wstring_view RuntimeClassName, ActivationFactoryCreator Creator)
    {
        Catalog& Catalog = TheCatalog();
        std::lock_guard Lock(Catalog.Lock);
        Catalog.Creators.insert_or_assign(std::wstring(RuntimeClassName), std::move(Creator));
    }

    bool UnregisterActivationFactory(std::wstring_view RuntimeClassName)
    {
        Catalog& Catalog = TheCatalog();
        std::lock_guard Lock(Catalog.Lock);
        auto Found = Catalog.Creators.find(RuntimeClassName);
        if (Found == Catalog.Creators.end())
            return false;
        Catalog.Creators.erase(Found);
        return true;
    }
} // namespace Standin

EXTERN_C HRESULT WINAPI RoGetActivationFactory(HSTRING ActivatableClassId, REFIID Iid, void** Factory)
{
    if (!Factory)
        return E_POINTER;
    *Factory = nullptr;
    EnsureBuiltInClasses();

    UINT32 Length = 0;
    const WCHAR* Name = WindowsGetStringRawBuffer(ActivatableClassId, &Length);
    Standin::ActivationFactoryCreator Creator;
    {
        Catalog& Catalog = TheCatalog();
        std::lock_guard Lock(Catalog.Lock);
        auto Found = Catalog.Creators.find(std::wstring_view(Name, Length));
        if (Found == Catalog.Creators.end())
            return Standin::RegdbClassNotRegistered;
        Creator = Found->second;
    }
    // The creator runs outside the catalog's lock: it may activate other classes.
    const HRESULT Result = Creator(Iid, Factory);
    if (FAILED(Result))
        *Factory = nullptr;
    return Result;
}
