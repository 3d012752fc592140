// Media buffers over one subresource of a Direct3D 11 texture. The contiguous form (Lock,
// ContiguousCopyTo/From) packs the rows without padding, bottom-up for RGB formats when
// asked; Lock2D gives the rows as the texture holds them, with their pitch. Both go
// through a staging copy of the subresource, as a graphics processor's textures need.
#include "com/com_ref.h"
#include "media/object.h"

#include <d3d11.h>
#include <mfapi.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace Standin::Media
{
    namespace
    {
        // Describes the subresource's own mip level, not the whole texture, and how its contiguous
        // form is packed. LayoutOf fills it once, before the buffer is made; the buffer then keeps
        // it as a constant.
        struct Layout
        {
            UINT Width = 0;
            UINT Height = 0;
            UINT RowBytes = 0; // of a contiguous row
            UINT Rows = 0;     // NV12: the luma rows, then half as many rows of chroma
            bool Rgb = false;

            // For 1920x1080 in a four-byte format this is 7680 * 1080 = 8294400. At Direct3D 11's
            // limit of 16384x16384 it is 65536 * 16384 = 1073741824, which still fits a DWORD.
            DWORD ContiguousLength() const { return RowBytes * Rows; }
        };

        // Returns false for a format it can't pack, with the width and height already written to
        // Result. Desc.MipLevels must not be 0, as it is a divisor here; the caller tests that
        // first.
        bool LayoutOf(const D3D11_TEXTURE2D_DESC& Desc, UINT Subresource, Layout& Result)
        {
            // Direct3D numbers subresources mip by mip within each array slice. With 3 mips,
            // subresource 4 is 4 % 3 = mip 1, of the second slice.
            const UINT Mip = Subresource % Desc.MipLevels;
            // Each mip halves the size, rounded down but never below 1: a width of 5 gives 5, 2, 1
            // and then 5 >> 3 = 0, which becomes 1.
            Result.Width = Desc.Width >> Mip ? Desc.Width >> Mip : 1;
            Result.Height = Desc.Height >> Mip ? Desc.Height >> Mip : 1;
            switch (Desc.Format)
            {
            case DXGI_FORMAT_B8G8R8A8_UNORM:
            case DXGI_FORMAT_B8G8R8X8_UNORM:
            case DXGI_FORMAT_R8G8B8A8_UNORM:
                Result.RowBytes = Result.Width * 4;
                Result.Rows = Result.Height;
                Result.Rgb = true;
                return true;
            case DXGI_FORMAT_NV12:
                Result.RowBytes = Result.Width;
                // A chroma row holds interleaved U and V bytes for half the columns, so it is as
                // long as a luma row and RowBytes serves both. Height 1080 gives 1080 + 540 = 1620
                // rows; an odd height rounds the chroma up, as 5 gives 5 + 3 = 8.
                Result.Rows = Result.Height + (Result.Height + 1) / 2;
                return true;
            default:
                return false;
            }
        }

        // Lock and Lock2D are counted separately and exclude each other, because both work through
        // the one staging texture. In either form the first lock reads the texture and the last
        // unlock writes it back, so changes reach the texture at the last unlock and not before.
        class DxgiSurfaceBuffer final : public ObjectT<DxgiSurfaceBuffer, IMFMediaBuffer, IMF2DBuffer, IMFDXGIBuffer>
        {
        public:
            // Bottom-up is dropped for formats that aren't RGB: MappedRow reverses the rows as one
            // block, which for NV12 would put the chroma rows ahead of the luma.
            DxgiSurfaceBuffer(ComRef<ID3D11Texture2D> Texture, UINT Subresource, DXGI_FORMAT Format, const Layout& Shape, bool BottomUp)
                : m_Texture(std::move(Texture)), m_Subresource(Subresource), m_Format(Format), m_Layout(Shape), m_BottomUp(BottomUp && Shape.Rgb)
            {
            }

            void* FindInterface(REFIID Iid) { return QueryFor<IMFMediaBuffer, IMF2DBuffer, IMFDXGIBuffer>(this, Iid); }

            // IMFMediaBuffer: the contiguous form, copied out at the first Lock and back at the last Unlock.
            HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override
            {
                if (!ppbBuffer)
                    return E_INVALIDARG;
                std::lock_guard Lock(m_Mutex);
                // While Lock2D is in force the staging texture stays mapped, so CopyOut could
                // neither copy into it nor map it again.
                if (m_Locks2D)
                    return MF_E_INVALIDREQUEST;
                // Nested locks skip the copy and get the same pointer. Reading the texture again
                // would overwrite what an earlier holder has written to m_Contiguous and not yet
                // given back.
                if (m_Locks == 0)
                {
                    // The vector keeps its size between locks, so later locks find it already
                    // large enough.
                    m_Contiguous.resize(m_Layout.ContiguousLength());
                    HRESULT hr = CopyOut(m_Contiguous.data());
                    if (FAILED(hr))
                        return hr;
                }
                // Counted after the copy succeeded: a failed Lock leaves the count at 0 and needs
                // no Unlock.
                ++m_Locks;
                *ppbBuffer = m_Contiguous.data();
                if (pcbMaxLength)
                    *pcbMaxLength = m_Layout.ContiguousLength();
                // This is what SetCurrentLength last stored, 0 until then; locking doesn't derive
                // it from the layout.
                if (pcbCurrentLength)
                    *pcbCurrentLength = m_CurrentLength;
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE Unlock() override
            {
                std::lock_guard Lock(m_Mutex);
                if (m_Locks == 0)
                    return MF_E_INVALIDREQUEST;
                // The outermost Unlock writes back even if the holder merely read, since nothing
                // records whether the bytes were changed.
                if (--m_Locks > 0)
                    return S_OK;
                // The count is already 0 here, so a failure of the copy is reported but the lock
                // is gone all the same.
                return CopyIn(m_Contiguous.data());
            }

            HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) override
            {
                if (!pcbCurrentLength)
                    return E_INVALIDARG;
                std::lock_guard Lock(m_Mutex);
                *pcbCurrentLength = m_CurrentLength;
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) override
            {
                // m_Layout never changes after construction, so it can be read before the mutex is
                // taken.
                if (cbCurrentLength > m_Layout.ContiguousLength())
                    return E_INVALIDARG;
                std::lock_guard Lock(m_Mutex);
                m_CurrentLength = cbCurrentLength;
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) override
            {
                if (!pcbMaxLength)
                    return E_INVALIDARG;
                *pcbMaxLength = m_Layout.ContiguousLength();
                return S_OK;
            }

            // IMF2DBuffer: the subresource's rows in place of a mapped staging copy.
            HRESULT STDMETHODCALLTYPE Lock2D(BYTE** ppbScanline0, LONG* plPitch) override
            {
                if (!ppbScanline0 || !plPitch)
                    return E_POINTER;
                std::lock_guard Lock(m_Mutex);
                // The opposite of the test in Lock: the last Unlock will copy m_Contiguous over
                // the texture, which would undo changes made through Lock2D in the meantime.
                if (m_Locks)
                    return MF_E_INVALIDREQUEST;
                if (m_Locks2D == 0)
                {
                    HRESULT hr = Stage();
                    // Unlike CopyOut and CopyIn, this leaves the texture mapped after the call,
                    // until the last Unlock2D. Without the do-not-wait flag, Map blocks until the
                    // graphics processor has finished the copy that Stage issued.
                    if (SUCCEEDED(hr))
                        hr = m_Context->Map(m_Staging.Get(), 0, D3D11_MAP_READ_WRITE, 0, &m_Mapped);
                    if (FAILED(hr))
                        return hr;
                }
                // The rows are handed out in the texture's order with a positive pitch; m_BottomUp
                // affects the contiguous form alone. For NV12 the chroma starts Height rows below
                // the first scanline.
                ++m_Locks2D;
                *ppbScanline0 = static_cast<BYTE*>(m_Mapped.pData);
                *plPitch = LONG(m_Mapped.RowPitch);
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE Unlock2D() override
            {
                std::lock_guard Lock(m_Mutex);
                if (m_Locks2D == 0)
                    return MF_E_INVALIDREQUEST;
                if (--m_Locks2D > 0)
                    return S_OK;
                // Unmapping has to come first, because Direct3D 11 doesn't copy from a resource
                // that is mapped.
                m_Context->Unmap(m_Staging.Get(), 0);
                m_Context->CopySubresourceRegion(m_Texture.Get(), m_Subresource, 0, 0, 0, m_Staging.Get(), 0, nullptr);
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** pbScanline0, LONG* plPitch) override
            {
                if (!pbScanline0 || !plPitch)
                    return E_POINTER;
                std::lock_guard Lock(m_Mutex);
                // m_Mapped still holds the old pointer after the last Unlock2D, so the count
                // decides whether it may be given out.
                if (m_Locks2D == 0)
                    return MF_E_INVALIDREQUEST;
                *pbScanline0 = static_cast<BYTE*>(m_Mapped.pData);
                *plPitch = LONG(m_Mapped.RowPitch);
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* pfIsContiguous) override
            {
                if (!pfIsContiguous)
                    return E_POINTER;
                *pfIsContiguous = FALSE; // texture rows may be padded
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* pcbLength) override
            {
                if (!pcbLength)
                    return E_POINTER;
                *pcbLength = m_Layout.ContiguousLength();
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* pbDestBuffer, DWORD cbDestBuffer) override
            {
                if (!pbDestBuffer)
                    return E_POINTER;
                // A larger buffer is accepted, and the bytes beyond the contiguous length are left
                // as they were.
                if (cbDestBuffer < m_Layout.ContiguousLength())
                    return MF_E_BUFFERTOOSMALL;
                std::lock_guard Lock(m_Mutex);
                return CopyOut(pbDestBuffer);
            }

            HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* pbSrcBuffer, DWORD cbSrcBuffer) override
            {
                if (!pbSrcBuffer)
                    return E_POINTER;
                // Just the contiguous length is read from the source, however long it is. The
                // current length plays no part in the copy.
                if (cbSrcBuffer < m_Layout.ContiguousLength())
                    return MF_E_BUFFERTOOSMALL;
                std::lock_guard Lock(m_Mutex);
                return CopyIn(pbSrcBuffer);
            }

            // IMFDXGIBuffer
            HRESULT STDMETHODCALLTYPE GetResource(REFIID riid, LPVOID* ppvObject) override
            {
                if (!ppvObject)
                    return E_POINTER;
                // Hands out the texture itself, not the staging copy, so changes still pending
                // under a lock are not visible through it.
                return m_Texture->QueryInterface(riid, ppvObject);
            }

            HRESULT STDMETHODCALLTYPE GetSubresourceIndex(UINT* puSubresource) override
            {
                if (!puSubresource)
                    return E_POINTER;
                *puSubresource = m_Subresource;
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetUnknown(REFIID guid, REFIID riid, LPVOID* ppvObject) override
            {
                if (!ppvObject)
                    return E_POINTER;
                *ppvObject = nullptr;
                std::lock_guard Lock(m_Mutex);
                auto Found = m_Data.find(guid);
                if (Found == m_Data.end())
                    return MF_E_NOT_FOUND;
                return Found->second->QueryInterface(riid, ppvObject);
            }

            HRESULT STDMETHODCALLTYPE SetUnknown(REFIID guid, IUnknown* pUnkData) override
            {
                // Declared before the lock so that it is destroyed after the mutex is released:
                // dropping the last reference may run the object's destructor, which could call
                // back into this buffer.
                ComRef<IUnknown> Previous;
                std::lock_guard Lock(m_Mutex);
                auto Found = m_Data.find(guid);
                if (Found != m_Data.end())
                {
                    // The old entry has to go first, as emplace leaves an existing key unchanged.
                    // With a null pUnkData the removal is the whole effect.
                    Previous = std::move(Found->second);
                    m_Data.erase(Found);
                }
                if (pUnkData)
                    m_Data.emplace(guid, ComRef<IUnknown>(pUnkData));
                return S_OK;
            }

        private:
            // A staging texture of the subresource's size on the texture's device, made once.
            HRESULT Stage()
            {
                // Creation happens once, but the copy at the end runs on each call, so the staging
                // texture reflects the texture as it is now.
                if (!m_Staging)
                {
                    ComRef<ID3D11Device> Device;
                    m_Texture->GetDevice(Device.Put());
                    if (!Device)
                        return E_UNEXPECTED;
                    Device->GetImmediateContext(m_Context.Put());
                    D3D11_TEXTURE2D_DESC Desc = {};
                    // The size is that of the mip, and the staging texture has one mip and one
                    // slice; that is why it is addressed as subresource 0 throughout.
                    Desc.Width = m_Layout.Width;
                    Desc.Height = m_Layout.Height;
                    Desc.MipLevels = 1;
                    Desc.ArraySize = 1;
                    Desc.Format = m_Format;
                    Desc.SampleDesc.Count = 1;
                    Desc.Usage = D3D11_USAGE_STAGING;
                    // Both kinds of access are needed: CopyOut maps for reading, CopyIn for
                    // writing and Lock2D for the two together.
                    Desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
                    HRESULT hr = Device->CreateTexture2D(&Desc, nullptr, m_Staging.Put());
                    if (FAILED(hr))
                        return hr;
                }
                // The null box means the whole subresource. The copy is queued on the immediate
                // context, and a later Map waits for it.
                m_Context->CopySubresourceRegion(m_Staging.Get(), 0, 0, 0, 0, m_Texture.Get(), m_Subresource, nullptr);
                return S_OK;
            }

            // With 4 rows, bottom-up turns 0, 1, 2, 3 into 3, 2, 1, 0. The mapping is its own
            // inverse, so CopyOut and CopyIn share it and a round trip restores the order.
            UINT MappedRow(UINT Row) const { return m_BottomUp ? m_Layout.Rows - 1 - Row : Row; }

            // With m_Mutex held.
            HRESULT CopyOut(BYTE* Destination)
            {
                HRESULT hr = Stage();
                D3D11_MAPPED_SUBRESOURCE Mapped = {};
                if (SUCCEEDED(hr))
                    hr = m_Context->Map(m_Staging.Get(), 0, D3D11_MAP_READ, 0, &Mapped);
                if (FAILED(hr))
                    return hr;
                // Copied row by row because RowPitch may exceed RowBytes; one large copy would
                // carry the padding along and shift the rows after the first.
                for (UINT Row = 0; Row < m_Layout.Rows; ++Row)
                    std::memcpy(Destination + size_t(Row) * m_Layout.RowBytes,
                                static_cast<const BYTE*>(Mapped.pData) + size_t(MappedRow(Row)) * Mapped.RowPitch, m_Layout.RowBytes);
                m_Context->Unmap(m_Staging.Get(), 0);
                return S_OK;
            }

            HRESULT CopyIn(const BYTE* Source)
            {
                // The old contents needn't be fetched, as the loop overwrites the pixels of each
                // row. Stage is called just to create the texture, and an existing m_Staging
                // implies that m_Context is set as well.
                HRESULT hr = m_Staging ? S_OK : Stage();
                D3D11_MAPPED_SUBRESOURCE Mapped = {};
                if (SUCCEEDED(hr))
                    hr = m_Context->Map(m_Staging.Get(), 0, D3D11_MAP_WRITE, 0, &Mapped);
                if (FAILED(hr))
                    return hr;
                for (UINT Row = 0; Row < m_Layout.Rows; ++Row)
                    std::memcpy(static_cast<BYTE*>(Mapped.pData) + size_t(MappedRow(Row)) * Mapped.RowPitch,
                                Source + size_t(Row) * m_Layout.RowBytes, m_Layout.RowBytes);
                m_Context->Unmap(m_Staging.Get(), 0);
                m_Context->CopySubresourceRegion(m_Texture.Get(), m_Subresource, 0, 0, 0, m_Staging.Get(), 0, nullptr);
                return S_OK;
            }

            // These five are fixed at construction and are read without the mutex; the mutable
            // fields after m_Mutex need it.
            const ComRef<ID3D11Texture2D> m_Texture;
            const UINT m_Subresource;
            const DXGI_FORMAT m_Format;
            const Layout m_Layout;
            const bool m_BottomUp;

            std::mutex m_Mutex;
            DWORD m_CurrentLength = 0;
            ComRef<ID3D11DeviceContext> m_Context;
            ComRef<ID3D11Texture2D> m_Staging;
            unsigned m_Locks = 0;
            std::vector<BYTE> m_Contiguous; // the contiguous form while locked with Lock
            unsigned m_Locks2D = 0;
            // Meaningful while m_Locks2D is above 0.
            D3D11_MAPPED_SUBRESOURCE m_Mapped = {};
            std::map<GUID, ComRef<IUnknown>> m_Data;
        };
    } // namespace
} // namespace Standin::Media

STDAPI MFCreateDXGISurfaceBuffer(REFIID riid, IUnknown* punkSurface, UINT uSubresourceIndex, BOOL fBottomUpWhenLinear,
                                 IMFMediaBuffer** ppBuffer)
{
    using namespace Standin::Media;
    if (!punkSurface || !ppBuffer)
        return E_POINTER;
    *ppBuffer = nullptr;
    // The one interface accepted is that of a Direct3D 11 texture; other surface kinds are refused
    // before the object is asked for anything.
    if (riid != IID_ID3D11Texture2D)
        return E_INVALIDARG;
    Standin::ComRef<ID3D11Texture2D> Texture;
    HRESULT hr = punkSurface->QueryInterface(IID_ID3D11Texture2D, Texture.PutVoid());
    if (FAILED(hr))
        return hr;
    D3D11_TEXTURE2D_DESC Desc = {};
    Texture->GetDesc(&Desc);
    Layout Shape;
    // The order matters: the test for 0 mips protects the division in LayoutOf, and the range test
    // comes before the index is used. With 3 mips and 2 slices the valid indexes are 0 to 5.
    if (Desc.MipLevels == 0 || uSubresourceIndex >= Desc.MipLevels * Desc.ArraySize || !LayoutOf(Desc, uSubresourceIndex, Shape))
        return E_INVALIDARG;
    return CreateObject<DxgiSurfaceBuffer>(ppBuffer, std::move(Texture), uSubresourceIndex, Desc.Format, Shape, fBottomUpWhenLinear != FALSE);
}
