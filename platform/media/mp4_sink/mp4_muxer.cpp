#include "mp4_muxer.h"

#include "media/ffmpeg/library_error.h"
#include "media/h264/parameter_sets.h"

#include <mfapi.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

namespace Standin::Media
{
    namespace
    {
        constexpr LONGLONG kUnitsPerSecond = 10000000;
        // A time base that carries every frame of 60, 50, 30, 25, 24 and 60000/1001 frames a
        // second exactly.
        constexpr int kVideoTimeScale = 60000;
        constexpr int kVideoStream = 0;
        constexpr int kAudioStream = 1;
        constexpr int kAacFrame = 1024;
        constexpr int kIoBufferSize = 1 << 16;
        // Audio that comes before the first video key frame waits at most this long.
        constexpr LONGLONG kMaxWaitingAudio = 10 * kUnitsPerSecond;
        // A fragment begins at each video key frame; a screen that does not change gives no
        // new frame, so the sound is cut into fragments of its own at most this long, which
        // a killed recording may lose.
        constexpr LONGLONG kMaxFragment = kUnitsPerSecond;
        // libavformat's MP4 muxer: an empty moov, a fragment at each video key frame with
        // offsets from its own moof; the moov waits for the first fragment so that its edit
        // lists can say where each stream starts (the AAC encoder's priming is cut there).
        constexpr const char* kMovFlags = "frag_keyframe+empty_moov+delay_moov+default_base_moof";

        int FrequencyIndex(UINT32 Rate)
        {
            static const UINT32 kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
            for (int Index = 0; Index < 13; ++Index)
                if (kRates[Index] == Rate)
                    return Index;
            return -1;
        }

        int64_t Rescale(LONGLONG Time, int Scale) { return av_rescale_rnd(Time, Scale, kUnitsPerSecond, AV_ROUND_NEAR_INF); }
    } // namespace

    Mp4Muxer::~Mp4Muxer()
    {
        av_packet_free(&m_Packet);
        if (m_Format)
            avformat_free_context(m_Format);
        if (m_Io)
        {
            av_freep(&m_Io->buffer);
            avio_context_free(&m_Io);
        }
    }

    HRESULT Mp4Muxer::Fail(HRESULT Result)
    {
        if (SUCCEEDED(m_Status))
            m_Status = Result;
        return m_Status;
    }

    int Mp4Muxer::WriteBytes(void* Opaque, uint8_t* Buffer, int Size)
    {
        auto* Self = static_cast<Mp4Muxer*>(Opaque);
        // After a failed write the file has been cut back to its complete boxes: nothing more
        // goes after them.
        if (FAILED(Self->m_IoStatus))
            return AVERROR(EIO);
        ULONG Written = 0;
        const HRESULT hr = Self->m_Stream->Write(Buffer, ULONG(Size), &Written);
        if (FAILED(hr))
        {
            Self->m_IoStatus = hr;
            return hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL) ? AVERROR(ENOSPC) : AVERROR(EIO);
        }
        return int(Written);
    }

    int64_t Mp4Muxer::SeekBytes(void* Opaque, int64_t Offset, int Whence)
    {
        auto* Self = static_cast<Mp4Muxer*>(Opaque);
        QWORD Value = 0;
        switch (Whence & ~AVSEEK_FORCE)
        {
        case AVSEEK_SIZE:
            return SUCCEEDED(Self->m_Stream->GetLength(&Value)) ? int64_t(Value) : AVERROR(EIO);
        case SEEK_SET:
            break;
        case SEEK_CUR:
            if (FAILED(Self->m_Stream->GetCurrentPosition(&Value)))
                return AVERROR(EIO);
            Offset += int64_t(Value);
            break;
        case SEEK_END:
            if (FAILED(Self->m_Stream->GetLength(&Value)))
                return AVERROR(EIO);
            Offset += int64_t(Value);
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (Offset < 0 || FAILED(Self->m_Stream->SetCurrentPosition(QWORD(Offset))))
            return AVERROR(EINVAL);
        return Offset;
    }

    HRESULT Mp4Muxer::Initialize(IMFByteStream* Stream, IMFMediaType* Video, IMFMediaType* Audio)
    {
        RouteLibraryLog();
        GUID Major = GUID_NULL, Subtype = GUID_NULL;
        UINT32 Width = 0, Height = 0, RateNumerator = 60, RateDenominator = 1;
        if (FAILED(Video->GetGUID(MF_MT_MAJOR_TYPE, &Major)) || Major != MFMediaType_Video ||
            FAILED(Video->GetGUID(MF_MT_SUBTYPE, &Subtype)) || Subtype != MFVideoFormat_H264 ||
            FAILED(MFGetAttributeSize(Video, MF_MT_FRAME_SIZE, &Width, &Height)) || Width == 0 || Height == 0)
            return MF_E_INVALIDMEDIATYPE;
        if (SUCCEEDED(MFGetAttributeRatio(Video, MF_MT_FRAME_RATE, &RateNumerator, &RateDenominator)) &&
            (RateNumerator == 0 || RateDenominator == 0))
            return MF_E_INVALIDMEDIATYPE;
        UINT32 Channels = 0, Rate = 0, BytesPerSecond = 0;
        if (FAILED(Audio->GetGUID(MF_MT_MAJOR_TYPE, &Major)) || Major != MFMediaType_Audio ||
            FAILED(Audio->GetGUID(MF_MT_SUBTYPE, &Subtype)) || Subtype != MFAudioFormat_AAC ||
            FAILED(Audio->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &Channels)) ||
            FAILED(Audio->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &Rate)) || Channels == 0 || Channels > 7 ||
            FrequencyIndex(Rate) < 0)
            return MF_E_INVALIDMEDIATYPE;
        BytesPerSecond = MFGetAttributeUINT32(Audio, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0);

        m_Stream = Stream;
        HRESULT hr = CopyOf(Video);
        if (FAILED(hr))
            return hr;
        int Error = avformat_alloc_output_context2(&m_Format, nullptr, "mp4", nullptr);
        if (Error < 0)
            return LibraryError("MP4 muxer", Error);
        auto* Buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
        m_Io = Buffer ? avio_alloc_context(Buffer, kIoBufferSize, 1, this, nullptr, &Mp4Muxer::WriteBytes, &Mp4Muxer::SeekBytes) : nullptr;
        m_Packet = av_packet_alloc();
        if (!m_Io || !m_Packet)
        {
            if (!m_Io)
                av_free(Buffer);
            return E_OUTOFMEMORY;
        }
        m_Format->pb = m_Io;
        // Each packet goes to the byte stream as the muxer lets it out: a finished fragment
        // does not wait in the I/O buffer.
        m_Format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_FLUSH_PACKETS;
        m_Format->flush_packets = 1;

        AVStream* VideoStream = avformat_new_stream(m_Format, nullptr);
        AVStream* AudioStream = avformat_new_stream(m_Format, nullptr);
        if (!VideoStream || !AudioStream)
            return E_OUTOFMEMORY;
        VideoStream->time_base = AVRational{1, kVideoTimeScale};
        VideoStream->avg_frame_rate = AVRational{int(RateNumerator), int(RateDenominator)};
        VideoStream->r_frame_rate = VideoStream->avg_frame_rate;
        AVCodecParameters* VideoCodec = VideoStream->codecpar;
        VideoCodec->codec_type = AVMEDIA_TYPE_VIDEO;
        VideoCodec->codec_id = AV_CODEC_ID_H264;
        VideoCodec->width = int(Width);
        VideoCodec->height = int(Height);
        VideoCodec->field_order = AV_FIELD_PROGRESSIVE;
        VideoCodec->bit_rate = MFGetAttributeUINT32(Video, MF_MT_AVG_BITRATE, 0);

        AudioStream->time_base = AVRational{1, int(Rate)};
        AVCodecParameters* AudioCodec = AudioStream->codecpar;
        AudioCodec->codec_type = AVMEDIA_TYPE_AUDIO;
        AudioCodec->codec_id = AV_CODEC_ID_AAC;
        AudioCodec->profile = FF_PROFILE_AAC_LOW;
        AudioCodec->sample_rate = int(Rate);
        av_channel_layout_default(&AudioCodec->ch_layout, int(Channels));
        AudioCodec->frame_size = kAacFrame;
        AudioCodec->initial_padding = kAacFrame;
        AudioCodec->bit_rate = int64_t(BytesPerSecond) * 8;
        // The AudioSpecificConfig of AAC-LC (object type 2) at this rate and channel count.
        const int Index = FrequencyIndex(Rate);
        AudioCodec->extradata = static_cast<uint8_t*>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!AudioCodec->extradata)
            return E_OUTOFMEMORY;
        AudioCodec->extradata[0] = uint8_t(2 << 3 | Index >> 1);
        AudioCodec->extradata[1] = uint8_t((Index & 1) << 7 | Channels << 3);
        AudioCodec->extradata_size = 2;
        m_AudioRate = Rate;
        return S_OK;
    }

    HRESULT Mp4Muxer::CopyOf(IMFMediaType* Video)
    {
        ComRef<IMFMediaType> Copy;
        HRESULT hr = MFCreateMediaType(Copy.Put());
        if (SUCCEEDED(hr))
            hr = Video->CopyAllItems(Copy.Get());
        if (SUCCEEDED(hr))
            m_VideoType = std::move(Copy);
        return hr;
    }

    HRESULT Mp4Muxer::ReadSample(IMFSample* Sample, Packet& Result)
    {
        if (FAILED(Sample->GetSampleTime(&Result.Time)))
            return MF_E_NO_SAMPLE_TIMESTAMP;
        if (FAILED(Sample->GetSampleDuration(&Result.Duration)))
            Result.Duration = 0;
        Result.Key = MFGetAttributeUINT32(Sample, MFSampleExtension_CleanPoint, 0) != 0;
        ComRef<IMFMediaBuffer> Buffer;
        HRESULT hr = Sample->ConvertToContiguousBuffer(Buffer.Put());
        BYTE* Data = nullptr;
        DWORD Length = 0;
        if (SUCCEEDED(hr))
            hr = Buffer->Lock(&Data, nullptr, &Length);
        if (FAILED(hr))
            return hr;
        Result.Data.assign(Data, Data + Length);
        Buffer->Unlock();
        return S_OK;
    }

    HRESULT Mp4Muxer::CheckIo(int Error, const char* What)
    {
        if (Error >= 0 && m_Io->error >= 0)
            return S_OK;
        // A failure of the byte stream is reported as its own HRESULT.
        const HRESULT Result = FAILED(m_IoStatus) ? m_IoStatus : LibraryError(What, Error < 0 ? Error : m_Io->error);
        if (FAILED(m_IoStatus))
            LibraryFailure(What, m_IoStatus);
        if (SUCCEEDED(m_Status))
            CutToCompleteBoxes();
        return Fail(Result);
    }

    // A write that failed (a full disk) leaves a fragment cut short at the end of the file,
    // which readers report as damaged. The file is cut back to the end of its last complete
    // box other than a moof, so it ends with the last whole fragment.
    void Mp4Muxer::CutToCompleteBoxes()
    {
        QWORD Length = 0, Saved = 0;
        if (FAILED(m_Stream->GetLength(&Length)) || FAILED(m_Stream->GetCurrentPosition(&Saved)))
            return;
        QWORD At = 0, Keep = 0;
        while (At + 8 <= Length)
        {
            uint8_t Header[16] = {};
            ULONG Read = 0;
            if (FAILED(m_Stream->SetCurrentPosition(At)) || FAILED(m_Stream->Read(Header, 16, &Read)) || Read < 8)
                break;
            QWORD Size = (QWORD(Header[0]) << 24) | (QWORD(Header[1]) << 16) | (QWORD(Header[2]) << 8) | Header[3];
            if (Size == 1)
            {
                if (Read < 16)
                    break;
                Size = 0;
                for (int Index = 8; Index < 16; ++Index)
                    Size = (Size << 8) | Header[Index];
            }
            // A box that runs to the end of the file (size 0) or past it is incomplete.
            if (Size < 8 || At + Size > Length)
                break;
            At += Size;
            if (std::memcmp(Header + 4, "moof", 4) != 0)
                Keep = At;
        }
        if (Keep < Length)
            m_Stream->SetLength(Keep);
        m_Stream->SetCurrentPosition(std::min(Saved, Keep));
    }

    // The file's header goes out with the first video key frame, whose SPS and PPS it holds
    // (the video type usually has no sequence header).
    HRESULT Mp4Muxer::Start(const Packet& KeyFrame)
    {
        std::vector<uint8_t> Header;
        UINT32 HeaderSize = 0;
        if (SUCCEEDED(m_VideoType->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &HeaderSize)) && HeaderSize > 0)
        {
            Header.resize(HeaderSize);
            if (FAILED(m_VideoType->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, Header.data(), HeaderSize, nullptr)))
                Header.clear();
        }
        if (Header.empty())
            Header = ParameterSets(KeyFrame.Data.data(), KeyFrame.Data.size());
        if (Header.empty())
            return Fail(LibraryFailure("the first H.264 key frame has no SPS and PPS", MF_E_INVALIDMEDIATYPE));
        AVCodecParameters* VideoCodec = m_Format->streams[kVideoStream]->codecpar;
        VideoCodec->extradata = static_cast<uint8_t*>(av_mallocz(Header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!VideoCodec->extradata)
            return Fail(E_OUTOFMEMORY);
        std::memcpy(VideoCodec->extradata, Header.data(), Header.size());
        VideoCodec->extradata_size = int(Header.size());

        AVDictionary* Options = nullptr;
        av_dict_set(&Options, "movflags", kMovFlags, 0);
        const int Error = avformat_write_header(m_Format, &Options);
        av_dict_free(&Options);
        HRESULT hr = CheckIo(Error, "MP4 header");
        if (FAILED(hr))
            return hr;
        m_Started = true;
        m_Origin = KeyFrame.Time;
        m_FragmentStart = m_Origin;
        // Audio from before the first frame is kept back to one AAC frame before it: that
        // frame's decoding leads into the first one that plays.
        const LONGLONG Lead = MFllMulDiv(kAacFrame, kUnitsPerSecond, m_AudioRate, 0);
        while (!m_WaitingAudio.empty())
        {
            Packet Item = std::move(m_WaitingAudio.front());
            m_WaitingAudio.pop_front();
            if (Item.Time >= m_Origin - Lead)
            {
                hr = Write(kAudioStream, Item);
                if (FAILED(hr))
                    return hr;
            }
        }
        return S_OK;
    }

    HRESULT Mp4Muxer::Write(int Stream, const Packet& Item)
    {
        const AVStream* Target = m_Format->streams[Stream];
        const int Scale = Target == m_Format->streams[kVideoStream] ? kVideoTimeScale : int(m_AudioRate);
        int64_t Pts = Rescale(Item.Time - m_Origin, Scale);
        // Times only go forward in a track: a sample at or before the last one's end follows it.
        if (m_NextPts[Stream] != INT64_MIN && Pts < m_NextPts[Stream])
            Pts = m_NextPts[Stream];
        int64_t Duration = Rescale(Item.Duration, Scale);
        if (Duration <= 0)
            Duration = Stream == kAudioStream ? kAacFrame : Rescale(kUnitsPerSecond / 60, Scale);
        m_NextPts[Stream] = Pts + Duration;
        if (Stream == kAudioStream)
            m_AudioEnd = m_Origin + MFllMulDiv(Pts + Duration, kUnitsPerSecond, Scale, 0);

        av_packet_unref(m_Packet);
        int Error = av_new_packet(m_Packet, int(Item.Data.size()));
        if (Error < 0)
            return Fail(LibraryError("MP4 packet", Error));
        std::memcpy(m_Packet->data, Item.Data.data(), Item.Data.size());
        m_Packet->stream_index = Stream;
        m_Packet->pts = m_Packet->dts = Pts;
        m_Packet->duration = Duration;
        m_Packet->flags = (Stream == kAudioStream || Item.Key) ? AV_PKT_FLAG_KEY : 0;
        av_packet_rescale_ts(m_Packet, AVRational{1, Scale}, Target->time_base);
        Error = av_write_frame(m_Format, m_Packet);
        return CheckIo(Error, "MP4 write");
    }

    HRESULT Mp4Muxer::WriteVideo(IMFSample* Sample)
    {
        if (FAILED(m_Status))
            return m_Status;
        if (m_Finished)
            return MF_E_INVALIDREQUEST;
        Packet Item;
        HRESULT hr = ReadSample(Sample, Item);
        if (FAILED(hr))
            return hr;
        if (!m_Started)
        {
            // A file starts with a key frame; what comes before one cannot be decoded.
            if (!Item.Key)
                return S_OK;
            hr = Start(Item);
            if (FAILED(hr))
                return hr;
        }
        if (m_HeldVideo)
        {
            hr = WriteHeldVideo(Item.Time);
            if (FAILED(hr))
                return hr;
            // A key frame begins a fragment: the one before it is complete now, and goes out
            // without waiting for the key frame to be written.
            if (Item.Key)
            {
                hr = CutFragment();
                if (FAILED(hr))
                    return hr;
            }
        }
        m_HeldVideo = std::move(Item);
        return S_OK;
    }

    // The held picture stays on until End, when that is later than its own end.
    HRESULT Mp4Muxer::WriteHeldVideo(LONGLONG End)
    {
        Packet Item = std::move(*m_HeldVideo);
        m_HeldVideo.reset();
        if (End > Item.Time + Item.Duration)
            Item.Duration = End - Item.Time;
        return Write(kVideoStream, Item);
    }

    HRESULT Mp4Muxer::WriteAudio(IMFSample* Sample)
    {
        if (FAILED(m_Status))
            return m_Status;
        if (m_Finished)
            return MF_E_INVALIDREQUEST;
        Packet Item;
        HRESULT hr = ReadSample(Sample, Item);
        if (FAILED(hr))
            return hr;
        if (!m_Started)
        {
            m_WaitingAudio.push_back(std::move(Item));
            while (m_WaitingAudio.back().Time - m_WaitingAudio.front().Time > kMaxWaitingAudio)
                m_WaitingAudio.pop_front();
            return S_OK;
        }
        if (Item.Time < m_Origin - MFllMulDiv(kAacFrame, kUnitsPerSecond, m_AudioRate, 0))
            return S_OK;
        hr = Write(kAudioStream, Item);
        if (SUCCEEDED(hr) && m_AudioEnd - m_FragmentStart > kMaxFragment)
            hr = CutFragment();
        return hr;
    }

    // Writes out what the tracks hold as one fragment; the held picture waits for the next.
    HRESULT Mp4Muxer::CutFragment()
    {
        m_FragmentStart = m_AudioEnd == INT64_MIN ? m_Origin : m_AudioEnd;
        return CheckIo(av_write_frame(m_Format, nullptr), "MP4 fragment");
    }

    HRESULT Mp4Muxer::Finish()
    {
        if (m_Finished)
            return m_Status;
        m_Finished = true;
        // A recording without a single video key frame has nothing to write.
        if (!m_Started || FAILED(m_Status))
            return m_Status;
        if (m_HeldVideo)
        {
            HRESULT hr = WriteHeldVideo(m_AudioEnd);
            if (FAILED(hr))
                return hr;
        }
        const int Error = av_write_trailer(m_Format);
        HRESULT hr = CheckIo(Error, "MP4 trailer");
        if (FAILED(hr))
            return hr;
        avio_flush(m_Io);
        hr = CheckIo(0, "MP4 flush");
        if (SUCCEEDED(hr))
            hr = m_Stream->Flush();
        return FAILED(hr) ? Fail(hr) : S_OK;
    }
} // namespace Standin::Media
