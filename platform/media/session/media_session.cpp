// The media session: resolves a topology, starts its sources and runs samples from their
// streams through the transforms to the stream sinks as the sinks ask, under a presentation
// clock on the system time; stops, closes (finalizing the sinks) and shuts down.
// Requests are answered at once and carried out one after the other on platform work
// queues; the outcome of each comes as an event. Everything the session does happens
// under one lock, on whichever work-queue thread brought the request or event.
#include "event_listener.h"
#include "function_callback.h"
#include "presentation_clock.h"
#include "session_branch.h"
#include "session_control.h"
#include "topology_loader.h"

#include "media/prop_variant.h"

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace Standin::Media
{
    namespace
    {
        class MediaSession final : public ObjectT<MediaSession, IMFMediaSession>
        {
        public:
            MediaSession() : m_Behaviour(TakeSessionBehaviour()) {}

            HRESULT Initialize() { return MFCreateEventQueue(m_EventQueue.Put()); }

            void* FindInterface(REFIID Iid) { return QueryFor<IMFMediaSession, IMFMediaEventGenerator>(this, Iid); }

            HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override
            {
                return m_EventQueue->GetEvent(dwFlags, ppEvent);
            }
            HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override
            {
                return m_EventQueue->BeginGetEvent(pCallback, punkState);
            }
            HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override
            {
                return m_EventQueue->EndGetEvent(pResult, ppEvent);
            }
            HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                                 const PROPVARIANT* pvValue) override
            {
                return m_EventQueue->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
            }

            HRESULT STDMETHODCALLTYPE SetTopology(DWORD dwSetTopologyFlags, IMFTopology* pTopology) override
            {
                if (!pTopology)
                    return E_INVALIDARG;
                Operation Request{Operation::Kind::SetTopology};
                Request.Topology = pTopology;
                return Queue(std::move(Request));
            }
            HRESULT STDMETHODCALLTYPE ClearTopologies() override
            {
                return E_NOTIMPL;
            }
            // Positions are in 100-nanosecond units, the only time format.
            HRESULT STDMETHODCALLTYPE Start(const GUID* pguidTimeFormat, const PROPVARIANT* pvarStartPosition) override
            {
                if (pguidTimeFormat && *pguidTimeFormat != GUID_NULL)
                    return MF_E_UNSUPPORTED_TIME_FORMAT;
                if (pvarStartPosition && pvarStartPosition->vt != VT_EMPTY && pvarStartPosition->vt != VT_I8)
                    return MF_E_UNSUPPORTED_TIME_FORMAT;
                Operation Request{Operation::Kind::Start};
                if (pvarStartPosition)
                    if (HRESULT Result = Request.Position.CopyFrom(*pvarStartPosition); FAILED(Result))
                        return Result;
                return Queue(std::move(Request));
            }
            // The session's sources are live; it does not pause.
            HRESULT STDMETHODCALLTYPE Pause() override
            {
                return E_NOTIMPL;
            }
            HRESULT STDMETHODCALLTYPE Stop() override
            {
                return Queue(Operation{Operation::Kind::Stop});
            }
            HRESULT STDMETHODCALLTYPE Close() override
            {
                return Queue(Operation{Operation::Kind::Close});
            }

            HRESULT STDMETHODCALLTYPE Shutdown() override
            {
                std::lock_guard Lock(m_Mutex);
                if (m_State == State::ShutDown)
                    return MF_E_SHUTDOWN;
                m_State = State::ShutDown;
                m_Operations.clear();
                StopListening();
                if (m_Clock)
                    m_Clock->Stop();
                for (auto& Source : m_Sources)
                    Source.Source->Shutdown();
                for (auto& Sink : m_MediaSinks)
                    Sink->Shutdown();
                ShutdownPresentationClock(m_Clock.Get());
                m_Branches.clear();
                m_Sources.clear();
                m_MediaSinks.clear();
                m_Clock.Reset();
                m_FullTopology.Reset();
                m_EventQueue->Shutdown();
                CountSessionShutdown();
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetClock(IMFClock** ppClock) override
            {
                if (!ppClock)
                    return E_POINTER;
                *ppClock = nullptr;
                std::lock_guard Lock(m_Mutex);
                if (m_State == State::ShutDown)
                    return MF_E_SHUTDOWN;
                if (!m_Clock)
                    return MF_E_NO_CLOCK;
                return m_Clock->QueryInterface(__uuidof(IMFClock), reinterpret_cast<void**>(ppClock));
            }
            // The capability flags are not among the stand-in's values.
            HRESULT STDMETHODCALLTYPE GetSessionCapabilities(DWORD* pdwCaps) override
            {
                return E_NOTIMPL;
            }
            HRESULT STDMETHODCALLTYPE GetFullTopology(DWORD dwGetFullTopologyFlags, TOPOID TopoId, IMFTopology** ppFullTopology) override
            {
                if (!ppFullTopology)
                    return E_POINTER;
                *ppFullTopology = nullptr;
                std::lock_guard Lock(m_Mutex);
                if (m_State == State::ShutDown)
                    return MF_E_SHUTDOWN;
                if (!m_FullTopology)
                    return MF_E_INVALIDREQUEST;
                m_FullTopology.CopyTo(ppFullTopology);
                return S_OK;
            }

        private:
            enum class State
            {
                Empty,    // no topology
                Ready,    // topology resolved, not started
                Starting, // sources asked to start
                Started,
                Stopping, // sources stopping, branches flushing, clock stopping
                Stopped,
                Closing, // sinks finalizing
                Closed,
                ShutDown,
            };

            struct Operation
            {
                enum class Kind
                {
                    SetTopology,
                    Start,
                    Stop,
                    Close,
                } Type;
                ComRef<IMFTopology> Topology;
                PropVariant Position;
            };

            struct SourceEntry
            {
                ComRef<IMFMediaSource> Source;
                ComRef<IMFPresentationDescriptor> PresentationDescriptor;
                ComRef<EventListener> Listener;
                bool Started = false;
                bool Stopped = false;
            };

            using Lock = std::lock_guard<std::recursive_mutex>;

            // Requests wait in order; each runs once the one before has completed.
            HRESULT Queue(Operation Request)
            {
                {
                    Lock Held(m_Mutex);
                    if (m_State == State::ShutDown)
                        return MF_E_SHUTDOWN;
                    m_Operations.push_back(std::move(Request));
                }
                ComRef<MediaSession> Self(this);
                auto Work = FunctionCallback::Make([Self](IMFAsyncResult*) { Self->RunOperations(); });
                return MFPutWorkItem2(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, 0, Work.Get(), nullptr);
            }

            void RunOperations()
            {
                Lock Held(m_Mutex);
                while (!m_Busy && !m_Operations.empty() && m_State != State::ShutDown)
                {
                    Operation Next = std::move(m_Operations.front());
                    m_Operations.pop_front();
                    switch (Next.Type)
                    {
                    case Operation::Kind::SetTopology:
                        DoSetTopology(Next.Topology.Get());
                        break;
                    case Operation::Kind::Start:
                        DoStart(Next.Position);
                        break;
                    case Operation::Kind::Stop:
                        DoStop();
                        break;
                    case Operation::Kind::Close:
                        DoClose();
                        break;
                    }
                }
            }

            void Raise(MediaEventType Type, HRESULT Status, IUnknown* Value = nullptr)
            {
                m_EventQueue->QueueEventParamUnk(Type, GUID_NULL, Status, Value);
            }

            void RaiseTopologyStatus(UINT32 Status)
            {
                PROPVARIANT Value;
                PropVariantInit(&Value);
                if (m_FullTopology)
                {
                    Value.vt = VT_UNKNOWN;
                    Value.punkVal = m_FullTopology.Get();
                }
                ComRef<IMFMediaEvent> Event;
                if (SUCCEEDED(MFCreateMediaEvent(MESessionTopologyStatus, GUID_NULL, S_OK, &Value, Event.Put())) &&
                    SUCCEEDED(Event->SetUINT32(MF_EVENT_TOPOLOGY_STATUS, Status)))
                    m_EventQueue->QueueEvent(Event.Get());
            }

            void StopListening()
            {
                for (auto& Source : m_Sources)
                    if (Source.Listener)
                        Source.Listener->Stop();
                for (auto& Listener : m_SinkListeners)
                    Listener->Stop();
                m_SinkListeners.clear();
                for (auto& Branch : m_Branches)
                    Branch->DetachStream();
            }

            void DoSetTopology(IMFTopology* Partial)
            {
                if (m_State != State::Empty && m_State != State::Ready && m_State != State::Stopped)
                    return Raise(MESessionTopologySet, MF_E_INVALIDREQUEST, Partial);
                ComRef<IMFTopology> Full;
                std::vector<ResolvedBranch> Resolved;
                HRESULT Result = ResolveTopology(Partial, Full, Resolved);
                if (FAILED(Result))
                    return Raise(MESessionTopologySet, Result, Partial);
                StopListening();
                m_Branches.clear();
                m_Sources.clear();
                m_MediaSinks.clear();
                m_ClockGiven = false;
                for (auto& Branch : Resolved)
                {
                    AddSource(Branch.Source.Get(), Branch.PresentationDescriptor.Get());
                    ComRef<IMFMediaSink> MediaSink;
                    if (SUCCEEDED(Branch.StreamSink->GetMediaSink(MediaSink.Put())) && MediaSink)
                        AddMediaSink(MediaSink);
                    m_Branches.push_back(std::make_unique<SessionBranch>(std::move(Branch)));
                }
                ComRef<MediaSession> Self(this);
                for (size_t Index = 0; SUCCEEDED(Result) && Index < m_Sources.size(); ++Index)
                    Result = EventListener::Start(
                        m_Sources[Index].Source.Get(), [Self, Index](IMFMediaEvent* Event) { Self->OnSourceEvent(Index, Event); },
                        m_Sources[Index].Listener);
                for (size_t Index = 0; SUCCEEDED(Result) && Index < m_Branches.size(); ++Index)
                {
                    ComRef<EventListener> Listener;
                    Result = EventListener::Start(
                        m_Branches[Index]->Resolved().StreamSink.Get(),
                        [Self, Index](IMFMediaEvent* Event) { Self->OnSinkEvent(Index, Event); }, Listener);
                    if (Listener)
                        m_SinkListeners.push_back(std::move(Listener));
                }
                ComRef<IMFPresentationTimeSource> TimeSource;
                if (SUCCEEDED(Result))
                    Result = MFCreatePresentationClock(m_Clock.Put());
                if (SUCCEEDED(Result))
                    Result = MFCreateSystemTimeSource(TimeSource.Put());
                if (SUCCEEDED(Result))
                    Result = m_Clock->SetTimeSource(TimeSource.Get());
                if (FAILED(Result))
                {
                    StopListening();
                    m_Branches.clear();
                    m_Sources.clear();
                    m_MediaSinks.clear();
                    m_State = State::Empty;
                    return Raise(MESessionTopologySet, Result, Partial);
                }
                m_FullTopology = Full;
                m_State = State::Ready;
                Raise(MESessionTopologySet, S_OK, Full.Get());
                RaiseTopologyStatus(m_Behaviour.TopologyStatus.value_or(MF_TOPOSTATUS_READY));
            }

            void AddSource(IMFMediaSource* Source, IMFPresentationDescriptor* Descriptor)
            {
                for (auto& Entry : m_Sources)
                    if (Entry.Source.Get() == Source)
                        return;
                m_Sources.push_back(SourceEntry{ComRef<IMFMediaSource>(Source), ComRef<IMFPresentationDescriptor>(Descriptor)});
            }

            void AddMediaSink(const ComRef<IMFMediaSink>& Sink)
            {
                for (auto& Entry : m_MediaSinks)
                    if (Entry == Sink)
                        return;
                m_MediaSinks.push_back(Sink);
            }

            void DoStart(const PropVariant& Position)
            {
                if (m_State == State::Started)
                    return Raise(MESessionStarted, S_OK);
                if (m_State != State::Ready && m_State != State::Stopped)
                    return Raise(MESessionStarted, MF_E_INVALIDREQUEST);
                HRESULT Result = S_OK;
                // Sources and sinks take the clock once, before they first start.
                for (size_t Index = 0; !m_ClockGiven && SUCCEEDED(Result) && Index < m_Sources.size(); ++Index)
                    if (auto Consumer = m_Sources[Index].Source.TryQuery<IMFClockConsumer>())
                        Result = Consumer->SetPresentationClock(m_Clock.Get());
                for (size_t Index = 0; !m_ClockGiven && SUCCEEDED(Result) && Index < m_MediaSinks.size(); ++Index)
                    Result = m_MediaSinks[Index]->SetPresentationClock(m_Clock.Get());
                if (FAILED(Result))
                    return Raise(MESessionStarted, Result);
                m_ClockGiven = true;
                for (auto& Branch : m_Branches)
                    if (Result = Branch->BeginStreaming(); FAILED(Result))
                        return Raise(MESessionStarted, Result);
                m_StartPosition = Position;
                m_ResumeState = m_State;
                m_State = State::Starting;
                m_Busy = true;
                for (auto& Source : m_Sources)
                    Source.Started = false;
                for (auto& Source : m_Sources)
                    if (Result = Source.Source->Start(Source.PresentationDescriptor.Get(), &GUID_NULL, &Position.get()); FAILED(Result))
                        return StartFailed(Result);
            }

            void StartFailed(HRESULT Result)
            {
                for (auto& Source : m_Sources)
                    if (Source.Started)
                        Source.Source->Stop();
                m_State = m_ResumeState;
                m_Busy = false;
                Raise(MESessionStarted, Result);
                RunQueuedLater();
            }

            // The clock starts when every source has: samples that come before are pushed
            // down all the same, and wait at the sinks for their requests.
            void SourcesStarted()
            {
                RaiseTopologyStatus(MF_TOPOSTATUS_STARTED_SOURCE);
                const LONGLONG Offset = m_StartPosition->vt == VT_I8 ? m_StartPosition->hVal.QuadPart : 0;
                if (HRESULT Result = m_Clock->Start(Offset); FAILED(Result))
                    return StartFailed(Result);
                m_State = State::Started;
                m_Busy = false;
                m_Ended = false;
                Raise(MESessionStarted, S_OK);
                for (UINT32 Index = 0; Index < m_Behaviour.ErrorCount; ++Index)
                    Raise(MEError, m_Behaviour.ErrorStatus);
                for (size_t Index = 0; Index < m_Branches.size(); ++Index)
                    if (HRESULT Result = m_Branches[Index]->Pump(); FAILED(Result))
                        BranchFailed(Result);
                RunQueuedLater();
            }

            void DoStop()
            {
                if (m_State == State::Started)
                    return BeginStop(false);
                Raise(MESessionStopped, m_State == State::Closed ? MF_E_INVALIDREQUEST : S_OK);
            }

            void BeginStop(bool ThenClose)
            {
                m_State = State::Stopping;
                m_Busy = true;
                m_CloseAfterStop = ThenClose;
                m_SourcesStopped = false;
                m_ClockStopped = false;
                bool Waiting = false;
                for (auto& Source : m_Sources)
                {
                    Source.Stopped = FAILED(Source.Source->Stop());
                    Waiting = Waiting || !Source.Stopped;
                }
                if (!Waiting)
                    SourcesStopped();
            }

            void SourcesStopped()
            {
                m_SourcesStopped = true;
                for (auto& Branch : m_Branches)
                    if (HRESULT Result = Branch->Flush(); FAILED(Result))
                        Raise(MEError, Result);
                CheckBranches();
            }

            // Once every branch has given all it had to its sink, the clock stops the sinks.
            void StopClock()
            {
                m_ClockStopped = true;
                m_SinksStopped = 0;
                if (FAILED(m_Clock->Stop()) || m_Branches.empty())
                    StopDone();
            }

            void StopDone()
            {
                m_State = State::Stopped;
                m_Busy = false;
                if (m_CloseAfterStop)
                    return BeginClose();
                Raise(MESessionStopped, S_OK);
                RunQueuedLater();
            }

            void DoClose()
            {
                if (m_State == State::Closed || m_State == State::Closing)
                    return;
                if (m_State == State::Started)
                    return BeginStop(true);
                BeginClose();
            }

            // Sinks that can be finalized are, before the session reports itself closed.
            void BeginClose()
            {
                m_State = State::Closing;
                m_Busy = true;
                m_CloseStatus = S_OK;
                for (auto& Branch : m_Branches)
                    Branch->EndStreaming();
                // One count for this loop itself, so that a sink that finishes at once does not
                // close the session before the others have begun.
                m_Finalizing = 1;
                ComRef<MediaSession> Self(this);
                for (auto& Sink : m_MediaSinks)
                {
                    auto Finalizable = Sink.TryQuery<IMFFinalizableMediaSink>();
                    if (!Finalizable)
                        continue;
                    auto Done = FunctionCallback::Make([Self, Finalizable](IMFAsyncResult* Result) { Self->OnFinalized(Finalizable.Get(), Result); });
                    ++m_Finalizing;
                    if (HRESULT Result = Finalizable->BeginFinalize(Done.Get(), nullptr); FAILED(Result))
                    {
                        --m_Finalizing;
                        if (SUCCEEDED(m_CloseStatus))
                            m_CloseStatus = Result;
                    }
                }
                if (--m_Finalizing == 0)
                    CloseDone();
            }

            void OnFinalized(IMFFinalizableMediaSink* Sink, IMFAsyncResult* Result)
            {
                Lock Held(m_Mutex);
                const HRESULT Finalized = Sink->EndFinalize(Result);
                if (m_State != State::Closing)
                    return;
                if (FAILED(Finalized) && SUCCEEDED(m_CloseStatus))
                    m_CloseStatus = Finalized;
                if (--m_Finalizing == 0)
                    CloseDone();
            }

            void CloseDone()
            {
                m_State = State::Closed;
                m_Busy = false;
                if (!m_Behaviour.NeverCloses)
                    Raise(MESessionClosed, m_CloseStatus);
                RunQueuedLater();
            }

            // Completions that come from events let the next request run.
            void RunQueuedLater()
            {
                if (m_Operations.empty())
                    return;
                ComRef<MediaSession> Self(this);
                auto Work = FunctionCallback::Make([Self](IMFAsyncResult*) { Self->RunOperations(); });
                MFPutWorkItem2(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, 0, Work.Get(), nullptr);
            }

            void BranchFailed(HRESULT Result)
            {
                Raise(MEError, Result);
                CheckBranches();
            }

            // The end of every stream ends the session; during a stop, the end of every
            // branch's flushing lets the clock stop.
            void CheckBranches()
            {
                bool AllFinished = true, AnyFlushed = false;
                for (auto& Branch : m_Branches)
                {
                    AllFinished = AllFinished && Branch->Finished();
                    AnyFlushed = AnyFlushed || Branch->CurrentState() == SessionBranch::State::Flushed;
                }
                if (!AllFinished)
                    return;
                if (m_State == State::Started && AnyFlushed && !m_Ended)
                {
                    m_Ended = true;
                    RaiseTopologyStatus(MF_TOPOSTATUS_ENDED);
                    Raise(MESessionEnded, S_OK);
                }
                if (m_State == State::Stopping && m_SourcesStopped && !m_ClockStopped)
                    StopClock();
            }

            static ComRef<IUnknown> ValueObject(IMFMediaEvent* Event)
            {
                PROPVARIANT Value;
                PropVariantInit(&Value);
                ComRef<IUnknown> Object;
                if (SUCCEEDED(Event->GetValue(&Value)) && Value.vt == VT_UNKNOWN)
                    Object = Value.punkVal;
                PropVariantClear(&Value);
                return Object;
            }

            void OnSourceEvent(size_t Index, IMFMediaEvent* Event)
            {
                MediaEventType Type = MEUnknown;
                HRESULT Status = S_OK;
                Event->GetType(&Type);
                Event->GetStatus(&Status);
                Lock Held(m_Mutex);
                if (m_State == State::ShutDown || Index >= m_Sources.size())
                    return;
                SourceEntry& Source = m_Sources[Index];
                switch (Type)
                {
                case MENewStream:
                case MEUpdatedStream:
                    if (auto Stream = ValueObject(Event).TryQuery<IMFMediaStream>())
                        AttachStream(Source.Source.Get(), Stream.Get());
                    break;
                case MESourceStarted:
                    if (m_State != State::Starting)
                        break;
                    if (FAILED(Status))
                        return StartFailed(Status);
                    Source.Started = true;
                    for (auto& Other : m_Sources)
                        if (!Other.Started)
                            return;
                    SourcesStarted();
                    break;
                case MESourceStopped:
                    if (m_State != State::Stopping || Source.Stopped)
                        break;
                    Source.Stopped = true;
                    for (auto& Other : m_Sources)
                        if (!Other.Stopped)
                            return;
                    SourcesStopped();
                    break;
                case MEError:
                    Raise(MEError, FAILED(Status) ? Status : E_FAIL);
                    break;
                default:
                    break;
                }
            }

            // A stream belongs to the branch with its descriptor, or else to the first branch
            // of the same source whose descriptor has its identifier and has no other stream.
            void AttachStream(IMFMediaSource* Source, IMFMediaStream* Stream)
            {
                ComRef<IMFStreamDescriptor> Descriptor;
                if (FAILED(Stream->GetStreamDescriptor(Descriptor.Put())) || !Descriptor)
                    return;
                for (bool ByIdentifier : {false, true})
                    for (size_t Index = 0; Index < m_Branches.size(); ++Index)
                    {
                        SessionBranch& Branch = *m_Branches[Index];
                        if (Branch.Resolved().Source.Get() != Source || !Branch.Matches(Descriptor.Get(), ByIdentifier))
                            continue;
                        if (Branch.Stream() == Stream)
                            return;
                        if (ByIdentifier && Branch.Stream())
                            continue;
                        ComRef<MediaSession> Self(this);
                        ComRef<EventListener> Listener;
                        if (FAILED(EventListener::Start(
                                Stream, [Self, Index](IMFMediaEvent* Event) { Self->OnStreamEvent(Index, Event); }, Listener, Source)))
                            return;
                        Branch.AttachStream(Stream, std::move(Listener));
                        return;
                    }
            }

            void OnStreamEvent(size_t Index, IMFMediaEvent* Event)
            {
                MediaEventType Type = MEUnknown;
                HRESULT Status = S_OK;
                Event->GetType(&Type);
                Event->GetStatus(&Status);
                Lock Held(m_Mutex);
                if (m_State == State::ShutDown || Index >= m_Branches.size())
                    return;
                SessionBranch& Branch = *m_Branches[Index];
                HRESULT Result = S_OK;
                switch (Type)
                {
                case MEMediaSample:
                    if (FAILED(Status))
                        Result = Status;
                    else if (auto Sample = ValueObject(Event).TryQuery<IMFSample>())
                        Result = Branch.OnSample(Sample.Get());
                    break;
                case MEEndOfStream:
                    Result = Branch.Flush();
                    CheckBranches();
                    break;
                case MEError:
                    Branch.MarkFailed();
                    Result = FAILED(Status) ? Status : E_FAIL;
                    break;
                default:
                    break;
                }
                if (FAILED(Result))
                    BranchFailed(Result);
            }

            void OnSinkEvent(size_t Index, IMFMediaEvent* Event)
            {
                MediaEventType Type = MEUnknown;
                HRESULT Status = S_OK;
                Event->GetType(&Type);
                Event->GetStatus(&Status);
                Lock Held(m_Mutex);
                if (m_State == State::ShutDown || Index >= m_Branches.size())
                    return;
                SessionBranch& Branch = *m_Branches[Index];
                HRESULT Result = S_OK;
                switch (Type)
                {
                case MEStreamSinkRequestSample:
                    Result = Branch.OnSinkRequest();
                    break;
                case MEStreamSinkMarker:
                    Branch.OnMarker();
                    CheckBranches();
                    break;
                case MEStreamSinkStopped:
                    if (m_State == State::Stopping && m_ClockStopped && ++m_SinksStopped == m_Branches.size())
                        StopDone();
                    break;
                case MEError:
                    Branch.MarkFailed();
                    Result = FAILED(Status) ? Status : E_FAIL;
                    break;
                default:
                    break;
                }
                if (FAILED(Result))
                    BranchFailed(Result);
            }

            const Testing::MediaSessionBehaviour m_Behaviour;
            ComRef<IMFMediaEventQueue> m_EventQueue;
            std::recursive_mutex m_Mutex;
            State m_State = State::Empty;
            State m_ResumeState = State::Empty; // where a failed start goes back to
            bool m_Busy = false;               // a request is in progress
            std::deque<Operation> m_Operations;
            ComRef<IMFTopology> m_FullTopology;
            std::vector<std::unique_ptr<SessionBranch>> m_Branches;
            std::vector<SourceEntry> m_Sources;
            std::vector<ComRef<IMFMediaSink>> m_MediaSinks;
            std::vector<ComRef<EventListener>> m_SinkListeners;
            ComRef<IMFPresentationClock> m_Clock;
            bool m_ClockGiven = false;
            PropVariant m_StartPosition;
            bool m_Ended = false;
            bool m_CloseAfterStop = false;
            bool m_SourcesStopped = false;
            bool m_ClockStopped = false;
            size_t m_SinksStopped = 0;
            unsigned m_Finalizing = 0;
            HRESULT m_CloseStatus = S_OK;
        };
    } // namespace
} // namespace Standin::Media

STDAPI MFCreateMediaSession(IMFAttributes* pConfiguration, IMFMediaSession** ppMediaSession)
{
    if (!ppMediaSession)
        return E_POINTER;
    *ppMediaSession = nullptr;
    Standin::Media::MediaSession* Session = nullptr;
    HRESULT Result = Standin::Media::CreateObject<Standin::Media::MediaSession>(&Session);
    if (FAILED(Result))
        return Result;
    Result = Session->Initialize();
    if (FAILED(Result))
    {
        Session->Release();
        return Result;
    }
    *ppMediaSession = Session;
    return S_OK;
}
