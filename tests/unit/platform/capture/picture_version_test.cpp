// A frame written into a pool buffer with the version of its picture keeps it through a
// whole staging copy and a map into the PNG encoder, which then compares no rows; a write
// by any other means forgets it.
#include "platform/graphics/device_fixture.h"
#include "platform/imaging/imaging_fixture.h"

#include "graphics/capture/texture_buffer.h"
#include "imaging/band_memory.h"

namespace
{
    using namespace GraphicsTest;
    using Standin::Capture::PoolBuffer;
    using Standin::Capture::TextureBuffer;
    using Standin::Desktop::CaptureOutcome;
    using Standin::Desktop::FrameBuffer;
    using Standin::Imaging::BandMemory;
    using Standin::Memory::ContentHistory;
    using Standin::Memory::ContentStamp;
    using Standin::Memory::RowSpans;

    // 6 bands of 51 rows.
    constexpr UINT kWidth = 640;
    constexpr UINT kHeight = 300;

    class PictureVersion : public DeviceTest
    {
    protected:
        void SetUp() override
        {
            DeviceTest::SetUp();
            BandMemory::Forget();
            ASSERT_EQ(TextureBuffer::Create(m_Device.Get(), {kWidth, kHeight}, m_Buffer), S_OK);
        }
        void TearDown() override { BandMemory::Forget(); }

        // What the continuous writer does with a frame: a staging copy of the whole texture,
        // mapped, made a bitmap and encoded.
        std::vector<uint8_t> Save()
        {
            ID3D11Texture2D* Texture = static_cast<TextureBuffer&>(*m_Buffer).Texture();
            const D3D11_TEXTURE2D_DESC Desc = StagingDesc(kWidth, kHeight);
            ComRef<ID3D11Texture2D> Staging;
            EXPECT_EQ(m_Device->CreateTexture2D(&Desc, nullptr, Staging.Put()), S_OK);
            const D3D11_BOX Box{0, 0, 0, kWidth, kHeight, 1};
            m_Context->CopySubresourceRegion(Staging.Get(), 0, 0, 0, 0, Texture, 0, &Box);
            D3D11_MAPPED_SUBRESOURCE Mapped{};
            EXPECT_EQ(m_Context->Map(Staging.Get(), 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
            ComRef<ImagingTest::CapturingStream> Stream = ImagingTest::CapturingStream::Create();
            EXPECT_EQ(ImagingTest::EncodeMemoryToStream(m_Factory.Get(), kWidth, kHeight, Mapped.RowPitch, Mapped.DepthPitch,
                                                        static_cast<const BYTE*>(Mapped.pData), Stream.Get()),
                      S_OK);
            m_Context->Unmap(Staging.Get(), 0);
            return Stream->Bytes();
        }

        // Writes the pattern with rows [Top, Bottom) changed by Generation, as a source that
        // knows its changes does; the stamp the buffer held before comes back in Held.
        void WriteVersion(UINT Top, UINT Bottom, BYTE Generation, const ContentStamp& Stamp, ContentStamp* Held = nullptr)
        {
            const CaptureOutcome Outcome = m_Buffer->Write([&](const FrameBuffer& Frame) {
                if (Held && Frame.Holds)
                    *Held = *Frame.Holds;
                for (UINT Y = 0; Y < Frame.Height; ++Y)
                    for (UINT X = 0; X < Frame.Width; ++X)
                        reinterpret_cast<UINT32*>(Frame.Pixels + Y * Frame.RowPitch)[X] = PixelAt(X, Y) ^ (Y >= Top && Y < Bottom ? Generation : 0);
                *Frame.Written = {Stamp.History, Stamp.Version, Frame.RowPitch};
                return CaptureOutcome::Success;
            });
            ASSERT_EQ(Outcome, CaptureOutcome::Success);
        }

        std::shared_ptr<PoolBuffer> m_Buffer;
        ComRef<IWICImagingFactory> m_Factory = ImagingTest::CreateFactory();
    };
} // namespace

TEST_F(PictureVersion, TheEncoderLearnsTheChangedRowsFromTheFramesVersionAndWritesAFreshEncodesFile)
{
    auto History = std::make_shared<ContentHistory>();
    const ContentStamp First{History, History->Advance({})};
    WriteVersion(0, 0, 0, First);
    Save();
    Save();
    RowSpans Changed;
    Changed.Add(60, 64);
    const ContentStamp Second{History, History->Advance(Changed)};
    ContentStamp Held;
    WriteVersion(60, 64, 0x33, Second, &Held);
    EXPECT_EQ(Held.History, History) << "the source is told which version the buffer held";
    EXPECT_EQ(Held.Version, First.Version);
    const std::vector<uint8_t> Written = Save();
    EXPECT_EQ(BandMemory::ComparedInLastImage(), 0u) << "rows were compared although the frame's version told which changed";
    EXPECT_EQ(BandMemory::ReusedInLastImage(), 5u);
    BandMemory::Forget();
    EXPECT_EQ(Written, Save()) << "the file differs from a fresh encode of the frame";
}

TEST_F(PictureVersion, AWriteByOtherMeansForgetsTheVersion)
{
    auto History = std::make_shared<ContentHistory>();
    const ContentStamp First{History, History->Advance({})};
    WriteVersion(0, 0, 0, First);
    Save();
    Save();
    // Rows 100 to 109 rewritten by the device, not by the source.
    std::vector<uint32_t> Rows(kWidth * 10, 0xFF123456u);
    const D3D11_BOX Box{0, 100, 0, kWidth, 110, 1};
    m_Context->UpdateSubresource(static_cast<TextureBuffer&>(*m_Buffer).Texture(), 0, &Box, Rows.data(), kWidth * 4, 0);
    const std::vector<uint8_t> Written = Save();
    EXPECT_EQ(BandMemory::ComparedInLastImage(), 6u) << "the rows must be compared: the texture no longer holds a known version";
    BandMemory::Forget();
    EXPECT_EQ(Written, Save());
    const CaptureOutcome Outcome = m_Buffer->Write([](const FrameBuffer& Frame) {
        EXPECT_FALSE(Frame.Holds && *Frame.Holds) << "the source is told the buffer holds no known version";
        return CaptureOutcome::Success;
    });
    EXPECT_EQ(Outcome, CaptureOutcome::Success);
}
