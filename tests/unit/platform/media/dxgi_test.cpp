#include "media_test.h"

#include <d3d11.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace MediaTest;

namespace
{
    class Dxgi : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_HR(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                              D3D11_SDK_VERSION, m_Device.put(), nullptr, m_Context.put()));
        }

        // A default texture whose every byte tells where it is: row and column.
        ComPtr<ID3D11Texture2D> Texture(UINT Width, UINT Height, DXGI_FORMAT Format, UINT Rows, UINT RowBytes)
        {
            std::vector<BYTE> Bytes(size_t(RowBytes) * Rows);
            for (UINT Row = 0; Row < Rows; ++Row)
                for (UINT Column = 0; Column < RowBytes; ++Column)
                    Bytes[size_t(Row) * RowBytes + Column] = Pattern(Row, Column);
            D3D11_TEXTURE2D_DESC Desc = {Width, Height, 1, 1, Format, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
            D3D11_SUBRESOURCE_DATA Data = {Bytes.data(), RowBytes, 0};
            ComPtr<ID3D11Texture2D> Result;
            EXPECT_HR(S_OK, m_Device->CreateTexture2D(&Desc, &Data, Result.put()));
            return Result;
        }

        static BYTE Pattern(UINT Row, UINT Column) { return BYTE(Row * 31 + Column); }

        // The texture's rows as a staging copy shows them.
        std::vector<BYTE> Read(ID3D11Texture2D* Source, UINT Rows, UINT RowBytes)
        {
            D3D11_TEXTURE2D_DESC Desc;
            Source->GetDesc(&Desc);
            Desc.Usage = D3D11_USAGE_STAGING;
            Desc.BindFlags = 0;
            Desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
            ComPtr<ID3D11Texture2D> Staging;
            EXPECT_HR(S_OK, m_Device->CreateTexture2D(&Desc, nullptr, Staging.put()));
            m_Context->CopyResource(Staging.get(), Source);
            D3D11_MAPPED_SUBRESOURCE Mapped = {};
            EXPECT_HR(S_OK, m_Context->Map(Staging.get(), 0, D3D11_MAP_READ, 0, &Mapped));
            std::vector<BYTE> Bytes(size_t(RowBytes) * Rows);
            for (UINT Row = 0; Row < Rows; ++Row)
                std::memcpy(&Bytes[size_t(Row) * RowBytes], static_cast<BYTE*>(Mapped.pData) + size_t(Row) * Mapped.RowPitch, RowBytes);
            m_Context->Unmap(Staging.get(), 0);
            return Bytes;
        }

        ComPtr<IMFMediaBuffer> SurfaceBuffer(ID3D11Texture2D* Surface, BOOL BottomUp = FALSE)
        {
            ComPtr<IMFMediaBuffer> Buffer;
            EXPECT_HR(S_OK, MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, Surface, 0, BottomUp, Buffer.put()));
            return Buffer;
        }

        ComPtr<ID3D11Device> m_Device;
        ComPtr<ID3D11DeviceContext> m_Context;
    };
} // namespace

TEST_F(Dxgi, ASurfaceBufferHandsOutItsTextureAndSubresource)
{
    auto Surface = Texture(8, 4, DXGI_FORMAT_B8G8R8A8_UNORM, 4, 32);
    auto Buffer = SurfaceBuffer(Surface.get());
    auto Dxgi = Buffer.try_query<IMFDXGIBuffer>();
    ASSERT_TRUE(Dxgi);
    ComPtr<ID3D11Texture2D> Resource;
    ASSERT_HR(S_OK, Dxgi->GetResource(IID_ID3D11Texture2D, Resource.put_void()));
    EXPECT_EQ(Surface, Resource);
    UINT Subresource = 9;
    Dxgi->GetSubresourceIndex(&Subresource);
    EXPECT_EQ(0u, Subresource);
    DWORD Max = 0, Current = 1, Contiguous = 0;
    Buffer->GetMaxLength(&Max);
    Buffer->GetCurrentLength(&Current);
    Buffer.try_query<IMF2DBuffer>()->GetContiguousLength(&Contiguous);
    EXPECT_EQ(8u * 4 * 4, Max);
    EXPECT_EQ(Max, Contiguous);
    EXPECT_EQ(0u, Current);
    EXPECT_HR(S_OK, Buffer->SetCurrentLength(Max));
    EXPECT_HR(E_INVALIDARG, Buffer->SetCurrentLength(Max + 1));

    // As the video stream does: the buffer goes into a sample with its full length.
    ComPtr<IMFSample> Sample;
    MFCreateSample(Sample.put());
    Sample->AddBuffer(Buffer.get());
    DWORD Total = 0;
    Sample->GetTotalLength(&Total);
    EXPECT_EQ(Max, Total);

    CountedUnknown Data;
    const GUID Key = MFSampleExtension_Token;
    ASSERT_HR(S_OK, Dxgi->SetUnknown(Key, &Data));
    ComPtr<IUnknown> Read;
    ASSERT_HR(S_OK, Dxgi->GetUnknown(Key, IID_IUnknown, Read.put_void()));
    EXPECT_EQ(&Data, Read.get());
    Read.reset();
    Dxgi->SetUnknown(Key, nullptr);
    EXPECT_HR(MF_E_NOT_FOUND, Dxgi->GetUnknown(Key, IID_IUnknown, Read.put_void()));
    EXPECT_EQ(1u, Data.References());
}

TEST_F(Dxgi, LockCopiesTheTextureOutAndUnlockCopiesItBack)
{
    auto Surface = Texture(8, 4, DXGI_FORMAT_B8G8R8A8_UNORM, 4, 32);
    auto Buffer = SurfaceBuffer(Surface.get());
    BYTE* Data = nullptr;
    DWORD Max = 0;
    ASSERT_HR(S_OK, Buffer->Lock(&Data, &Max, nullptr));
    const std::vector<BYTE> Seen(Data, Data + Max);
    EXPECT_EQ(Read(Surface.get(), 4, 32), Seen) << "Lock does not show the texture's rows packed";
    Data[32 + 5] = 0xEE; // row 1
    BYTE* Again = nullptr;
    ASSERT_HR(S_OK, Buffer->Lock(&Again, nullptr, nullptr)) << "locks nest";
    EXPECT_EQ(Data, Again);
    Buffer->Unlock();
    EXPECT_NE(0xEE, Read(Surface.get(), 4, 32)[32 + 5]) << "the inner Unlock already wrote back";
    ASSERT_HR(S_OK, Buffer->Unlock());
    EXPECT_EQ(0xEE, Read(Surface.get(), 4, 32)[32 + 5]) << "the last Unlock did not write the change into the texture";
    EXPECT_HR(MF_E_INVALIDREQUEST, Buffer->Unlock());
}

TEST_F(Dxgi, Lock2DGivesTheRowsWithTheirPitchAndWritesThemBack)
{
    auto Surface = Texture(8, 4, DXGI_FORMAT_B8G8R8A8_UNORM, 4, 32);
    auto Buffer = SurfaceBuffer(Surface.get());
    auto Buffer2D = Buffer.try_query<IMF2DBuffer>();
    BYTE* Scanline0 = nullptr;
    LONG Pitch = 0;
    ASSERT_HR(S_OK, Buffer2D->Lock2D(&Scanline0, &Pitch));
    ASSERT_GE(Pitch, 32);
    EXPECT_EQ(Pattern(3, 7), Scanline0[3 * Pitch + 7]);
    BYTE* Data = nullptr;
    EXPECT_HR(MF_E_INVALIDREQUEST, Buffer->Lock(&Data, nullptr, nullptr)) << "Lock while locked in 2D";
    Scanline0[2 * Pitch] = 0xAB;
    BYTE* Same = nullptr;
    LONG SamePitch = 0;
    ASSERT_HR(S_OK, Buffer2D->GetScanline0AndPitch(&Same, &SamePitch));
    EXPECT_EQ(Scanline0, Same);
    ASSERT_HR(S_OK, Buffer2D->Unlock2D());
    EXPECT_EQ(0xAB, Read(Surface.get(), 4, 32)[2 * 32]);
    EXPECT_HR(MF_E_INVALIDREQUEST, Buffer2D->Unlock2D());
}

TEST_F(Dxgi, ContiguousCopiesOfAnNv12SurfaceCarryLumaThenChroma)
{
    constexpr UINT Width = 16, Height = 8, Rows = Height * 3 / 2;
    auto Surface = Texture(Width, Height, DXGI_FORMAT_NV12, Rows, Width);
    auto Buffer2D = SurfaceBuffer(Surface.get()).try_query<IMF2DBuffer>();
    DWORD Length = 0;
    Buffer2D->GetContiguousLength(&Length);
    ASSERT_EQ(Width * Rows, Length);
    std::vector<BYTE> Copy(Length);
    ASSERT_HR(S_OK, Buffer2D->ContiguousCopyTo(Copy.data(), Length));
    EXPECT_EQ(Read(Surface.get(), Rows, Width), Copy);
    EXPECT_HR(MF_E_BUFFERTOOSMALL, Buffer2D->ContiguousCopyTo(Copy.data(), Length - 1));

    for (auto& Byte : Copy)
        Byte ^= 0xFF;
    ASSERT_HR(S_OK, Buffer2D->ContiguousCopyFrom(Copy.data(), Length));
    EXPECT_EQ(Copy, Read(Surface.get(), Rows, Width));
    BYTE* Scanline0 = nullptr;
    LONG Pitch = 0;
    ASSERT_HR(S_OK, Buffer2D->Lock2D(&Scanline0, &Pitch));
    EXPECT_EQ(Copy[Height * Width + 3], Scanline0[Height * Pitch + 3]) << "chroma follows the luma rows at the same pitch";
    Buffer2D->Unlock2D();
}

TEST_F(Dxgi, BottomUpContiguousRgbStartsWithTheLastRow)
{
    auto Surface = Texture(4, 3, DXGI_FORMAT_B8G8R8A8_UNORM, 3, 16);
    auto Buffer = SurfaceBuffer(Surface.get(), TRUE);
    BYTE* Data = nullptr;
    ASSERT_HR(S_OK, Buffer->Lock(&Data, nullptr, nullptr));
    EXPECT_EQ(Pattern(2, 0), Data[0]);
    EXPECT_EQ(Pattern(0, 15), Data[2 * 16 + 15]);
    Buffer->Unlock();
    EXPECT_EQ(Read(Surface.get(), 3, 16)[0], Pattern(0, 0)) << "the round trip turned the texture upside down";
}

TEST_F(Dxgi, SurfaceBuffersNeedATexture2DAndAnExistingSubresource)
{
    auto Surface = Texture(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM, 4, 16);
    ComPtr<IMFMediaBuffer> Buffer;
    EXPECT_HR(E_INVALIDARG, MFCreateDXGISurfaceBuffer(IID_ID3D11Resource, Surface.get(), 0, FALSE, Buffer.put()));
    EXPECT_HR(E_INVALIDARG, MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, Surface.get(), 1, FALSE, Buffer.put()));
    ComPtr<IMFAttributes> NotATexture;
    MFCreateAttributes(NotATexture.put(), 0);
    EXPECT_HR(E_NOINTERFACE, MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, NotATexture.get(), 0, FALSE, Buffer.put()));
}

TEST_F(Dxgi, DeviceManagerHandsTheDeviceToOpenHandles)
{
    UINT Token = 0;
    ComPtr<IMFDXGIDeviceManager> Manager;
    ASSERT_HR(S_OK, MFCreateDXGIDeviceManager(&Token, Manager.put()));
    HANDLE Handle = nullptr;
    EXPECT_HR(MF_E_DXGI_DEVICE_NOT_INITIALIZED, Manager->OpenDeviceHandle(&Handle));
    EXPECT_HR(E_INVALIDARG, Manager->ResetDevice(m_Device.get(), Token + 1)) << "a wrong reset token";
    ASSERT_HR(S_OK, Manager->ResetDevice(m_Device.get(), Token));
    ASSERT_HR(S_OK, Manager->OpenDeviceHandle(&Handle));
    EXPECT_NE(nullptr, Handle);
    EXPECT_HR(S_OK, Manager->TestDevice(Handle));
    ComPtr<ID3D11Device> Service;
    ASSERT_HR(S_OK, Manager->GetVideoService(Handle, IID_ID3D11Device, Service.put_void()));
    EXPECT_EQ(m_Device, Service);
    EXPECT_HR(E_NOINTERFACE, Manager->GetVideoService(Handle, IID_IMFAttributes, Service.put_void()));
    ASSERT_HR(S_OK, Manager->CloseDeviceHandle(Handle));
    EXPECT_HR(E_HANDLE, Manager->TestDevice(Handle));
    EXPECT_HR(E_HANDLE, Manager->CloseDeviceHandle(Handle));
}

TEST_F(Dxgi, DeviceManagerHandlesGoStaleWithANewDevice)
{
    UINT Token = 0;
    ComPtr<IMFDXGIDeviceManager> Manager;
    MFCreateDXGIDeviceManager(&Token, Manager.put());
    Manager->ResetDevice(m_Device.get(), Token);
    HANDLE Old = nullptr, New = nullptr;
    Manager->OpenDeviceHandle(&Old);
    ComPtr<ID3D11Device> Second;
    ASSERT_HR(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, Second.put(),
                                      nullptr, nullptr));
    ASSERT_HR(S_OK, Manager->ResetDevice(Second.get(), Token));
    EXPECT_HR(MF_E_DXGI_NEW_VIDEO_DEVICE, Manager->TestDevice(Old));
    ComPtr<ID3D11Device> Service;
    EXPECT_HR(MF_E_DXGI_NEW_VIDEO_DEVICE, Manager->GetVideoService(Old, IID_ID3D11Device, Service.put_void()));
    ASSERT_HR(S_OK, Manager->OpenDeviceHandle(&New));
    ASSERT_HR(S_OK, Manager->GetVideoService(New, IID_ID3D11Device, Service.put_void()));
    EXPECT_EQ(Second, Service);
    EXPECT_HR(S_OK, Manager->CloseDeviceHandle(Old)) << "a stale handle still closes";
    Manager->CloseDeviceHandle(New);
}

TEST_F(Dxgi, DeviceManagerLocksTheDeviceForOneHandleAtATime)
{
    UINT Token = 0;
    ComPtr<IMFDXGIDeviceManager> Manager;
    MFCreateDXGIDeviceManager(&Token, Manager.put());
    Manager->ResetDevice(m_Device.get(), Token);
    HANDLE First = nullptr, Second = nullptr;
    Manager->OpenDeviceHandle(&First);
    Manager->OpenDeviceHandle(&Second);
    ComPtr<ID3D11Device> Locked;
    ASSERT_HR(S_OK, Manager->LockDevice(First, IID_ID3D11Device, Locked.put_void(), FALSE));
    EXPECT_EQ(m_Device, Locked);
    ComPtr<ID3D11Device> Other;
    EXPECT_HR(MF_E_DXGI_VIDEO_DEVICE_LOCKED, Manager->LockDevice(Second, IID_ID3D11Device, Other.put_void(), FALSE));
    EXPECT_HR(E_INVALIDARG, Manager->UnlockDevice(Second, FALSE)) << "only the locking handle unlocks";

    Signal Got;
    std::thread Waiter([&] {
        ComPtr<ID3D11Device> Device;
        EXPECT_HR(S_OK, Manager->LockDevice(Second, IID_ID3D11Device, Device.put_void(), TRUE));
        Got.Raise();
        Manager->UnlockDevice(Second, FALSE);
    });
    EXPECT_EQ(0u, Got.Count()) << "a blocking lock got a locked device";
    ASSERT_HR(S_OK, Manager->UnlockDevice(First, FALSE));
    EXPECT_TRUE(Got.WaitFor()) << "the blocking lock did not get the device once it was unlocked";
    Waiter.join();
    Manager->CloseDeviceHandle(First);
    Manager->CloseDeviceHandle(Second);
}
