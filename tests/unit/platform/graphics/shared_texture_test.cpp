/*
 * Checks that a texture shared between two Direct3D devices is one piece of memory, and which
 * handles open it. The fixture makes a second device on the first one's adapter; the tests create
 * a texture on the first device, take a legacy or kernel handle from its DXGI interface and try to
 * open that elsewhere. Pixels are written through one device and read through the other by way of
 * a staging copy, because textures of default usage cannot be mapped. Several tests release the
 * creator's references before they go on, to pin down what keeps the memory and the handle alive.
 */
#include "device_fixture.h"

#include <windows.h>

#include <vector>

using namespace GraphicsTest;

namespace
{
    // Device, Context and Texture must belong together, since the staging texture is made on
    // Device. The whole texture is copied even for one pixel, as CopyResource needs both sides to
    // be the same size.
    uint32_t ReadPixel(ID3D11Device* Device, ID3D11DeviceContext* Context, ID3D11Texture2D* Texture, UINT X, UINT Y)
    {
        D3D11_TEXTURE2D_DESC Desc;
        Texture->GetDesc(&Desc);
        D3D11_TEXTURE2D_DESC ReadDesc = StagingDesc(Desc.Width, Desc.Height);
        ComRef<ID3D11Texture2D> Staging;
        EXPECT_EQ(Device->CreateTexture2D(&ReadDesc, nullptr, Staging.Put()), S_OK);
        Context->CopyResource(Staging.Get(), Texture);
        D3D11_MAPPED_SUBRESOURCE Mapped{};
        EXPECT_EQ(Context->Map(Staging.Get(), 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
        // A failed map leaves pData null and gives 0. The EXPECT above has then already failed the
        // test, so the 0 does not pass for a pixel.
        uint32_t Value = Mapped.pData ? reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(Mapped.pData) + Y * Mapped.RowPitch)[X] : 0;
        Context->Unmap(Staging.Get(), 0);
        return Value;
    }

    void WritePixel(ID3D11DeviceContext* Context, ID3D11Texture2D* Texture, UINT X, UINT Y, uint32_t Value)
    {
        // Right and bottom are exclusive, hence the + 1: pixel (1, 2) is the box from (1, 2) to
        // (2, 3).
        D3D11_BOX Box{X, Y, 0, X + 1, Y + 1, 1};
        Context->UpdateSubresource(Texture, 0, &Box, &Value, 4, 0);
    }
} // namespace

class SharedTextureTest : public DeviceTest
{
protected:
    void SetUp() override
    {
        // The base fixture has to run first, because the adapter is asked of its m_Device.
        DeviceTest::SetUp();
        ComRef<IDXGIDevice> DxgiDevice;
        ASSERT_EQ(m_Device->QueryInterface(__uuidof(IDXGIDevice), DxgiDevice.PutVoid()), S_OK);
        ComRef<IDXGIAdapter> Adapter;
        ASSERT_EQ(DxgiDevice->GetAdapter(Adapter.Put()), S_OK);
        // The same adapter on purpose: a shared texture does not open on a device of another
        // adapter.
        m_Second = CreateDevice(Adapter.Get());
    }

    // Both devices write and read the same memory.
    void ExpectSameMemory(ID3D11Texture2D* First, ID3D11Texture2D* Second)
    {
        // The two writes and the last check use three different pixels, so (0, 0) still holds its
        // initial value. Both textures must start out with the pattern and be at least 4 by 3
        // pixels.
        WritePixel(m_Context.Get(), First, 1, 2, 0x11223344);
        EXPECT_EQ(ReadPixel(m_Second.Device.Get(), m_Second.Context.Get(), Second, 1, 2), 0x11223344u)
            << "a write through the first device is seen through the second";
        WritePixel(m_Second.Context.Get(), Second, 3, 0, 0x55667788);
        EXPECT_EQ(ReadPixel(m_Device.Get(), m_Context.Get(), First, 3, 0), 0x55667788u)
            << "a write through the second device is seen through the first";
        EXPECT_EQ(ReadPixel(m_Second.Device.Get(), m_Second.Context.Get(), Second, 0, 0), PixelAt(0, 0)) << "initial data shared";
    }

    CreatedDevice m_Second;
};

TEST_F(SharedTextureTest, LegacySharedHandleOpensTheSameTextureOnAnotherDevice)
{
    ComRef<ID3D11Texture2D> Texture = PatternTexture(8, 4, D3D11_RESOURCE_MISC_SHARED);
    ComRef<IDXGIResource> Resource;
    ASSERT_EQ(Texture->QueryInterface(__uuidof(IDXGIResource), Resource.PutVoid()), S_OK);
    HANDLE Shared = nullptr;
    // A legacy handle is not a kernel object, so it is not passed to CloseHandle.
    ASSERT_EQ(Resource->GetSharedHandle(&Shared), S_OK);
    ASSERT_NE(Shared, nullptr);

    ComRef<ID3D11Texture2D> Opened;
    ASSERT_EQ(m_Second.Device->OpenSharedResource(Shared, __uuidof(ID3D11Texture2D), Opened.PutVoid()), S_OK);
    D3D11_TEXTURE2D_DESC Desc;
    Opened->GetDesc(&Desc);
    EXPECT_EQ(Desc.Width, 8u);
    EXPECT_EQ(Desc.MiscFlags, static_cast<UINT>(D3D11_RESOURCE_MISC_SHARED));
    ComRef<ID3D11Device> Owner;
    Opened->GetDevice(Owner.Put());
    EXPECT_EQ(Owner.Get(), m_Second.Device.Get()) << "the opened texture belongs to the opening device";
    ExpectSameMemory(Texture.Get(), Opened.Get());
}

TEST_F(SharedTextureTest, KernelHandleOpensTheSameTextureAndOutlivesTheTexture)
{
    ComRef<ID3D11Texture2D> Texture =
        PatternTexture(8, 4, D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE);
    ComRef<IDXGIResource1> Resource;
    ASSERT_EQ(Texture->QueryInterface(__uuidof(IDXGIResource1), Resource.PutVoid()), S_OK);
    HANDLE Legacy = nullptr;
    EXPECT_EQ(Resource->GetSharedHandle(&Legacy), E_INVALIDARG) << "a kernel-handle texture has no legacy handle";

    HANDLE Shared = nullptr;
    // The handle is unnamed and belongs to the caller, who must close it, as the test does further
    // down.
    ASSERT_EQ(Resource->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &Shared), S_OK);
    ASSERT_NE(Shared, nullptr);
    ComRef<ID3D11Device1> Second1;
    ASSERT_EQ(m_Second.Device->QueryInterface(__uuidof(ID3D11Device1), Second1.PutVoid()), S_OK);
    ComRef<ID3D11Texture2D> Opened;
    ASSERT_EQ(Second1->OpenSharedResource1(Shared, __uuidof(ID3D11Texture2D), Opened.PutVoid()), S_OK);
    ExpectSameMemory(Texture.Get(), Opened.Get());
    ComRef<ID3D11Texture2D> Legacyopened;
    EXPECT_EQ(m_Second.Device->OpenSharedResource(Shared, __uuidof(ID3D11Texture2D), Legacyopened.PutVoid()), E_INVALIDARG)
        << "a kernel handle is not a legacy handle";

    // The handle alone keeps the pixels.
    WritePixel(m_Context.Get(), Texture.Get(), 0, 0, 0xCAFEF00D);
    // Resource is another interface of the same texture and holds it too, so all three references
    // have to go before the handle is left alone with the pixels.
    Resource.Reset();
    Texture.Reset();
    Opened.Reset();
    ComRef<ID3D11Texture2D> Reopened;
    ASSERT_EQ(Second1->OpenSharedResource1(Shared, __uuidof(ID3D11Texture2D), Reopened.PutVoid()), S_OK);
    EXPECT_EQ(ReadPixel(m_Second.Device.Get(), m_Second.Context.Get(), Reopened.Get(), 0, 0), 0xCAFEF00Du);
    EXPECT_TRUE(CloseHandle(Shared));
    ComRef<ID3D11Texture2D> AfterClose;
    // Reopened still holds the texture here, so the refusal comes from the closed handle and not
    // from lost memory.
    EXPECT_EQ(Second1->OpenSharedResource1(Shared, __uuidof(ID3D11Texture2D), AfterClose.PutVoid()), E_INVALIDARG);
}

TEST_F(SharedTextureTest, SharingRulesOfTheRuntime)
{
    ComRef<ID3D11Texture2D> Plain = PatternTexture(4, 4);
    ComRef<IDXGIResource1> PlainResource;
    ASSERT_EQ(Plain->QueryInterface(__uuidof(IDXGIResource1), PlainResource.PutVoid()), S_OK);
    HANDLE Handle = nullptr;
    EXPECT_EQ(PlainResource->GetSharedHandle(&Handle), E_INVALIDARG) << "not shared";
    EXPECT_EQ(PlainResource->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &Handle), E_INVALIDARG) << "not shared by kernel handle";

    ComRef<ID3D11Texture2D> Opened;
    EXPECT_EQ(m_Second.Device->OpenSharedResource(reinterpret_cast<HANDLE>(0x1234), __uuidof(ID3D11Texture2D), Opened.PutVoid()),
              E_INVALIDARG)
        << "an unknown handle";

    // A texture shared by a hardware-adapter device cannot be opened on the software adapter.
    ComRef<IDXGIAdapter1> Software = AdapterAt(1);
    CreatedDevice Elsewhere = CreateDevice(Software.Get());
    ComRef<ID3D11Texture2D> Shared = PatternTexture(4, 4, D3D11_RESOURCE_MISC_SHARED);
    ComRef<IDXGIResource> SharedResource;
    ASSERT_EQ(Shared->QueryInterface(__uuidof(IDXGIResource), SharedResource.PutVoid()), S_OK);
    ASSERT_EQ(SharedResource->GetSharedHandle(&Handle), S_OK);
    // The handle itself is valid at this point, as its texture is still held; the adapter is what
    // makes the call fail.
    EXPECT_EQ(Elsewhere.Device->OpenSharedResource(Handle, __uuidof(ID3D11Texture2D), Opened.PutVoid()), E_INVALIDARG);
    EXPECT_FALSE(Opened);

    // The legacy handle goes with the last texture over the memory.
    SharedResource.Reset();
    Shared.Reset();
    // This device is on the creator's adapter, so here the released texture is what makes the call
    // fail.
    EXPECT_EQ(m_Second.Device->OpenSharedResource(Handle, __uuidof(ID3D11Texture2D), Opened.PutVoid()), E_INVALIDARG);
}

TEST_F(SharedTextureTest, AnOpenedTextureKeepsItsMemoryWhenTheCreatorFreesItsOwn)
{
    // Frame-sized, so that freed texture memory would be reused by the next texture.
    const D3D11_TEXTURE2D_DESC Desc = TextureDesc(1920, 1080, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_SHARED);
    ComRef<ID3D11Texture2D> Texture;
    ASSERT_EQ(m_Device->CreateTexture2D(&Desc, nullptr, Texture.Put()), S_OK);
    ComRef<IDXGIResource> Resource;
    ASSERT_EQ(Texture->QueryInterface(__uuidof(IDXGIResource), Resource.PutVoid()), S_OK);
    HANDLE Shared = nullptr;
    ASSERT_EQ(Resource->GetSharedHandle(&Shared), S_OK);
    ComRef<ID3D11Texture2D> Opened;
    ASSERT_EQ(m_Second.Device->OpenSharedResource(Shared, __uuidof(ID3D11Texture2D), Opened.PutVoid()), S_OK);
    WritePixel(m_Context.Get(), Texture.Get(), 7, 9, 0x0BADCAFE);

    Resource.Reset();
    Texture.Reset();
    // A new texture of the same size, written all over, must not land in the shared memory.
    ComRef<ID3D11Texture2D> Other;
    ASSERT_EQ(m_Device->CreateTexture2D(&Desc, nullptr, Other.Put()), S_OK);
    // All bits set differs from both 0x0BADCAFE and 0, so reuse of the shared memory would fail
    // both pixel checks below.
    std::vector<uint32_t> Fill(1920 * 1080, 0xFFFFFFFF);
    m_Context->UpdateSubresource(Other.Get(), 0, nullptr, Fill.data(), 1920 * 4, 0);

    EXPECT_EQ(ReadPixel(m_Second.Device.Get(), m_Second.Context.Get(), Opened.Get(), 7, 9), 0x0BADCAFEu)
        << "the opened texture lost its pixels when the creator's texture was freed";
    EXPECT_EQ(ReadPixel(m_Second.Device.Get(), m_Second.Context.Get(), Opened.Get(), 0, 0), 0u) << "the rest still reads as zero";
    ComRef<ID3D11Texture2D> Reopened;
    // The creator's texture is gone by now; Opened is what keeps the handle usable.
    EXPECT_EQ(m_Second.Device->OpenSharedResource(Shared, __uuidof(ID3D11Texture2D), Reopened.PutVoid()), S_OK)
        << "the legacy handle lives as long as a texture of it does";
}
