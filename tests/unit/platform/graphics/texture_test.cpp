/*
 * Exercises creating, copying, mapping and updating 2D textures on the fixture's device. Rules on
 * descriptions and maps are tables of cases with the HRESULT each must give. Pixel tests write a
 * known pattern, move it into a staging texture with a copy call, and compare it after ReadBack
 * has stripped the row padding. Copy calls return nothing, so a dropped copy is recognised by a
 * destination that is still zero, or by the message of a debug device. Other tests go below the
 * Direct3D interface through TextureAccess, to reach pixels directly or to see whether freed
 * memory was used again.
 */
#include "device_fixture.h"

#include <graphics/d3d11/texture_access.h>
#include <standin/testing/debug_output.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace GraphicsTest;

namespace
{
    struct DescCase
    {
        const char* Name;
        D3D11_TEXTURE2D_DESC Desc;
        HRESULT Expected;
    };

    // Desc comes by value, so the caller's base description stays as it was. Change is a plain
    // function pointer, which a lambda converts to only if it captures nothing.
    D3D11_TEXTURE2D_DESC With(D3D11_TEXTURE2D_DESC Desc, void (*Change)(D3D11_TEXTURE2D_DESC&))
    {
        Change(Desc);
        return Desc;
    }

    // Copies the mapped rows of a BGRA staging texture, RowPitch apart, into tight rows.
    std::vector<uint32_t> ReadBack(ID3D11DeviceContext* Context, ID3D11Texture2D* Staging, UINT* RowPitch = nullptr)
    {
        D3D11_TEXTURE2D_DESC Desc;
        Staging->GetDesc(&Desc);
        D3D11_MAPPED_SUBRESOURCE Mapped{};
        EXPECT_EQ(Context->Map(Staging, 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
        std::vector<uint32_t> Pixels(Desc.Width * Desc.Height);
        // After a failed map there is nothing to unmap. The zeros returned could pass for an empty
        // texture, but the EXPECT above has already failed the test.
        if (!Mapped.pData)
            return Pixels;
        for (UINT Y = 0; Y < Desc.Height; ++Y)
            std::memcpy(&Pixels[Y * Desc.Width], static_cast<const BYTE*>(Mapped.pData) + Y * Mapped.RowPitch, Desc.Width * 4);
        if (RowPitch)
            *RowPitch = Mapped.RowPitch;
        Context->Unmap(Staging, 0);
        return Pixels;
    }
} // namespace

TEST_F(DeviceTest, TextureDescriptionsAreValidated)
{
    // The size sets the limits in the table: the full mip chain of 64 by 32 has 7 levels, 64 down
    // to 1, so 8 is one too many. A width of 63 fails for NV12 because two neighbouring pixels
    // share a chroma pair, and 16385 is one above the largest side Direct3D 11 allows.
    const D3D11_TEXTURE2D_DESC Base = TextureDesc(64, 32, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE);
    const DescCase Cases[] = {
        {"plain BGRA", Base, S_OK},
        {"NV12", With(Base, [](D3D11_TEXTURE2D_DESC& D) { D.Format = DXGI_FORMAT_NV12; }), S_OK},
        {"NV12 of odd width", With(Base, [](D3D11_TEXTURE2D_DESC& D) { D.Format = DXGI_FORMAT_NV12; D.Width = 63; }), E_INVALIDARG},
        {"unknown format", With(Base, [](D3D11_TEXTURE2D_DESC& D) { D.Format = DXGI_FORMAT_UNKNOWN; }), E_INVALIDARG},
        {"zero width", With(Base, [](D3D11_TEXTURE2D_DESC& D) { D.Width = 0; }), E_INVALIDARG},
        {"too wide", With(Base, [](D3D11_TEXTURE2D_DESC& D) { D.Width = 16385; }), E_INVALIDARG},
        {"zero array size", With(Base, [](D3D11_TEXTURE2D_DESC& D) { D.ArraySize = 0; }), E_INVALIDARG},
        {"multisampled", With(Base, [](D3D11_TEXTURE2D_DESC& D) { D.SampleDesc.Count = 4; }), E_INVALIDARG},
        {"too many mips", With(Base, [](D3D11_TEXTURE2D_DESC& D) { D.MipLevels = 8; }), E_INVALIDARG},
        {"full mip chain", With(Base, [](D3D11_TEXTURE2D_DESC& D) { D.MipLevels = 0; }), S_OK},
        {"vertex buffer binding", With(Base, [](D3D11_TEXTURE2D_DESC& D) { D.BindFlags = D3D11_BIND_VERTEX_BUFFER; }), E_INVALIDARG},
        {"default usage with CPU access",
         With(Base, [](D3D11_TEXTURE2D_DESC& D) { D.CPUAccessFlags = D3D11_CPU_ACCESS_READ; }), E_INVALIDARG},
        {"staging read", StagingDesc(64, 32), S_OK},
        {"staging read and write", StagingDesc(64, 32, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE), S_OK},
        {"staging without CPU access", StagingDesc(64, 32, 0), E_INVALIDARG},
        {"staging with a binding",
         With(StagingDesc(64, 32), [](D3D11_TEXTURE2D_DESC& D) { D.BindFlags = D3D11_BIND_SHADER_RESOURCE; }), E_INVALIDARG},
        {"dynamic write", TextureDesc(64, 32, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE), S_OK},
        {"dynamic read", TextureDesc(64, 32, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_READ), E_INVALIDARG},
        {"dynamic render target",
         TextureDesc(64, 32, D3D11_USAGE_DYNAMIC, D3D11_BIND_RENDER_TARGET, D3D11_CPU_ACCESS_WRITE), E_INVALIDARG},
        {"immutable without data", TextureDesc(64, 32, D3D11_USAGE_IMMUTABLE, D3D11_BIND_SHADER_RESOURCE), E_INVALIDARG},
        {"shared", With(Base, [](D3D11_TEXTURE2D_DESC& D) { D.MiscFlags = D3D11_RESOURCE_MISC_SHARED; }), S_OK},
        {"shared with a kernel handle",
         With(Base, [](D3D11_TEXTURE2D_DESC& D) { D.MiscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE; }), S_OK},
        {"kernel handle alone", With(Base, [](D3D11_TEXTURE2D_DESC& D) { D.MiscFlags = D3D11_RESOURCE_MISC_SHARED_NTHANDLE; }),
         E_INVALIDARG},
        {"shared and keyed mutex",
         With(Base, [](D3D11_TEXTURE2D_DESC& D) { D.MiscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX; }),
         E_INVALIDARG},
        {"shared staging",
         With(StagingDesc(64, 32), [](D3D11_TEXTURE2D_DESC& D) { D.MiscFlags = D3D11_RESOURCE_MISC_SHARED; }), E_INVALIDARG},
    };
    for (const DescCase& Case : Cases)
    {
        ComRef<ID3D11Texture2D> Texture;
        // No initial data is passed for any case, which is what makes the immutable description
        // fail.
        EXPECT_EQ(m_Device->CreateTexture2D(&Case.Desc, nullptr, Texture.Put()), Case.Expected) << Case.Name;
        EXPECT_EQ(bool(Texture), SUCCEEDED(Case.Expected)) << Case.Name;
        // A null output pointer asks for the check alone: S_FALSE says that the description would
        // do, and a bad one gives the same error as before.
        EXPECT_EQ(m_Device->CreateTexture2D(&Case.Desc, nullptr, nullptr), SUCCEEDED(Case.Expected) ? S_FALSE : Case.Expected)
            << Case.Name << ": validation only";
    }
    EXPECT_EQ(m_Device->CreateTexture2D(nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(DeviceTest, GetDescAnswersTheDescriptionWithTheMipChainResolved)
{
    D3D11_TEXTURE2D_DESC Desc = TextureDesc(640, 360, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    // Zero asks for the full chain, and GetDesc must answer with the real count.
    Desc.MipLevels = 0;
    ComRef<ID3D11Texture2D> Texture;
    ASSERT_EQ(m_Device->CreateTexture2D(&Desc, nullptr, Texture.Put()), S_OK);
    D3D11_TEXTURE2D_DESC Got{};
    Texture->GetDesc(&Got);
    EXPECT_EQ(Got.Width, 640u);
    EXPECT_EQ(Got.Height, 360u);
    // 640, 320, 160, 80, 40, 20, 10, 5, 2, 1: halves are rounded down and the longer side decides.
    // The height of 360 alone would give nine levels.
    EXPECT_EQ(Got.MipLevels, 10u) << "640 halves nine times down to 1";
    EXPECT_EQ(Got.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(Got.BindFlags, Desc.BindFlags);
    EXPECT_EQ(Got.Usage, D3D11_USAGE_DEFAULT);
}

TEST_F(DeviceTest, SubBoxCopiedIntoStagingTextureReadsBackWithItsRowPitch)
{
    ComRef<ID3D11Texture2D> Source = PatternTexture(100, 80);
    ComRef<ID3D11Texture2D> Staging;
    D3D11_TEXTURE2D_DESC Desc = StagingDesc(30, 20);
    ASSERT_EQ(m_Device->CreateTexture2D(&Desc, nullptr, Staging.Put()), S_OK);

    // 10 to 40 and 5 to 25 with exclusive ends make 30 by 20 pixels, just the size of the staging
    // texture. Staging pixel (0, 0) comes from source pixel (10, 5).
    D3D11_BOX Box{10, 5, 0, 40, 25, 1};
    m_Context->CopySubresourceRegion(Staging.Get(), 0, 0, 0, 0, Source.Get(), 0, &Box);
    UINT RowPitch = 0;
    std::vector<uint32_t> Pixels = ReadBack(m_Context.Get(), Staging.Get(), &RowPitch);
    EXPECT_GE(RowPitch, 30u * 4);
    for (UINT Y = 0; Y < 20; ++Y)
        for (UINT X = 0; X < 30; ++X)
            ASSERT_EQ(Pixels[Y * 30 + X], PixelAt(X + 10, Y + 5)) << "pixel " << X << "," << Y;
}

TEST_F(DeviceTest, CopyToAnOffsetLeavesTheRestOfTheDestinationAlone)
{
    ComRef<ID3D11Texture2D> Source = PatternTexture(8, 8);
    ComRef<ID3D11Texture2D> Staging;
    D3D11_TEXTURE2D_DESC Desc = StagingDesc(16, 16);
    ASSERT_EQ(m_Device->CreateTexture2D(&Desc, nullptr, Staging.Put()), S_OK);
    // A null box takes the whole 8 by 8 source, which lands on columns 4 to 11 and rows 6 to 13.
    m_Context->CopySubresourceRegion(Staging.Get(), 0, 4, 6, 0, Source.Get(), 0, nullptr);
    std::vector<uint32_t> Pixels = ReadBack(m_Context.Get(), Staging.Get());
    for (UINT Y = 0; Y < 16; ++Y)
        for (UINT X = 0; X < 16; ++X)
        {
            bool Inside = X >= 4 && X < 12 && Y >= 6 && Y < 14;
            // The expected zeros rely on a texture created without initial data reading as zero.
            ASSERT_EQ(Pixels[Y * 16 + X], Inside ? PixelAt(X - 4, Y - 6) : 0u) << "pixel " << X << "," << Y;
        }
}

TEST_F(DeviceTest, InvalidCopyRegionsCopyNothing)
{
    ComRef<ID3D11Texture2D> Source = PatternTexture(32, 32);
    struct Case
    {
        const char* Name;
        D3D11_BOX Box;
        UINT DstX, DstY;
    };
    // Boxes list left, top, front, right, bottom, back. The source is 32 by 32, so 40 and 33 reach
    // past it. In the last row the box is valid, but 12 + 8 = 20 exceeds the 16 columns of the
    // destination.
    const Case Cases[] = {
        {"empty box", {4, 4, 0, 4, 8, 1}, 0, 0},
        {"inverted box", {8, 4, 0, 4, 8, 1}, 0, 0},
        {"box past the source's right edge", {20, 0, 0, 40, 8, 1}, 0, 0},
        {"box past the source's bottom", {0, 30, 0, 8, 33, 1}, 0, 0},
        {"box deeper than a 2D texture", {0, 0, 0, 8, 8, 2}, 0, 0},
        {"region past the destination", {0, 0, 0, 8, 8, 1}, 12, 0},
    };
    for (const Case& Case : Cases)
    {
        // A new destination for each case, so pixels written by one case cannot fail the next.
        ComRef<ID3D11Texture2D> Staging;
        D3D11_TEXTURE2D_DESC Desc = StagingDesc(16, 16);
        ASSERT_EQ(m_Device->CreateTexture2D(&Desc, nullptr, Staging.Put()), S_OK);
        m_Context->CopySubresourceRegion(Staging.Get(), 0, Case.DstX, Case.DstY, 0, Source.Get(), 0, &Case.Box);
        std::vector<uint32_t> Pixels = ReadBack(m_Context.Get(), Staging.Get());
        // Compares the whole destination, so a region clipped to what fits is caught as well as a
        // full copy.
        EXPECT_EQ(Pixels, std::vector<uint32_t>(16 * 16, 0u)) << Case.Name << ": the destination was written";
    }
}

TEST_F(DeviceTest, MapFollowsUsageAndCpuAccess)
{
    struct Case
    {
        const char* Name;
        D3D11_TEXTURE2D_DESC Desc;
        D3D11_MAP MapType;
        HRESULT Expected;
    };
    const Case Cases[] = {
        {"staging read", StagingDesc(8, 8), D3D11_MAP_READ, S_OK},
        {"staging read for writing", StagingDesc(8, 8), D3D11_MAP_WRITE, E_INVALIDARG},
        {"staging write", StagingDesc(8, 8, D3D11_CPU_ACCESS_WRITE), D3D11_MAP_WRITE, S_OK},
        {"staging read-write", StagingDesc(8, 8, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE), D3D11_MAP_READ_WRITE, S_OK},
        {"staging discard", StagingDesc(8, 8, D3D11_CPU_ACCESS_WRITE), D3D11_MAP_WRITE_DISCARD, E_INVALIDARG},
        {"dynamic discard", TextureDesc(8, 8, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE),
         D3D11_MAP_WRITE_DISCARD, S_OK},
        {"dynamic read", TextureDesc(8, 8, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE), D3D11_MAP_READ,
         E_INVALIDARG},
        {"default", TextureDesc(8, 8, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE), D3D11_MAP_READ, E_INVALIDARG},
    };
    for (const Case& Case : Cases)
    {
        ComRef<ID3D11Texture2D> Texture;
        ASSERT_EQ(m_Device->CreateTexture2D(&Case.Desc, nullptr, Texture.Put()), S_OK) << Case.Name;
        // Starts out null for each case, so pData tells whether this Map call filled it in.
        D3D11_MAPPED_SUBRESOURCE Mapped{};
        EXPECT_EQ(m_Context->Map(Texture.Get(), 0, Case.MapType, 0, &Mapped), Case.Expected) << Case.Name;
        EXPECT_EQ(Mapped.pData != nullptr, SUCCEEDED(Case.Expected)) << Case.Name;
        if (SUCCEEDED(Case.Expected))
        {
            EXPECT_EQ(Mapped.DepthPitch, Mapped.RowPitch * 8) << Case.Name;
            D3D11_MAPPED_SUBRESOURCE Again{};
            // A subresource can be mapped once at a time. The refused second call leaves the first
            // map open, and the Unmap below ends it.
            EXPECT_EQ(m_Context->Map(Texture.Get(), 0, Case.MapType, 0, &Again), E_INVALIDARG) << Case.Name << ": mapped twice";
            m_Context->Unmap(Texture.Get(), 0);
            EXPECT_EQ(m_Context->Map(Texture.Get(), 0, Case.MapType, 0, &Again), S_OK) << Case.Name << ": mapped after unmap";
            m_Context->Unmap(Texture.Get(), 0);
        }
        // These textures have a single subresource, number 0, so index 1 is refused whatever the
        // usage and map type.
        EXPECT_EQ(m_Context->Map(Texture.Get(), 1, Case.MapType, 0, &Mapped), E_INVALIDARG) << Case.Name << ": no subresource 1";
    }
}

TEST_F(DeviceTest, WrittenStagingTextureCopiesIntoADefaultOneAndBack)
{
    // Upload can only be written by the CPU and Download only read, so the pixels have to pass
    // through both copies to be seen.
    D3D11_TEXTURE2D_DESC UploadDesc = StagingDesc(12, 6, D3D11_CPU_ACCESS_WRITE);
    ComRef<ID3D11Texture2D> Upload, Middle, Download;
    ASSERT_EQ(m_Device->CreateTexture2D(&UploadDesc, nullptr, Upload.Put()), S_OK);
    D3D11_TEXTURE2D_DESC MiddleDesc = TextureDesc(12, 6, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE);
    ASSERT_EQ(m_Device->CreateTexture2D(&MiddleDesc, nullptr, Middle.Put()), S_OK);
    D3D11_TEXTURE2D_DESC DownloadDesc = StagingDesc(12, 6);
    ASSERT_EQ(m_Device->CreateTexture2D(&DownloadDesc, nullptr, Download.Put()), S_OK);

    D3D11_MAPPED_SUBRESOURCE Mapped{};
    ASSERT_EQ(m_Context->Map(Upload.Get(), 0, D3D11_MAP_WRITE, 0, &Mapped), S_OK);
    for (UINT Y = 0; Y < 6; ++Y)
        for (UINT X = 0; X < 12; ++X)
            reinterpret_cast<uint32_t*>(static_cast<BYTE*>(Mapped.pData) + Y * Mapped.RowPitch)[X] = PixelAt(X, Y);
    m_Context->Unmap(Upload.Get(), 0);

    m_Context->CopyResource(Middle.Get(), Upload.Get());
    m_Context->CopyResource(Download.Get(), Middle.Get());
    // Flush submits the queued commands without waiting for them. The wait is in ReadBack, whose
    // map for reading does not return before the copies are done.
    m_Context->Flush();
    std::vector<uint32_t> Pixels = ReadBack(m_Context.Get(), Download.Get());
    for (UINT Y = 0; Y < 6; ++Y)
        for (UINT X = 0; X < 12; ++X)
            ASSERT_EQ(Pixels[Y * 12 + X], PixelAt(X, Y)) << "pixel " << X << "," << Y;
}

TEST_F(DeviceTest, UpdateSubresourceWritesOnlyTheBox)
{
    D3D11_TEXTURE2D_DESC Desc = TextureDesc(8, 8, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE);
    ComRef<ID3D11Texture2D> Texture, Staging;
    ASSERT_EQ(m_Device->CreateTexture2D(&Desc, nullptr, Texture.Put()), S_OK);
    D3D11_TEXTURE2D_DESC ReadDesc = StagingDesc(8, 8);
    ASSERT_EQ(m_Device->CreateTexture2D(&ReadDesc, nullptr, Staging.Put()), S_OK);

    // Two rows of three pixels, given with a pitch wider than the rows.
    const uint32_t Source[2][4] = {{1, 2, 3, 99}, {4, 5, 6, 99}};
    D3D11_BOX Box{2, 3, 0, 5, 5, 1};
    // The pitch is 16 bytes, so the second row starts at the 4. The 99s are padding and must not
    // turn up: pixel (4, 4) becomes 6, and pixel (5, 4), just outside the box, stays 0.
    m_Context->UpdateSubresource(Texture.Get(), 0, &Box, Source, sizeof Source[0], 0);
    m_Context->CopyResource(Staging.Get(), Texture.Get());
    std::vector<uint32_t> Pixels = ReadBack(m_Context.Get(), Staging.Get());
    for (UINT Y = 0; Y < 8; ++Y)
        for (UINT X = 0; X < 8; ++X)
        {
            bool Inside = X >= 2 && X < 5 && Y >= 3 && Y < 5;
            ASSERT_EQ(Pixels[Y * 8 + X], Inside ? Source[Y - 3][X - 2] : 0u) << "pixel " << X << "," << Y;
        }
}

TEST_F(DeviceTest, Nv12CopiesCarryTheirChromaRows)
{
    // 4x4 luma, then two rows of interleaved chroma, tightly packed.
    std::vector<BYTE> Frame(4 * 4 + 4 * 2);
    // Values 1 to 24, each used once and none of them zero, so a byte identifies the place it came
    // from.
    for (size_t Index = 0; Index < Frame.size(); ++Index)
        Frame[Index] = static_cast<BYTE>(Index + 1);
    D3D11_TEXTURE2D_DESC Desc = TextureDesc(4, 4, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0, DXGI_FORMAT_NV12);
    // One pointer and one pitch describe both planes: chroma starts after the four luma rows, at
    // byte 16.
    D3D11_SUBRESOURCE_DATA Data{Frame.data(), 4, 0};
    ComRef<ID3D11Texture2D> Texture, Staging;
    ASSERT_EQ(m_Device->CreateTexture2D(&Desc, &Data, Texture.Put()), S_OK);
    D3D11_TEXTURE2D_DESC ReadDesc = TextureDesc(2, 2, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, DXGI_FORMAT_NV12);
    ASSERT_EQ(m_Device->CreateTexture2D(&ReadDesc, nullptr, Staging.Put()), S_OK);

    // Takes luma rows 2 and 3 and, as chroma has half the height, chroma row 1, both from byte 2
    // on. The values expected below are 11, 12 and 15 for luma, 23 and 24 for chroma.
    D3D11_BOX Box{2, 2, 0, 4, 4, 1};
    m_Context->CopySubresourceRegion(Staging.Get(), 0, 0, 0, 0, Texture.Get(), 0, &Box);
    D3D11_MAPPED_SUBRESOURCE Mapped{};
    ASSERT_EQ(m_Context->Map(Staging.Get(), 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
    const BYTE* Rows = static_cast<const BYTE*>(Mapped.pData);
    EXPECT_EQ(Mapped.DepthPitch, Mapped.RowPitch * 3) << "two luma rows and one chroma row";
    EXPECT_EQ(Rows[0], Frame[2 * 4 + 2]);
    EXPECT_EQ(Rows[1], Frame[2 * 4 + 3]);
    EXPECT_EQ(Rows[Mapped.RowPitch], Frame[3 * 4 + 2]);
    EXPECT_EQ(Rows[2 * Mapped.RowPitch], Frame[16 + 1 * 4 + 2]) << "chroma row 1, the U of pixel pair 1";
    EXPECT_EQ(Rows[2 * Mapped.RowPitch + 1], Frame[16 + 1 * 4 + 3]) << "and its V";
    m_Context->Unmap(Staging.Get(), 0);

    // Starting at column 1 would cut a chroma pair in two. Luma byte 1 of the source is 2, so a
    // copy would show in the check for 0.
    D3D11_BOX OddBox{1, 0, 0, 3, 2, 1};
    ComRef<ID3D11Texture2D> Untouched;
    ASSERT_EQ(m_Device->CreateTexture2D(&ReadDesc, nullptr, Untouched.Put()), S_OK);
    m_Context->CopySubresourceRegion(Untouched.Get(), 0, 0, 0, 0, Texture.Get(), 0, &OddBox);
    ASSERT_EQ(m_Context->Map(Untouched.Get(), 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
    EXPECT_EQ(static_cast<const BYTE*>(Mapped.pData)[0], 0) << "an NV12 box on odd coordinates copies nothing";
    m_Context->Unmap(Untouched.Get(), 0);
}

TEST_F(DeviceTest, TextureKeepsItsDeviceAlive)
{
    ComRef<ID3D11Texture2D> Texture = PatternTexture(4, 4);
    // The fixture's references all have to go, m_Created included, so that it is left to the
    // texture to keep the device.
    m_Device.Reset();
    m_Context.Reset();
    m_Created = {};
    ComRef<ID3D11Device> Device;
    Texture->GetDevice(Device.Put());
    ASSERT_TRUE(Device);
    ComRef<ID3D11Texture2D> Another;
    // Creating a texture shows that the device still works, not just that a pointer came back.
    D3D11_TEXTURE2D_DESC Desc = StagingDesc(4, 4);
    EXPECT_EQ(Device->CreateTexture2D(&Desc, nullptr, Another.Put()), S_OK);
}

TEST_F(DeviceTest, StandinPartsReachTexturePixelsDirectly)
{
    ComRef<ID3D11Texture2D> Texture = PatternTexture(6, 4);
    {
        Standin::D3D11::TextureAccess Access(Texture.Get(), 0);
        ASSERT_TRUE(Access);
        EXPECT_EQ(Access.Width(), 6u);
        EXPECT_EQ(Access.Format(), DXGI_FORMAT_B8G8R8A8_UNORM);
        // (5, 3) is the last pixel of the 6 by 4 texture, so a wrong pitch would miss it.
        EXPECT_EQ(reinterpret_cast<const uint32_t*>(Access.Data() + 3 * Access.RowPitch())[5], PixelAt(5, 3));
        reinterpret_cast<uint32_t*>(Access.Data())[0] = 0x12345678;
    }
    D3D11_TEXTURE2D_DESC Desc = StagingDesc(6, 4);
    ComRef<ID3D11Texture2D> Staging;
    ASSERT_EQ(m_Device->CreateTexture2D(&Desc, nullptr, Staging.Put()), S_OK);
    m_Context->CopyResource(Staging.Get(), Texture.Get());
    EXPECT_EQ(ReadBack(m_Context.Get(), Staging.Get())[0], 0x12345678u);
    // An access that cannot be made tests as false, so callers check it before they use Data().
    EXPECT_FALSE(Standin::D3D11::TextureAccess(Texture.Get(), 1)) << "no subresource 1";
}

TEST_F(DeviceTest, DebugDevicesSayWhyACopyWasDropped)
{
    // The debug flag is a matter of the device, so a second one is made; the fixture's own serves
    // below as the one that stays silent.
    CreatedDevice Debug = CreateDevice(nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_DEBUG);
    ComRef<ID3D11Texture2D> Source = PatternTexture(8, 8, 0, Debug.Device.Get());
    D3D11_TEXTURE2D_DESC Desc = StagingDesc(8, 8);
    ComRef<ID3D11Texture2D> Staging;
    ASSERT_EQ(Debug.Device->CreateTexture2D(&Desc, nullptr, Staging.Put()), S_OK);

    // Created after the textures, so that output from making them is not counted.
    Standin::Testing::DebugOutputCapture Capture;
    D3D11_BOX Outside{0, 0, 0, 9, 8, 1};
    Debug.Context->CopySubresourceRegion(Staging.Get(), 0, 0, 0, 0, Source.Get(), 0, &Outside);
    // Zero columns wide: it copies nothing, like the box above, but gives no message.
    D3D11_BOX Empty{2, 2, 0, 2, 4, 1};
    Debug.Context->CopySubresourceRegion(Staging.Get(), 0, 0, 0, 0, Source.Get(), 0, &Empty);
    m_Context->CopySubresourceRegion(Staging.Get(), 0, 0, 0, 0, Source.Get(), 0, &Outside);
    std::vector<std::wstring> Lines = Capture.TakeLines();
    // ASSERT and not EXPECT, because the next check reads Lines[0].
    ASSERT_EQ(Lines.size(), 1u) << "one message for the dropped copy; none for an empty box or from a device without the flag";
    // rfind from position 0 can match only at the start, which makes this a test of the prefix.
    EXPECT_EQ(Lines[0].rfind(L"D3D11 ERROR: ID3D11DeviceContext::CopySubresourceRegion: ", 0), 0u) << Lines[0].c_str();
}

TEST_F(DeviceTest, ATextureMadeInTheMemoryOfAFreedOneReadsAsZero)
{
    // Frame-sized textures: their memory is kept for reuse when they are freed.
    const D3D11_TEXTURE2D_DESC Desc = StagingDesc(1920, 1080, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE);
    const BYTE* FirstMemory = nullptr;
    {
        // The block frees this texture before the next one is made, so its memory can be handed
        // out again.
        ComRef<ID3D11Texture2D> First;
        ASSERT_EQ(m_Device->CreateTexture2D(&Desc, nullptr, First.Put()), S_OK);
        D3D11_MAPPED_SUBRESOURCE Mapped{};
        ASSERT_EQ(m_Context->Map(First.Get(), 0, D3D11_MAP_WRITE, 0, &Mapped), S_OK);
        std::memset(Mapped.pData, 0xFF, Mapped.DepthPitch);
        // Only compared later, never read: the texture it points into is freed at the end of the
        // block.
        FirstMemory = static_cast<const BYTE*>(Mapped.pData);
        m_Context->Unmap(First.Get(), 0);
    }
    ComRef<ID3D11Texture2D> Second;
    ASSERT_EQ(m_Device->CreateTexture2D(&Desc, nullptr, Second.Put()), S_OK);
    // Without this check the test could pass on fresh memory that was zero anyway. The temporary
    // access ends with the statement, before the Map below.
    EXPECT_EQ(Standin::D3D11::TextureAccess(Second.Get(), 0).Data(), FirstMemory) << "the freed texture's memory was not reused";
    D3D11_MAPPED_SUBRESOURCE Mapped{};
    ASSERT_EQ(m_Context->Map(Second.Get(), 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
    const BYTE* const Bytes = static_cast<const BYTE*>(Mapped.pData);
    // find_if gives the end if no byte is set, so Dirty equals DepthPitch for an all-zero texture;
    // otherwise it is the offset of the first byte that is not zero, row padding included.
    const size_t Dirty = static_cast<size_t>(std::find_if(Bytes, Bytes + Mapped.DepthPitch, [](BYTE Byte) { return Byte != 0; }) - Bytes);
    EXPECT_EQ(Dirty, Mapped.DepthPitch) << "byte " << Dirty << " of a new texture is not zero";
    m_Context->Unmap(Second.Get(), 0);
}
