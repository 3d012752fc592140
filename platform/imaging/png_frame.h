// The one frame of a PNG encoder. Pixels written to it are kept until Commit, which
// encodes them and hands the result to the encoder. The frame keeps its encoder alive.
#pragma once

#include "png_encoder.h"

#include "kernel/memory/page_block.h"

#include <com/com_ref.h>
#include <wincodec.h>

#include <memory>
#include <mutex>
#include <vector>

namespace Standin::Imaging
{
    class PngFrameEncode final : public IWICBitmapFrameEncode
    {
    public:
        static ComRef<PngFrameEncode> Create(PngEncoder* Encoder);

        // IUnknown
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

        // IWICBitmapFrameEncode
        HRESULT STDMETHODCALLTYPE Initialize(IPropertyBag2* pIEncoderOptions) override;
        HRESULT STDMETHODCALLTYPE SetSize(UINT uiWidth, UINT uiHeight) override;
        HRESULT STDMETHODCALLTYPE SetResolution(double dpiX, double dpiY) override;
        // Every format is answered with 32-bit BGRA, the one this encoder takes.
        HRESULT STDMETHODCALLTYPE SetPixelFormat(WICPixelFormatGUID* pPixelFormat) override;
        HRESULT STDMETHODCALLTYPE WritePixels(UINT lineCount, UINT cbStride, UINT cbBufferSize, BYTE* pbPixels) override;
        // Size, pixel format and resolution not set yet are taken from the source.
        HRESULT STDMETHODCALLTYPE WriteSource(IWICBitmapSource* pIBitmapSource, WICRect* prc) override;
        HRESULT STDMETHODCALLTYPE Commit() override;

    private:
        explicit PngFrameEncode(PngEncoder* Encoder) : m_Encoder(Encoder) {}
        ~PngFrameEncode() = default;

        // Before pixels are written: size and format must be known, room must be left.
        HRESULT PrepareRows(UINT LineCount);
        HRESULT AllocateRows();

        enum class State
        {
            Created,
            Initialized,
            Committed,
            Failed,
        };

        RefCount m_References;
        const ComRef<PngEncoder> m_Encoder;
        std::mutex m_Lock;
        State m_State = State::Created;
        UINT m_Width = 0;
        UINT m_Height = 0;
        bool m_FormatSet = false;
        bool m_ResolutionSet = false;
        double m_DpiX = 96.0;
        double m_DpiY = 96.0;
        UINT m_RowsWritten = 0;
        std::vector<BYTE> m_Pixels; // BGRA, Width * 4 bytes a row
        // A whole frame from an unchanging memory bitmap is kept, not copied.
        std::shared_ptr<const Standin::Memory::PageBlock> m_Borrowed;
        const BYTE* m_BorrowedRows = nullptr;
        size_t m_BorrowedStride = 0;
    };
} // namespace Standin::Imaging
