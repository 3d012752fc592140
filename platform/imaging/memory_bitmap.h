// A bitmap made from memory: its own copy of the pixels, 32-bit BGRA. Made from a texture
// mapped for reading, it keeps the texture's memory instead, which the texture never writes
// again while the bitmap holds it (kernel/memory/read_views.h).
#pragma once

#include "kernel/memory/page_block.h"

#include <com/com_ref.h>
#include <wincodec.h>

#include <memory>
#include <mutex>

namespace Standin::Imaging
{
    class MemoryBitmap final : public IWICBitmap
    {
    public:
        static HRESULT Create(UINT Width, UINT Height, REFWICPixelFormatGUID Format, UINT Stride, UINT BufferSize, const BYTE* Buffer,
                              IWICBitmap** Bitmap);

        // IUnknown
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

        // IWICBitmapSource
        HRESULT STDMETHODCALLTYPE GetSize(UINT* puiWidth, UINT* puiHeight) override;
        HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* pPixelFormat) override;
        HRESULT STDMETHODCALLTYPE GetResolution(double* pDpiX, double* pDpiY) override;
        HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* pIPalette) override;
        HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) override;

        // IWICBitmap
        HRESULT STDMETHODCALLTYPE SetResolution(double dpiX, double dpiY) override;

        // The pixels never change after creation, so an encoder may keep them instead of
        // copying them: the memory that holds them, the first row, and the distance from
        // one row to the next.
        const std::shared_ptr<const Standin::Memory::PageBlock>& Memory() const { return m_Memory; }
        const BYTE* Rows() const { return m_Rows; }
        UINT Stride() const { return m_Stride; }
        UINT Width() const { return m_Width; }

    private:
        MemoryBitmap(UINT Width, UINT Height, std::shared_ptr<const Standin::Memory::PageBlock> Memory, const BYTE* Rows, UINT Stride);
        ~MemoryBitmap() = default;

        RefCount m_References;
        const UINT m_Width;
        const UINT m_Height;
        const std::shared_ptr<const Standin::Memory::PageBlock> m_Memory;
        const BYTE* const m_Rows;
        const UINT m_Stride;
        std::mutex m_Lock;
        double m_DpiX = 96.0;
        double m_DpiY = 96.0;
    };
} // namespace Standin::Imaging
