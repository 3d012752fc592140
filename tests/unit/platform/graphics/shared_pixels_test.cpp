// Copies of whole textures, and bitmaps made from mapped textures, keep the pixels of the
// moment they were made, although they share memory with their source until one is written.
#include "device_fixture.h"

#include <graphics/d3d11/texture_access.h>

#include <objbase.h>
#include <wincodec.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace GraphicsTest;

namespace
{
    // 1024 pixels in all. Fill gives each pixel the start value plus its index, so two fills with
    // different starts differ at every pixel and a leaked write cannot hide.
    constexpr UINT kWidth = 64;
    constexpr UINT kHeight = 16;

    // Tests on this fixture follow one pattern: Fill a staging texture, copy it or build a bitmap
    // from it, write to one side, and let FirstDifferent tell whether the other side still holds
    // the old start value. MappedAddress answers whether two textures lie in the same memory.
    class SharedPixelsTest : public DeviceTest
    {
    protected:
        // Read and write access together let one texture go through both Fill and FirstDifferent.
        // The creation check is an EXPECT because gtest's ASSERT macros return without a value,
        // which a function with a result cannot do.
        ComRef<ID3D11Texture2D> Staging()
        {
            const D3D11_TEXTURE2D_DESC Desc = StagingDesc(kWidth, kHeight, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE);
            ComRef<ID3D11Texture2D> Texture;
            EXPECT_EQ(m_Device->CreateTexture2D(&Desc, nullptr, Texture.Put()), S_OK);
            return Texture;
        }

        // Every pixel Value plus its index, through a map for writing.
        void Fill(ID3D11Texture2D* Texture, uint32_t Value)
        {
            D3D11_MAPPED_SUBRESOURCE Mapped{};
            ASSERT_EQ(m_Context->Map(Texture, 0, D3D11_MAP_WRITE, 0, &Mapped), S_OK);
            // Rows lie RowPitch bytes apart, which may exceed 64 * 4, so the row offset is added
            // to a byte pointer before the cast. Pixel (5, 3) gets Value + 3 * 64 + 5, that is
            // Value + 197.
            for (UINT Y = 0; Y < kHeight; ++Y)
                for (UINT X = 0; X < kWidth; ++X)
                    reinterpret_cast<uint32_t*>(static_cast<BYTE*>(Mapped.pData) + Y * Mapped.RowPitch)[X] = Value + Y * kWidth + X;
            m_Context->Unmap(Texture, 0);
        }

        // The first pixel that is not Value plus its index, or -1.
        int FirstDifferent(ID3D11Texture2D* Texture, uint32_t Value)
        {
            D3D11_MAPPED_SUBRESOURCE Mapped{};
            EXPECT_EQ(m_Context->Map(Texture, 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
            int Different = -1;
            // A mismatch ends the loop through its condition instead of a return, so that Unmap
            // still runs. A texture left mapped would refuse the next Map.
            for (UINT Index = 0; Index < kWidth * kHeight && Different < 0; ++Index)
            {
                const UINT X = Index % kWidth, Y = Index / kWidth;
                if (reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(Mapped.pData) + Y * Mapped.RowPitch)[X] != Value + Index)
                    Different = static_cast<int>(Index);
            }
            m_Context->Unmap(Texture, 0);
            return Different;
        }

        // Maps for reading because a map for writing is how Fill ends the sharing. The result is
        // good for comparing only, as the texture is unmapped again before it is returned.
        const void* MappedAddress(ID3D11Texture2D* Texture)
        {
            D3D11_MAPPED_SUBRESOURCE Mapped{};
            EXPECT_EQ(m_Context->Map(Texture, 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
            m_Context->Unmap(Texture, 0);
            return Mapped.pData;
        }

        ComRef<IWICBitmap> BitmapOf(const D3D11_MAPPED_SUBRESOURCE& Mapped)
        {
            ComRef<IWICImagingFactory> Factory;
            EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                                       Factory.PutVoid()),
                      S_OK);
            ComRef<IWICBitmap> Bitmap;
            // The map must still be open here. RowPitch is passed as the stride and DepthPitch as
            // the buffer size, so padding at the end of the rows does not shift the pixels.
            EXPECT_EQ(Factory->CreateBitmapFromMemory(kWidth, kHeight, GUID_WICPixelFormat32bppBGRA, Mapped.RowPitch, Mapped.DepthPitch,
                                                      static_cast<BYTE*>(Mapped.pData), Bitmap.Put()),
                      S_OK);
            return Bitmap;
        }

        // The first pixel of the bitmap that is not Value plus its index, or -1.
        static int FirstDifferent(IWICBitmap* Bitmap, uint32_t Value)
        {
            // CopyPixels packs the rows tightly here, 256 bytes each and 4096 in all, so Index
            // needs no pitch. No texture or context is involved, which lets a test call this after
            // the texture is gone.
            std::vector<uint32_t> Pixels(kWidth * kHeight);
            EXPECT_EQ(Bitmap->CopyPixels(nullptr, kWidth * 4, kWidth * kHeight * 4, reinterpret_cast<BYTE*>(Pixels.data())), S_OK);
            for (UINT Index = 0; Index < Pixels.size(); ++Index)
                if (Pixels[Index] != Value + Index)
                    return static_cast<int>(Index);
            return -1;
        }
    };

    struct CopyCase
    {
        const char* Name;
        std::function<void(ID3D11DeviceContext*, ID3D11Texture2D* Destination, ID3D11Texture2D* Source)> Copy;
    };

    // Each entry covers the whole texture by another route, and all of them must pass the same
    // checks.
    const CopyCase kWholeCopies[] = {
        {"CopyResource", [](ID3D11DeviceContext* Context, ID3D11Texture2D* To, ID3D11Texture2D* From) { Context->CopyResource(To, From); }},
        {"CopySubresourceRegion without a box",
         [](ID3D11DeviceContext* Context, ID3D11Texture2D* To, ID3D11Texture2D* From) {
             Context->CopySubresourceRegion(To, 0, 0, 0, 0, From, 0, nullptr);
         }},
        {"CopySubresourceRegion of a box around everything",
         [](ID3D11DeviceContext* Context, ID3D11Texture2D* To, ID3D11Texture2D* From) {
             // Right, bottom and back are exclusive: columns 0 to 63, rows 0 to 15, one slice.
             const D3D11_BOX Box{0, 0, 0, kWidth, kHeight, 1};
             Context->CopySubresourceRegion(To, 0, 0, 0, 0, From, 0, &Box);
         }},
    };
} // namespace

TEST_F(SharedPixelsTest, AWholeCopySharesThePixelsUntilOneOfTheTexturesIsWritten)
{
    ComRef<ID3D11Texture2D> Source = Staging();
    ComRef<ID3D11Texture2D> Copy = Staging();
    Fill(Source.Get(), 0x100);
    m_Context->CopyResource(Copy.Get(), Source.Get());
    EXPECT_EQ(MappedAddress(Copy.Get()), MappedAddress(Source.Get())) << "the copy was made in memory of its own";
    // Which of the two textures moves to other memory is left open; the checks below want
    // different addresses and each side's own pixels.
    Fill(Source.Get(), 0x5000);
    EXPECT_NE(MappedAddress(Copy.Get()), MappedAddress(Source.Get())) << "a written texture still shares its memory";
    EXPECT_EQ(FirstDifferent(Copy.Get(), 0x100), -1) << "the copy sees a write made to its source afterwards";
    EXPECT_EQ(FirstDifferent(Source.Get(), 0x5000), -1);
}

TEST_F(SharedPixelsTest, DirectAccessForReadingKeepsACopySharedAndForWritingDoesNot)
{
    using Standin::D3D11::TextureAccess;
    ComRef<ID3D11Texture2D> Source = Staging();
    ComRef<ID3D11Texture2D> Copy = Staging();
    Fill(Source.Get(), 0x100);
    m_Context->CopyResource(Copy.Get(), Source.Get());
    {
        // The inner block ends the access before MappedAddress maps the texture.
        const TextureAccess Reading(Copy.Get(), 0, TextureAccess::Use::Read);
        ASSERT_TRUE(Reading);
        EXPECT_EQ(Reading.Data(), nullptr) << "an access for reading hands out writable pixels";
    }
    EXPECT_EQ(MappedAddress(Copy.Get()), MappedAddress(Source.Get())) << "reading gave the copy memory of its own";
    {
        // Without a third argument the access is for writing. Nothing is written through it:
        // asking is enough to end the sharing, and the pixels must come along, as the last check
        // of the test shows.
        const TextureAccess Writing(Copy.Get(), 0);
        ASSERT_TRUE(Writing);
        EXPECT_EQ(Writing.Pixels(), Writing.Data());
    }
    EXPECT_NE(MappedAddress(Copy.Get()), MappedAddress(Source.Get())) << "an access for writing left the memory shared";
    EXPECT_EQ(FirstDifferent(Copy.Get(), 0x100), -1);
}

TEST_F(SharedPixelsTest, EitherSideOfAWholeCopyCanBeWrittenWithoutTheOtherSeeingIt)
{
    for (const CopyCase& Case : kWholeCopies)
    {
        SCOPED_TRACE(Case.Name);
        ComRef<ID3D11Texture2D> Source = Staging();
        ComRef<ID3D11Texture2D> Copy = Staging();
        Fill(Source.Get(), 0x10);
        Case.Copy(m_Context.Get(), Copy.Get(), Source.Get());
        EXPECT_EQ(FirstDifferent(Copy.Get(), 0x10), -1) << "the copy does not hold the source's pixels";

        Fill(Copy.Get(), 0x7000);
        EXPECT_EQ(FirstDifferent(Source.Get(), 0x10), -1) << "the source sees a write made to its copy";
        // And the other way round, from a default texture through UpdateSubresource.
        ComRef<ID3D11Texture2D> Pattern = PatternTexture(kWidth, kHeight);
        Case.Copy(m_Context.Get(), Copy.Get(), Pattern.Get());
        const uint32_t Marker = 0xDEADBEEF;
        // Covers the single pixel (5, 3), since 6 and 4 are exclusive. The pattern texture is of
        // default usage and cannot be mapped, so Fill would not work on it.
        const D3D11_BOX Pixel{5, 3, 0, 6, 4, 1};
        m_Context->UpdateSubresource(Pattern.Get(), 0, &Pixel, &Marker, 4, 0);
        D3D11_MAPPED_SUBRESOURCE Mapped{};
        ASSERT_EQ(m_Context->Map(Copy.Get(), 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
        EXPECT_EQ(reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(Mapped.pData) + 3 * Mapped.RowPitch)[5], PixelAt(5, 3))
            << "the copy sees an update of its source made afterwards";
        m_Context->Unmap(Copy.Get(), 0);
    }
}

TEST_F(SharedPixelsTest, ACopyIntoAMappedTextureIsAWrite)
{
    ComRef<ID3D11Texture2D> Source = Staging();
    ComRef<ID3D11Texture2D> Copy = Staging();
    Fill(Source.Get(), 0x20);
    // A fill of its own lets the check on pixel 1 tell old from new: 0x901 before the copy, 0x21
    // after it.
    Fill(Copy.Get(), 0x900);
    D3D11_MAPPED_SUBRESOURCE Mapped{};
    ASSERT_EQ(m_Context->Map(Copy.Get(), 0, D3D11_MAP_WRITE, 0, &Mapped), S_OK);
    m_Context->CopyResource(Copy.Get(), Source.Get());
    // A map for writing shows the texture's own memory, which the copy wrote.
    EXPECT_EQ(static_cast<const uint32_t*>(Mapped.pData)[1], 0x21u) << "the mapped memory is not the texture's";
    // If the copy shared memory with its source, this write would show up there and FirstDifferent
    // would answer 0.
    static_cast<uint32_t*>(Mapped.pData)[0] = 0xABCD;
    m_Context->Unmap(Copy.Get(), 0);
    EXPECT_EQ(FirstDifferent(Source.Get(), 0x20), -1) << "a write through the copy's map reached the source";
}

TEST_F(SharedPixelsTest, ABitmapOfATextureMappedForReadingKeepsItsPixelsWhenTheTextureChanges)
{
    ComRef<ID3D11Texture2D> Texture = Staging();
    Fill(Texture.Get(), 0x300);
    D3D11_MAPPED_SUBRESOURCE Mapped{};
    ASSERT_EQ(m_Context->Map(Texture.Get(), 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
    ComRef<IWICBitmap> Bitmap = BitmapOf(Mapped);
    ASSERT_TRUE(Bitmap);

    // Written while still mapped for reading (a copy), then after the map (a write map).
    ComRef<ID3D11Texture2D> Other = Staging();
    Fill(Other.Get(), 0x4400);
    m_Context->CopyResource(Texture.Get(), Other.Get());
    EXPECT_EQ(FirstDifferent(Bitmap.Get(), 0x300), -1) << "the bitmap sees a copy into the texture made afterwards";
    m_Context->Unmap(Texture.Get(), 0);
    Fill(Texture.Get(), 0x8800);
    EXPECT_EQ(FirstDifferent(Bitmap.Get(), 0x300), -1) << "the bitmap sees a write to the texture made afterwards";
    EXPECT_EQ(FirstDifferent(Texture.Get(), 0x8800), -1);

    // The bitmap outlives the texture.
    Texture.Reset();
    EXPECT_EQ(FirstDifferent(Bitmap.Get(), 0x300), -1);
}

TEST_F(SharedPixelsTest, ABitmapOfATextureMappedForWritingIsACopy)
{
    ComRef<ID3D11Texture2D> Texture = Staging();
    Fill(Texture.Get(), 0x600);
    D3D11_MAPPED_SUBRESOURCE Mapped{};
    // Through a writable map the caller can change pixels without a further call that could
    // separate shared memory, so the bitmap needs pixels of its own from the start.
    ASSERT_EQ(m_Context->Map(Texture.Get(), 0, D3D11_MAP_READ_WRITE, 0, &Mapped), S_OK);
    ComRef<IWICBitmap> Bitmap = BitmapOf(Mapped);
    ASSERT_TRUE(Bitmap);
    // Clears all rows with their padding. A bitmap sharing this memory would then read 0 instead
    // of 0x600 at index 0.
    std::memset(Mapped.pData, 0, Mapped.DepthPitch);
    m_Context->Unmap(Texture.Get(), 0);
    EXPECT_EQ(FirstDifferent(Bitmap.Get(), 0x600), -1) << "a write through the map reached the bitmap";
}
