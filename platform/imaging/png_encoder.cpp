#include "png_encoder.h"

#include "encoder_options.h"
#include "png_frame.h"

#include <com/missing_values.h>

#include <algorithm>

namespace Standin::Imaging
{
    ComRef<PngEncoder> PngEncoder::Create()
    {
        return ComRef<PngEncoder>::Attach(new PngEncoder());
    }

    HRESULT STDMETHODCALLTYPE PngEncoder::QueryInterface(REFIID riid, void** ppvObject)
    {
        if (!ppvObject)
            return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IWICBitmapEncoder))
            return ReturnInterface(static_cast<IWICBitmapEncoder*>(this), ppvObject);
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }

    ULONG STDMETHODCALLTYPE PngEncoder::AddRef()
    {
        return m_References.Increment();
    }

    ULONG STDMETHODCALLTYPE PngEncoder::Release()
    {
        ULONG Count = m_References.Decrement();
        if (Count == 0)
            delete this;
        return Count;
    }

    HRESULT STDMETHODCALLTYPE PngEncoder::Initialize(IStream* pIStream, WICBitmapEncoderCacheOption cacheOption)
    {
        if (!pIStream)
            return E_INVALIDARG;
        // Every option ends the same way here: the frame is written to the stream when it
        // is committed.
        if (cacheOption != WICBitmapEncoderCacheInMemory && cacheOption != WICBitmapEncoderCacheTempFile &&
            cacheOption != WICBitmapEncoderNoCache)
            return E_INVALIDARG;
        std::lock_guard Guard(m_Lock);
        if (m_State != State::Created)
            return WINCODEC_ERR_WRONGSTATE;
        m_Stream = pIStream;
        m_State = State::Initialized;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE PngEncoder::GetContainerFormat(GUID* pguidContainerFormat)
    {
        if (!pguidContainerFormat)
            return E_INVALIDARG;
        *pguidContainerFormat = GUID_ContainerFormatPng;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE PngEncoder::CreateNewFrame(IWICBitmapFrameEncode** ppIFrameEncode, IPropertyBag2** ppIEncoderOptions)
    {
        if (ppIEncoderOptions)
            *ppIEncoderOptions = nullptr;
        if (!ppIFrameEncode)
            return E_INVALIDARG;
        *ppIFrameEncode = nullptr;
        std::lock_guard Guard(m_Lock);
        if (m_State == State::Created)
            return WINCODEC_ERR_NOTINITIALIZED;
        // A PNG file holds one image.
        if (m_State != State::Initialized)
            return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        m_State = State::FrameCreated;
        *ppIFrameEncode = PngFrameEncode::Create(this).Detach();
        if (ppIEncoderOptions)
            *ppIEncoderOptions = EncoderOptions::Create().Detach();
        return S_OK;
    }

    HRESULT PngEncoder::WriteAll(const BYTE* Bytes, size_t Count)
    {
        size_t Done = 0;
        while (Done < Count)
        {
            ULONG Chunk = static_cast<ULONG>(std::min<size_t>(Count - Done, 0x40000000));
            ULONG Written = 0;
            HRESULT Result = m_Stream->Write(Bytes + Done, Chunk, &Written);
            if (FAILED(Result))
                return Result;
            if (Written == 0)
                return WINCODEC_ERR_STREAMWRITE;
            Done += Written;
        }
        return S_OK;
    }

    HRESULT PngEncoder::WriteFrame(const PngImageView& Image)
    {
        std::lock_guard Guard(m_Lock);
        if (m_State != State::FrameCreated)
            return WINCODEC_ERR_WRONGSTATE;
        HRESULT Result = WritePngImage(Image, [this](const BYTE* Bytes, size_t Count) { return WriteAll(Bytes, Count); });
        if (SUCCEEDED(Result))
            m_State = State::FrameWritten;
        return Result;
    }

    HRESULT STDMETHODCALLTYPE PngEncoder::Commit()
    {
        std::lock_guard Guard(m_Lock);
        switch (m_State)
        {
        case State::Created:
            return WINCODEC_ERR_NOTINITIALIZED;
        case State::Initialized:
        case State::FrameCreated:
            // No frame has been committed (or its writing failed).
            return WINCODEC_ERR_FRAMEMISSING;
        case State::Committed:
            return WINCODEC_ERR_WRONGSTATE;
        case State::FrameWritten:
            break;
        }
        HRESULT Result = WritePngEnd([this](const BYTE* Bytes, size_t Count) { return WriteAll(Bytes, Count); });
        if (SUCCEEDED(Result))
            Result = m_Stream->Commit(CommitDefault);
        if (FAILED(Result))
            return Result;
        m_State = State::Committed;
        m_Stream.Reset();
        return S_OK;
    }
} // namespace Standin::Imaging
