// The video source and its stream: start and stop with their events, samples on the
// constant-frame-rate grid, the newest frame only, waiting requests, error answers, the
// clock consumer and sink, and trace lines.
#include "VideoSourceFixture.h"

#include <Common/MediaBufferLock.h>

#include <cmath>

using namespace VideoSourceTest;

namespace
{
    LONGLONG TimeOf(IMFSample* Sample)
    {
        LONGLONG Time = -1;
        EXPECT_EQ(Sample->GetSampleTime(&Time), S_OK);
        return Time;
    }
    LONGLONG DurationOf(IMFSample* Sample)
    {
        LONGLONG Duration = -1;
        EXPECT_EQ(Sample->GetSampleDuration(&Duration), S_OK);
        return Duration;
    }
    bool IsDiscontinuity(IMFSample* Sample)
    {
        return MFGetAttributeUINT32(Sample, MFSampleExtension_Discontinuity, 0) != 0;
    }
    // The first luma byte of the sample's NV12 frame.
    BYTE FirstLuma(IMFSample* Sample)
    {
        winrt::com_ptr<IMFMediaBuffer> Buffer;
        EXPECT_EQ(Sample->GetBufferByIndex(0, Buffer.put()), S_OK);
        BYTE* Data = nullptr;
        EXPECT_EQ(Buffer->Lock(&Data, nullptr, nullptr), S_OK);
        const BYTE Luma = Data ? Data[0] : 0;
        Buffer->Unlock();
        return Luma;
    }
    // BT.709 limited-range luma of a colour.
    int Luma(UINT32 Colour)
    {
        const double R = (Colour >> 16) & 0xFF, G = (Colour >> 8) & 0xFF, B = Colour & 0xFF;
        return static_cast<int>(std::lround(16 + 219 * (0.2126 * R + 0.7152 * G + 0.0722 * B) / 255));
    }
    constexpr UINT32 Red = 0xFFFF0000, Blue = 0xFF0000FF, White = 0xFFFFFFFF;

    // A request token: any object.
    winrt::com_ptr<IUnknown> NewToken()
    {
        winrt::com_ptr<IMFAttributes> Token;
        EXPECT_EQ(MFCreateAttributes(Token.put(), 0), S_OK);
        winrt::com_ptr<IUnknown> Identity;
        Token->QueryInterface(IID_PPV_ARGS(Identity.put()));
        return Identity;
    }
    // The token the sample carries, as its identity.
    winrt::com_ptr<IUnknown> TokenOf(IMFSample* Sample)
    {
        winrt::com_ptr<IUnknown> Token;
        EXPECT_EQ(Sample->GetUnknown(MFSampleExtension_Token, IID_PPV_ARGS(Token.put())), S_OK);
        return Token;
    }
} // namespace

// Start and stop

TEST_F(VideoSource, AStartReportsTheStreamThenStartsItThenTheSource)
{
    PROPVARIANT Position;
    Position.vt = VT_I8;
    Position.hVal.QuadPart = 50000000;
    winrt::com_ptr<IMFPresentationDescriptor> Descriptor;
    ASSERT_EQ(m_Source->CreatePresentationDescriptor(Descriptor.put()), S_OK);
    ASSERT_EQ(m_Source->Start(Descriptor.get(), &GUID_NULL, &Position), S_OK);

    const EventSeen NewStream = NextEvent(m_Source.get());
    ASSERT_EQ(NewStream.Type, MENewStream);
    PROPVARIANT Value;
    PropVariantInit(&Value);
    ASSERT_EQ(NewStream.Event->GetValue(&Value), S_OK);
    ASSERT_EQ(Value.vt, VT_UNKNOWN);
    winrt::com_ptr<IMFMediaStream> Stream;
    Value.punkVal->QueryInterface(IID_PPV_ARGS(Stream.put()));
    PropVariantClear(&Value);
    EXPECT_EQ(Stream.get(), static_cast<IMFMediaStream*>(&GetStream())) << "the event carries the stream";

    const EventSeen Tick = NextEvent(Stream.get());
    ASSERT_EQ(Tick.Type, MEStreamTick);
    ASSERT_EQ(Tick.Event->GetValue(&Value), S_OK);
    EXPECT_EQ(Value.vt, VT_I8);
    EXPECT_EQ(Value.hVal.QuadPart, 0);
    const EventSeen Started = NextEvent(Stream.get());
    ASSERT_EQ(Started.Type, MEStreamStarted);
    ASSERT_EQ(Started.Event->GetValue(&Value), S_OK);
    EXPECT_EQ(Value.vt, VT_I8);
    EXPECT_EQ(Value.hVal.QuadPart, 50000000) << "the stream reports the start position it was given";
    const EventSeen SourceStarted = NextEvent(m_Source.get());
    EXPECT_EQ(SourceStarted.Type, MESourceStarted);
    EXPECT_EQ(SourceStarted.Status, S_OK);

    winrt::com_ptr<IMFStreamDescriptor> StreamDescriptor;
    ASSERT_EQ(Stream->GetStreamDescriptor(StreamDescriptor.put()), S_OK);
    DWORD Identifier = 99;
    StreamDescriptor->GetStreamIdentifier(&Identifier);
    EXPECT_EQ(Identifier, 0u);
    winrt::com_ptr<IMFMediaSource> Owner;
    ASSERT_EQ(Stream->GetMediaSource(Owner.put()), S_OK);
    EXPECT_EQ(Owner.get(), static_cast<IMFMediaSource*>(m_Source.get()));

    // A start position in time does not move the grid: the first sample is at 0.
    ASSERT_EQ(GetStream().RequestSample(nullptr), S_OK);
    Deliver(Red);
    auto Sample = NextSample();
    ASSERT_TRUE(Sample);
    EXPECT_EQ(TimeOf(Sample.get()), 0);
}

TEST_F(VideoSource, ALaterStartUpdatesTheStreamAndAStopStopsBoth)
{
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    ASSERT_NO_FATAL_FAILURE(StopAndWait());
    winrt::com_ptr<IMFPresentationDescriptor> Descriptor;
    ASSERT_EQ(m_Source->CreatePresentationDescriptor(Descriptor.put()), S_OK);
    const PROPVARIANT Position = Empty();
    ASSERT_EQ(m_Source->Start(Descriptor.get(), nullptr, &Position), S_OK);
    EXPECT_EQ(NextEvent(m_Source.get()).Type, MEUpdatedStream);
    EXPECT_EQ(NextEvent(&GetStream()).Type, MEStreamTick);
    EXPECT_EQ(NextEvent(&GetStream()).Type, MEStreamStarted);
    EXPECT_EQ(NextEvent(m_Source.get()).Type, MESourceStarted);
    // Two starts in a row, without a stop between them, too.
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
}

TEST_F(VideoSource, AStopWhileStoppedIsAnsweredAsAnyStop)
{
    // Before the first start: the source stops without a stream to stop.
    ASSERT_EQ(m_Source->Stop(), S_OK);
    const EventSeen First = NextEvent(m_Source.get());
    EXPECT_EQ(First.Type, MESourceStopped);
    EXPECT_EQ(First.Status, S_OK);
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    ASSERT_NO_FATAL_FAILURE(StopAndWait());
    // And after a completed stop, which let go of the work queue.
    ASSERT_NO_FATAL_FAILURE(StopAndWait());
}

TEST_F(VideoSource, AStartThatCannotRunReportsItsFailureAsTheStartsStatus)
{
    // A source without a device manager has no device to convert on.
    auto Source = winrt::make_self<VideoMediaSource>(m_CaptureDevice.get(), OutputType().get());
    winrt::com_ptr<IMFPresentationDescriptor> Descriptor;
    ASSERT_EQ(Source->CreatePresentationDescriptor(Descriptor.put()), S_OK);
    const PROPVARIANT Position = Empty();
    ASSERT_EQ(Source->Start(Descriptor.get(), nullptr, &Position), S_OK) << "the request itself is answered at once";
    const EventSeen Started = NextEvent(Source.get());
    EXPECT_EQ(Started.Type, MESourceStarted);
    EXPECT_EQ(Started.Status, E_NOTIMPL);

    // A descriptor whose stream is not selected fails the start with a line-coded failure.
    ASSERT_EQ(Descriptor->DeselectStream(0), S_OK);
    ASSERT_EQ(m_Source->Start(Descriptor.get(), nullptr, &Position), S_OK);
    const EventSeen Deselected = NextEvent(m_Source.get());
    EXPECT_EQ(Deselected.Type, MESourceStarted);
    EXPECT_EQ(static_cast<unsigned>(Deselected.Status) & 0xFFFF0000u, 0x80FF0000u) << HalyardTest::HresultText(Deselected.Status);
    Source->Shutdown();
}

// Samples on the grid

TEST_F(VideoSource, TheFirstSampleIsAtTimeZeroWithTheDiscontinuityMarkAndTheToken)
{
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    Deliver(White);
    auto Token = NewToken();
    ASSERT_EQ(GetStream().RequestSample(Token.get()), S_OK);
    auto Sample = NextSample();
    ASSERT_TRUE(Sample);
    EXPECT_EQ(TimeOf(Sample.get()), 0);
    EXPECT_EQ(DurationOf(Sample.get()), 166666);
    EXPECT_TRUE(IsDiscontinuity(Sample.get()));
    EXPECT_EQ(MFGetAttributeUINT32(Sample.get(), MFSampleExtension_CleanPoint, 0), 1u);
    EXPECT_EQ(TokenOf(Sample.get()), Token) << "the request's token rides on its sample";
    EXPECT_NEAR(FirstLuma(Sample.get()), Luma(White), 1) << "the frame converted to the stream's NV12";

    winrt::com_ptr<IMFMediaBuffer> Buffer;
    ASSERT_EQ(Sample->GetBufferByIndex(0, Buffer.put()), S_OK);
    winrt::com_ptr<IMFDXGIBuffer> Surface = Buffer.try_as<IMFDXGIBuffer>();
    ASSERT_TRUE(Surface);
    winrt::com_ptr<ID3D11Texture2D> Texture;
    ASSERT_EQ(Surface->GetResource(IID_PPV_ARGS(Texture.put())), S_OK);
    D3D11_TEXTURE2D_DESC Desc;
    Texture->GetDesc(&Desc);
    EXPECT_EQ(Desc.Format, DXGI_FORMAT_NV12);
    EXPECT_EQ(Desc.Width, FrameWidth);
    winrt::com_ptr<ID3D11Device> Device;
    Texture->GetDevice(Device.put());
    EXPECT_EQ(Device, m_PipelineDevice) << "the sample is on the pipeline device";
}

TEST_F(VideoSource, ASampleStartsAtTheFirstFreeSlotAndLastsToTheEndOfTheCurrentOne)
{
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    ASSERT_EQ(GetStream().RequestSample(nullptr), S_OK);
    Deliver(Red);
    auto First = NextSample();
    ASSERT_TRUE(First);
    EXPECT_EQ(TimeOf(First.get()), 0);

    // Index 3 due, only slot 0 filled: the sample covers slots 1 to 3.
    m_Clock->Advance(3 * Slot);
    ASSERT_EQ(GetStream().RequestSample(nullptr), S_OK);
    Deliver(Blue);
    auto Second = NextSample();
    ASSERT_TRUE(Second);
    EXPECT_EQ(TimeOf(Second.get()), 166666);
    EXPECT_EQ(DurationOf(Second.get()), 500000);
    EXPECT_FALSE(IsDiscontinuity(Second.get()));

    // The next slot follows on without a gap.
    m_Clock->Advance(Slot);
    ASSERT_EQ(GetStream().RequestSample(nullptr), S_OK);
    Deliver(Red);
    auto Third = NextSample();
    ASSERT_TRUE(Third);
    EXPECT_EQ(TimeOf(Third.get()), 666666);
    EXPECT_EQ(DurationOf(Third.get()), 166667);
}

TEST_F(VideoSource, AFrameForASlotThatHasItsSampleIsDropped)
{
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    ASSERT_EQ(GetStream().RequestSample(nullptr), S_OK);
    Deliver(Red);
    ASSERT_TRUE(NextSample());
    ASSERT_EQ(GetStream().RequestSample(nullptr), S_OK);
    Deliver(Blue); // still slot 0
    EXPECT_TRUE(NoEventFor(&GetStream())) << "a second frame in slot 0 gave a sample";
    m_Clock->Advance(Slot);
    Deliver(White);
    auto Sample = NextSample();
    ASSERT_TRUE(Sample);
    EXPECT_EQ(TimeOf(Sample.get()), 166666);
    EXPECT_NEAR(FirstLuma(Sample.get()), Luma(White), 1) << "the waiting request is answered with the frame of the new slot";
}

TEST_F(VideoSource, OnlyTheNewestOfTheFramesDeliveredBeforeARequestIsUsed)
{
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    Deliver(Red);
    Deliver(Blue);
    Deliver(White);
    ASSERT_EQ(GetStream().RequestSample(nullptr), S_OK);
    auto Sample = NextSample();
    ASSERT_TRUE(Sample);
    EXPECT_NEAR(FirstLuma(Sample.get()), Luma(White), 1);
    m_Clock->Advance(Slot);
    ASSERT_EQ(GetStream().RequestSample(nullptr), S_OK);
    EXPECT_TRUE(NoEventFor(&GetStream())) << "an older frame was kept and used for the next request";
}

TEST_F(VideoSource, TheNewestFrameBeforeTheFirstStartAnswersTheFirstRequest)
{
    // The capture starts before the session starts the source; a screen that does not
    // change afterwards delivers nothing more.
    Deliver(Red);
    Deliver(Blue);
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    auto Token = NewToken();
    ASSERT_EQ(GetStream().RequestSample(Token.get()), S_OK);
    auto Sample = NextSample();
    ASSERT_TRUE(Sample) << "the frame delivered before the start was lost";
    EXPECT_EQ(TimeOf(Sample.get()), 0);
    EXPECT_TRUE(IsDiscontinuity(Sample.get()));
    EXPECT_EQ(TokenOf(Sample.get()), Token);
    EXPECT_NEAR(FirstLuma(Sample.get()), Luma(Blue), 1) << "not the newest of the frames before the start";
    m_Clock->Advance(Slot);
    ASSERT_EQ(GetStream().RequestSample(nullptr), S_OK);
    EXPECT_TRUE(NoEventFor(&GetStream())) << "the frame before the start answered two requests";
}

TEST_F(VideoSource, RequestsBeforeAnyFrameWaitForOneAndAreAnsweredInOrder)
{
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    auto First = NewToken();
    auto Second = NewToken();
    ASSERT_EQ(GetStream().RequestSample(First.get()), S_OK);
    ASSERT_EQ(GetStream().RequestSample(Second.get()), S_OK);
    EXPECT_TRUE(NoEventFor(&GetStream())) << "a sample came without a frame";

    Deliver(Red);
    auto Sample = NextSample();
    ASSERT_TRUE(Sample);
    EXPECT_EQ(TokenOf(Sample.get()), First);
    EXPECT_TRUE(NoEventFor(&GetStream())) << "one frame answered two requests";

    m_Clock->Advance(Slot);
    Deliver(Blue);
    Sample = NextSample();
    ASSERT_TRUE(Sample);
    EXPECT_EQ(TokenOf(Sample.get()), Second);
}

TEST_F(VideoSource, AfterAStopAndANewStartSamplesRestartAtZeroWithTheDiscontinuityMark)
{
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    ASSERT_EQ(GetStream().RequestSample(nullptr), S_OK);
    Deliver(Red);
    ASSERT_TRUE(NextSample());
    m_Clock->Advance(10 * Slot);
    ASSERT_EQ(GetStream().RequestSample(nullptr), S_OK);
    Deliver(Red);
    ASSERT_TRUE(NextSample());

    ASSERT_NO_FATAL_FAILURE(StopAndWait());
    Deliver(Blue); // while stopped: dropped
    EXPECT_EQ(GetStream().RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE);
    m_Clock->Advance(100 * Slot);
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    ASSERT_EQ(GetStream().RequestSample(nullptr), S_OK);
    EXPECT_TRUE(NoEventFor(&GetStream())) << "a frame delivered while stopped was kept";
    Deliver(White);
    auto Sample = NextSample();
    ASSERT_TRUE(Sample);
    EXPECT_EQ(TimeOf(Sample.get()), 0);
    EXPECT_EQ(DurationOf(Sample.get()), 166666);
    EXPECT_TRUE(IsDiscontinuity(Sample.get()));
}

TEST_F(VideoSource, AContentSizeSmallerThanTheFrameIsStretchedOverTheWholeOutput)
{
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    // A 40x20 texture whose content is its top-left 33x17, magenta beyond.
    std::vector<UINT32> Pixels(40 * 20);
    for (UINT32 Y = 0; Y < 20; ++Y)
        for (UINT32 X = 0; X < 40; ++X)
            Pixels[Y * 40 + X] = X < 33 && Y < 17 ? White : 0xFFFF00FF;
    D3D11_TEXTURE2D_DESC Desc = {40, 20, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, D3D11_RESOURCE_MISC_SHARED};
    const D3D11_SUBRESOURCE_DATA Data = {Pixels.data(), 40 * 4, 0};
    winrt::com_ptr<ID3D11Texture2D> Texture;
    ASSERT_EQ(m_CaptureDevice->CreateTexture2D(&Desc, &Data, Texture.put()), S_OK);
    ASSERT_EQ(GetStream().RequestSample(nullptr), S_OK);
    GetStream().DeliverFrame(0, Texture.get(), {33, 17});
    auto Sample = NextSample();
    ASSERT_TRUE(Sample);
    winrt::com_ptr<IMFMediaBuffer> Buffer;
    ASSERT_EQ(Sample->GetBufferByIndex(0, Buffer.put()), S_OK);
    BYTE* Bytes = nullptr;
    ASSERT_EQ(Buffer->Lock(&Bytes, nullptr, nullptr), S_OK);
    for (UINT32 Index = 0; Index < FrameWidth * FrameHeight; ++Index)
        ASSERT_NEAR(Bytes[Index], Luma(White), 1) << "luma at " << Index % FrameWidth << ", " << Index / FrameWidth;
    Buffer->Unlock();
}

// Error answers

TEST_F(VideoSource, BadRequestsGetTheirErrorsAndQueueNothing)
{
    winrt::com_ptr<IMFPresentationDescriptor> Descriptor;
    ASSERT_EQ(m_Source->CreatePresentationDescriptor(Descriptor.put()), S_OK);
    const PROPVARIANT Position = Empty();
    PROPVARIANT Unsigned;
    Unsigned.vt = VT_UI4;
    Unsigned.ulVal = 5;
    const GUID OtherFormat = MF_MT_SUBTYPE;
    IMFAttributes* Attributes = nullptr;
    DWORD Characteristics = 0;

    EXPECT_HR(E_INVALIDARG, m_Source->Start(nullptr, nullptr, &Position));
    EXPECT_HR(E_INVALIDARG, m_Source->Start(Descriptor.get(), nullptr, nullptr));
    EXPECT_HR(MF_E_UNSUPPORTED_TIME_FORMAT, m_Source->Start(Descriptor.get(), &OtherFormat, &Position));
    EXPECT_HR(MF_E_UNSUPPORTED_TIME_FORMAT, m_Source->Start(Descriptor.get(), nullptr, &Unsigned));
    EXPECT_HR(E_NOTIMPL, m_Source->Pause());
    EXPECT_HR(MF_E_INVALIDSTREAMNUMBER, m_Source->GetStreamAttributes(1, &Attributes));
    EXPECT_HR(E_POINTER, m_Source->GetCharacteristics(nullptr));
    EXPECT_HR(E_POINTER, m_Source->GetSourceAttributes(nullptr));
    EXPECT_HR(MF_E_MEDIA_SOURCE_WRONGSTATE, GetStream().RequestSample(nullptr)) << "before the first start";
    EXPECT_TRUE(NoEventFor(m_Source.get())) << "a refused request queued an event";

    ASSERT_EQ(m_Source->GetCharacteristics(&Characteristics), S_OK);
    EXPECT_EQ(Characteristics, 0x81u) << "live, no network";
    ASSERT_EQ(m_Source->GetStreamAttributes(0, &Attributes), S_OK);
    EXPECT_EQ(MFGetAttributeUINT32(Attributes, MF_SA_D3D11_BINDFLAGS, 0), 40u);
    EXPECT_EQ(MFGetAttributeUINT32(Attributes, MF_SA_D3D11_USAGE, 99), 0u);
    EXPECT_EQ(MFGetAttributeUINT32(Attributes, MF_SA_D3D11_SHARED, 99), 0u);
    EXPECT_EQ(MFGetAttributeUINT32(Attributes, MF_SA_D3D11_SHARED_WITHOUT_MUTEX, 99), 0u);
    Attributes->Release();
}

TEST_F(VideoSource, AfterShutdownOnlyTheDescriptorAndCharacteristicsStillAnswer)
{
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    ASSERT_EQ(m_Source->Shutdown(), S_OK);
    winrt::com_ptr<IMFPresentationDescriptor> Descriptor;
    const PROPVARIANT Position = Empty();
    IMFAttributes* Attributes = nullptr;
    DWORD Characteristics = 0;
    EXPECT_HR(S_OK, m_Source->CreatePresentationDescriptor(Descriptor.put()));
    EXPECT_HR(S_OK, m_Source->GetCharacteristics(&Characteristics));
    EXPECT_HR(MF_E_SHUTDOWN, m_Source->Start(Descriptor.get(), nullptr, &Position));
    EXPECT_HR(MF_E_SHUTDOWN, m_Source->Stop());
    EXPECT_HR(MF_E_SHUTDOWN, m_Source->GetSourceAttributes(&Attributes));
    EXPECT_HR(MF_E_SHUTDOWN, m_Source->GetStreamAttributes(0, &Attributes));
    EXPECT_HR(MF_E_SHUTDOWN, m_Source->SetD3DManager(m_Manager.get()));
    EXPECT_HR(MF_E_SHUTDOWN, GetStream().RequestSample(nullptr));
    winrt::com_ptr<IMFMediaEvent> Event;
    EXPECT_HR(MF_E_SHUTDOWN, GetStream().GetEvent(MF_EVENT_FLAG_NO_WAIT, Event.put()));
    EXPECT_HR(MF_E_SHUTDOWN, m_Source->Shutdown()) << "a second shutdown";
    Deliver(Red); // dropped without a word
}

TEST_F(VideoSource, AFrameTheProcessorCannotTakeIsReportedAsAnErrorEvent)
{
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    ASSERT_EQ(GetStream().RequestSample(nullptr), S_OK);
    auto Texture = Frame(Red, FrameWidth, FrameHeight, DXGI_FORMAT_R8G8B8A8_UNORM);
    GetStream().DeliverFrame(0, Texture.get(), {static_cast<int32_t>(FrameWidth), static_cast<int32_t>(FrameHeight)});
    const EventSeen Error = NextEvent(m_Source.get());
    EXPECT_EQ(Error.Type, MEError);
    EXPECT_HR(MF_E_UNSUPPORTED_D3D_TYPE, Error.Status);
}

TEST_F(VideoSource, AFrameThatCannotBeSharedIsRaisedToTheCapture)
{
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    std::vector<UINT32> Pixels(size_t(FrameWidth) * FrameHeight, Red);
    D3D11_TEXTURE2D_DESC Desc = {FrameWidth, FrameHeight, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA Data = {Pixels.data(), FrameWidth * 4, 0};
    winrt::com_ptr<ID3D11Texture2D> Texture;
    ASSERT_EQ(m_CaptureDevice->CreateTexture2D(&Desc, &Data, Texture.put()), S_OK);
    EXPECT_HR(E_INVALIDARG, HalyardTest::RaisedResult([&] { GetStream().DeliverFrame(0, Texture.get(), {64, 32}); }));
    // The lock was let go on the way out.
    EXPECT_EQ(GetStream().RequestSample(nullptr), S_OK);
}

// The clock

TEST_F(VideoSource, TheSourceFollowsThePresentationClockItIsGiven)
{
    auto Clock = winrt::make_self<TestPresentationClock>();
    auto Other = winrt::make_self<TestPresentationClock>();
    winrt::com_ptr<IMFPresentationClock> Current;
    EXPECT_HR(MF_E_NO_CLOCK, m_Source->GetPresentationClock(Current.put()));
    EXPECT_HR(E_POINTER, m_Source->GetPresentationClock(nullptr));

    EXPECT_HR(S_OK, m_Source->SetPresentationClock(Clock.get()));
    ASSERT_EQ(Clock->m_Sinks.size(), 1u);
    EXPECT_EQ(Clock->m_Sinks[0].get(), static_cast<IMFClockStateSink*>(m_Source.get())) << "the source is the clock's state sink";
    EXPECT_HR(S_FALSE, m_Source->SetPresentationClock(Clock.get())) << "the same clock again";
    EXPECT_EQ(Clock->m_Sinks.size(), 1u);
    ASSERT_HR(S_OK, m_Source->GetPresentationClock(Current.put()));
    EXPECT_EQ(Current.get(), static_cast<IMFPresentationClock*>(Clock.get()));

    EXPECT_HR(S_OK, m_Source->SetPresentationClock(Other.get()));
    EXPECT_TRUE(Clock->m_Sinks.empty()) << "the old clock lost its sink";
    EXPECT_EQ(Other->m_Sinks.size(), 1u);

    Clock->m_AddResult = E_FAIL;
    EXPECT_HR(E_FAIL, m_Source->SetPresentationClock(Clock.get())) << "a failed AddClockStateSink is returned";
    EXPECT_HR(S_OK, m_Source->SetPresentationClock(nullptr)) << "a null clock removes the one held";
    EXPECT_HR(MF_E_NO_CLOCK, m_Source->GetPresentationClock(Current.put()));

    EXPECT_HR(S_OK, m_Source->SetPresentationClock(Other.get()));
    ASSERT_EQ(m_Source->Shutdown(), S_OK);
    EXPECT_TRUE(Other->m_Sinks.empty()) << "shutdown takes the source off its clock";
    EXPECT_HR(MF_E_SHUTDOWN, m_Source->SetPresentationClock(Other.get()));
}

// Trace lines

TEST_F(VideoSource, OperationsAndClockNotificationsWriteTheirTraceLines)
{
    HalyardTest::TraceCapture Capture;
    auto Clock = winrt::make_self<TestPresentationClock>();
    Clock->m_SystemTime = 123456789;
    ASSERT_EQ(m_Source->SetPresentationClock(Clock.get()), S_OK);
    Clock->Start(-42);
    Clock->Stop();
    Clock->Pause();
    m_Source->OnClockRestart(7);
    m_Source->OnClockSetRate(8, 1.5f);
    m_Source->Pause();
    ASSERT_NO_FATAL_FAILURE(StartAndWait());
    ASSERT_NO_FATAL_FAILURE(StopAndWait());
    m_Source->Shutdown();

    char Pointer[32];
    std::snprintf(Pointer, sizeof(Pointer), "0x%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(m_Source.get())));
    const std::string This = std::string("this ") + Pointer;
    std::vector<std::string> Lines = Capture.Take();
    const auto Has = [&](const std::string& Function, const std::string& Message) {
        for (const std::string& Line : Lines)
        {
            HalyardTest::TraceLine Parsed;
            if (HalyardTest::ParseTraceLine(Line, Parsed) && Parsed.Function == Function && Parsed.Message == Message)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(Has("VideoMediaSource::SetPresentationClock",
                    This + ", PresentationClock 0x" + [&] {
                        char Text[32];
                        std::snprintf(Text, sizeof(Text), "%016llX",
                                      static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(static_cast<IMFPresentationClock*>(Clock.get()))));
                        return std::string(Text);
                    }() + "\n"));
    EXPECT_TRUE(Has("VideoMediaSource::OnClockStart", This + ", SystemTime 123456789, StartOffset -42\n"));
    EXPECT_TRUE(Has("VideoMediaSource::OnClockStop", This + ", SystemTime 123456789\n"));
    EXPECT_TRUE(Has("VideoMediaSource::OnClockPause", This + ", SystemTime 123456789\n"));
    EXPECT_TRUE(Has("VideoMediaSource::OnClockRestart", This + ", SystemTime 7\n"));
    EXPECT_TRUE(Has("VideoMediaSource::OnClockSetRate", This + ", SystemTime 8, Rate 1.500\n"));
    EXPECT_TRUE(Has("VideoMediaSource::Pause", This + "\n"));
    EXPECT_TRUE(Has("VideoMediaSource::Stop", This + "\n"));
    EXPECT_TRUE(Has("VideoMediaSource::Shutdown", This + "\n"));
    EXPECT_TRUE(Has("VideoMediaSource::CreatePresentationDescriptor", This + "\n"));
    bool StartLine = false;
    for (const std::string& Line : Lines)
        StartLine |= Line.find("VideoMediaSource::Start: " + This + ", PresentationDescriptor 0x") != std::string::npos &&
                     Line.find(", TimeFormat 0x0000000000000000, StartPosition 0x") != std::string::npos;
    EXPECT_TRUE(StartLine) << "the start's line";
    if (::testing::Test::HasFailure())
        for (const std::string& Line : Lines)
            ADD_FAILURE() << Line;
}

TEST_F(VideoSource, ConstructionAndQueriesWriteTheirTraceLines)
{
    HalyardTest::TraceCapture Capture;
    auto Source = winrt::make_self<VideoMediaSource>(m_CaptureDevice.get(), OutputType().get());
    Source->SetD3DManager(m_Manager.get());
    DWORD Characteristics = 0;
    Source->GetCharacteristics(&Characteristics);
    winrt::com_ptr<IMFAttributes> Attributes;
    Source->GetSourceAttributes(Attributes.put());
    winrt::com_ptr<IMFMediaSource> Owner;
    Source->GetStream().GetMediaSource(Owner.put());
    winrt::com_ptr<IMFStreamDescriptor> Descriptor;
    Source->GetStream().GetStreamDescriptor(Descriptor.put());
    EXPECT_FALSE(Descriptor) << "no descriptor before the first start";
    Source->Shutdown();

    const auto Hex = [](const void* Pointer) {
        char Text[32];
        std::snprintf(Text, sizeof(Text), "0x%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Pointer)));
        return std::string(Text);
    };
    const std::string This = "this " + Hex(Source.get()) + "\n";
    const std::string StreamThis = "this " + Hex(&Source->GetStream()) + "\n";
    const std::vector<std::string> Lines = Capture.Take();
    const auto Messages = [&](const std::string& Function) {
        std::vector<std::string> Found;
        for (const std::string& Line : Lines)
        {
            HalyardTest::TraceLine Parsed;
            if (HalyardTest::ParseTraceLine(Line, Parsed) && Parsed.Function == Function)
                Found.push_back(Parsed.Message);
        }
        return Found;
    };
    using Texts = std::vector<std::string>;
    EXPECT_EQ(Messages("VideoMediaSource::VideoMediaSource"), Texts{This});
    EXPECT_EQ(Messages("VideoMediaSource::Stream::Stream"), Texts{StreamThis});
    EXPECT_EQ(Messages("VideoMediaSource::SetD3DManager"),
              Texts{"this " + Hex(Source.get()) + ", DeviceManagerUnknown " + Hex(static_cast<IUnknown*>(m_Manager.get())) + "\n"});
    EXPECT_EQ(Messages("VideoMediaSource::GetCharacteristics"), Texts{This});
    EXPECT_EQ(Messages("VideoMediaSource::GetSourceAttributes"), Texts{This});
    EXPECT_EQ(Messages("VideoMediaSource::Stream::GetMediaSource"), Texts{StreamThis});
    EXPECT_EQ(Messages("VideoMediaSource::Stream::GetStreamDescriptor"), Texts{StreamThis});
    EXPECT_EQ(Messages("VideoMediaSource::Shutdown"), Texts{This});
}

TEST_F(VideoSource, AShutDownSourceIsFreedByItsLastUser)
{
    HalyardTest::TraceCapture Capture;
    auto Source = winrt::make_self<VideoMediaSource>(m_CaptureDevice.get(), OutputType().get());
    ASSERT_EQ(Source->SetD3DManager(m_Manager.get()), S_OK);
    winrt::com_ptr<IMFPresentationDescriptor> Descriptor;
    ASSERT_EQ(Source->CreatePresentationDescriptor(Descriptor.put()), S_OK);
    const PROPVARIANT Position = Empty();
    ASSERT_EQ(Source->Start(Descriptor.get(), nullptr, &Position), S_OK);
    ASSERT_EQ(NextEvent(Source.get()).Type, MENewStream);
    ASSERT_EQ(NextEvent(Source.get()).Type, MESourceStarted);
    ASSERT_EQ(Source->GetStream().RequestSample(nullptr), S_OK);
    ASSERT_EQ(Source->Shutdown(), S_OK);
    const void* const Address = Source.get();
    Source = nullptr;
    // The destructor's line names the source; the work queue may still hold the last start's
    // operation for a moment.
    bool Destroyed = false;
    for (int Attempt = 0; Attempt < 200 && !Destroyed; ++Attempt)
    {
        for (const std::string& Message : Capture.TakeMessagesOf("VideoMediaSource::~VideoMediaSource"))
        {
            char Expected[64];
            std::snprintf(Expected, sizeof(Expected), "this 0x%016llX\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(Address)));
            Destroyed |= Message == Expected;
        }
        if (!Destroyed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(Destroyed) << "the source outlived its shutdown and its last reference";
}
