// The fragmented MP4 file behind the sink: libavformat's MP4 muxer writing to a byte stream,
// a fragment at every video key frame, each fragment handed to the byte stream as soon as it
// is complete, so that the file is readable up to its last complete fragment at any moment.
#pragma once

#include "com/com_ref.h"

#include <mfobjects.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace Standin::Media
{
    class Mp4Muxer
    {
    public:
        Mp4Muxer() = default;
        ~Mp4Muxer();
        Mp4Muxer(const Mp4Muxer&) = delete;
        Mp4Muxer& operator=(const Mp4Muxer&) = delete;

        // Checks the types (H.264 video with a frame size, AAC-LC audio with rate, channels
        // and bytes per second) and prepares the two streams.
        HRESULT Initialize(IMFByteStream* Stream, IMFMediaType* Video, IMFMediaType* Audio);
        // Samples in presentation time (100 ns). The file starts at the first video key
        // frame; audio before it waits, video before it is dropped. The newest video sample
        // is held until the next one (or the end) tells how long its picture stays.
        HRESULT WriteVideo(IMFSample* Sample);
        HRESULT WriteAudio(IMFSample* Sample);
        // Writes the last fragment and the end of the file; the byte stream stays open. The
        // last picture lasts until the sound ends: a screen that stopped changing still
        // fills the recording.
        HRESULT Finish();
        // The first failure: every later write returns it too.
        HRESULT Status() const { return m_Status; }

    private:
        struct Packet
        {
            std::vector<uint8_t> Data;
            LONGLONG Time = 0, Duration = 0;
            bool Key = false;
        };

        HRESULT Fail(HRESULT Result);
        HRESULT CopyOf(IMFMediaType* Video);
        HRESULT ReadSample(IMFSample* Sample, Packet& Result);
        HRESULT Start(const Packet& KeyFrame);
        HRESULT Write(int Stream, const Packet& Item);
        HRESULT WriteHeldVideo(LONGLONG End);
        HRESULT CutFragment();
        HRESULT CheckIo(int Error, const char* What);
        void CutToCompleteBoxes();

        static int WriteBytes(void* Opaque, uint8_t* Buffer, int Size);
        static int64_t SeekBytes(void* Opaque, int64_t Offset, int Whence);

        ComRef<IMFByteStream> m_Stream;
        ComRef<IMFMediaType> m_VideoType;
        AVFormatContext* m_Format = nullptr;
        AVIOContext* m_Io = nullptr;
        AVPacket* m_Packet = nullptr;
        HRESULT m_Status = S_OK;
        HRESULT m_IoStatus = S_OK;
        bool m_Started = false;
        bool m_Finished = false;
        LONGLONG m_Origin = 0;
        UINT32 m_AudioRate = 0;
        std::deque<Packet> m_WaitingAudio;
        std::optional<Packet> m_HeldVideo;
        LONGLONG m_AudioEnd = INT64_MIN;
        LONGLONG m_FragmentStart = 0; // the sound's end when the last fragment was cut
        int64_t m_NextPts[2] = {INT64_MIN, INT64_MIN};
    };
} // namespace Standin::Media
