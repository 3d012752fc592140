#include "graphics/capture/texture_buffer.h"

#include "graphics/d3d11/texture.h"

namespace Standin::Capture
{
    HRESULT TextureBuffer::Create(ID3D11Device* Device, SIZE Size, std::shared_ptr<PoolBuffer>& Buffer)
    {
        // What a capture texture is on Windows: one level, shader input and render target,
        // shareable, so that a consumer can open it on a device of its own (the video source
        // opens every captured frame on its pipeline device).
        D3D11_TEXTURE2D_DESC Desc = {};
        Desc.Width = static_cast<UINT>(Size.cx);
        Desc.Height = static_cast<UINT>(Size.cy);
        Desc.MipLevels = 1;
        Desc.ArraySize = 1;
        Desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        Desc.SampleDesc = {1, 0};
        Desc.Usage = D3D11_USAGE_DEFAULT;
        Desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        Desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
        ComRef<ID3D11Texture2D> Texture;
        const HRESULT Result = Device->CreateTexture2D(&Desc, nullptr, Texture.Put());
        if (FAILED(Result))
        {
            return Result;
        }
        Buffer = std::make_shared<TextureBuffer>(std::move(Texture), Size);
        return S_OK;
    }

    Desktop::CaptureOutcome TextureBuffer::Write(const std::function<Desktop::CaptureOutcome(const Desktop::FrameBuffer&)>& Writer)
    {
        D3D11::Texture2D* Native = D3D11::Texture2D::FromResource(m_Texture.Get());
        if (Native == nullptr)
        {
            return Desktop::CaptureOutcome::TemporaryError;
        }
        D3D11::TextureStorage& Storage = Native->Storage();
        // Said before the lock is asked for: a prefault under way lets go of it at its next
        // part rather than take it again first.
        m_Writers.fetch_add(1);
        // The content lock keeps a copy out of the texture from seeing half a frame.
        std::unique_lock Lock(Storage.ContentLock());
        m_Writers.fetch_sub(1);
        // Read before the write, which forgets it: the source may then write only what changed.
        const Memory::ContentStamp Holds = Storage.Content();
        BYTE* const Data = Storage.WriteData(0);
        if (!Data)
            return Desktop::CaptureOutcome::TemporaryError; // no memory for pixels of its own
        const D3D11::SubresourceLayout& Layout = Storage.Layout(0);
        Memory::ContentStamp Written;
        const Desktop::CaptureOutcome Outcome = Writer({Data, Layout.RowPitch, Layout.Width, Layout.Height, &Holds, &Written});
        if (Outcome == Desktop::CaptureOutcome::Success && Written.RowPitch == Layout.RowPitch)
            Storage.SetContent(std::move(Written));
        return Outcome;
    }

    bool TextureBuffer::Prepare()
    {
        D3D11::Texture2D* Native = D3D11::Texture2D::FromResource(m_Texture.Get());
        if (Native == nullptr)
        {
            return true;
        }
        D3D11::TextureStorage& Storage = Native->Storage();
        {
            std::unique_lock Lock(Storage.ContentLock(), std::try_to_lock);
            if (!Lock || m_Writers.load() > 0)
            {
                return true; // a frame is being written into it, which takes the faults itself
            }
            if (Storage.HoldsContent())
            {
                return false;
            }
        }
        // A zero written into every page (so faults take only the lock of their own mapping,
        // where MADV_POPULATE_WRITE would hold the process's mapping lock and stall a source
        // connecting meanwhile), under the content lock a part at a time: a frame that comes
        // waits for one part at most (tens of microseconds), since the prefault stops once a
        // writer waits rather than take the lock again before it, faults no more in the
        // parts done, and ends the prefaulting, which would otherwise overwrite its pixels.
        constexpr size_t PartBytes = 256 * 1024;
        for (size_t Offset = 0; m_Writers.load() == 0; Offset += PartBytes)
        {
            std::lock_guard Lock(Storage.ContentLock());
            if (!Storage.Prefault(Offset, PartBytes))
            {
                break;
            }
        }
        return true;
    }

    BufferFactory TextureBufferFactory(ComRef<ID3D11Device> Device)
    {
        return [Device = std::move(Device)](SIZE Size, std::shared_ptr<PoolBuffer>& Buffer) {
            return TextureBuffer::Create(Device.Get(), Size, Buffer);
        };
    }
} // namespace Standin::Capture
