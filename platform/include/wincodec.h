// The Windows Imaging Component subset: bitmaps from memory and the PNG encoder.
// Slots follow the order Windows gives each interface; methods nothing here implements
// keep their slot (STANDIN_UNUSED_SLOT).
#pragma once

#include <objidl.h>
#include <ocidl.h>
#include <standin/com_slots.h>
#include <wtypes.h>

typedef GUID WICPixelFormatGUID;
typedef const GUID& REFWICPixelFormatGUID;

typedef struct WICRect
{
    INT X;
    INT Y;
    INT Width;
    INT Height;
} WICRect;

struct IWICPalette;

struct IWICBitmapSource : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetSize(UINT* puiWidth, UINT* puiHeight) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* pPixelFormat) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResolution(double* pDpiX, double* pDpiY) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* pIPalette) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* prc, UINT cbStride, UINT cbBufferSize, BYTE* pbBuffer) = 0;
};

struct IWICBitmap : public IWICBitmapSource
{
    STANDIN_UNUSED_SLOT(Lock)
    STANDIN_UNUSED_SLOT(SetPalette)
    virtual HRESULT STDMETHODCALLTYPE SetResolution(double dpiX, double dpiY) = 0;
};

struct IWICBitmapFrameEncode : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Initialize(IPropertyBag2* pIEncoderOptions) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSize(UINT uiWidth, UINT uiHeight) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetResolution(double dpiX, double dpiY) = 0;
    // Offers a format; the frame answers with the one it will write.
    virtual HRESULT STDMETHODCALLTYPE SetPixelFormat(WICPixelFormatGUID* pPixelFormat) = 0;
    STANDIN_UNUSED_SLOT(SetColorContexts)
    STANDIN_UNUSED_SLOT(SetPalette)
    STANDIN_UNUSED_SLOT(SetThumbnail)
    virtual HRESULT STDMETHODCALLTYPE WritePixels(UINT lineCount, UINT cbStride, UINT cbBufferSize, BYTE* pbPixels) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteSource(IWICBitmapSource* pIBitmapSource, WICRect* prc) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
    STANDIN_UNUSED_SLOT(GetMetadataQueryWriter)
};

struct IWICBitmapEncoder : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Initialize(IStream* pIStream, WICBitmapEncoderCacheOption cacheOption) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* pguidContainerFormat) = 0;
    STANDIN_UNUSED_SLOT(GetEncoderInfo)
    STANDIN_UNUSED_SLOT(SetColorContexts)
    STANDIN_UNUSED_SLOT(SetPalette)
    STANDIN_UNUSED_SLOT(SetThumbnail)
    STANDIN_UNUSED_SLOT(SetPreview)
    virtual HRESULT STDMETHODCALLTYPE CreateNewFrame(IWICBitmapFrameEncode** ppIFrameEncode, IPropertyBag2** ppIEncoderOptions) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
    STANDIN_UNUSED_SLOT(GetMetadataQueryWriter)
};

struct IWICImagingFactory : public IUnknown
{
    STANDIN_UNUSED_SLOT(CreateDecoderFromFilename)
    STANDIN_UNUSED_SLOT(CreateDecoderFromStream)
    STANDIN_UNUSED_SLOT(CreateDecoderFromFileHandle)
    STANDIN_UNUSED_SLOT(CreateComponentInfo)
    STANDIN_UNUSED_SLOT(CreateDecoder)
    virtual HRESULT STDMETHODCALLTYPE CreateEncoder(REFGUID guidContainerFormat, const GUID* pguidVendor,
                                                    IWICBitmapEncoder** ppIEncoder) = 0;
    STANDIN_UNUSED_SLOT(CreatePalette)
    STANDIN_UNUSED_SLOT(CreateFormatConverter)
    STANDIN_UNUSED_SLOT(CreateBitmapScaler)
    STANDIN_UNUSED_SLOT(CreateBitmapClipper)
    STANDIN_UNUSED_SLOT(CreateBitmapFlipRotator)
    STANDIN_UNUSED_SLOT(CreateStream)
    STANDIN_UNUSED_SLOT(CreateColorContext)
    STANDIN_UNUSED_SLOT(CreateColorTransformer)
    STANDIN_UNUSED_SLOT(CreateBitmap)
    STANDIN_UNUSED_SLOT(CreateBitmapFromSource)
    STANDIN_UNUSED_SLOT(CreateBitmapFromSourceRect)
    // Copies the pixels: the bitmap stays valid after the caller's memory goes away.
    virtual HRESULT STDMETHODCALLTYPE CreateBitmapFromMemory(UINT uiWidth, UINT uiHeight, REFWICPixelFormatGUID pixelFormat, UINT cbStride,
                                                             UINT cbBufferSize, BYTE* pbBuffer, IWICBitmap** ppIBitmap) = 0;
    STANDIN_UNUSED_SLOT(CreateBitmapFromHBITMAP)
    STANDIN_UNUSED_SLOT(CreateBitmapFromHICON)
    STANDIN_UNUSED_SLOT(CreateComponentEnumerator)
    STANDIN_UNUSED_SLOT(CreateFastMetadataEncoderFromDecoder)
    STANDIN_UNUSED_SLOT(CreateFastMetadataEncoderFromFrameDecode)
    STANDIN_UNUSED_SLOT(CreateQueryWriter)
    STANDIN_UNUSED_SLOT(CreateQueryWriterFromReader)
};
