#include "memory_bitmap.h"

#include "pixel_copy.h"

#include "kernel/memory/read_views.h"

#include <cstring>
#include <new>

namespace Standin::Imaging
{
    MemoryBitmap::MemoryBitmap(UINT Width, UINT Height, std::shared_ptr<const Memory::PageBlock> Memory, const BYTE* Rows, UINT Stride)
        : m_Width(Width), m_Height(Height), m_Memory(std::move(Memory)), m_Rows(Rows), m_Stride(Stride)
    {
    }

    HRESULT MemoryBitmap::Create(UINT Width, UINT Height, REFWICPixelFormatGUID Format, UINT Stride, UINT BufferSize, const BYTE* Buffer,
                                 IWICBitmap** Bitmap)
    {
        if (!Bitmap)
            return E_INVALIDARG;
        *Bitmap = nullptr;
        if (!SupportedPixelFormat(Format))
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        UINT64 RowBytes = static_cast<UINT64>(Width) * kBytesPerPixel;
        if (!Buffer || Width == 0 || Height == 0 || Stride < RowBytes || BufferSize < RequiredBufferSize(Stride, Height, RowBytes))
            return E_INVALIDARG;

        const UINT64 Required = RequiredBufferSize(Stride, Height, RowBytes);
        // Memory lent for reading is kept as it is: nobody writes it while it is held.
        if (std::shared_ptr<const Memory::PageBlock> Lent = Memory::FindReadView(Buffer, Required))
        {
            *Bitmap = new MemoryBitmap(Width, Height, std::move(Lent), Buffer, Stride);
            return S_OK;
        }
        // Every byte is copied below, so the block needs no clearing first.
        std::shared_ptr<Memory::PageBlock> Pixels;
        try
        {
            Pixels = std::make_shared<Memory::PageBlock>(RowBytes * Height, Memory::PageBlock::Fill::Overwritten);
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
        for (UINT Row = 0; Row < Height; ++Row)
            std::memcpy(Pixels->Data() + Row * RowBytes, Buffer + static_cast<size_t>(Row) * Stride, RowBytes);
        const BYTE* const Rows = Pixels->Data();
        *Bitmap = new MemoryBitmap(Width, Height, std::move(Pixels), Rows, static_cast<UINT>(RowBytes));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MemoryBitmap::QueryInterface(REFIID riid, void** ppvObject)
    {
        if (!ppvObject)
            return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IWICBitmapSource) || riid == __uuidof(IWICBitmap))
            return ReturnInterface(static_cast<IWICBitmap*>(this), ppvObject);
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE MemoryBitmap::AddRef()
    {
        return m_References.Increment();
    }

    ULONG STDMETHODCALLTYPE MemoryBitmap::Release()
    {
        ULONG Count = m_References.Decrement();
        if (Count == 0)
            delete this;
        return Count;
    }

    HRESULT STDMETHODCALLTYPE MemoryBitmap::GetSize(UINT* puiWidth, UINT* puiHeight)
    {
        if (!puiWidth || !puiHeight)
            return E_INVALIDARG;
        *puiWidth = m_Width;
        *puiHeight = m_Height;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MemoryBitmap::GetPixelFormat(WICPixelFormatGUID* pPixelFormat)
    {
        if (!pPixelFormat)
            return E_INVALIDARG;
        *pPixelFormat = GUID_WICPixelFormat32bppBGRA;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MemoryBitmap::GetResolution(double* pDpiX, double* pDpiY)
    {
        if (!pDpiX || !pDpiY)
            return E_INVALIDARG;
        std::lock_guard Guard(m_Lock);
        *pDpiX = m_DpiX;
        *pDpiY = m_DpiY;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MemoryBitmap::CopyPalette(IWICPalette* pIPalette)
    {
        // 32-bit BGRA has no palette.
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }

    HRESULT STDMETHODCALLTYPE MemoryBitmap::CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer)
    {
        return CopyPixelRect(m_Rows, m_Stride, m_Width, m_Height, prc, cbStride, cbBufferSize, pbBuffer);
    }

    HRESULT STDMETHODCALLTYPE MemoryBitmap::SetResolution(double dpiX, double dpiY)
    {
        if (!(dpiX > 0) || !(dpiY > 0))
            return E_INVALIDARG;
        std::lock_guard Guard(m_Lock);
        m_DpiX = dpiX;
        m_DpiY = dpiY;
        return S_OK;
    }
} // namespace Standin::Imaging
