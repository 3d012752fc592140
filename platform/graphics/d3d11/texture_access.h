// Direct access to the pixels of a texture, for other parts of the stand-in that stand
// for work a graphics processor would do (the capture frame pool filling its textures,
// the video processor converting them). The texture's content lock is held for the life
// of the object, so copies through any device wait for it.
#pragma once

#include <d3d11.h>

#include <memory>
#include <mutex>

namespace Standin::D3D11
{
    class TextureStorage;

    class TextureAccess
    {
    public:
        // Reading leaves a texture that shares another's memory sharing it; writing first
        // gives it memory of its own.
        enum class Use
        {
            Read,
            Write,
        };

        // Empty (false) when the texture is not one of the stand-in's or has no such subresource.
        TextureAccess(ID3D11Texture2D* Texture, UINT Subresource, Use Purpose = Use::Write);
        explicit operator bool() const { return m_Pixels != nullptr; }

        DXGI_FORMAT Format() const { return m_Format; }
        UINT Width() const { return m_Width; }
        UINT Height() const { return m_Height; }
        UINT RowPitch() const { return m_RowPitch; }
        // The first plane (for NV12 the luma rows, then Height()/2 rows of interleaved chroma
        // at the same pitch). Data is null for an access made for reading; Pixels is there
        // for either.
        BYTE* Data() const { return m_Data; }
        const BYTE* Pixels() const { return m_Pixels; }

    private:
        std::shared_ptr<TextureStorage> m_Storage;
        std::unique_lock<std::mutex> m_Lock;
        DXGI_FORMAT m_Format = DXGI_FORMAT_UNKNOWN;
        UINT m_Width = 0;
        UINT m_Height = 0;
        UINT m_RowPitch = 0;
        BYTE* m_Data = nullptr;
        const BYTE* m_Pixels = nullptr;
    };
} // namespace Standin::D3D11
