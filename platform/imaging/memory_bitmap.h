// A bitmap made from memory: its own copy of the pixels, 32-bit BGRA.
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
        // copying them. Rows are Width * 4 bytes.
        const std::shared_ptr<const Standin::Memory::PageBlock>& Pixels() const { return m_Pixels; }
        UINT Width() const { return m_Width; }

    private:
        MemoryBitmap(UINT Width, UINT Height, std::shared_ptr<const Standin::Memory::PageBlock> Pixels);
        ~MemoryBitmap() = default;

        RefCount m_References;
        const UINT m_Width;
        const UINT m_Height;
        const std::shared_ptr<const Standin::Memory::PageBlock> m_Pixels;
        std::mutex m_Lock;
        double m_DpiX = 96.0;
        double m_DpiY = 96.0;
    };
} // namespace Standin::Imaging
