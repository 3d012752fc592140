/*
 * Serves the DXGI factory calls from an adapter list taken once, when the factory is constructed.
 * The exported creation functions end in CreateFactory, which makes a new factory on each call and
 * hands out the interface asked for. Enumeration wraps an entry of the stored list in a new
 * Adapter that refers back to this factory. Only IsCurrent looks at the machine again, and it
 * leaves the stored list alone.
 */
#include "factory.h"

#include "adapter.h"

#include <dxgi1_3.h>

namespace Standin::Dxgi
{
    // The list is const and so can be read from several threads without a lock.
    Factory::Factory() : m_Adapters(EnumerateAdapters()) {}

    ComRef<Factory> Factory::Create()
    {
        return ComRef<Factory>::Attach(new Factory());
    }

    HRESULT STDMETHODCALLTYPE Factory::QueryInterface(REFIID riid, void** ppvObject)
    {
        if (!ppvObject)
            return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDXGIObject) || riid == __uuidof(IDXGIFactory) ||
            riid == __uuidof(IDXGIFactory1) || riid == __uuidof(IDXGIFactory2))
            return ReturnInterface(static_cast<IDXGIFactory2*>(this), ppvObject);
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE Factory::AddRef()
    {
        return m_References.Increment();
    }

    ULONG STDMETHODCALLTYPE Factory::Release()
    {
        ULONG Count = m_References.Decrement();
        if (Count == 0)
            delete this;
        return Count;
    }

    HRESULT STDMETHODCALLTYPE Factory::GetParent(REFIID riid, void** ppParent)
    {
        if (!ppParent)
            return DXGI_ERROR_INVALID_CALL;
        *ppParent = nullptr;
        return E_NOINTERFACE;
    }

    // Each call makes a new Adapter, so asking twice for the same index gives two objects; it is
    // the LUID that shows they are the same adapter. Detach passes the reference to the caller,
    // who must release it.
    HRESULT STDMETHODCALLTYPE Factory::EnumAdapters(UINT Index, IDXGIAdapter** ppAdapter)
    {
        if (!ppAdapter)
            return DXGI_ERROR_INVALID_CALL;
        *ppAdapter = nullptr;
        // With two adapters listed, index 2 is the first to get this answer, which is how callers
        // find the end of the list.
        if (Index >= m_Adapters.size())
            return DXGI_ERROR_NOT_FOUND;
        *ppAdapter = Adapter::Create(this, m_Adapters[Index]).Detach();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Factory::EnumAdapters1(UINT Index, IDXGIAdapter1** ppAdapter)
    {
        if (!ppAdapter)
            return DXGI_ERROR_INVALID_CALL;
        *ppAdapter = nullptr;
        if (Index >= m_Adapters.size())
            return DXGI_ERROR_NOT_FOUND;
        *ppAdapter = Adapter::Create(this, m_Adapters[Index]).Detach();
        return S_OK;
    }

    // Enumerates again and compares LUIDs position by position. A device keeps its LUID between
    // enumerations, so an unchanged machine matches, while a card added, removed or moved in the
    // order gives FALSE. Changes in other fields, such as the driver named in the description, are
    // not noticed.
    BOOL STDMETHODCALLTYPE Factory::IsCurrent()
    {
        std::vector<AdapterInfo> Now = EnumerateAdapters();
        if (Now.size() != m_Adapters.size())
            return FALSE;
        for (size_t Index = 0; Index < Now.size(); ++Index)
        {
            if (!SameLuid(Now[Index].Luid, m_Adapters[Index].Luid))
                return FALSE;
        }
        return TRUE;
    }

    namespace
    {
        HRESULT CreateFactory(REFIID riid, void** ppFactory)
        {
            if (!ppFactory)
                return DXGI_ERROR_INVALID_CALL;
            *ppFactory = nullptr;
            // The temporary's own reference ends with this statement, leaving the caller with the
            // one QueryInterface took. For an unsupported riid none was taken, and the new factory
            // goes away here.
            return Factory::Create()->QueryInterface(riid, ppFactory);
        }
    } // namespace
} // namespace Standin::Dxgi

EXTERN_C HRESULT WINAPI CreateDXGIFactory(REFIID riid, void** ppFactory)
{
    return Standin::Dxgi::CreateFactory(riid, ppFactory);
}

EXTERN_C HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory)
{
    return Standin::Dxgi::CreateFactory(riid, ppFactory);
}

EXTERN_C HRESULT WINAPI CreateDXGIFactory2(UINT Flags, REFIID riid, void** ppFactory)
{
    // The debugging flag is not among the stand-in's values; no flag is accepted.
    if (Flags != 0)
    {
        // Cleared on this path too, so a caller that looks only at the pointer finds null.
        if (ppFactory)
            *ppFactory = nullptr;
        return DXGI_ERROR_INVALID_CALL;
    }
    return Standin::Dxgi::CreateFactory(riid, ppFactory);
}
