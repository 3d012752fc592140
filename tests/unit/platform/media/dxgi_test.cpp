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
                                              D3D11_SDK_VERSION, m_Device.Put(), nullptr, m_Context.Put()));
        }

        // A default texture whose every byte tells where it is: row and column.
        ComRef<ID3D11Texture2D> Texture(UINT Width, UINT Height, DXGI_FORMAT Format, UINT Rows, UINT RowBytes)
        {
            std::vector<BYTE> Bytes(size_t(RowBytes) * Rows);
            for (UINT Row = 0; Row < Rows; ++Row)
                for (UINT Column = 0; Column < RowBytes; ++Column)
                    Bytes[size_t(Row) * RowBytes + Column] = Pattern(Row, Column);
            D3D11_TEXTURE2D_DESC Desc = {Width, Height, 1, 1, Format, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
            D3D11_SUBRESOURCE_DATA Data = {Bytes.data(), RowBytes, 0};
            ComRef<ID3D11Texture2D> Result;
            EXPECT_HR(S_OK, m_Device->CreateTexture2D(&Desc, &Data, Result.Put()));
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
            ComRef<ID3D11Texture2D> Staging;
            EXPECT_HR(S_OK, m_Device->CreateTexture2D(&Desc, nullptr, Staging.Put()));
            m_Context->CopyResource(Staging.Get(), Source);
            D3D11_MAPPED_SUBRESOURCE Mapped = {};
            EXPECT_HR(S_OK, m_Context->Map(Staging.Get(), 0, D3D11_MAP_READ, 0, &Mapped));
            std::vector<BYTE> Bytes(size_t(RowBytes) * Rows);
            for (UINT Row = 0; Row < Rows; ++Row)
                std::memcpy(&Bytes[size_t(Row) * RowBytes], static_cast<BYTE*>(Mapped.pData) + size_t(Row) * Mapped.RowPitch, RowBytes);
            m_Context->Unmap(Staging.Get(), 0);
            return Bytes;
        }

        ComRef<IMFMediaBuffer> SurfaceBuffer(ID3D11Texture2D* Surface, BOOL BottomUp = FALSE)
        {
            ComRef<IMFMediaBuffer> Buffer;
            EXPECT_HR(S_OK, MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, Surface, 0, BottomUp, Buffer.Put()));
            return Buffer;
        }

        ComRef<ID3D11Device> m_Device;
        ComRef<ID3D11DeviceContext> m_Context;
    };
} // namespace

TEST_F(Dxgi, ASurfaceBufferHandsOutItsTextureAndSubresource)
{
    auto Surface = Texture(8, 4, DXGI_FORMAT_B8G8R8A8_UNORM, 4, 32);
    auto Buffer = SurfaceBuffer(Surface.Get());
    auto Dxgi = Buffer.TryQuery<IMFDXGIBuffer>();
    ASSERT_TRUE(Dxgi);
    ComRef<ID3D11Texture2D> Resource;
    ASSERT_HR(S_OK, Dxgi->GetResource(IID_ID3D11Texture2D, Resource.PutVoid()));
    EXPECT_EQ(Surface, Resource);
    UINT Subresource = 9;
    Dxgi->GetSubresourceIndex(&Subresource);
    EXPECT_EQ(0u, Subresource);
    DWORD Max = 0, Current = 1, Contiguous = 0;
    Buffer->GetMaxLength(&Max);
    Buffer->GetCurrentLength(&Current);
    Buffer.TryQuery<IMF2DBuffer>()->GetContiguousLength(&Contiguous);
    EXPECT_EQ(8u * 4 * 4, Max);
    EXPECT_EQ(Max, Contiguous);
    EXPECT_EQ(0u, Current);
    EXPECT_HR(S_OK, Buffer->SetCurrentLength(Max));
    EXPECT_HR(E_INVALIDARG, Buffer->SetCurrentLength(Max + 1));

    // As the video stream does: the buffer goes into a sample with its full length.
    ComRef<IMFSample> Sample;
    MFCreateSample(Sample.Put());
    Sample->AddBuffer(Buffer.Get());
    DWORD Total = 0;
    Sample->GetTotalLength(&Total);
    EXPECT_EQ(Max, Total);

    CountedUnknown Data;
    const GUID Key = MFSampleExtension_Token;
    ASSERT_HR(S_OK, Dxgi->SetUnknown(Key, &Data));
    ComRef<IUnknown> Read;
    ASSERT_HR(S_OK, Dxgi->GetUnknown(Key, IID_IUnknown, Read.PutVoid()));
    EXPECT_EQ(&Data, Read.Get());
    Read.Reset();
    Dxgi->SetUnknown(Key, nullptr);
    EXPECT_HR(MF_E_NOT_FOUND, Dxgi->GetUnknown(Key, IID_IUnknown, Read.PutVoid()));
    EXPECT_EQ(1u, Data.References());
}

TEST_F(Dxgi, LockCopiesTheTextureOutAndUnlockCopiesItBack)
{
    auto Surface = Texture(8, 4, DXGI_FORMAT_B8G8R8A8_UNORM, 4, 32);
    auto Buffer = SurfaceBuffer(Surface.Get());
    BYTE* Data = nullptr;
    DWORD Max = 0;
    ASSERT_HR(S_OK, Buffer->Lock(&Data, &Max, nullptr));
    const std::vector<BYTE> Seen(Data, Data + Max);
    EXPECT_EQ(Read(Surface.Get(), 4, 32), Seen) << "Lock does not show the texture's rows packed";
    Data[32 + 5] = 0xEE; // row 1
    BYTE* Again = nullptr;
    ASSERT_HR(S_OK, Buffer->Lock(&Again, nullptr, nullptr)) << "locks nest";
    EXPECT_EQ(Data, Again);
    Buffer->Unlock();
    EXPECT_NE(0xEE, Read(Surface.Get(), 4, 32)[32 + 5]) << "the inner Unlock already wrote back";
    ASSERT_HR(S_OK, Buffer->Unlock());
    EXPECT_EQ(0xEE, Read(Surface.Get(), 4, 32)[32 + 5]) << "the last Unlock did not write the change into the texture";
    EXPECT_HR(MF_E_INVALIDREQUEST, Buffer->Unlock());
}

TEST_F(Dxgi, Lock2DGivesTheRowsWithTheirPitchAndWritesThemBack)
{
    auto Surface = Texture(8, 4, DXGI_FORMAT_B8G8R8A8_UNORM, 4, 32);
    auto Buffer = SurfaceBuffer(Surface.Get());
    auto Buffer2D = Buffer.TryQuery<IMF2DBuffer>();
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
    EXPECT_EQ(0xAB, Read(Surface.Get(), 4, 32)[2 * 32]);
    EXPECT_HR(MF_E_INVALIDREQUEST, Buffer2D->Unlock2D());
}

TEST_F(Dxgi, ContiguousCopiesOfAnNv12SurfaceCarryLumaThenChroma)
{
    constexpr UINT Width = 16, Height = 8, Rows = Height * 3 / 2;
    auto Surface = Texture(Width, Height, DXGI_FORMAT_NV12, Rows, Width);
    auto Buffer2D = SurfaceBuffer(Surface.Get()).TryQuery<IMF2DBuffer>();
    DWORD Length = 0;
    Buffer2D->GetContiguousLength(&Length);
    ASSERT_EQ(Width * Rows, Length);
    std::vector<BYTE> Copy(Length);
    ASSERT_HR(S_OK, Buffer2D->ContiguousCopyTo(Copy.data(), Length));
    EXPECT_EQ(Read(Surface.Get(), Rows, Width), Copy);
    EXPECT_HR(MF_E_BUFFERTOOSMALL, Buffer2D->ContiguousCopyTo(Copy.data(), Length - 1));

    for (auto& Byte : Copy)
        Byte ^= 0xFF;
    ASSERT_HR(S_OK, Buffer2D->ContiguousCopyFrom(Copy.data(), Length));
    EXPECT_EQ(Copy, Read(Surface.Get(), Rows, Width));
    BYTE* Scanline0 = nullptr;
    LONG Pitch = 0;
    ASSERT_HR(S_OK, Buffer2D->Lock2D(&Scanline0, &Pitch));
    EXPECT_EQ(Copy[Height * Width + 3], Scanline0[Height * Pitch + 3]) << "chroma follows the luma rows at the same pitch";
    Buffer2D->Unlock2D();
}

TEST_F(Dxgi, BottomUpContiguousRgbStartsWithTheLastRow)
{
    auto Surface = Texture(4, 3, DXGI_FORMAT_B8G8R8A8_UNORM, 3, 16);
    auto Buffer = SurfaceBuffer(Surface.Get(), TRUE);
    BYTE* Data = nullptr;
    ASSERT_HR(S_OK, Buffer->Lock(&Data, nullptr, nullptr));
    EXPECT_EQ(Pattern(2, 0), Data[0]);
    EXPECT_EQ(Pattern(0, 15), Data[2 * 16 + 15]);
    Buffer->Unlock();
    EXPECT_EQ(Read(Surface.Get(), 3, 16)[0], Pattern(0, 0)) << "the round trip turned the texture upside down";
}

TEST_F(Dxgi, SurfaceBuffersNeedATexture2DAndAnExistingSubresource)
{
    auto Surface = Texture(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM, 4, 16);
    ComRef<IMFMediaBuffer> Buffer;
    EXPECT_HR(E_INVALIDARG, MFCreateDXGISurfaceBuffer(IID_ID3D11Resource, Surface.Get(), 0, FALSE, Buffer.Put()));
    EXPECT_HR(E_INVALIDARG, MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, Surface.Get(), 1, FALSE, Buffer.Put()));
    ComRef<IMFAttributes> NotATexture;
    MFCreateAttributes(NotATexture.Put(), 0);
    EXPECT_HR(E_NOINTERFACE, MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, NotATexture.Get(), 0, FALSE, Buffer.Put()));
}

TEST_F(Dxgi, DeviceManagerHandsTheDeviceToOpenHandles)
{
    UINT Token = 0;
    ComRef<IMFDXGIDeviceManager> Manager;
    ASSERT_HR(S_OK, MFCreateDXGIDeviceManager(&Token, Manager.Put()));
    HANDLE Handle = nullptr;
    EXPECT_HR(MF_E_DXGI_DEVICE_NOT_INITIALIZED, Manager->OpenDeviceHandle(&Handle));
    EXPECT_HR(E_INVALIDARG, Manager->ResetDevice(m_Device.Get(), Token + 1)) << "a wrong reset token";
    ASSERT_HR(S_OK, Manager->ResetDevice(m_Device.Get(), Token));
    ASSERT_HR(S_OK, Manager->OpenDeviceHandle(&Handle));
    EXPECT_NE(nullptr, Handle);
    EXPECT_HR(S_OK, Manager->TestDevice(Handle));
    ComRef<ID3D11Device> Service;
    ASSERT_HR(S_OK, Manager->GetVideoService(Handle, IID_ID3D11Device, Service.PutVoid()));
    EXPECT_EQ(m_Device, Service);
    EXPECT_HR(E_NOINTERFACE, Manager->GetVideoService(Handle, IID_IMFAttributes, Service.PutVoid()));
    ASSERT_HR(S_OK, Manager->CloseDeviceHandle(Handle));
    EXPECT_HR(E_HANDLE, Manager->TestDevice(Handle));
    EXPECT_HR(E_HANDLE, Manager->CloseDeviceHandle(Handle));
}

TEST_F(Dxgi, DeviceManagerHandlesGoStaleWithANewDevice)
{
    UINT Token = 0;
    ComRef<IMFDXGIDeviceManager> Manager;
    MFCreateDXGIDeviceManager(&Token, Manager.Put());
    Manager->ResetDevice(m_Device.Get(), Token);
    HANDLE Old = nullptr, New = nullptr;
    Manager->OpenDeviceHandle(&Old);
    ComRef<ID3D11Device> Second;
    ASSERT_HR(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, Second.Put(),
                                      nullptr, nullptr));
    ASSERT_HR(S_OK, Manager->ResetDevice(Second.Get(), Token));
    EXPECT_HR(MF_E_DXGI_NEW_VIDEO_DEVICE, Manager->TestDevice(Old));
    ComRef<ID3D11Device> Service;
    EXPECT_HR(MF_E_DXGI_NEW_VIDEO_DEVICE, Manager->GetVideoService(Old, IID_ID3D11Device, Service.PutVoid()));
    ASSERT_HR(S_OK, Manager->OpenDeviceHandle(&New));
    ASSERT_HR(S_OK, Manager->GetVideoService(New, IID_ID3D11Device, Service.PutVoid()));
    EXPECT_EQ(Second, Service);
    EXPECT_HR(S_OK, Manager->CloseDeviceHandle(Old)) << "a stale handle still closes";
    Manager->CloseDeviceHandle(New);
}

TEST_F(Dxgi, DeviceManagerLocksTheDeviceForOneHandleAtATime)
{
    UINT Token = 0;
    ComRef<IMFDXGIDeviceManager> Manager;
    MFCreateDXGIDeviceManager(&Token, Manager.Put());
    Manager->ResetDevice(m_Device.Get(), Token);
    HANDLE First = nullptr, Second = nullptr;
    Manager->OpenDeviceHandle(&First);
    Manager->OpenDeviceHandle(&Second);
    ComRef<ID3D11Device> Locked;
    ASSERT_HR(S_OK, Manager->LockDevice(First, IID_ID3D11Device, Locked.PutVoid(), FALSE));
    EXPECT_EQ(m_Device, Locked);
    ComRef<ID3D11Device> Other;
    EXPECT_HR(MF_E_DXGI_VIDEO_DEVICE_LOCKED, Manager->LockDevice(Second, IID_ID3D11Device, Other.PutVoid(), FALSE));
    EXPECT_HR(E_INVALIDARG, Manager->UnlockDevice(Second, FALSE)) << "only the locking handle unlocks";

    Signal Got;
    std::thread Waiter([&] {
        ComRef<ID3D11Device> Device;
        EXPECT_HR(S_OK, Manager->LockDevice(Second, IID_ID3D11Device, Device.PutVoid(), TRUE));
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
