// The stream's life (construction, configuration, start, stop, close), its platform
// operations, and the two ways in: frames from the capture, requests from the session.
#include "Stream.h"

#include <Common/SharedTexture.h>

#include <combaseapi.h>
#include <mferror.h>
#include <mftransform.h>
#include <wil/result.h>
#include <wmcodecdsp.h>

namespace
{
    // As many dispatch operations as can be out at once without growing: one queued, one
    // scheduled, and room for a session that asks far ahead.
    constexpr size_t DispatchOperationPoolCapacity = 32;
} // namespace

VideoMediaSource::Stream::Stream(VideoMediaSource* Source) : m_MediaSource(Source)
{
    TRACE(L"this 0x%p\n", this);
    CreateEventQueue();
    CHECK_RESULT(MFCreateAttributes(m_Attributes.put(), 8));
    CHECK_RESULT(m_Attributes->SetUINT32(MF_SA_D3D11_BINDFLAGS, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET));
    CHECK_RESULT(m_Attributes->SetUINT32(MF_SA_D3D11_USAGE, D3D11_USAGE_DEFAULT));
    CHECK_RESULT(m_Attributes->SetUINT32(MF_SA_D3D11_SHARED, FALSE));
    CHECK_RESULT(m_Attributes->SetUINT32(MF_SA_D3D11_SHARED_WITHOUT_MUTEX, FALSE));
}

VideoMediaSource::Stream::~Stream() = default;

HRESULT STDMETHODCALLTYPE VideoMediaSource::Stream::GetEvent(DWORD Flags, IMFMediaEvent** MediaEvent)
{
    return MediaEventGeneratorT::GetEvent(Flags, MediaEvent);
}

HRESULT STDMETHODCALLTYPE VideoMediaSource::Stream::BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State)
{
    return MediaEventGeneratorT::BeginGetEvent(Callback, State);
}

HRESULT STDMETHODCALLTYPE VideoMediaSource::Stream::EndGetEvent(IMFAsyncResult* AsyncResult, IMFMediaEvent** MediaEvent)
{
    return MediaEventGeneratorT::EndGetEvent(AsyncResult, MediaEvent);
}

HRESULT STDMETHODCALLTYPE VideoMediaSource::Stream::QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status,
                                                               const PROPVARIANT* Value)
{
    return MediaEventGeneratorT::QueueEvent(Type, ExtendedType, Status, Value);
}

HRESULT STDMETHODCALLTYPE VideoMediaSource::Stream::GetMediaSource(IMFMediaSource** MediaSource)
try
{
    TRACE(L"this 0x%p\n", this);
    THROW_HR_IF_NULL(E_POINTER, MediaSource);
    *MediaSource = static_cast<IMFMediaSource*>(m_MediaSource);
    (*MediaSource)->AddRef();
    return S_OK;
}
CATCH_RETURN();

HRESULT STDMETHODCALLTYPE VideoMediaSource::Stream::GetStreamDescriptor(IMFStreamDescriptor** StreamDescriptor)
try
{
    TRACE(L"this 0x%p\n", this);
    THROW_HR_IF_NULL(E_POINTER, StreamDescriptor);
    winrt::slim_shared_lock_guard Lock(GetMutex());
    m_StreamDescriptor.copy_to(StreamDescriptor);
    return S_OK;
}
CATCH_RETURN();

HRESULT STDMETHODCALLTYPE VideoMediaSource::Stream::RequestSample(IUnknown* Token)
try
{
    winrt::com_ptr<VideoMediaSource> Source;
    Source.copy_from(m_MediaSource);
    winrt::slim_lock_guard Lock(GetMutex());
    Source->NotShutdownNeeded();
    if (!m_Active || m_State == 0)
        return MF_E_MEDIA_SOURCE_WRONGSTATE;
    try
    {
        winrt::com_ptr<DispatchOperation> Operation;
        m_DispatchOperationPool->Get(Operation);
        winrt::com_ptr<IUnknown> Request;
        Request.copy_from(Token);
        m_RequestQueue.push_back(std::move(Request));
        // A dispatch is already on its way for earlier requests; a new one is needed only
        // when this request is the first to meet a frame.
        if (m_RequestQueue.size() == 1 && !m_FrameQueue.empty())
            QueueDispatch(Operation.get());
    }
    catch (const wil::ResultException&)
    {
        Source->InternalQueueEvent(MEError, LOG_CAUGHT_EXCEPTION());
    }
    return S_OK;
}
CATCH_RETURN();

void VideoMediaSource::Stream::DeliverFrame(LONGLONG Time, ID3D11Texture2D* Texture, std::pair<int32_t, int32_t> Size)
{
    winrt::slim_lock_guard Lock(GetMutex());
    if (FAILED(GetShutdownState()))
        return;
    // A capture delivers frames when its content changes, and it starts before the session
    // starts the stream: the newest frame before the first start is kept for the first
    // request, or a target that never changes would give no picture at all. Frames while
    // stopped after a run are dropped.
    const bool BeforeFirstStart = !m_Active && m_MediaSource->m_DeviceManager;
    if (m_State != 2 && !BeforeFirstStart)
        return;
    winrt::com_ptr<DispatchOperation> Operation;
    if (!BeforeFirstStart)
    {
        ASSERT(m_DispatchOperationPool);
        m_DispatchOperationPool->Get(Operation);
    }
    // Only the newest frame is kept: one not dispatched yet is dropped.
    m_FrameQueue.clear();
    const winrt::com_ptr<ID3D11Device> Device = PipelineDevice();
    Frame Delivered;
    Delivered.Time = Time;
    Delivered.Texture = OpenSharedTexture(Texture, Device.get());
    Delivered.Width = static_cast<UINT32>(Size.first);
    Delivered.Height = static_cast<UINT32>(Size.second);
    Delivered.Texture->GetDesc(&Delivered.Description);
    m_FrameQueue.push_back(std::move(Delivered));
    if (Operation && !m_RequestQueue.empty())
        QueueDispatch(Operation.get());
}

winrt::com_ptr<ID3D11Device> VideoMediaSource::Stream::PipelineDevice()
{
    // One handle is kept open across frames; it is opened again when the manager has been
    // given a new device since.
    if (!m_DeviceHandle.IsOpen())
        m_DeviceHandle.Open(m_MediaSource->m_DeviceManager.get());
    else if (m_DeviceHandle.GetManager()->TestDevice(m_DeviceHandle.GetHandle()) == MF_E_DXGI_NEW_VIDEO_DEVICE)
        m_DeviceHandle.Open(m_MediaSource->m_DeviceManager.get());
    return m_DeviceHandle.GetDevice();
}

void VideoMediaSource::Stream::QueueDispatch(DispatchOperation* Operation)
{
    Operation->Prepare(m_MediaSource, this);
    // A platform queue that is shut down takes nothing; the operation goes back to the pool.
    m_MediaSource->QueueOperation(m_MediaSource->m_WorkQueue, Operation);
}

void VideoMediaSource::Stream::Configure(IMFStreamDescriptor* StreamDescriptor)
{
    winrt::com_ptr<IMFMediaTypeHandler> MediaTypeHandler;
    THROW_IF_FAILED(StreamDescriptor->GetMediaTypeHandler(MediaTypeHandler.put()));
    winrt::com_ptr<IMFMediaType> MediaType;
    THROW_IF_FAILED(MediaTypeHandler->GetCurrentMediaType(MediaType.put()));
    GUID MajorType = GUID_NULL;
    THROW_IF_FAILED(MediaType->GetMajorType(&MajorType));
    THROW_HR_IF(LINE_CODED_FAILURE, MajorType != MFMediaType_Video);
    m_MediaSource->NotShutdownNeeded();
    m_StreamDescriptor.copy_from(StreamDescriptor);
    m_MediaType = MediaType;
    if (m_Active)
        return;
    GUID Subtype = GUID_NULL;
    THROW_IF_FAILED(MediaType->GetGUID(MF_MT_SUBTYPE, &Subtype));
    THROW_HR_IF(E_NOTIMPL, Subtype == MFVideoFormat_ARGB32);
    UINT32 Numerator = 0, Denominator = 0;
    THROW_IF_FAILED(MFGetAttributeRatio(MediaType.get(), MF_MT_FRAME_RATE, &Numerator, &Denominator));
    THROW_HR_IF(LINE_CODED_FAILURE, Numerator == 0 && Denominator == 0);
    UINT32 Width = 0, Height = 0;
    THROW_IF_FAILED(MFGetAttributeSize(MediaType.get(), MF_MT_FRAME_SIZE, &Width, &Height));
    THROW_HR_IF(E_NOTIMPL, !m_MediaSource->m_DeviceManager);
    m_FrameRateNumerator = Numerator;
    m_FrameRateDenominator = Denominator;
    m_DispatchOperationPool = winrt::make_self<DispatchOperationPool>(DispatchOperationPoolCapacity);
    // A frame delivered before this first start stays queued (see DeliverFrame).
    m_RequestQueue.clear();
    m_VideoProcessor = nullptr;
    m_Active = true;
}

void VideoMediaSource::Stream::Start(const PROPVARIANT& StartPosition)
{
    m_MediaSource->NotShutdownNeeded();
    IMFDXGIDeviceManager* DeviceManager = m_MediaSource->m_DeviceManager.get();
    if (!m_DeviceHandle.IsOpen())
        m_DeviceHandle.Open(DeviceManager);
    {
        // The manager must still answer with a device.
        DeviceManagerHandle Check;
        Check.Open(DeviceManager);
        Check.Close();
    }
    winrt::com_ptr<IMFTransform> VideoProcessor;
    THROW_IF_FAILED(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(VideoProcessor.put())));
    THROW_IF_FAILED(VideoProcessor->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(DeviceManager)));
    THROW_IF_FAILED(VideoProcessor->SetOutputType(0, m_MediaType.get(), 0));
    m_VideoProcessor = std::move(VideoProcessor);
    m_InputTypeSet = false;
    FILETIME Now;
    GetSystemTimePreciseAsFileTime(&Now);
    m_StartTime = static_cast<LONGLONG>((static_cast<ULONGLONG>(Now.dwHighDateTime) << 32) | Now.dwLowDateTime);
    m_State = 2;
    PROPVARIANT Tick;
    Tick.vt = VT_I8;
    Tick.hVal.QuadPart = 0;
    InternalQueueEvent(MEStreamTick, S_OK, &Tick);
    InternalQueueEvent(MEStreamStarted, S_OK, &StartPosition);
}

void VideoMediaSource::Stream::Stop()
{
    m_MediaSource->NotShutdownNeeded();
    if (m_ScheduleKey)
    {
        LOG_IF_FAILED(MFCancelWorkItem(std::exchange(m_ScheduleKey, 0)));
    }
    m_ScheduledOperation = nullptr;
    // A dispatch queued before this stop ran finds no processor and does nothing.
    m_VideoProcessor = nullptr;
    m_InputTypeSet = false;
    m_DeviceHandle.Close();
    m_State = 0;
    InternalQueueEvent(MEStreamStopped);
}

void VideoMediaSource::Stream::Close()
{
    m_FrameQueue.clear();
    m_RequestQueue.clear();
    if (auto Pool = std::move(m_DispatchOperationPool))
        Pool->Terminate();
    m_DeviceHandle.Close();
    m_StreamDescriptor = nullptr;
    m_MediaType = nullptr;
}
