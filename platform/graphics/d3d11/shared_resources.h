// Handles through which a texture is opened on another device of the same adapter:
// legacy handles are plain values looked up in a process-wide table and live as long as
// the texture; kernel handles hold the texture's memory until they are closed.
#pragma once

#include "texture_storage.h"

namespace Standin::D3D11
{
    HANDLE RegisterLegacyHandle(const std::shared_ptr<TextureStorage>& Storage);
    void UnregisterLegacyHandle(HANDLE Handle);
    // Null when the handle is unknown or its texture is gone.
    std::shared_ptr<TextureStorage> FindLegacyHandle(HANDLE Handle);

    HANDLE CreateKernelHandle(const std::shared_ptr<TextureStorage>& Storage, bool Inheritable);
    // Null when the handle is not a shared texture's kernel handle.
    std::shared_ptr<TextureStorage> FindKernelHandle(HANDLE Handle);
} // namespace Standin::D3D11
