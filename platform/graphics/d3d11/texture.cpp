/*
 * Implements a 2D texture as a reference-counted COM object over a storage that textures on other
 * devices may also use. Pixels, layout and legacy handle live in the storage; the texture itself
 * adds only its owner and one map state for each subresource. Map checks the request, takes a
 * pointer from the storage under the content lock and counts the map there, and Close undoes this
 * for both Unmap and the destructor. Where both locks are needed, the map lock is taken before the
 * content lock.
 */
#include "texture.h"

#include "device.h"
#include "shared_resources.h"

#include "kernel/memory/read_views.h"

namespace Standin::D3D11
{
    namespace
    {
        // Decides by usage and CPU access together: a staging texture with read access alone
        // accepts READ but refuses READ_WRITE. Default and immutable textures can't be mapped at
        // all.
        bool MapAllowed(const D3D11_TEXTURE2D_DESC& Desc, D3D11_MAP MapType)
        {
            bool CanRead = (Desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ) != 0;
            bool CanWrite = (Desc.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE) != 0;
            switch (Desc.Usage)
            {
            case D3D11_USAGE_STAGING:
                return (MapType == D3D11_MAP_READ && CanRead) || (MapType == D3D11_MAP_WRITE && CanWrite) ||
                       (MapType == D3D11_MAP_READ_WRITE && CanRead && CanWrite);
            case D3D11_USAGE_DYNAMIC:
                return MapType == D3D11_MAP_WRITE_DISCARD || MapType == D3D11_MAP_WRITE_NO_OVERWRITE;
            default:
                return false;
            }
        }
    } // namespace

    // The map count is read from m_Storage because the parameter has already been moved from; this
    // needs m_Storage declared before m_Maps. The vector is never resized, so references to its
    // states stay valid.
    Texture2D::Texture2D(Device* Owner, std::shared_ptr<TextureStorage> Storage)
        : m_Owner(Owner), m_Storage(std::move(Storage)), m_Maps(m_Storage->SubresourceCount())
    {
    }

    Texture2D::~Texture2D()
    {
        // A texture released while mapped lets go of its maps.
        for (MapState& State : m_Maps)
            Close(State);
    }

    ComRef<Texture2D> Texture2D::Create(Device* Owner, std::shared_ptr<TextureStorage> Storage)
    {
        return ComRef<Texture2D>::Attach(new Texture2D(Owner, std::move(Storage)));
    }

    // A null pointer or an object of another class gives null. The owning device is not compared,
    // so a texture of a different device is returned too.
    Texture2D* Texture2D::FromResource(ID3D11Resource* Resource)
    {
        return dynamic_cast<Texture2D*>(Resource);
    }

    HRESULT STDMETHODCALLTYPE Texture2D::QueryInterface(REFIID riid, void** ppvObject)
    {
        if (!ppvObject)
            return E_POINTER;
        // Both base interfaces derive from IUnknown, so IUnknown must come from the same base each
        // time: COM compares objects by that pointer.
        if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11Resource) ||
            riid == __uuidof(ID3D11Texture2D))
            return ReturnInterface(static_cast<ID3D11Texture2D*>(this), ppvObject);
        if (riid == __uuidof(IDXGIObject) || riid == __uuidof(IDXGIDeviceSubObject) || riid == __uuidof(IDXGIResource) ||
            riid == __uuidof(IDXGIResource1))
            return ReturnInterface(static_cast<IDXGIResource1*>(this), ppvObject);
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE Texture2D::AddRef()
    {
        return m_References.Increment();
    }

    ULONG STDMETHODCALLTYPE Texture2D::Release()
    {
        ULONG Count = m_References.Decrement();
        if (Count == 0)
            delete this;
        // The count comes from the local copy, since the members are gone after the delete.
        return Count;
    }

    void STDMETHODCALLTYPE Texture2D::GetDevice(ID3D11Device** ppDevice)
    {
        if (!ppDevice)
            return;
        *ppDevice = static_cast<ID3D11Device1*>(m_Owner.Get());
        (*ppDevice)->AddRef();
    }

    void STDMETHODCALLTYPE Texture2D::GetDesc(D3D11_TEXTURE2D_DESC* pDesc)
    {
        if (pDesc)
            *pDesc = m_Storage->Desc();
    }

    HRESULT STDMETHODCALLTYPE Texture2D::GetParent(REFIID riid, void** ppParent)
    {
        if (!ppParent)
            return DXGI_ERROR_INVALID_CALL;
        return m_Owner->QueryInterface(riid, ppParent);
    }

    HRESULT STDMETHODCALLTYPE Texture2D::GetDevice(REFIID riid, void** ppDevice)
    {
        if (!ppDevice)
            return DXGI_ERROR_INVALID_CALL;
        return m_Owner->QueryInterface(riid, ppDevice);
    }

    HRESULT STDMETHODCALLTYPE Texture2D::GetSharedHandle(HANDLE* pSharedHandle)
    {
        if (!pSharedHandle)
            return E_INVALIDARG;
        *pSharedHandle = m_Storage->LegacyHandle();
        // A texture without a legacy handle stores null to the caller and reports E_INVALIDARG.
        return *pSharedHandle ? S_OK : E_INVALIDARG;
    }

    HRESULT STDMETHODCALLTYPE Texture2D::CreateSharedHandle(const SECURITY_ATTRIBUTES* pAttributes, DWORD dwAccess, LPCWSTR lpName,
                                                            HANDLE* pHandle)
    {
        if (!pHandle)
            return E_INVALIDARG;
        *pHandle = nullptr;
        if ((m_Storage->Desc().MiscFlags & D3D11_RESOURCE_MISC_SHARED_NTHANDLE) == 0)
            return E_INVALIDARG;
        // Opening by name (OpenSharedResourceByName) is not part of the stand-in.
        if (lpName)
            return E_NOTIMPL;
        *pHandle = CreateKernelHandle(m_Storage, pAttributes && pAttributes->bInheritHandle);
        return *pHandle ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT Texture2D::Map(UINT Subresource, D3D11_MAP MapType, UINT MapFlags, D3D11_MAPPED_SUBRESOURCE* Mapped)
    {
        // Cleared before any check, so a failed map leaves the caller a null pData.
        if (Mapped)
            *Mapped = {};
        if (Subresource >= m_Storage->SubresourceCount() || !MapAllowed(m_Storage->Desc(), MapType) ||
            (MapFlags & ~static_cast<UINT>(D3D11_MAP_FLAG_DO_NOT_WAIT)) != 0)
            return E_INVALIDARG;

        std::lock_guard MapGuard(m_MapLock);
        MapState& State = m_Maps[Subresource];
        // A subresource has at most one open map, while different subresources may be mapped at
        // the same time.
        if (State.Open)
            return E_INVALIDARG;
        const bool Writes = MapType != D3D11_MAP_READ;
        BYTE* Data = nullptr;
        std::shared_ptr<const Memory::PageBlock> Kept;
        {
            // Copies run to completion under the content lock, so taking it orders this map
            // after every copy already issued on another thread.
            std::lock_guard ContentGuard(m_Storage->ContentLock());
            // WriteData may first move the texture to memory of its own. A pointer from ReadData
            // may show memory that other textures share, so the caller must only read through it,
            // despite the cast.
            Data = Writes ? m_Storage->WriteData(Subresource) : const_cast<BYTE*>(m_Storage->ReadData(Subresource));
            if (!Data)
                return E_OUTOFMEMORY;
            // A map for reading keeps the memory it shows, whatever the texture does meanwhile.
            if (!Writes)
                Kept = m_Storage->SharedMemory();
            // Counted before the content lock is let go: from then on CanShareMemoryOf refuses to
            // replace this memory, and an open write map also stops it from being lent, so the
            // pointer stays valid.
            m_Storage->OpenMap(Writes);
        }
        const SubresourceLayout& Layout = m_Storage->Layout(Subresource);
        // View stays 0 for a write map or when no memory was lent, and Close then has nothing to
        // withdraw.
        State = {true, Writes, Kept ? Memory::PublishReadView(Data, Layout.Size, Kept) : 0};
        if (Mapped)
        {
            // Rows are padded: an RGBA8 subresource of 100 by 50 has 400 bytes of pixels in a row,
            // a RowPitch of 512 and a DepthPitch of 512 * 50 = 25600.
            Mapped->pData = Data;
            Mapped->RowPitch = Layout.RowPitch;
            Mapped->DepthPitch = static_cast<UINT>(Layout.Size);
        }
        return S_OK;
    }

    // An index out of range or a subresource that isn't mapped is ignored.
    void Texture2D::Unmap(UINT Subresource)
    {
        std::lock_guard MapGuard(m_MapLock);
        if (Subresource < m_Maps.size())
            Close(m_Maps[Subresource]);
    }

    // Unmap calls this with the map lock held; the destructor needs no lock, as no reference is
    // left. State.Writes must be what OpenMap was given, or the storage's count of write maps
    // would drift.
    void Texture2D::Close(MapState& State)
    {
        if (!State.Open)
            return;
        if (State.View)
            Memory::WithdrawReadView(State.View);
        {
            std::lock_guard ContentGuard(m_Storage->ContentLock());
            m_Storage->CloseMap(State.Writes);
        }
        // Reset last, because the steps above still read View and Writes; the subresource can then
        // be mapped again.
        State = {};
    }
} // namespace Standin::D3D11
