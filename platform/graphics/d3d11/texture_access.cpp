/*
 * Finds the storage behind a texture, locks its content and exposes one subresource's layout and
 * pixels; a foreign texture or a bad index leaves the access empty and unlocked.
 */
#include "texture_access.h"

#include "texture.h"

namespace Standin::D3D11
{
    TextureAccess::TextureAccess(ID3D11Texture2D* Texture, UINT Subresource, Use Purpose)
    {
        Texture2D* Own = Texture ? Texture2D::FromResource(Texture) : nullptr;
        if (!Own || Subresource >= Own->Storage().SubresourceCount())
            return;
        // Members are destroyed in reverse order, so the lock is released before this reference to
        // the storage, which owns the mutex, is dropped.
        m_Storage = Own->SharedStorage();
        m_Lock = std::unique_lock(m_Storage->ContentLock());
        const SubresourceLayout& Layout = m_Storage->Layout(Subresource);
        m_Format = m_Storage->Desc().Format;
        m_Width = Layout.Width;
        m_Height = Layout.Height;
        m_RowPitch = Layout.RowPitch;
        if (Purpose == Use::Read)
        {
            m_Pixels = m_Storage->ReadData(Subresource);
            return;
        }
        // Null (an empty access) when there is no memory for the texture's own pixels.
        m_Data = m_Storage->WriteData(Subresource);
        m_Pixels = m_Data;
    }
} // namespace Standin::D3D11
