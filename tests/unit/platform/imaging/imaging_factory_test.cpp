#include "imaging_fixture.h"

#include <com/missing_values.h>

using namespace ImagingTest;

TEST(ImagingFactory, BothFactoryClassesCreateAnImagingFactory)
{
    for (const CLSID* Clsid : {&CLSID_WICImagingFactory, &CLSID_WICImagingFactory1, &CLSID_WICImagingFactory2})
    {
        ComRef<IWICImagingFactory> Factory;
        EXPECT_EQ(CoCreateInstance(*Clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory), Factory.PutVoid()), S_OK);
        EXPECT_TRUE(Factory);
    }
}

TEST(ImagingFactory, CoCreateInstanceRefusesWhatItCannotCreate)
{
    struct Case
    {
        const char* Name;
        const CLSID* Clsid;
        bool Outer;
        DWORD Context;
        const IID* Iid;
        HRESULT Expected;
    };
    ComRef<IWICImagingFactory> Outer = CreateFactory();
    const Case Cases[] = {
        {"unknown class", &GUID_ContainerFormatPng, false, CLSCTX_INPROC_SERVER, &__uuidof(IUnknown), Standin::RegdbClassNotRegistered},
        {"an outer object", &CLSID_WICImagingFactory, true, CLSCTX_INPROC_SERVER, &__uuidof(IUnknown), Standin::ClassNoAggregation},
        {"a local server only", &CLSID_WICImagingFactory, false, CLSCTX_LOCAL_SERVER, &__uuidof(IUnknown), Standin::RegdbClassNotRegistered},
        {"an interface the factory lacks", &CLSID_WICImagingFactory, false, CLSCTX_INPROC_SERVER, &__uuidof(IStream), E_NOINTERFACE},
        {"any in-process context", &CLSID_WICImagingFactory, false, CLSCTX_ALL, &__uuidof(IUnknown), S_OK},
    };
    for (const Case& Case : Cases)
    {
        void* Object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(*Case.Clsid, Case.Outer ? Outer.Get() : nullptr, Case.Context, *Case.Iid, &Object), Case.Expected)
            << Case.Name;
        EXPECT_EQ(Object != nullptr, SUCCEEDED(Case.Expected)) << Case.Name << ": out-pointer";
        if (Object)
            static_cast<IUnknown*>(Object)->Release();
    }
    EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IUnknown), nullptr), E_POINTER);
}

TEST(ImagingFactory, BitmapFromMemoryChecksStrideAndBufferSize)
{
    ComRef<IWICImagingFactory> Factory = CreateFactory();
    std::vector<BYTE> Buffer(64 * 10);
    struct Case
    {
        const char* Name;
        UINT Width, Height, Stride, Size;
        const GUID* Format;
        HRESULT Expected;
    };
    const Case Cases[] = {
        {"padded rows", 10, 10, 64, 640, &GUID_WICPixelFormat32bppBGRA, S_OK},
        {"last row without padding", 10, 10, 64, 64 * 9 + 40, &GUID_WICPixelFormat32bppBGRA, S_OK},
        {"one byte short", 10, 10, 64, 64 * 9 + 39, &GUID_WICPixelFormat32bppBGRA, E_INVALIDARG},
        {"stride below a row", 17, 10, 64, 640, &GUID_WICPixelFormat32bppBGRA, E_INVALIDARG},
        {"no width", 0, 10, 64, 640, &GUID_WICPixelFormat32bppBGRA, E_INVALIDARG},
        {"not a pixel format", 10, 10, 64, 640, &GUID_ContainerFormatPng, WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT},
    };
    for (const Case& Case : Cases)
    {
        ComRef<IWICBitmap> Bitmap;
        EXPECT_EQ(Factory->CreateBitmapFromMemory(Case.Width, Case.Height, *Case.Format, Case.Stride, Case.Size, Buffer.data(), Bitmap.Put()),
                  Case.Expected)
            << Case.Name;
        EXPECT_EQ(bool(Bitmap), SUCCEEDED(Case.Expected)) << Case.Name;
    }
}

TEST(ImagingFactory, BitmapKeepsItsOwnCopyOfThePixels)
{
    ComRef<IWICImagingFactory> Factory = CreateFactory();
    TestImage Image = MakeTestImage(16, 8, 16);
    ComRef<IWICBitmap> Bitmap;
    ASSERT_EQ(Factory->CreateBitmapFromMemory(16, 8, GUID_WICPixelFormat32bppBGRA, Image.Stride, static_cast<UINT>(Image.Bytes.size()),
                                              Image.Bytes.data(), Bitmap.Put()),
              S_OK);
    TestImage Original = Image;
    std::fill(Image.Bytes.begin(), Image.Bytes.end(), 0);

    UINT Width = 0, Height = 0;
    EXPECT_EQ(Bitmap->GetSize(&Width, &Height), S_OK);
    EXPECT_EQ(Width, 16u);
    EXPECT_EQ(Height, 8u);
    WICPixelFormatGUID Format{};
    EXPECT_EQ(Bitmap->GetPixelFormat(&Format), S_OK);
    EXPECT_EQ(Format, GUID_WICPixelFormat32bppBGRA);

    WICRect Rect{3, 2, 5, 4};
    std::vector<uint32_t> Pixels(6 * 4, 0);
    ASSERT_EQ(Bitmap->CopyPixels(&Rect, 6 * 4, 6 * 4 * 4, reinterpret_cast<BYTE*>(Pixels.data())), S_OK);
    for (UINT Y = 0; Y < 4; ++Y)
    {
        for (UINT X = 0; X < 5; ++X)
            ASSERT_EQ(Pixels[Y * 6 + X], Original.At(X + 3, Y + 2)) << "pixel " << X << "," << Y;
        EXPECT_EQ(Pixels[Y * 6 + 5], 0u) << "the caller's padding stays";
    }
    EXPECT_EQ(Bitmap->CopyPixels(&Rect, 6 * 4, 6 * 4 * 3, reinterpret_cast<BYTE*>(Pixels.data())), WINCODEC_ERR_INSUFFICIENTBUFFER);
    WICRect Outside{12, 0, 5, 1};
    EXPECT_EQ(Bitmap->CopyPixels(&Outside, 64, 64, reinterpret_cast<BYTE*>(Pixels.data())), E_INVALIDARG);

    ComRef<IWICBitmapSource> Source;
    ASSERT_EQ(Bitmap->QueryInterface(__uuidof(IWICBitmapSource), Source.PutVoid()), S_OK);
    ComRef<IUnknown> A, B;
    Bitmap->QueryInterface(__uuidof(IUnknown), A.PutVoid());
    Source->QueryInterface(__uuidof(IUnknown), B.PutVoid());
    EXPECT_EQ(A.Get(), B.Get());
}
