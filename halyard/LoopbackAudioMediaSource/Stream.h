// The one stream of the loopback audio source: reads the audio client's packets on a
// timer from the shared "Capture" work queue, stamps them from the device position and
// hands them to the media session as samples, one per request.
#pragma once

#include "FrameTime.h"

#include <Common/AsyncCallback.h>
#include <Pool/Pool.h>

#include <audioclient.h>
#include <mfidl.h>
#include <wil/resource.h>

#include <list>

class LoopbackAudioMediaSource::Stream : public winrt::implements<Stream, IMFMediaStream, IMFMediaEventGenerator>,
                                         public MF::MediaEventGeneratorT<LoopbackAudioMediaSource::Stream>
{
public:
    class ComposeSampleOperation;

    explicit Stream(LoopbackAudioMediaSource& Source);
    ~Stream() override;

    // Used by the source, with its lock held exclusively. Activate answers whether the
    // stream had been activated before.
    bool Activate(IMFStreamDescriptor* StreamDescriptor);
    // AskedAt: the performance-counter time (100 ns units) at which the source was asked to
    // start, where a timeline that begins with this start begins.
    void Start(int64_t AskedAt);
    void Stop();
    void Shutdown();
    bool IsActivated() const noexcept
    {
        return m_Activated;
    }

    // IMFMediaEventGenerator
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD Flags, IMFMediaEvent** MediaEvent) override;
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State) override;
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* Result, IMFMediaEvent** MediaEvent) override;
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value) override;

    // IMFMediaStream
    HRESULT STDMETHODCALLTYPE GetMediaSource(IMFMediaSource** MediaSource) override;
    HRESULT STDMETHODCALLTYPE GetStreamDescriptor(IMFStreamDescriptor** StreamDescriptor) override;
    HRESULT STDMETHODCALLTYPE RequestSample(IUnknown* Token) override;

    // For the generator: the source's lock and shutdown state.
    winrt::slim_mutex& GetMutex() noexcept
    {
        return m_Source.GetMutex();
    }
    HRESULT GetShutdownState() const noexcept
    {
        return m_Source.GetShutdownState();
    }

    // The compose operation's work, on the capture queue.
    void ComposeSamples();

private:
    struct Request
    {
        winrt::com_ptr<IUnknown> Token;
        winrt::com_ptr<IMFSample> Sample;
    };
    using ComposePool = Pool::PoolT<ComposeSampleOperation, Pool::Strategy::DynamicStrategy>;

    void ArmTimerWork();
    void OnTimer();
    void DeliverSamples();
    bool CreateRequestSample(Request& Filled);
    // The silence path: a sample of silence for a request that finds no packet, when the
    // device timeline has run on past what was delivered.
    bool CreateSilenceSample(Request& Filled);
    // Silence that fills the gap before a packet that comes after silence; false when
    // there is none to fill.
    bool FillGapBefore(Request& Filled, uint64_t PositionTime);
    winrt::com_ptr<IMFSample> MakeSilence(int64_t Time, int64_t Duration, bool Discontinuity);
    // Whether silence made now is the first sample since a start that no packet followed
    // yet: it carries the discontinuity a first packet would.
    bool BeginsTimeline() const;
    void ReleaseRequests();
    void CancelTimerWork();

    LoopbackAudioMediaSource& m_Source; // the source holds the stream
    bool m_SilenceFill = true;
    winrt::com_ptr<IMFStreamDescriptor> m_StreamDescriptor;
    winrt::com_ptr<IMFMediaType> m_MediaType;
    bool m_Activated = false;
    UINT32 m_BlockAlignment = 0;
    FrameTime m_FrameTime;
    DWORD m_CaptureQueue = 0;
    wil::unique_handle m_Timer;
    winrt::com_ptr<MF::AsyncCallback> m_TimerCallback;
    winrt::com_ptr<ComposePool> m_ComposePool;
    winrt::com_ptr<IAudioClient> m_AudioClient;
    winrt::com_ptr<IAudioCaptureClient> m_CaptureClient;
    HRESULT m_Status = S_OK;
    int64_t m_DevicePeriod = 0;
    uint32_t m_RunState = 0;
    MFWORKITEM_KEY m_TimerWorkKey = 0;
    std::list<Request> m_Requests;
    winrt::com_ptr<ComposeSampleOperation> m_ScheduledCompose;
    DWORD m_LastBufferFlags = 0;
    // Silence continues a timeline only once a packet has been read since the start.
    bool m_SilenceReady = false;
};

// A compose pass queued on the capture queue; pooled, it returns to its pool when run.
class LoopbackAudioMediaSource::Stream::ComposeSampleOperation final
    : public Pool::ElementT<ComposeSampleOperation, MF::OperationQueue<LoopbackAudioMediaSource>::BaseOperation>
{
public:
    void STDMETHODCALLTYPE Execute() override
    {
        m_Stream->ComposeSamples();
    }
    void Reset()
    {
        m_Stream = nullptr;
    }

    winrt::com_ptr<Stream> m_Stream;
};
