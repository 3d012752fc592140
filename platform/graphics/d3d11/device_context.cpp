/*
 * Runs map, copy and update commands on the CPU before each call returns. A command first takes
 * the guard from the device's ProtectCall, then resolves its resources with OwnTexture, checks
 * usage, subresource and region, and only then touches the TextureStorage behind the textures.
 * Whole-texture copies first try to share pixels through ShareWholeTexture and fall back to
 * CopyRegion. Commands without a return value tell of a refusal only through the device's
 * ReportError.
 */
#include "device_context.h"

#include "device.h"
#include "texture.h"
#include "texture_write.h"

namespace Standin::D3D11
{
    namespace
    {
        // Compares what fixes the number, size and layout of the subresources. Usage, bind and CPU
        // access flags are left out, so a default texture can be copied to a staging one.
        bool SameShape(const D3D11_TEXTURE2D_DESC& A, const D3D11_TEXTURE2D_DESC& B)
        {
            return A.Width == B.Width && A.Height == B.Height && A.MipLevels == B.MipLevels && A.ArraySize == B.ArraySize &&
                   A.Format == B.Format;
        }
    } // namespace

    // IUnknown is answered from the ID3D11DeviceContext base each time, to keep one identity
    // pointer. The device's interfaces are not offered here, although the count is shared;
    // GetDevice leads to them.
    HRESULT STDMETHODCALLTYPE DeviceContext::QueryInterface(REFIID riid, void** ppvObject)
    {
        if (!ppvObject)
            return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(ID3D11DeviceContext))
            return ReturnInterface(static_cast<ID3D11DeviceContext*>(this), ppvObject);
        if (riid == __uuidof(ID3D11Multithread))
            return ReturnInterface(static_cast<ID3D11Multithread*>(this), ppvObject);
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE DeviceContext::AddRef()
    {
        return m_Owner.AddRef();
    }

    ULONG STDMETHODCALLTYPE DeviceContext::Release()
    {
        // This may delete the device, and with it this context, so no member may be used after the
        // call.
        return m_Owner.Release();
    }

    void STDMETHODCALLTYPE DeviceContext::GetDevice(ID3D11Device** ppDevice)
    {
        // The device has several COM bases; the cast selects the one that leads to ID3D11Device.
        // The caller owns the added reference.
        if (!ppDevice)
            return;
        *ppDevice = static_cast<ID3D11Device1*>(&m_Owner);
        m_Owner.AddRef();
    }

    // Ownership is judged by the Texture2D, not by its storage: a shared storage opened on two
    // devices has a separate Texture2D for each, and only this device's one passes.
    Texture2D* DeviceContext::OwnTexture(ID3D11Resource* Resource) const
    {
        Texture2D* Texture = Resource ? Texture2D::FromResource(Resource) : nullptr;
        return Texture && Texture->Owner() == &m_Owner ? Texture : nullptr;
    }

    HRESULT STDMETHODCALLTYPE DeviceContext::Map(ID3D11Resource* pResource, UINT Subresource, D3D11_MAP MapType, UINT MapFlags,
                                                 D3D11_MAPPED_SUBRESOURCE* pMappedResource)
    {
        // The guard needs a name: an unnamed temporary would release the lock at the end of this
        // statement instead of at the end of the method.
        auto Guard = m_Owner.ProtectCall();
        Texture2D* Texture = OwnTexture(pResource);
        if (!Texture)
        {
            // The caller's structure is cleared so that no stale pointer in it can be taken for a
            // mapping.
            if (pMappedResource)
                *pMappedResource = {};
            m_Owner.ReportError(L"ID3D11DeviceContext::Map", L"the resource is not a texture of this device");
            return E_INVALIDARG;
        }
        HRESULT Result = Texture->Map(Subresource, MapType, MapFlags, pMappedResource);
        if (FAILED(Result))
            m_Owner.ReportError(L"ID3D11DeviceContext::Map",
                                L"the subresource does not exist, is mapped already, or its usage and CPU access do not allow this map type");
        return Result;
    }

    void STDMETHODCALLTYPE DeviceContext::Unmap(ID3D11Resource* pResource, UINT Subresource)
    {
        auto Guard = m_Owner.ProtectCall();
        // Unmap has no result to return, so a null or foreign resource is ignored without a
        // report.
        if (Texture2D* Texture = OwnTexture(pResource))
            Texture->Unmap(Subresource);
    }

    void STDMETHODCALLTYPE DeviceContext::CopySubresourceRegion(ID3D11Resource* pDstResource, UINT DstSubresource, UINT DstX, UINT DstY,
                                                                UINT DstZ, ID3D11Resource* pSrcResource, UINT SrcSubresource,
                                                                const D3D11_BOX* pSrcBox)
    {
        auto Guard = m_Owner.ProtectCall();
        constexpr const wchar_t* Method = L"ID3D11DeviceContext::CopySubresourceRegion";
        Texture2D* Destination = OwnTexture(pDstResource);
        Texture2D* Source = OwnTexture(pSrcResource);
        // ReportError returns void, so returning its result reports and leaves in one statement.
        // DstZ has to be 0 because a 2D texture has a single depth slice.
        if (!Destination || !Source || DstZ != 0)
            return m_Owner.ReportError(Method, L"both resources must be 2D textures of this device; nothing is copied");
        TextureStorage& To = Destination->Storage();
        TextureStorage& From = Source->Storage();
        if (To.Desc().Format != From.Desc().Format || To.Desc().Usage == D3D11_USAGE_IMMUTABLE)
            return m_Owner.ReportError(Method, L"the formats differ or the destination is immutable; nothing is copied");
        // Storages are compared, not Texture2D pointers, since two textures opened from one handle
        // refer to the same memory. Copying between different subresources of one storage is
        // allowed. The index checks must come before WholeSubresource and RegionFits use the
        // indices.
        if ((&To == &From && DstSubresource == SrcSubresource) || SrcSubresource >= From.SubresourceCount() ||
            DstSubresource >= To.SubresourceCount())
            return m_Owner.ReportError(Method, L"the subresources do not exist or are the same one; nothing is copied");

        PixelRegion Region = WholeSubresource(From, SrcSubresource);
        if (pSrcBox)
        {
            // An empty box copies nothing; so does one outside the source (the runtime drops
            // the call rather than clipping it).
            if (pSrcBox->left >= pSrcBox->right || pSrcBox->top >= pSrcBox->bottom || pSrcBox->front >= pSrcBox->back)
                return; // an empty box is a valid request for nothing
            if (pSrcBox->front != 0 || pSrcBox->back != 1)
                return m_Owner.ReportError(Method, L"the source box is deeper than a 2D texture; nothing is copied");
            // Right and bottom are exclusive: left 2 and right 6 cover 4 columns. Left is below
            // right and top below bottom by now, so the subtractions for Target cannot wrap.
            Region = PixelRegion{pSrcBox->left, pSrcBox->top, pSrcBox->right, pSrcBox->bottom};
        }
        if (!RegionFits(From, SrcSubresource, Region))
            return m_Owner.ReportError(Method, L"the source box does not fit the source subresource; nothing is copied");
        PixelRegion Target{DstX, DstY, DstX + (Region.Right - Region.Left), DstY + (Region.Bottom - Region.Top)};
        // The first two tests catch unsigned overflow: with DstX 0xFFFFFFFE and a width of 4,
        // Target.Right wraps to 2, which is less than DstX. Without them a wrapped region could
        // pass as a small one.
        if (Target.Right < DstX || Target.Bottom < DstY || !RegionFits(To, DstSubresource, Target))
            return m_Owner.ReportError(Method, L"the region does not fit the destination subresource; nothing is copied");
        // All of a one-level texture into one of the same shape: the pixels are shared until
        // either is written.
        const PixelRegion Whole = WholeSubresource(From, SrcSubresource);
        if (From.SubresourceCount() == 1 && To.SubresourceCount() == 1 && DstX == 0 && DstY == 0 && Region.Left == Whole.Left &&
            Region.Top == Whole.Top && Region.Right == Whole.Right && Region.Bottom == Whole.Bottom && ShareWholeTexture(To, From))
            return;
        // Reached for partial copies and when sharing was refused. A destination that shares its
        // pixels needs memory of its own before it is written, hence the possible failure.
        if (!CopyRegion(To, DstSubresource, DstX, DstY, From, SrcSubresource, Region))
            m_Owner.ReportError(Method, L"there is no memory for the destination's own pixels; nothing is copied");
    }

    void STDMETHODCALLTYPE DeviceContext::CopyResource(ID3D11Resource* pDstResource, ID3D11Resource* pSrcResource)
    {
        auto Guard = m_Owner.ProtectCall();
        Texture2D* Destination = OwnTexture(pDstResource);
        Texture2D* Source = OwnTexture(pSrcResource);
        // Testing the storages also refuses two Texture2D objects opened on the same shared
        // memory, where there would be nothing to copy.
        if (!Destination || !Source || &Destination->Storage() == &Source->Storage())
            return m_Owner.ReportError(L"ID3D11DeviceContext::CopyResource", L"two different textures of this device are needed; nothing is copied");
        TextureStorage& To = Destination->Storage();
        TextureStorage& From = Source->Storage();
        if (!SameShape(To.Desc(), From.Desc()) || To.Desc().Usage == D3D11_USAGE_IMMUTABLE)
            return m_Owner.ReportError(L"ID3D11DeviceContext::CopyResource",
                                       L"the textures differ in size, format or subresources, or the destination is immutable; nothing is copied");
        // The pixels are shared until either texture is written.
        if (ShareWholeTexture(To, From))
            return;
        // Equal shapes give both textures the same subresource indices, so one index serves both.
        // A failure ends the loop, and subresources copied before it keep their new pixels.
        for (UINT Subresource = 0; Subresource < From.SubresourceCount(); ++Subresource)
        {
            if (!CopyRegion(To, Subresource, 0, 0, From, Subresource, WholeSubresource(From, Subresource)))
                return m_Owner.ReportError(L"ID3D11DeviceContext::CopyResource",
                                           L"there is no memory for the destination's own pixels; the copy stopped");
        }
    }

    void STDMETHODCALLTYPE DeviceContext::UpdateSubresource(ID3D11Resource* pDstResource, UINT DstSubresource, const D3D11_BOX* pDstBox,
                                                            const void* pSrcData, UINT SrcRowPitch, UINT SrcDepthPitch)
    {
        auto Guard = m_Owner.ProtectCall();
        constexpr const wchar_t* Method = L"ID3D11DeviceContext::UpdateSubresource";
        Texture2D* Destination = OwnTexture(pDstResource);
        if (!Destination || !pSrcData)
            return m_Owner.ReportError(Method, L"a texture of this device and source data are needed; nothing is written");
        TextureStorage& To = Destination->Storage();
        // Dynamic, staging and immutable textures are refused here; the first two are written
        // through Map instead.
        if (To.Desc().Usage != D3D11_USAGE_DEFAULT || DstSubresource >= To.SubresourceCount())
            return m_Owner.ReportError(Method, L"only existing subresources of default-usage textures are updated; nothing is written");
        PixelRegion Region = WholeSubresource(To, DstSubresource);
        if (pDstBox)
        {
            // An empty or inverted box returns without a report, as in CopySubresourceRegion, and
            // keeps the width below from wrapping.
            if (pDstBox->left >= pDstBox->right || pDstBox->top >= pDstBox->bottom || pDstBox->front >= pDstBox->back)
                return;
            if (pDstBox->front != 0 || pDstBox->back != 1)
                return m_Owner.ReportError(Method, L"the box is deeper than a 2D texture; nothing is written");
            Region = PixelRegion{pDstBox->left, pDstBox->top, pDstBox->right, pDstBox->bottom};
        }
        // The pitch must cover one row of the region, not of the texture: a box 10 pixels wide at
        // 4 bytes per pixel needs at least 40. SrcDepthPitch is not read, because the box is one
        // slice deep.
        if (!RegionFits(To, DstSubresource, Region) || SrcRowPitch < (Region.Right - Region.Left) * To.Format().BytesPerPixel)
            return m_Owner.ReportError(Method, L"the box does not fit the subresource or the row pitch is short; nothing is written");
        if (!WriteSubresource(To, DstSubresource, &Region, pSrcData, SrcRowPitch))
            m_Owner.ReportError(Method, L"there is no memory for the texture's own pixels; nothing is written");
    }

    void STDMETHODCALLTYPE DeviceContext::Flush()
    {
        // Every command has already run to completion.
    }

    void STDMETHODCALLTYPE DeviceContext::Enter()
    {
        // This is the same mutex that ProtectCall takes, so a thread that enters here holds off
        // other threads' context calls while protection is on, and can still make its own.
        m_Owner.Enter();
    }

    void STDMETHODCALLTYPE DeviceContext::Leave()
    {
        m_Owner.Leave();
    }

    BOOL STDMETHODCALLTYPE DeviceContext::SetMultithreadProtected(BOOL bMTProtect)
    {
        return m_Owner.SetMultithreadProtected(bMTProtect);
    }

    BOOL STDMETHODCALLTYPE DeviceContext::GetMultithreadProtected()
    {
        return m_Owner.GetMultithreadProtected();
    }
} // namespace Standin::D3D11
