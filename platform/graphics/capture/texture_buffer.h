// A frame pool buffer that is a B8G8R8A8 Direct3D 11 texture of the pool's device; frames
// are written straight into the texture's memory.
#pragma once

#include "graphics/capture/frame_pool_core.h"

#include <com/com_ref.h>
#include <d3d11.h>

#include <atomic>

namespace Standin::Capture
{
    class TextureBuffer final : public PoolBuffer
    {
    public:
        static HRESULT Create(ID3D11Device* Device, SIZE Size, std::shared_ptr<PoolBuffer>& Buffer);

        SIZE Size() const override { return m_Size; }
        Desktop::CaptureOutcome Write(const std::function<Desktop::CaptureOutcome(const Desktop::FrameBuffer&)>& Writer) override;
        bool Prepare() override;

        ID3D11Texture2D* Texture() const { return m_Texture.Get(); }

        TextureBuffer(ComRef<ID3D11Texture2D> Texture, SIZE Size) : m_Texture(std::move(Texture)), m_Size(Size) {}

    private:
        const ComRef<ID3D11Texture2D> m_Texture;
        const SIZE m_Size;
        std::atomic<int> m_Writers{0}; // writes waiting for the content lock
    };

    // Buffers for a pool on this device.
    BufferFactory TextureBufferFactory(ComRef<ID3D11Device> Device);
} // namespace Standin::Capture
