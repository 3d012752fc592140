/*
 * Creates textures in CPU memory and opens existing ones from shared handles, in both cases by
 * wrapping a TextureStorage in a Texture2D made for this device. CreateTexture2D validates,
 * allocates, fills and, where the flags ask for it, registers a legacy handle; the two open calls
 * look a storage up by handle and meet in OpenStorage. The immediate context is a member that
 * borrows the device's reference count, its lock through ProtectCall and its ReportError.
 */
#include "device.h"

#include "shared_resources.h"
#include "texture.h"
#include "texture_desc.h"
#include "texture_write.h"

#include <windows.h>

#include <string>

namespace Standin::D3D11
{
    // The context receives a device that is still being built. Its constructor only stores the
    // reference, and must not call into the device.
    Device::Device(Dxgi::Adapter* Adapter, D3D_FEATURE_LEVEL FeatureLevel, UINT Flags)
        : m_Adapter(Adapter), m_FeatureLevel(FeatureLevel), m_Flags(Flags), m_ImmediateContext(*this)
    {
    }

    ComRef<Device> Device::Create(Dxgi::Adapter* Adapter, D3D_FEATURE_LEVEL FeatureLevel, UINT Flags)
    {
        return ComRef<Device>::Attach(new Device(Adapter, FeatureLevel, Flags));
    }

    // Each static_cast picks the base whose method table the caller will use, since void** carries
    // no type. IUnknown comes from the ID3D11Device1 base every time, because COM compares
    // IUnknown pointers to tell whether two interfaces belong to one object.
    HRESULT STDMETHODCALLTYPE Device::QueryInterface(REFIID riid, void** ppvObject)
    {
        if (!ppvObject)
            return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11Device) || riid == __uuidof(ID3D11Device1))
            return ReturnInterface(static_cast<ID3D11Device1*>(this), ppvObject);
        if (riid == __uuidof(IDXGIObject) || riid == __uuidof(IDXGIDevice))
            return ReturnInterface(static_cast<IDXGIDevice*>(this), ppvObject);
        if (riid == __uuidof(ID3D10Multithread))
            return ReturnInterface(static_cast<ID3D10Multithread*>(this), ppvObject);
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE Device::AddRef()
    {
        return m_References.Increment();
    }

    ULONG STDMETHODCALLTYPE Device::Release()
    {
        // Count is a local because m_References is gone after delete this. References taken on the
        // immediate context are counted here too.
        ULONG Count = m_References.Decrement();
        if (Count == 0)
            delete this;
        return Count;
    }

    HRESULT STDMETHODCALLTYPE Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* pDesc, const D3D11_SUBRESOURCE_DATA* pInitialData,
                                                      ID3D11Texture2D** ppTexture2D)
    {
        if (ppTexture2D)
            *ppTexture2D = nullptr;
        if (!pDesc)
            return E_INVALIDARG;
        D3D11_TEXTURE2D_DESC Desc;
        HRESULT Result = ValidateTextureDesc(*pDesc, &Desc);
        if (FAILED(Result))
        {
            ReportError(L"ID3D11Device::CreateTexture2D", L"the texture description is not valid");
            return Result;
        }
        // The fill loop below reads one pInitialData entry per subresource, so unusable data has
        // to be refused here, before anything is allocated.
        if (FAILED(Result = ValidateInitialData(Desc, pInitialData)))
        {
            ReportError(L"ID3D11Device::CreateTexture2D", L"the initial data does not cover every subresource");
            return Result;
        }
        // A null out-pointer asks only whether the texture could be made.
        if (!ppTexture2D)
            return S_FALSE;

        std::shared_ptr<TextureStorage> Storage;
        // An exception must not leave a COM method, so a failed allocation becomes an error code.
        try
        {
            Storage = std::make_shared<TextureStorage>(Desc, AdapterInfo().Luid);
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
        if (pInitialData)
        {
            // A new texture's memory is its own, so these writes never need a copy of it.
            for (UINT Subresource = 0; Subresource < Storage->SubresourceCount(); ++Subresource)
                WriteSubresource(*Storage, Subresource, nullptr, pInitialData[Subresource].pSysMem, pInitialData[Subresource].SysMemPitch);
        }
        // SHARED alone gets a legacy handle; SHARED_KEYEDMUTEX together with SHARED_NTHANDLE does
        // not. The handle table keeps a weak pointer, so registering does not prolong the
        // storage's life.
        bool Shared = (Desc.MiscFlags & (D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX)) != 0;
        if (Shared && (Desc.MiscFlags & D3D11_RESOURCE_MISC_SHARED_NTHANDLE) == 0)
            Storage->SetLegacyHandle(RegisterLegacyHandle(Storage));

        *ppTexture2D = Texture2D::Create(this, std::move(Storage)).Detach();
        return S_OK;
    }

    // The new Texture2D refers to the storage that was found instead of copying its pixels, which
    // is what makes the resource shared between devices.
    HRESULT Device::OpenStorage(const std::shared_ptr<TextureStorage>& Storage, REFIID riid, void** ppResource)
    {
        // Memory of one adapter is not reachable from a device of another.
        if (!Storage || !Dxgi::SameLuid(Storage->AdapterLuid(), AdapterInfo().Luid))
        {
            ReportError(L"ID3D11Device::OpenSharedResource", Storage ? L"the resource belongs to another adapter" : L"the handle names no shared resource");
            return E_INVALIDARG;
        }
        // The reference from Create lasts until the end of this statement. On success the caller's
        // own reference keeps the texture; on failure it is freed here.
        return Texture2D::Create(this, Storage)->QueryInterface(riid, ppResource);
    }

    HRESULT STDMETHODCALLTYPE Device::OpenSharedResource(HANDLE hResource, REFIID ReturnedInterface, void** ppResource)
    {
        if (!ppResource)
            return E_INVALIDARG;
        *ppResource = nullptr;
        return OpenStorage(FindLegacyHandle(hResource), ReturnedInterface, ppResource);
    }

    HRESULT STDMETHODCALLTYPE Device::OpenSharedResource1(HANDLE hResource, REFIID returnedInterface, void** ppResource)
    {
        if (!ppResource)
            return E_INVALIDARG;
        *ppResource = nullptr;
        return OpenStorage(FindKernelHandle(hResource), returnedInterface, ppResource);
    }

    D3D_FEATURE_LEVEL STDMETHODCALLTYPE Device::GetFeatureLevel()
    {
        return m_FeatureLevel;
    }

    UINT STDMETHODCALLTYPE Device::GetCreationFlags()
    {
        return m_Flags;
    }

    HRESULT STDMETHODCALLTYPE Device::GetDeviceRemovedReason()
    {
        // Memory-backed devices are never removed.
        return S_OK;
    }

    void STDMETHODCALLTYPE Device::GetImmediateContext(ID3D11DeviceContext** ppImmediateContext)
    {
        if (!ppImmediateContext)
            return;
        *ppImmediateContext = &m_ImmediateContext;
        m_ImmediateContext.AddRef();
    }

    HRESULT STDMETHODCALLTYPE Device::SetExceptionMode(UINT RaiseFlags)
    {
        m_ExceptionMode = RaiseFlags;
        return S_OK;
    }

    UINT STDMETHODCALLTYPE Device::GetExceptionMode()
    {
        return m_ExceptionMode;
    }

    HRESULT STDMETHODCALLTYPE Device::GetParent(REFIID riid, void** ppParent)
    {
        if (!ppParent)
            return DXGI_ERROR_INVALID_CALL;
        return m_Adapter->QueryInterface(riid, ppParent);
    }

    HRESULT STDMETHODCALLTYPE Device::GetAdapter(IDXGIAdapter** pAdapter)
    {
        if (!pAdapter)
            return DXGI_ERROR_INVALID_CALL;
        *pAdapter = m_Adapter.Get();
        (*pAdapter)->AddRef();
        return S_OK;
    }

    // Takes the lock whether or not protection is on. The mutex is recursive, so a thread may nest
    // Enter or use the context before Leave, but it owes one Leave for each Enter.
    void STDMETHODCALLTYPE Device::Enter()
    {
        m_Lock.lock();
    }

    void STDMETHODCALLTYPE Device::Leave()
    {
        m_Lock.unlock();
    }

    BOOL STDMETHODCALLTYPE Device::SetMultithreadProtected(BOOL bMTProtect)
    {
        // The exchange stores the new state and yields the old one in a single atomic step: on a
        // new device the first call with TRUE returns FALSE, the next returns TRUE.
        return m_Protected.exchange(bMTProtect != FALSE) ? TRUE : FALSE;
    }

    BOOL STDMETHODCALLTYPE Device::GetMultithreadProtected()
    {
        return m_Protected ? TRUE : FALSE;
    }

    void Device::ReportError(const wchar_t* Method, const wchar_t* Reason) const
    {
        if ((m_Flags & D3D11_CREATE_DEVICE_DEBUG) == 0)
            return;
        std::wstring Line = std::wstring(L"D3D11 ERROR: ") + Method + L": " + Reason + L"\n";
        OutputDebugStringW(Line.c_str());
    }

    std::unique_lock<std::recursive_mutex> Device::ProtectCall()
    {
        // An empty unique_lock owns no mutex and unlocks nothing, so callers can hold the result
        // in either case.
        if (!m_Protected)
            return {};
        return std::unique_lock(m_Lock);
    }
} // namespace Standin::D3D11
