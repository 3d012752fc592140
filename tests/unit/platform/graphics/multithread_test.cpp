#include "device_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace GraphicsTest;

namespace
{
    // A frame that a thread of its own writes again and again, each time one value in every
    // pixel, through one device, until it goes; the frame opened through its shared handle
    // on a second device, the reader's.
    struct SharedFrameWriter
    {
        static constexpr UINT Width = 256, Height = 128;
        CreatedDevice Reader;
        ComRef<ID3D11Texture2D> ReaderFrame;

        void Start(ID3D11Device* Device, ID3D11DeviceContext* Context)
        {
            D3D11_TEXTURE2D_DESC Desc = TextureDesc(Width, Height, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_SHARED);
            ASSERT_EQ(Device->CreateTexture2D(&Desc, nullptr, m_Frame.Put()), S_OK);
            ComRef<IDXGIResource> Resource;
            ASSERT_EQ(m_Frame->QueryInterface(__uuidof(IDXGIResource), Resource.PutVoid()), S_OK);
            HANDLE Shared = nullptr;
            ASSERT_EQ(Resource->GetSharedHandle(&Shared), S_OK);
            Reader = CreateDevice(AdapterAt(0).Get());
            ASSERT_EQ(Reader.Device->OpenSharedResource(Shared, __uuidof(ID3D11Texture2D), ReaderFrame.PutVoid()), S_OK);
            m_Writer = std::thread([this, Context] {
                std::vector<uint32_t> Pixels(Width * Height);
                for (uint32_t Value = 1; !m_Done; ++Value)
                {
                    std::fill(Pixels.begin(), Pixels.end(), Value);
                    Context->UpdateSubresource(m_Frame.Get(), 0, nullptr, Pixels.data(), Width * 4, 0);
                }
            });
        }
        ~SharedFrameWriter()
        {
            m_Done = true;
            if (m_Writer.joinable())
                m_Writer.join();
        }

    private:
        ComRef<ID3D11Texture2D> m_Frame;
        std::atomic<bool> m_Done{false};
        std::thread m_Writer;
    };
} // namespace

TEST_F(DeviceTest, MultithreadProtectionIsOneSettingOfTheDevice)
{
    ComRef<ID3D10Multithread> DeviceLock;
    ASSERT_EQ(m_Device->QueryInterface(__uuidof(ID3D10Multithread), DeviceLock.PutVoid()), S_OK);
    ComRef<ID3D11Multithread> ContextLock;
    ASSERT_EQ(m_Context->QueryInterface(__uuidof(ID3D11Multithread), ContextLock.PutVoid()), S_OK);

    EXPECT_FALSE(DeviceLock->GetMultithreadProtected()) << "off until asked for";
    EXPECT_FALSE(DeviceLock->SetMultithreadProtected(TRUE)) << "answers the previous setting";
    EXPECT_TRUE(DeviceLock->GetMultithreadProtected());
    EXPECT_TRUE(ContextLock->GetMultithreadProtected()) << "the context sees the device's setting";
    EXPECT_TRUE(ContextLock->SetMultithreadProtected(FALSE));
    EXPECT_FALSE(DeviceLock->GetMultithreadProtected());
}

TEST_F(DeviceTest, EnterNestsOnOneThreadAndExcludesOthers)
{
    ComRef<ID3D10Multithread> Lock;
    ASSERT_EQ(m_Device->QueryInterface(__uuidof(ID3D10Multithread), Lock.PutVoid()), S_OK);
    Lock->SetMultithreadProtected(TRUE);

    // Counted under the device lock by several threads: no increment is lost.
    int Counter = 0;
    std::vector<std::thread> Threads;
    for (int Thread = 0; Thread < 4; ++Thread)
        Threads.emplace_back([&] {
            for (int Round = 0; Round < 2000; ++Round)
            {
                Lock->Enter();
                Lock->Enter();
                int Seen = Counter;
                m_Context->Flush();
                Counter = Seen + 1;
                Lock->Leave();
                Lock->Leave();
            }
        });
    for (std::thread& Thread : Threads)
        Thread.join();
    EXPECT_EQ(Counter, 4 * 2000);
}

TEST_F(DeviceTest, FrameWrittenThroughOneDeviceIsNeverSeenTornThroughAnother)
{
    // The capture thread writes frames through one device while another device reads the
    // same memory through a shared handle: every copy sees one whole frame.
    SharedFrameWriter Shared;
    ASSERT_NO_FATAL_FAILURE(Shared.Start(m_Device.Get(), m_Context.Get()));
    CreatedDevice& Reader = Shared.Reader;
    const UINT Width = SharedFrameWriter::Width, Height = SharedFrameWriter::Height;

    D3D11_TEXTURE2D_DESC ReadDesc = StagingDesc(Width, Height);
    ComRef<ID3D11Texture2D> Staging;
    ASSERT_EQ(Reader.Device->CreateTexture2D(&ReadDesc, nullptr, Staging.Put()), S_OK);
    for (int Reads = 0; Reads < 200; ++Reads)
    {
        Reader.Context->CopySubresourceRegion(Staging.Get(), 0, 0, 0, 0, Shared.ReaderFrame.Get(), 0, nullptr);
        D3D11_MAPPED_SUBRESOURCE Mapped{};
        ASSERT_EQ(Reader.Context->Map(Staging.Get(), 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
        const uint32_t First = *static_cast<const uint32_t*>(Mapped.pData);
        for (UINT Y = 0; Y < Height; ++Y)
        {
            const uint32_t* Row = reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(Mapped.pData) + Y * Mapped.RowPitch);
            for (UINT X = 0; X < Width; ++X)
                ASSERT_EQ(Row[X], First) << "read " << Reads << ": pixel " << X << "," << Y << " is from another frame";
        }
        Reader.Context->Unmap(Staging.Get(), 0);
    }
}

TEST_F(DeviceTest, AStagingCopyReleasedWhileTheFrameIsWrittenIsReadWholeToTheEnd)
{
    // A staging copy on another device shares the frame's pixels until either is written.
    // The reader reads its copy and releases it on its own thread, without any lock the
    // writer takes: the writer may then write the frame's pixels in place, but only after
    // those reads.
    SharedFrameWriter Shared;
    ASSERT_NO_FATAL_FAILURE(Shared.Start(m_Device.Get(), m_Context.Get()));
    CreatedDevice& Reader = Shared.Reader;
    const UINT Width = SharedFrameWriter::Width, Height = SharedFrameWriter::Height;

    D3D11_TEXTURE2D_DESC ReadDesc = StagingDesc(Width, Height);
    for (int Reads = 0; Reads < 200; ++Reads)
    {
        ComRef<ID3D11Texture2D> Staging;
        ASSERT_EQ(Reader.Device->CreateTexture2D(&ReadDesc, nullptr, Staging.Put()), S_OK);
        Reader.Context->CopyResource(Staging.Get(), Shared.ReaderFrame.Get());
        D3D11_MAPPED_SUBRESOURCE Mapped{};
        ASSERT_EQ(Reader.Context->Map(Staging.Get(), 0, D3D11_MAP_READ, 0, &Mapped), S_OK);
        const uint32_t First = *static_cast<const uint32_t*>(Mapped.pData);
        const uint32_t* Last = reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(Mapped.pData) + (Height - 1) * Mapped.RowPitch);
        ASSERT_EQ(Last[Width - 1], First) << "read " << Reads << ": the last pixel is from another frame";
        Reader.Context->Unmap(Staging.Get(), 0);
    }
}
