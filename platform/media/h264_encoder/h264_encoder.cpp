// libx264 through libavcodec, tuned for live capture: no B-frames and zero-latency tuning
// (one frame in, one frame out), a key frame at least every second, rate control to an
// average of MF_MT_AVG_BITRATE, one thread for each 1080p60's worth of pixels a second, at
// most one a processor the process may run on and four in all.
// The library reads each frame's planes where they lie (an NV12 texture of the stand-in or a
// locked memory buffer) and copies them into its own picture while it takes the frame.
#include "h264_encoder.h"

#include "graphics/d3d11/texture_access.h"
#include "media/codec_transform/codec_transform.h"
#include "media/ffmpeg/library_error.h"
#include "media/h264/parameter_sets.h"

#include <d3d11.h>
#include <mfidl.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

namespace Standin::Media
{
    // Chosen by bench/h264_encoder_bench.cpp, the slowest preset that keeps 1080p60 with 30% to
    // spare (78 frames a second) on two shared cores with the threads the encoder chooses (one):
    // superfast made 74.9, ultrafast 158.7 (at load 12; with two threads, 69-104 and 100-112).
    const char* const kH264DefaultPreset = "ultrafast";

    namespace
    {
        constexpr int kMaxThreads = 4;
        constexpr UINT32 kDefaultBitRate = 10000000;
        constexpr UINT32 kMaxSide = 8192;

        struct VideoShape
        {
            UINT32 Width = 0, Height = 0;
            UINT32 RateNumerator = 0, RateDenominator = 0;
        };

        // One thread encodes 1080p60 at the default preset with room to spare (about 100 frames
        // a second on a shared core, bench/h264_encoder_bench.cpp) and costs least: two slice
        // threads, with the two look-ahead threads the library adds to them, took a fifth more
        // processor time a frame. A larger or faster picture gets a thread for each 1080p60's
        // worth of pixels; more threads than processors would only add hand-overs.
        int EncoderThreads(const VideoShape& Shape)
        {
            constexpr double kPixelsPerThread = 1920.0 * 1080.0 * 60.0;
            const double PixelsPerSecond = double(Shape.Width) * Shape.Height * Shape.RateNumerator / Shape.RateDenominator;
            const int Wanted = int(std::ceil(PixelsPerSecond / kPixelsPerThread));
            cpu_set_t Set;
            CPU_ZERO(&Set);
            const int Processors = sched_getaffinity(0, sizeof Set, &Set) == 0 ? CPU_COUNT(&Set) : 1;
            return std::clamp(Wanted, 1, std::clamp(Processors, 1, kMaxThreads));
        }

        // The library's threads are made while the encoder opens and take the opening thread's
        // policy. As batch threads they get their share of the processors but do not preempt
        // the capture and the rest of the pipeline when they wake for each frame: a capture
        // delayed by the encoder's burst lands in a later slot of the frame grid.
        class BatchThreadsMade
        {
        public:
            BatchThreadsMade()
            {
                m_Policy = sched_getscheduler(0);
                sched_getparam(0, &m_Parameters);
                const sched_param Batch = {};
                m_Changed = m_Policy == SCHED_OTHER && sched_setscheduler(0, SCHED_BATCH, &Batch) == 0;
            }
            ~BatchThreadsMade()
            {
                if (m_Changed)
                    sched_setscheduler(0, m_Policy, &m_Parameters);
            }
            BatchThreadsMade(const BatchThreadsMade&) = delete;
            BatchThreadsMade& operator=(const BatchThreadsMade&) = delete;

        private:
            int m_Policy = SCHED_OTHER;
            sched_param m_Parameters = {};
            bool m_Changed = false;
        };

        // What a frame handed to the library holds until the library lets go of it: the
        // buffer (unlocked then) or the texture its planes lie in.
        struct HeldPlanes
        {
            ComRef<IMFMediaBuffer> Locked;
            ComRef<ID3D11Texture2D> Texture;

            static void Release(void* Opaque, uint8_t*)
            {
                auto* Held = static_cast<HeldPlanes*>(Opaque);
                if (Held->Locked)
                    Held->Locked->Unlock();
                delete Held;
            }
        };

        HRESULT ReadShape(IMFMediaType* Type, const GUID& Subtype, bool SizeRequired, VideoShape& Shape)
        {
            GUID Major = GUID_NULL, Actual = GUID_NULL;
            if (FAILED(Type->GetGUID(MF_MT_MAJOR_TYPE, &Major)) || Major != MFMediaType_Video)
                return MF_E_INVALIDMEDIATYPE;
            if (FAILED(Type->GetGUID(MF_MT_SUBTYPE, &Actual)) || Actual != Subtype)
                return MF_E_INVALIDMEDIATYPE;
            if (SUCCEEDED(MFGetAttributeSize(Type, MF_MT_FRAME_SIZE, &Shape.Width, &Shape.Height)))
            {
                // x264 takes 4:2:0 frames of even sides only.
                if (Shape.Width == 0 || Shape.Height == 0 || Shape.Width > kMaxSide || Shape.Height > kMaxSide || Shape.Width % 2 ||
                    Shape.Height % 2)
                    return MF_E_INVALIDMEDIATYPE;
            }
            else if (SizeRequired)
                return MF_E_INVALIDMEDIATYPE;
            if (SUCCEEDED(MFGetAttributeRatio(Type, MF_MT_FRAME_RATE, &Shape.RateNumerator, &Shape.RateDenominator)))
            {
                if (Shape.RateNumerator == 0 || Shape.RateDenominator == 0)
                    return MF_E_INVALIDMEDIATYPE;
            }
            else if (SizeRequired)
                return MF_E_INVALIDMEDIATYPE;
            const UINT32 Interlace = MFGetAttributeUINT32(Type, MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
            if (Interlace != MFVideoInterlace_Progressive && Interlace != MFVideoInterlace_Unknown)
                return MF_E_INVALIDMEDIATYPE;
            return S_OK;
        }

        class H264Encoder final : public ObjectT<H264Encoder, CodecTransform>
        {
        public:
            H264Encoder(std::string Preset, int Threads) : m_Preset(std::move(Preset)), m_Threads(Threads) {}
            ~H264Encoder() override { Close(); }

            void* FindInterface(REFIID Iid) { return QueryFor<IMFTransform>(this, Iid); }

        private:
            HRESULT CheckInputType(IMFMediaType* Type) override
            {
                VideoShape Shape;
                HRESULT hr = ReadShape(Type, MFVideoFormat_NV12, true, Shape);
                if (FAILED(hr))
                    return hr;
                // The output type, when it names a size or rate, must agree.
                VideoShape Output;
                if (m_OutputType && SUCCEEDED(ReadShape(m_OutputType.Get(), MFVideoFormat_H264, false, Output)))
                {
                    if ((Output.Width && (Output.Width != Shape.Width || Output.Height != Shape.Height)) ||
                        (Output.RateNumerator &&
                         UINT64(Output.RateNumerator) * Shape.RateDenominator != UINT64(Shape.RateNumerator) * Output.RateDenominator))
                        return MF_E_INVALIDMEDIATYPE;
                }
                return S_OK;
            }

            HRESULT CheckOutputType(IMFMediaType* Type) override
            {
                VideoShape Shape;
                HRESULT hr = ReadShape(Type, MFVideoFormat_H264, false, Shape);
                if (FAILED(hr))
                    return hr;
                UINT32 BitRate = 0;
                if (SUCCEEDED(Type->GetUINT32(MF_MT_AVG_BITRATE, &BitRate)) && BitRate == 0)
                    return MF_E_INVALIDMEDIATYPE;
                return S_OK;
            }

            // The output is offered once the input is known (H.264 of the input's shape);
            // the input is NV12 of any size.
            HRESULT AvailableType(bool Output, DWORD Index, IMFMediaType* Type) override
            {
                if (Index != 0)
                    return MF_E_NO_MORE_TYPES;
                if (Output && m_OutputType)
                    return m_OutputType->CopyAllItems(Type);
                HRESULT hr = Type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
                if (SUCCEEDED(hr))
                    hr = Type->SetGUID(MF_MT_SUBTYPE, Output ? MFVideoFormat_H264 : MFVideoFormat_NV12);
                if (SUCCEEDED(hr) && Output && m_InputType)
                {
                    UINT64 Value = 0;
                    if (SUCCEEDED(m_InputType->GetUINT64(MF_MT_FRAME_SIZE, &Value)))
                        hr = Type->SetUINT64(MF_MT_FRAME_SIZE, Value);
                    if (SUCCEEDED(hr) && SUCCEEDED(m_InputType->GetUINT64(MF_MT_FRAME_RATE, &Value)))
                        hr = Type->SetUINT64(MF_MT_FRAME_RATE, Value);
                    if (SUCCEEDED(hr))
                        hr = Type->SetUINT32(MF_MT_AVG_BITRATE, kDefaultBitRate);
                }
                return hr;
            }

            DWORD InputBufferSize() const override { return m_Shape.Width * m_Shape.Height * 3 / 2; }
            DWORD OutputBufferSize() const override { return m_Shape.Width * m_Shape.Height * 3 / 2; }

            // The encoder reads its frames through the buffers' Lock, which works for DXGI
            // surface buffers of the manager's device as for memory buffers.
            HRESULT SetD3DManager(IUnknown* Manager) override
            {
                if (!Manager)
                    return S_OK;
                ComRef<IMFDXGIDeviceManager> DeviceManager;
                return Manager->QueryInterface(IID_IMFDXGIDeviceManager, DeviceManager.PutVoid());
            }

            HRESULT Open() override
            {
                RouteLibraryLog();
                HRESULT hr = ReadShape(m_InputType.Get(), MFVideoFormat_NV12, true, m_Shape);
                if (FAILED(hr))
                    return hr;
                const AVCodec* Codec = avcodec_find_encoder_by_name("libx264");
                if (!Codec)
                    return LibraryFailure("libx264 is not in this libavcodec", MF_E_TOPO_CODEC_NOT_FOUND);
                m_Context = avcodec_alloc_context3(Codec);
                if (!m_Context)
                    return E_OUTOFMEMORY;
                const UINT32 BitRate = MFGetAttributeUINT32(m_OutputType.Get(), MF_MT_AVG_BITRATE, kDefaultBitRate);
                m_Context->width = int(m_Shape.Width);
                m_Context->height = int(m_Shape.Height);
                m_Context->pix_fmt = AV_PIX_FMT_NV12;
                // Frames are counted on the type's rate; the real times travel beside them.
                m_Context->time_base = AVRational{int(m_Shape.RateDenominator), int(m_Shape.RateNumerator)};
                m_Context->framerate = AVRational{int(m_Shape.RateNumerator), int(m_Shape.RateDenominator)};
                const int FramesPerSecond = int((UINT64(m_Shape.RateNumerator) + m_Shape.RateDenominator - 1) / m_Shape.RateDenominator);
                m_Context->gop_size = std::max(1, FramesPerSecond);
                m_Context->max_b_frames = 0;
                m_Context->bit_rate = BitRate;
                // An average rate, as the type names it, without a buffer model: holding the rate
                // over every second as well cost a sixth more processor time a frame, and
                // single-threaded it made frames late under load.
                m_Context->thread_count = m_Threads > 0 ? std::min(m_Threads, kMaxThreads) : EncoderThreads(m_Shape);
                av_opt_set(m_Context->priv_data, "preset", m_Preset.c_str(), 0);
                av_opt_set(m_Context->priv_data, "tune", "zerolatency", 0);
                int Error = 0;
                {
                    const BatchThreadsMade Batch;
                    Error = avcodec_open2(m_Context, Codec, nullptr);
                }
                if (Error < 0)
                {
                    Close();
                    return LibraryError("libx264 open", Error);
                }
                m_Frame = av_frame_alloc();
                m_Packet = av_packet_alloc();
                if (!m_Frame || !m_Packet)
                {
                    Close();
                    return E_OUTOFMEMORY;
                }
                m_FrameNumber = 0;
                return S_OK;
            }

            void Close() override
            {
                av_frame_free(&m_Frame);
                av_packet_free(&m_Packet);
                avcodec_free_context(&m_Context);
                m_Times.clear();
            }

            // m_Frame as the NV12 planes at Luma and Chroma, Pitch bytes a row, without a copy;
            // Held (taken over) keeps them until the library lets go of the frame.
            int WrapFrame(BYTE* Luma, BYTE* Chroma, size_t Pitch, HeldPlanes* Held)
            {
                av_frame_unref(m_Frame);
                const size_t Size = Pitch * m_Shape.Height * 3 / 2;
                m_Frame->buf[0] = av_buffer_create(Luma, Size, HeldPlanes::Release, Held, AV_BUFFER_FLAG_READONLY);
                if (!m_Frame->buf[0])
                {
                    HeldPlanes::Release(Held, nullptr);
                    return AVERROR(ENOMEM);
                }
                m_Frame->format = AV_PIX_FMT_NV12;
                m_Frame->width = int(m_Shape.Width);
                m_Frame->height = int(m_Shape.Height);
                m_Frame->data[0] = Luma;
                m_Frame->data[1] = Chroma;
                m_Frame->linesize[0] = m_Frame->linesize[1] = int(Pitch);
                return 0;
            }

            // A frame on one of the stand-in's NV12 textures is read where it lies, as a
            // hardware encoder reads its input surface: a buffer lock would copy it out to a
            // staging texture, into the contiguous form and back at the unlock. The content
            // lock is held while the library takes the frame. S_FALSE when the sample holds no
            // such texture.
            HRESULT EncodeSurface(IMFSample* Sample, int& Error)
            {
                DWORD Count = 0;
                if (FAILED(Sample->GetBufferCount(&Count)) || Count != 1)
                    return S_FALSE;
                ComRef<IMFMediaBuffer> Buffer;
                if (FAILED(Sample->GetBufferByIndex(0, Buffer.Put())))
                    return S_FALSE;
                const auto Surface = Buffer.TryQuery<IMFDXGIBuffer>();
                ComRef<ID3D11Texture2D> Texture;
                UINT Subresource = 0;
                if (!Surface || FAILED(Surface->GetResource(IID_ID3D11Texture2D, Texture.PutVoid())) ||
                    FAILED(Surface->GetSubresourceIndex(&Subresource)))
                    return S_FALSE;
                const D3D11::TextureAccess Access(Texture.Get(), Subresource, D3D11::TextureAccess::Use::Read);
                if (!Access || Access.Format() != DXGI_FORMAT_NV12 || Access.Width() != m_Shape.Width || Access.Height() != m_Shape.Height)
                    return S_FALSE;
                const size_t Pitch = Access.RowPitch();
                // The library only reads the planes.
                BYTE* const Luma = const_cast<BYTE*>(Access.Pixels());
                Error = WrapFrame(Luma, Luma + Pitch * Access.Height(), Pitch, new HeldPlanes{nullptr, std::move(Texture)});
                if (Error >= 0)
                    Error = Send(Sample);
                return S_OK;
            }

            HRESULT EncodeMemory(IMFSample* Sample, int& Error)
            {
                ComRef<IMFMediaBuffer> Buffer;
                HRESULT hr = Sample->ConvertToContiguousBuffer(Buffer.Put());
                if (FAILED(hr))
                    return hr;
                BYTE* Data = nullptr;
                DWORD Length = 0;
                hr = Buffer->Lock(&Data, nullptr, &Length);
                if (FAILED(hr))
                    return hr;
                const size_t LumaSize = size_t(m_Shape.Width) * m_Shape.Height;
                if (Length < LumaSize * 3 / 2)
                {
                    Buffer->Unlock();
                    return MF_E_BUFFERTOOSMALL;
                }
                Error = WrapFrame(Data, Data + LumaSize, m_Shape.Width, new HeldPlanes{std::move(Buffer), nullptr});
                if (Error >= 0)
                    Error = Send(Sample);
                return S_OK;
            }

            // m_Frame with the sample's time to the library, which copies its planes into a
            // picture of its own as it takes it; the frame is let go of here.
            int Send(IMFSample* Sample)
            {
                m_Frame->pts = m_FrameNumber++;
                LONGLONG Time = 0, Duration = 0;
                if (FAILED(Sample->GetSampleTime(&Time)))
                    Time = MFllMulDiv(m_Frame->pts, 10000000LL * m_Shape.RateDenominator, m_Shape.RateNumerator, 0);
                if (FAILED(Sample->GetSampleDuration(&Duration)))
                    Duration = MFllMulDiv(10000000, m_Shape.RateDenominator, m_Shape.RateNumerator, 0);
                m_Times.push_back({Time, Duration});
                const int Error = avcodec_send_frame(m_Context, m_Frame);
                av_frame_unref(m_Frame);
                if (Error < 0)
                    m_Times.pop_back();
                return Error;
            }

            HRESULT Consume(IMFSample* Sample) override
            {
                int Error = 0;
                HRESULT hr = EncodeSurface(Sample, Error);
                if (hr == S_FALSE)
                    hr = EncodeMemory(Sample, Error);
                if (FAILED(hr))
                    return hr;
                if (Error < 0)
                    return LibraryError("libx264 encode", Error);
                return Collect();
            }

            HRESULT Drain() override
            {
                const int Error = avcodec_send_frame(m_Context, nullptr);
                if (Error < 0 && Error != AVERROR_EOF)
                    return LibraryError("libx264 drain", Error);
                return Collect();
            }

            // Every finished access unit becomes a sample with its frame's time and duration.
            HRESULT Collect()
            {
                for (;;)
                {
                    const int Error = avcodec_receive_packet(m_Context, m_Packet);
                    if (Error == AVERROR(EAGAIN) || Error == AVERROR_EOF)
                        return S_OK;
                    if (Error < 0)
                        return LibraryError("libx264 output", Error);
                    // Without B-frames the packets come in input order.
                    const auto Times = m_Times.empty() ? std::pair<LONGLONG, LONGLONG>{0, 0} : m_Times.front();
                    if (!m_Times.empty())
                        m_Times.pop_front();
                    const bool Key = (m_Packet->flags & AV_PKT_FLAG_KEY) != 0;
                    if (Key && !m_SequenceHeaderKnown)
                    {
                        const std::vector<uint8_t> Header = ParameterSets(m_Packet->data, size_t(m_Packet->size));
                        if (!Header.empty() && SUCCEEDED(m_OutputType->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, Header.data(), UINT32(Header.size()))))
                            m_SequenceHeaderKnown = true;
                    }
                    ComRef<IMFSample> Sample;
                    HRESULT hr = MakeSample(m_Packet->data, DWORD(m_Packet->size), Times.first, Times.second, Sample);
                    av_packet_unref(m_Packet);
                    if (SUCCEEDED(hr))
                        hr = Sample->SetUINT32(MFSampleExtension_CleanPoint, Key ? 1 : 0);
                    if (FAILED(hr))
                        return hr;
                    Emit(std::move(Sample));
                }
            }

            const std::string m_Preset;
            const int m_Threads;
            VideoShape m_Shape;
            AVCodecContext* m_Context = nullptr;
            AVFrame* m_Frame = nullptr;
            AVPacket* m_Packet = nullptr;
            int64_t m_FrameNumber = 0;
            std::deque<std::pair<LONGLONG, LONGLONG>> m_Times;
            bool m_SequenceHeaderKnown = false;
        };
    } // namespace

    HRESULT CreateH264EncoderWithPreset(const char* Preset, int Threads, REFIID riid, void** ppv)
    {
        if (!ppv || !Preset)
            return E_POINTER;
        *ppv = nullptr;
        ComRef<IMFTransform> Transform;
        HRESULT hr = CreateObject<H264Encoder>(Transform.Put(), std::string(Preset), Threads);
        return SUCCEEDED(hr) ? Transform->QueryInterface(riid, ppv) : hr;
    }

    HRESULT CreateH264Encoder(REFIID riid, void** ppv)
    {
        return CreateH264EncoderWithPreset(kH264DefaultPreset, 0, riid, ppv);
    }
} // namespace Standin::Media
