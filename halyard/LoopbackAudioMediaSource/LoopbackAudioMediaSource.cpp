#include "LoopbackAudioMediaSource.h"

#include "Stream.h"

#include <Common/CaughtException.h>
#include <Common/MediaTrace.h>
#include <Common/PropVariant.h>
#include <Common/Trace.h>

#include <audioclient.h>
#include <combaseapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <ksmedia.h>
#include <mfapi.h>
#include <mferror.h>

#include <vector>

namespace
{
    // The format of a device whose mix format cannot be had: 48 kHz stereo float.
    WAVEFORMATEXTENSIBLE DefaultAudioFormat()
    {
        WAVEFORMATEXTENSIBLE Format{};
        Format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        Format.Format.nChannels = 2;
        Format.Format.nSamplesPerSec = 48000;
        Format.Format.nAvgBytesPerSec = 384000;
        Format.Format.nBlockAlign = 8;
        Format.Format.wBitsPerSample = 32;
        Format.Format.cbSize = 22;
        Format.Samples.wValidBitsPerSample = 32;
        Format.dwChannelMask = 3;
        Format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        return Format;
    }

    // The device's mix format as a media type; empty when the device gives none.
    winrt::com_ptr<IMFAudioMediaType> DeviceMediaType(IMMDevice* Device)
    {
        winrt::com_ptr<IAudioClient> AudioClient;
        if (FAILED(Device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, AudioClient.put_void())))
            return nullptr;
        try
        {
            wil::unique_cotaskmem_ptr<WAVEFORMATEX> MixFormat;
            WAVEFORMATEX* Format = nullptr;
            THROW_IF_FAILED(AudioClient->GetMixFormat(&Format));
            MixFormat.reset(Format);
            winrt::com_ptr<IMFAudioMediaType> MediaType;
            THROW_IF_FAILED(MFCreateAudioMediaType(MixFormat.get(), MediaType.put()));
            return MediaType;
        }
        catch (const wil::ResultException&)
        {
            LOG_CAUGHT_EXCEPTION();
            return nullptr;
        }
    }
} // namespace

class LoopbackAudioMediaSource::StartOperation final : public BaseOperation
{
public:
    StartOperation(winrt::com_ptr<LoopbackAudioMediaSource> Owner, IMFPresentationDescriptor* PresentationDescriptor, const PROPVARIANT& StartPosition)
        : BaseOperation(std::move(Owner)), m_AskedAt(CounterTimeNow())
    {
        m_PresentationDescriptor.copy_from(PresentationDescriptor);
        m_StartPosition.CopyFrom(StartPosition);
    }

    void STDMETHODCALLTYPE Execute() override
    {
        LoopbackAudioMediaSource& Source = *m_Owner;
        winrt::slim_lock_guard Lock(Source.m_Mutex);
        try
        {
            DWORD Count = 0;
            THROW_IF_FAILED(m_PresentationDescriptor->GetStreamDescriptorCount(&Count));
            std::vector<winrt::com_ptr<IMFStreamDescriptor>> All;
            std::vector<winrt::com_ptr<IMFStreamDescriptor>> Selected;
            for (DWORD Index = 0; Index < Count; ++Index)
            {
                BOOL IsSelected = FALSE;
                winrt::com_ptr<IMFStreamDescriptor> Descriptor;
                THROW_IF_FAILED(m_PresentationDescriptor->GetStreamDescriptorByIndex(Index, &IsSelected, Descriptor.put()));
                if (IsSelected)
                    Selected.push_back(Descriptor);
                All.push_back(std::move(Descriptor));
            }
            if (All.size() != 1 || Selected.size() != 1)
                THROW_HR(LINE_CODED_FAILURE);
            DWORD Identifier = 0;
            THROW_IF_FAILED(All[0]->GetStreamIdentifier(&Identifier));
            if (Identifier != 0 || All[0] != Selected[0])
                THROW_HR(LINE_CODED_FAILURE);
            const bool Activated = Source.m_Stream->Activate(All[0].get());
            PROPVARIANT Value;
            PropVariantInit(&Value);
            Value.vt = VT_UNKNOWN;
            Value.punkVal = static_cast<IMFMediaStream*>(Source.m_Stream.get());
            Source.InternalQueueEvent(Activated ? MEUpdatedStream : MENewStream, S_OK, &Value);
            Source.m_Stream->Start(m_AskedAt);
            Source.SetState(2);
            Source.InternalQueueEvent(MESourceStarted);
        }
        catch (const wil::ResultException&)
        {
            Source.InternalQueueEvent(MESourceStarted, LOG_CAUGHT_EXCEPTION());
        }
    }

private:
    // The performance counter now, in 100 ns units.
    static int64_t CounterTimeNow()
    {
        LARGE_INTEGER Counter{};
        QueryPerformanceCounter(&Counter);
        LARGE_INTEGER Frequency{};
        QueryPerformanceFrequency(&Frequency);
        return MFllMulDiv(Counter.QuadPart, 10'000'000, Frequency.QuadPart, 0);
    }

    winrt::com_ptr<IMFPresentationDescriptor> m_PresentationDescriptor;
    MF::PropVariantT<1> m_StartPosition;
    // When the start was asked for: the session starts the picture then too, and the
    // activation that comes first (a sound server's stream set up) takes its time.
    int64_t m_AskedAt;
};

class LoopbackAudioMediaSource::StopOperation final : public BaseOperation
{
public:
    using BaseOperation::BaseOperation;

    void STDMETHODCALLTYPE Execute() override
    {
        LoopbackAudioMediaSource& Source = *m_Owner;
        try
        {
            {
                winrt::slim_lock_guard Lock(Source.m_Mutex);
                if (Source.m_Stream->IsActivated())
                    Source.m_Stream->Stop();
                if (Source.m_WorkQueue)
                {
                    const DWORD WorkQueue = Source.m_WorkQueue;
                    Source.m_WorkQueue = 0;
                    THROW_IF_FAILED(MFUnlockWorkQueue(WorkQueue));
                }
            }
            winrt::slim_lock_guard Lock(Source.m_Mutex);
            Source.SetState(0);
            Source.InternalQueueEvent(MESourceStopped);
        }
        catch (const wil::ResultException&)
        {
            const HRESULT Result = LOG_CAUGHT_EXCEPTION();
            winrt::slim_lock_guard Lock(Source.m_Mutex);
            Source.InternalQueueEvent(MESourceStopped, Result);
        }
    }
};

LoopbackAudioMediaSource::LoopbackAudioMediaSource(IMMDevice* Device)
{
    TRACE(L"this 0x%p\n", this);
    CreateEventQueue();
    m_Stream = winrt::make_self<Stream>(*this);
    m_Device.copy_from(Device);
}

LoopbackAudioMediaSource::~LoopbackAudioMediaSource()
{
    TRACE(L"this 0x%p\n", this);
    try
    {
        m_Stream->Shutdown();
    }
    catch (...)
    {
        LOG_CAUGHT_EXCEPTION();
    }
    m_EventQueue = nullptr;
    m_Stream = nullptr;
    m_PresentationDescriptor = nullptr;
    m_Device = nullptr;
    if (m_WorkQueue)
        MFUnlockWorkQueue(m_WorkQueue);
}

winrt::com_ptr<IMMDevice> LoopbackAudioMediaSource::GetDefaultAudioDevice()
{
    winrt::com_ptr<IMMDeviceEnumerator> Enumerator;
    THROW_IF_FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, IID_IMMDeviceEnumerator, Enumerator.put_void()));
    winrt::com_ptr<IMMDevice> Device;
    THROW_IF_FAILED(Enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, Device.put()));
    return Device;
}

std::wstring LoopbackAudioMediaSource::GetDeviceIdentifier(IMMDevice* Device)
{
    LPWSTR Text = nullptr;
    THROW_IF_FAILED(Device->GetId(&Text));
    wil::unique_cotaskmem_string Identifier(Text);
    return Identifier.get();
}

std::wstring LoopbackAudioMediaSource::GetDeviceFriendlyName(IMMDevice* Device)
{
    winrt::com_ptr<IPropertyStore> Properties;
    THROW_IF_FAILED(Device->OpenPropertyStore(STGM_READ, Properties.put()));
    MF::PropVariantT<1> Value;
    THROW_IF_FAILED(Properties->GetValue(PKEY_Device_FriendlyName, &Value));
    THROW_HR_IF(E_UNEXPECTED, Value.vt != VT_LPWSTR || !Value.pwszVal);
    return Value.pwszVal;
}

HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::GetEvent(DWORD Flags, IMFMediaEvent** MediaEvent)
{
    return MediaEventGeneratorT::GetEvent(Flags, MediaEvent);
}
HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State)
{
    return MediaEventGeneratorT::BeginGetEvent(Callback, State);
}
HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::EndGetEvent(IMFAsyncResult* Result, IMFMediaEvent** MediaEvent)
{
    return MediaEventGeneratorT::EndGetEvent(Result, MediaEvent);
}
HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value)
{
    return MediaEventGeneratorT::QueueEvent(Type, ExtendedType, Status, Value);
}

HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::GetCharacteristics(DWORD* Characteristics)
{
    TRACE(L"this 0x%p\n", this);
    if (!Characteristics)
        return E_POINTER;
    *Characteristics = MFMEDIASOURCE_IS_LIVE | MFMEDIASOURCE_DOES_NOT_USE_NETWORK;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::CreatePresentationDescriptor(IMFPresentationDescriptor** PresentationDescriptor)
{
    TRACE(L"this 0x%p\n", this);
    if (!PresentationDescriptor)
        return E_POINTER;
    try
    {
        winrt::slim_lock_guard Lock(m_Mutex);
        if (!m_PresentationDescriptor)
        {
            winrt::com_ptr<IMFAudioMediaType> MediaType = DeviceMediaType(m_Device.get());
            if (!MediaType)
            {
                const WAVEFORMATEXTENSIBLE Format = DefaultAudioFormat();
                THROW_IF_FAILED(MFCreateAudioMediaType(&Format.Format, MediaType.put()));
            }
            IMFMediaType* MediaTypes[] = {MediaType.get()};
            winrt::com_ptr<IMFStreamDescriptor> StreamDescriptor;
            THROW_IF_FAILED(MFCreateStreamDescriptor(0, 1, MediaTypes, StreamDescriptor.put()));
            winrt::com_ptr<IMFMediaTypeHandler> Handler;
            THROW_IF_FAILED(StreamDescriptor->GetMediaTypeHandler(Handler.put()));
            THROW_IF_FAILED(Handler->SetCurrentMediaType(MediaType.get()));
            IMFStreamDescriptor* StreamDescriptors[] = {StreamDescriptor.get()};
            winrt::com_ptr<IMFPresentationDescriptor> Made;
            THROW_IF_FAILED(MFCreatePresentationDescriptor(1, StreamDescriptors, Made.put()));
            THROW_IF_FAILED(Made->SelectStream(0));
            m_PresentationDescriptor = std::move(Made);
        }
        THROW_IF_FAILED(m_PresentationDescriptor->Clone(PresentationDescriptor));
        return S_OK;
    }
    catch (...)
    {
        return CaughtExceptionResult();
    }
}

HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::Start(IMFPresentationDescriptor* PresentationDescriptor, const GUID* TimeFormat,
                                                          const PROPVARIANT* StartPosition)
{
    TRACE(L"this 0x%p, PresentationDescriptor 0x%p, pTimeFormat 0x%p, pvStartPosition 0x%p\n", this, PresentationDescriptor, TimeFormat,
          StartPosition);
    if (!PresentationDescriptor || !StartPosition)
        return E_INVALIDARG;
    if (TimeFormat && *TimeFormat != GUID_NULL)
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    if (StartPosition->vt != VT_EMPTY && StartPosition->vt != VT_I8)
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    try
    {
        winrt::slim_lock_guard Lock(m_Mutex);
        NotShutdownNeeded();
        MF::TracePresentationDescriptor(PresentationDescriptor);
        if (!m_WorkQueue)
            THROW_IF_FAILED(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &m_WorkQueue));
        auto Operation = winrt::make_self<StartOperation>(get_strong(), PresentationDescriptor, *StartPosition);
        QueueOperation(m_WorkQueue, Operation.get());
        return S_OK;
    }
    catch (...)
    {
        return CaughtExceptionResult();
    }
}

HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::Stop()
{
    TRACE(L"this 0x%p\n", this);
    try
    {
        winrt::slim_lock_guard Lock(m_Mutex);
        NotShutdownNeeded();
        // A stop of a stopped source (its queue released, or never made) still completes.
        if (!m_WorkQueue)
            THROW_IF_FAILED(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &m_WorkQueue));
        auto Operation = winrt::make_self<StopOperation>(get_strong());
        QueueOperation(m_WorkQueue, Operation.get());
        return S_OK;
    }
    catch (...)
    {
        return CaughtExceptionResult();
    }
}

HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::Pause()
{
    TRACE(L"this 0x%p\n", this);
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE LoopbackAudioMediaSource::Shutdown()
{
    TRACE(L"this 0x%p\n", this);
    try
    {
        winrt::slim_lock_guard Lock(m_Mutex);
        ShutdownAwareT::Shutdown();
        m_Stream->Shutdown();
        m_EventQueue = nullptr;
        m_PresentationDescriptor = nullptr;
        if (m_WorkQueue)
        {
            const DWORD WorkQueue = m_WorkQueue;
            m_WorkQueue = 0;
            THROW_IF_FAILED(MFUnlockWorkQueue(WorkQueue));
        }
        // The operation callback holds this source: without it the source goes with its last
        // user. Operations already queued still run and find the source shut down.
        ReleaseOperationCallback();
        return S_OK;
    }
    catch (...)
    {
        return CaughtExceptionResult();
    }
}
