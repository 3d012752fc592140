/*
 * Answers DXGI's adapter calls from one AdapterInfo fixed at construction, so an adapter reads
 * nothing from the machine itself and describes the same device for as long as it lives. The
 * description getters fill the fields their structures share through FillCommon and then add the
 * flags, where the structure has them. GetParent leads back to the factory given to Create. The
 * object is reference counted and deletes itself in Release.
 */
#include "adapter.h"

#include <cwchar>

namespace Standin::Dxgi
{
    namespace
    {
        // A template because the DXGI description structures are unrelated types that merely use
        // the same names for these fields.
        template <typename Desc>
        void FillCommon(const AdapterInfo& Info, Desc& Out)
        {
            // wcsncpy writes no terminator when the text fills the count. Description has room for
            // 128 characters, so a name of 200 is cut to 127 and the next line ends it.
            std::wcsncpy(Out.Description, Info.Description.c_str(), ARRAYSIZE(Out.Description) - 1);
            Out.Description[ARRAYSIZE(Out.Description) - 1] = L'\0';
            Out.VendorId = Info.VendorId;
            Out.DeviceId = Info.DeviceId;
            Out.SubSysId = Info.SubSysId;
            Out.Revision = Info.Revision;
            Out.DedicatedVideoMemory = Info.DedicatedVideoMemory;
            Out.DedicatedSystemMemory = Info.DedicatedSystemMemory;
            Out.SharedSystemMemory = Info.SharedSystemMemory;
            Out.AdapterLuid = Info.Luid;
        }
    } // namespace

    Adapter::Adapter(IDXGIFactory1* Factory, AdapterInfo Info) : m_Factory(Factory), m_Info(std::move(Info)) {}

    ComRef<Adapter> Adapter::Create(IDXGIFactory1* Factory, AdapterInfo Info)
    {
        return ComRef<Adapter>::Attach(new Adapter(Factory, std::move(Info)));
    }

    HRESULT STDMETHODCALLTYPE Adapter::QueryInterface(REFIID riid, void** ppvObject)
    {
        if (!ppvObject)
            return E_POINTER;
        // The interfaces listed form one inheritance chain, so a single pointer serves them all,
        // and asking for IUnknown gives the same address each time, as COM identity requires.
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDXGIObject) || riid == __uuidof(IDXGIAdapter) ||
            riid == __uuidof(IDXGIAdapter1) || riid == __uuidof(IDXGIAdapter4))
            return ReturnInterface(static_cast<IDXGIAdapter4*>(this), ppvObject);
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE Adapter::AddRef()
    {
        return m_References.Increment();
    }

    ULONG STDMETHODCALLTYPE Adapter::Release()
    {
        // Kept in a local because m_References is gone once the object has deleted itself.
        ULONG Count = m_References.Decrement();
        if (Count == 0)
            delete this;
        return Count;
    }

    HRESULT STDMETHODCALLTYPE Adapter::GetParent(REFIID riid, void** ppParent)
    {
        if (!ppParent)
            return DXGI_ERROR_INVALID_CALL;
        // The factory decides which interfaces the parent can be had as, and its answer for an
        // unsupported one is passed on.
        return m_Factory->QueryInterface(riid, ppParent);
    }

    HRESULT STDMETHODCALLTYPE Adapter::EnumOutputs(UINT Output, IDXGIOutput** ppOutput)
    {
        // Adapters in CPU memory drive no display outputs.
        if (!ppOutput)
            return DXGI_ERROR_INVALID_CALL;
        *ppOutput = nullptr;
        // Given for output 0 as well, so a caller's enumeration loop ends at once with no outputs.
        return DXGI_ERROR_NOT_FOUND;
    }

    HRESULT STDMETHODCALLTYPE Adapter::GetDesc(DXGI_ADAPTER_DESC* pDesc)
    {
        // The description getters answer null with E_INVALIDARG, unlike GetParent and EnumOutputs,
        // which use DXGI_ERROR_INVALID_CALL.
        if (!pDesc)
            return E_INVALIDARG;
        *pDesc = {};
        FillCommon(m_Info, *pDesc);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Adapter::CheckInterfaceSupport(REFGUID InterfaceName, LARGE_INTEGER* pUMDVersion)
    {
        // Only Direct3D 10 devices are answered here, and there are none.
        return DXGI_ERROR_UNSUPPORTED;
    }

    HRESULT STDMETHODCALLTYPE Adapter::GetDesc1(DXGI_ADAPTER_DESC1* pDesc)
    {
        if (!pDesc)
            return E_INVALIDARG;
        *pDesc = {};
        FillCommon(m_Info, *pDesc);
        pDesc->Flags = m_Info.Software ? DXGI_ADAPTER_FLAG_SOFTWARE : DXGI_ADAPTER_FLAG_NONE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Adapter::GetDesc2(DXGI_ADAPTER_DESC2* pDesc)
    {
        if (!pDesc)
            return E_INVALIDARG;
        *pDesc = {};
        FillCommon(m_Info, *pDesc);
        // The preemption granularity fields of this structure are not filled in and keep the zero
        // from the clearing above.
        pDesc->Flags = m_Info.Software ? DXGI_ADAPTER_FLAG_SOFTWARE : DXGI_ADAPTER_FLAG_NONE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Adapter::GetDesc3(DXGI_ADAPTER_DESC3* pDesc)
    {
        if (!pDesc)
            return E_INVALIDARG;
        *pDesc = {};
        FillCommon(m_Info, *pDesc);
        // DXGI_ADAPTER_DESC3 has a flag enumeration of its own, hence the FLAG3 names.
        pDesc->Flags = m_Info.Software ? DXGI_ADAPTER_FLAG3_SOFTWARE : DXGI_ADAPTER_FLAG3_NONE;
        return S_OK;
    }
} // namespace Standin::Dxgi
