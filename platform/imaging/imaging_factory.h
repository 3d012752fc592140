// The imaging factory (CLSID_WICImagingFactory and CLSID_WICImagingFactory2): bitmaps from
// memory and PNG encoders.
#pragma once

#include <com/com_ref.h>
#include <wincodec.h>

namespace Standin::Imaging
{
    // The class table's creation function.
    HRESULT CreateImagingFactory(REFIID riid, void** ppv);

    class ImagingFactory final : public IWICImagingFactory
    {
    public:
        // IUnknown
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override;
        ULONG STDMETHODCALLTYPE AddRef() override;
        ULONG STDMETHODCALLTYPE Release() override;

        // IWICImagingFactory
        HRESULT STDMETHODCALLTYPE CreateEncoder(REFGUID guidContainerFormat, const GUID* pguidVendor, IWICBitmapEncoder** ppIEncoder) override;
        HRESULT STDMETHODCALLTYPE CreateBitmapFromMemory(UINT uiWidth, UINT uiHeight, REFWICPixelFormatGUID pixelFormat, UINT cbStride,
                                                         UINT cbBufferSize, BYTE* pbBuffer, IWICBitmap** ppIBitmap) override;

    private:
        friend HRESULT CreateImagingFactory(REFIID riid, void** ppv);
        ImagingFactory() = default;
        ~ImagingFactory() = default;

        RefCount m_References;
    };
} // namespace Standin::Imaging
