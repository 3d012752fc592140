// The PNG encoder: one frame to one stream. The frame writes the image when it is
// committed; the encoder's Commit ends the file and commits the stream.
#pragma once

#include "png_writer.h"

#include <com/com_ref.h>
#include <wincodec.h>

#include <mutex>

namespace Standin::Imaging
{
    class PngEncoder final : public IWICBitmapEncoder
    {
    public:
        static ComRef<PngEncoder> Create();

        // IUnknown
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

        // IWICBitmapEncoder
        HRESULT STDMETHODCALLTYPE Initialize(IStream* pIStream, WICBitmapEncoderCacheOption cacheOption) override;
        HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* pguidContainerFormat) override;
        HRESULT STDMETHODCALLTYPE CreateNewFrame(IWICBitmapFrameEncode** ppIFrameEncode, IPropertyBag2** ppIEncoderOptions) override;
        HRESULT STDMETHODCALLTYPE Commit() override;

        // The frame's Commit: encodes the image into the stream.
        HRESULT WriteFrame(const PngImageView& Image);

    private:
        PngEncoder() = default;
        ~PngEncoder() = default;

        HRESULT WriteAll(const BYTE* Bytes, size_t Count);

        enum class State
        {
            Created,
            Initialized,
            FrameCreated,
            FrameWritten,
            Committed,
        };

        RefCount m_References;
        std::mutex m_Lock;
        State m_State = State::Created;
        ComRef<IStream> m_Stream;
    };
} // namespace Standin::Imaging
