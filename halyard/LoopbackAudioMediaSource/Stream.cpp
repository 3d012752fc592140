#include "Stream.h"

#include <Common/CaughtException.h>
#include <Common/MediaBufferLock.h>
#include <Common/MediaTrace.h>
#include <Common/PropVariant.h>
#include <Common/Trace.h>
#include <Common/ValueFormat.h>

#include <mfapi.h>
#include <mferror.h>
#include <mmdeviceapi.h>

#include <cstdio>
#include <cstring>

namespace
{
    // Silence is made once the device has been silent this long past a missing packet's
    // due time: late packets of a busy machine come first.
    constexpr int64_t SilenceDelay = 1'000'000; // 100 ms
    // At most this much silence goes into one sample when a gap is filled.
    constexpr int64_t MaximalSilence = 10'000'000;

    std::string FlagText(DWORD Flags)
    {
        static const std::pair<DWORD, const char*> Names[] = {
            {AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, "AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY"},
            {AUDCLNT_BUFFERFLAGS_SILENT, "AUDCLNT_BUFFERFLAGS_SILENT"},
            {AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR, "AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR"},
        };
        if (Flags == 0)
            return "0";
        std::string Text;
        for (const auto& [Bit, Name] : Names)
        {
            if (!(Flags & Bit))
                continue;
            if (!Text.empty())
                Text += " | ";
            Text += Name;
            Flags &= ~Bit;
        }
        if (Flags)
        {
            if (!Text.empty())
                Text += " | ";
            char Rest[16];
            std::snprintf(Rest, sizeof(Rest), "0x%X", static_cast<unsigned>(Flags));
            Text += Rest;
        }
        return Text;
    }

    void QueueUnknownEvent(MF::MediaEventGeneratorT<LoopbackAudioMediaSource::Stream>& Generator, MediaEventType Type, IUnknown* Value)
    {
        PROPVARIANT Variant;
        PropVariantInit(&Variant);
        Variant.vt = VT_UNKNOWN;
        Variant.punkVal = Value;
        Generator.InternalQueueEvent(Type, S_OK, &Variant);
    }
} // namespace

LoopbackAudioMediaSource::Stream::Stream(LoopbackAudioMediaSource& Source) : m_Source(Source)
{
    TRACE(L"this 0x%p\n", this);
    CreateEventQueue();
}

LoopbackAudioMediaSource::Stream::~Stream()
{
    TRACE(L"this 0x%p\n", this);
}

HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::Stream::GetEvent(DWORD Flags, IMFMediaEvent** MediaEvent)
{
    return MediaEventGeneratorT::GetEvent(Flags, MediaEvent);
}
HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::Stream::BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State)
{
    return MediaEventGeneratorT::BeginGetEvent(Callback, State);
}
HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::Stream::EndGetEvent(IMFAsyncResult* Result, IMFMediaEvent** MediaEvent)
{
    return MediaEventGeneratorT::EndGetEvent(Result, MediaEvent);
}
HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::Stream::QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status,
                                                                       const PROPVARIANT* Value)
{
    return MediaEventGeneratorT::QueueEvent(Type, ExtendedType, Status, Value);
}

bool LoopbackAudioMediaSource::Stream::Activate(IMFStreamDescriptor* StreamDescriptor)
{
    winrt::com_ptr<IMFMediaTypeHandler> Handler;
    THROW_IF_FAILED(StreamDescriptor->GetMediaTypeHandler(Handler.put()));
    winrt::com_ptr<IMFMediaType> MediaType;
    THROW_IF_FAILED(Handler->GetCurrentMediaType(MediaType.put()));
    GUID MajorType = GUID_NULL;
    THROW_IF_FAILED(MediaType->GetMajorType(&MajorType));
    if (MajorType != MFMediaType_Audio)
        THROW_HR(LINE_CODED_FAILURE);
    m_Source.NotShutdownNeeded();
    m_StreamDescriptor.copy_from(StreamDescriptor);
    m_MediaType = MediaType;
    if (m_Activated)
        return true;

    MF::TraceMediaTypeAttributes(m_MediaType.get());
    THROW_IF_FAILED(m_MediaType->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &m_BlockAlignment));
    UINT32 SampleRate = 0;
    THROW_IF_FAILED(m_MediaType->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &SampleRate));
    m_FrameTime.Initialize(SampleRate);
    DWORD TaskIdentifier = 0;
    THROW_IF_FAILED(MFLockSharedWorkQueue(L"Capture", 0, &TaskIdentifier, &m_CaptureQueue));
    m_Timer.reset(CreateWaitableTimerW(nullptr, FALSE, nullptr));
    THROW_LAST_ERROR_IF(!m_Timer);
    m_TimerCallback = winrt::make_self<MF::AsyncCallback>(
        [this](MF::AsyncCallback*, IMFAsyncResult*) { OnTimer(); }, m_CaptureQueue);
    m_ComposePool = winrt::make_self<ComposePool>(32);
    m_DevicePeriod = 0;
    try
    {
        winrt::com_ptr<IMFAudioMediaType> AudioMediaType = m_MediaType.as<IMFAudioMediaType>();
        const WAVEFORMATEX* Format = AudioMediaType->GetAudioFormat();
        THROW_HR_IF_NULL(MF_E_INVALIDMEDIATYPE, Format);
        winrt::com_ptr<IAudioClient> AudioClient;
        THROW_IF_FAILED(m_Source.GetDevice()->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, AudioClient.put_void()));
        THROW_IF_FAILED(AudioClient->GetDevicePeriod(&m_DevicePeriod, nullptr));
        m_FrameTime.SetDevicePeriod(m_DevicePeriod);
        THROW_IF_FAILED(AudioClient->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 0, 0, Format, nullptr));
        winrt::com_ptr<IAudioCaptureClient> CaptureClient;
        THROW_IF_FAILED(AudioClient->GetService(IID_IAudioCaptureClient, CaptureClient.put_void()));
        REFERENCE_TIME DefaultDevicePeriod = 0;
        REFERENCE_TIME MinimalDevicePeriod = 0;
        AudioClient->GetDevicePeriod(&DefaultDevicePeriod, &MinimalDevicePeriod);
        UINT32 BufferSize = 0;
        THROW_IF_FAILED(AudioClient->GetBufferSize(&BufferSize));
        TRACE(L"DefaultDevicePeriod %hs, MinimalDevicePeriod %hs, BufferSize %u\n", FormatTime(DefaultDevicePeriod).c_str(),
              FormatTime(MinimalDevicePeriod).c_str(), BufferSize);
        THROW_IF_FAILED(AudioClient->Start());
        m_AudioClient = std::move(AudioClient);
        m_CaptureClient = std::move(CaptureClient);
        m_Status = S_OK;
    }
    catch (const wil::ResultException&)
    {
        m_Status = LOG_CAUGHT_EXCEPTION();
        InternalQueueEvent(MENonFatalError, m_Status);
        m_CaptureClient = nullptr;
        m_AudioClient = nullptr;
    }
    catch (const winrt::hresult_error& Error)
    {
        // A missing audio media type interface is reported the same way.
        m_Status = LOG_HR(static_cast<HRESULT>(Error.code()));
        InternalQueueEvent(MENonFatalError, m_Status);
        m_CaptureClient = nullptr;
        m_AudioClient = nullptr;
    }
    m_Requests.clear();
    m_Activated = true;
    return false;
}

void LoopbackAudioMediaSource::Stream::Start(int64_t AskedAt)
{
    m_Source.NotShutdownNeeded();
    m_LastBufferFlags = 0;
    m_RunState = 2;
    m_FrameTime.EndSilence();
    m_FrameTime.StartAt(AskedAt);
    m_SilenceReady = false;
    InternalQueueEvent(MEStreamStarted);
    PROPVARIANT Tick;
    PropVariantInit(&Tick);
    Tick.vt = VT_I8;
    Tick.hVal.QuadPart = 0;
    InternalQueueEvent(MEStreamTick, S_OK, &Tick);
    LARGE_INTEGER DueTime;
    DueTime.QuadPart = -(m_DevicePeriod / 2);
    THROW_LAST_ERROR_IF(!SetWaitableTimer(m_Timer.get(), &DueTime, static_cast<LONG>(m_DevicePeriod / 20000), nullptr, nullptr, FALSE));
    ArmTimerWork();
    DeliverSamples();
}

void LoopbackAudioMediaSource::Stream::Stop()
{
    m_Source.NotShutdownNeeded();
    CancelTimerWork();
    if (m_Timer)
        CancelWaitableTimer(m_Timer.get());
    ReleaseRequests();
    m_RunState = 0;
    InternalQueueEvent(MEStreamStopped);
}

void LoopbackAudioMediaSource::Stream::Shutdown()
{
    m_ScheduledCompose = nullptr;
    ReleaseRequests();
    CancelTimerWork();
    if (m_Timer)
    {
        CancelWaitableTimer(m_Timer.get());
        m_Timer.reset();
    }
    m_CaptureClient = nullptr;
    if (m_AudioClient)
    {
        m_AudioClient->Stop();
        m_AudioClient = nullptr;
    }
    if (m_CaptureQueue)
    {
        const DWORD CaptureQueue = m_CaptureQueue;
        m_CaptureQueue = 0;
        THROW_IF_FAILED(MFUnlockWorkQueue(CaptureQueue));
    }
    m_StreamDescriptor = nullptr;
    m_MediaType = nullptr;
    // Idle compose operations hold the source, and the pool and its elements each other:
    // detached, they go with their last use.
    if (m_ComposePool)
    {
        m_ComposePool->Terminate();
        m_ComposePool = nullptr;
    }
    ShutdownEventQueue();
}

void LoopbackAudioMediaSource::Stream::CancelTimerWork()
{
    if (m_TimerWorkKey)
    {
        MFCancelWorkItem(m_TimerWorkKey);
        m_TimerWorkKey = 0;
    }
}

void LoopbackAudioMediaSource::Stream::ReleaseRequests()
{
    m_Requests.clear();
}

void LoopbackAudioMediaSource::Stream::ArmTimerWork()
{
    if (!m_Timer)
        return;
    winrt::com_ptr<IMFAsyncResult> AsyncResult = m_TimerCallback->CreateAsyncResult(static_cast<IMFMediaStream*>(this), nullptr);
    THROW_IF_FAILED(MFPutWaitingWorkItem(m_Timer.get(), 0, AsyncResult.get(), &m_TimerWorkKey));
}

void LoopbackAudioMediaSource::Stream::OnTimer()
{
    // The source outlives its stream's timer work: Shutdown cancels it under this lock.
    winrt::com_ptr<LoopbackAudioMediaSource> Source;
    Source.copy_from(&m_Source);
    winrt::slim_lock_guard Lock(m_Source.GetMutex());
    m_TimerWorkKey = 0;
    if (m_CaptureQueue)
    {
        ArmTimerWork();
        DeliverSamples();
    }
}

void LoopbackAudioMediaSource::Stream::DeliverSamples()
{
    while (!m_Requests.empty() && m_Requests.front().Sample)
    {
        QueueUnknownEvent(*this, MEMediaSample, m_Requests.front().Sample.get());
        m_Requests.pop_front();
    }
    if (!m_Activated || m_RunState == 0 || m_ScheduledCompose || !m_ComposePool)
        return;
    winrt::com_ptr<ComposeSampleOperation> Compose;
    m_ComposePool->Get(Compose);
    Compose->m_Owner.copy_from(&m_Source);
    Compose->m_Stream = get_strong();
    m_ScheduledCompose = Compose;
    if (!m_Source.QueueOperation(m_CaptureQueue, Compose.get()))
        m_ScheduledCompose = nullptr;
}

void LoopbackAudioMediaSource::Stream::ComposeSamples()
{
    winrt::slim_lock_guard Lock(m_Source.GetMutex());
    if (!m_ScheduledCompose)
        return;
    m_ScheduledCompose = nullptr;
    if (!m_MediaType)
    {
        DeliverSamples();
        return;
    }
    size_t Filled = 0;
    for (Request& Each : m_Requests)
    {
        if (Each.Sample)
            continue;
        UINT32 FrameCount = 0;
        if (SUCCEEDED(m_Status) && m_CaptureClient)
        {
            const HRESULT Result = m_CaptureClient->GetNextPacketSize(&FrameCount);
            if (Result == AUDCLNT_E_DEVICE_INVALIDATED)
            {
                m_Status = Result;
                InternalQueueEvent(MENonFatalError, m_Status);
                FrameCount = 0;
            }
            else
            {
                THROW_IF_FAILED(Result);
            }
        }
        bool Made = FrameCount != 0 && CreateRequestSample(Each);
        if (!Made && FrameCount == 0 && m_SilenceFill)
            Made = CreateSilenceSample(Each);
        if (!Made)
            break;
        ++Filled;
    }
    if (Filled)
        DeliverSamples();
}

bool LoopbackAudioMediaSource::Stream::CreateRequestSample(Request& Filled)
{
    BYTE* Data = nullptr;
    UINT32 FrameCount = 0;
    DWORD Flags = 0;
    UINT64 Position = 0;
    UINT64 PositionTime = 0;
    const HRESULT GetBufferResult = m_CaptureClient->GetBuffer(&Data, &FrameCount, &Flags, &Position, &PositionTime);
    THROW_IF_FAILED(GetBufferResult);
    if (GetBufferResult != S_OK)
        return false; // AUDCLNT_S_BUFFER_EMPTY: nothing is handed out, nothing to release
    // ReleaseBuffer once on every path from here.
    auto Release = wil::scope_exit([&, Frames = FrameCount]() mutable { m_CaptureClient->ReleaseBuffer(Frames); });
    if (Flags != m_LastBufferFlags)
    {
        m_LastBufferFlags = Flags;
        TRACE(L"GetBufferResult 0x%08X, DataFrameCount %u, Flags %hs, Position %I64d, PositionTime %hs\n",
              static_cast<unsigned>(GetBufferResult), FrameCount, FlagText(Flags).c_str(), static_cast<int64_t>(Position),
              FormatTime(static_cast<int64_t>(PositionTime)).c_str());
    }
    const DWORD Bytes = FrameCount * m_BlockAlignment;
    if (Bytes == 0)
        return false;
    // A packet after silence first has the silence before it filled; it stays in the
    // device buffer for the next request.
    if (m_SilenceFill && FillGapBefore(Filled, PositionTime))
    {
        Release.release();
        THROW_IF_FAILED(m_CaptureClient->ReleaseBuffer(0));
        return true;
    }
    winrt::com_ptr<IMFMediaBuffer> Buffer;
    THROW_IF_FAILED(MFCreateMemoryBuffer(Bytes, Buffer.put()));
    {
        MF::MediaBufferLock Locked(Buffer.get());
        std::memcpy(Locked.m_Data, Data, Bytes);
    }
    THROW_IF_FAILED(Buffer->SetCurrentLength(Bytes));
    Release.reset();
    bool Discontinuity = (Flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0;
    if (!m_FrameTime.Update(Discontinuity, Position, PositionTime, FrameCount))
        return false;
    m_SilenceReady = true;
    winrt::com_ptr<IMFSample> Sample;
    THROW_IF_FAILED(MFCreateSample(Sample.put()));
    if (Discontinuity)
        THROW_IF_FAILED(Sample->SetUINT32(MFSampleExtension_Discontinuity, 1));
    THROW_IF_FAILED(Sample->SetUINT32(MFSampleExtension_CleanPoint, 1));
    if (Filled.Token)
        THROW_IF_FAILED(Sample->SetUnknown(MFSampleExtension_Token, Filled.Token.get()));
    THROW_IF_FAILED(Sample->SetSampleTime(m_FrameTime.SampleTime));
    THROW_IF_FAILED(Sample->SetSampleDuration(m_FrameTime.SampleDuration));
    THROW_IF_FAILED(Sample->AddBuffer(Buffer.get()));
    Filled.Sample = std::move(Sample);
    return true;
}

bool LoopbackAudioMediaSource::Stream::CreateSilenceSample(Request& Filled)
{
    // Only a running timeline is continued: the device's, or one that began at a start and
    // waits for the device's first packet. No silence before the first packet of a later
    // start (the time stopped is no gap), after the device went away, or while a
    // discrepancy waits for its resume.
    const bool Running = m_FrameTime.Leading || (m_FrameTime.BaseTime && m_SilenceReady);
    if (FAILED(m_Status) || !m_CaptureClient || m_DevicePeriod <= 0 || !Running || (m_FrameTime.ResumeTime && !m_FrameTime.Silenced))
        return false;
    const int64_t Behind = m_FrameTime.Now() - m_FrameTime.LatencyOffset - m_FrameTime.DeliveredUntil();
    if (Behind < m_DevicePeriod + SilenceDelay)
        return false;
    const bool Beginning = BeginsTimeline();
    m_FrameTime.AddSilence(m_DevicePeriod);
    Filled.Sample = MakeSilence(m_FrameTime.SampleTime, m_DevicePeriod, Beginning);
    if (Filled.Token)
        THROW_IF_FAILED(Filled.Sample->SetUnknown(MFSampleExtension_Token, Filled.Token.get()));
    return true;
}

bool LoopbackAudioMediaSource::Stream::FillGapBefore(Request& Filled, uint64_t PositionTime)
{
    int64_t Gap = m_FrameTime.GapBefore(PositionTime);
    // Less than a frame is no gap.
    if (Gap * m_FrameTime.SampleRate < 10'000'000)
        return false;
    Gap = std::min(Gap, MaximalSilence);
    const bool Beginning = BeginsTimeline();
    m_FrameTime.AddSilence(Gap);
    Filled.Sample = MakeSilence(m_FrameTime.SampleTime, Gap, Beginning);
    if (Filled.Token)
        THROW_IF_FAILED(Filled.Sample->SetUnknown(MFSampleExtension_Token, Filled.Token.get()));
    return true;
}

bool LoopbackAudioMediaSource::Stream::BeginsTimeline() const
{
    return m_FrameTime.Leading && !m_FrameTime.Silenced;
}

winrt::com_ptr<IMFSample> LoopbackAudioMediaSource::Stream::MakeSilence(int64_t Time, int64_t Duration, bool Discontinuity)
{
    const uint64_t Frames = (static_cast<uint64_t>(Duration) * m_FrameTime.SampleRate + 5'000'000) / 10'000'000;
    const DWORD Bytes = static_cast<DWORD>(Frames * m_BlockAlignment);
    winrt::com_ptr<IMFMediaBuffer> Buffer;
    THROW_IF_FAILED(MFCreateMemoryBuffer(Bytes, Buffer.put()));
    {
        MF::MediaBufferLock Locked(Buffer.get());
        std::memset(Locked.m_Data, 0, Bytes);
    }
    THROW_IF_FAILED(Buffer->SetCurrentLength(Bytes));
    winrt::com_ptr<IMFSample> Sample;
    THROW_IF_FAILED(MFCreateSample(Sample.put()));
    if (Discontinuity)
        THROW_IF_FAILED(Sample->SetUINT32(MFSampleExtension_Discontinuity, 1));
    THROW_IF_FAILED(Sample->SetUINT32(MFSampleExtension_CleanPoint, 1));
    THROW_IF_FAILED(Sample->SetSampleTime(Time));
    THROW_IF_FAILED(Sample->SetSampleDuration(Duration));
    THROW_IF_FAILED(Sample->AddBuffer(Buffer.get()));
    return Sample;
}

HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::Stream::GetMediaSource(IMFMediaSource** MediaSource)
{
    TRACE(L"this 0x%p\n", this);
    if (!MediaSource)
        return E_POINTER;
    winrt::slim_shared_lock_guard Lock(m_Source.GetMutex());
    *MediaSource = static_cast<IMFMediaSource*>(&m_Source);
    (*MediaSource)->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::Stream::GetStreamDescriptor(IMFStreamDescriptor** StreamDescriptor)
{
    TRACE(L"this 0x%p\n", this);
    if (!StreamDescriptor)
        return E_POINTER;
    winrt::slim_shared_lock_guard Lock(m_Source.GetMutex());
    m_StreamDescriptor.copy_to(StreamDescriptor);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::Stream::RequestSample(IUnknown* Token)
{
    try
    {
        winrt::com_ptr<LoopbackAudioMediaSource> Source;
        Source.copy_from(&m_Source);
        winrt::slim_lock_guard Lock(m_Source.GetMutex());
        m_Source.NotShutdownNeeded();
        if (!m_Activated || m_RunState == 0)
            return MF_E_MEDIA_SOURCE_WRONGSTATE;
        try
        {
            Request Added;
            Added.Token.copy_from(Token);
            m_Requests.push_back(std::move(Added));
            DeliverSamples();
        }
        catch (const wil::ResultException&)
        {
            m_Source.InternalQueueEvent(MEError, LOG_CAUGHT_EXCEPTION());
        }
        return S_OK;
    }
    catch (...)
    {
        return CaughtExceptionResult();
    }
}
