// A media source and its stream built as the tool's sources are: event generators over
// the toolkit's mix-ins, sharing the source's lock and shutdown state, with an operation
// queue on a serial work queue of their own.
#pragma once

#include <Common/MediaEventGenerator.h>
#include <Common/OperationQueue.h>
#include <Common/ShutdownAware.h>

#include <mfapi.h>
#include <mferror.h>
#include <winrt/base.h>

#include <functional>

class TestMediaSource : public winrt::implements<TestMediaSource, IMFMediaEventGenerator>,
                        public MF::MediaEventGeneratorT<TestMediaSource>,
                        public MF::ShutdownAwareT<TestMediaSource>,
                        public MF::OperationQueue<TestMediaSource>
{
public:
    class Stream : public winrt::implements<Stream, IMFMediaEventGenerator>, public MF::MediaEventGeneratorT<Stream>
    {
    public:
        explicit Stream(TestMediaSource& Source) : m_Source(Source)
        {
            CreateEventQueue();
        }

        HRESULT STDMETHODCALLTYPE GetEvent(DWORD Flags, IMFMediaEvent** Event) override
        {
            return MediaEventGeneratorT::GetEvent(Flags, Event);
        }
        HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State) override
        {
            return MediaEventGeneratorT::BeginGetEvent(Callback, State);
        }
        HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* Result, IMFMediaEvent** Event) override
        {
            return MediaEventGeneratorT::EndGetEvent(Result, Event);
        }
        HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value) override
        {
            return MediaEventGeneratorT::QueueEvent(Type, ExtendedType, Status, Value);
        }

        winrt::slim_mutex& GetMutex()
        {
            return m_Source.GetMutex();
        }
        HRESULT GetShutdownState() const
        {
            return m_Source.GetShutdownState();
        }

        // The queue itself, for looking at it past the generator.
        IMFMediaEventQueue* Queue() const
        {
            return m_EventQueue.get();
        }

    private:
        TestMediaSource& m_Source; // the source holds the stream
    };

    // An operation of this source whose work is a callable.
    class CallOperation : public BaseOperation
    {
    public:
        // Destroyed, when given, is set when the operation goes.
        CallOperation(winrt::com_ptr<TestMediaSource> Owner, std::function<void(TestMediaSource&)> Work, HANDLE Destroyed = nullptr)
            : BaseOperation(std::move(Owner)), m_Work(std::move(Work)), m_Destroyed(Destroyed)
        {
        }
        ~CallOperation() override
        {
            if (m_Destroyed)
                SetEvent(m_Destroyed);
        }
        void STDMETHODCALLTYPE Execute() override
        {
            m_Work(*m_Owner);
        }

    private:
        std::function<void(TestMediaSource&)> m_Work;
        HANDLE m_Destroyed;
    };

    explicit TestMediaSource(bool* Destroyed = nullptr) : m_Destroyed(Destroyed)
    {
        CreateEventQueue();
        m_Stream = winrt::make_self<Stream>(*this);
    }
    ~TestMediaSource() override
    {
        if (m_WorkQueue)
            MFUnlockWorkQueue(m_WorkQueue);
        if (m_Destroyed)
            *m_Destroyed = true;
    }

    HRESULT STDMETHODCALLTYPE GetEvent(DWORD Flags, IMFMediaEvent** Event) override
    {
        return MediaEventGeneratorT::GetEvent(Flags, Event);
    }
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* Callback, IUnknown* State) override
    {
        return MediaEventGeneratorT::BeginGetEvent(Callback, State);
    }
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* Result, IMFMediaEvent** Event) override
    {
        return MediaEventGeneratorT::EndGetEvent(Result, Event);
    }
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType Type, REFGUID ExtendedType, HRESULT Status, const PROPVARIANT* Value) override
    {
        return MediaEventGeneratorT::QueueEvent(Type, ExtendedType, Status, Value);
    }

    winrt::slim_mutex& GetMutex()
    {
        return m_Mutex;
    }

    // Shuts the source down as the tool's sources do, keeping its own queue for the tests
    // to look at.
    void ShutdownSource()
    {
        winrt::slim_lock_guard Lock(m_Mutex);
        Shutdown();
        m_Stream->ShutdownEventQueue();
    }

    // A request: queues Work as an operation on the source's serial work queue, as the
    // tool's Start and Stop do; the answer is the request's.
    HRESULT Request(std::function<void(TestMediaSource&)> Work, HANDLE Destroyed = nullptr)
    {
        try
        {
            winrt::slim_lock_guard Lock(m_Mutex);
            NotShutdownNeeded();
            if (!m_WorkQueue)
                THROW_IF_FAILED(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &m_WorkQueue));
            auto Operation = winrt::make_self<CallOperation>(get_strong(), std::move(Work), Destroyed);
            QueueOperation(m_WorkQueue, Operation.get());
            return S_OK;
        }
        catch (...)
        {
            return CaughtExceptionResult();
        }
    }

    using MF::OperationQueueBase::m_AsyncCallback;
    using MF::OperationQueueBase::QueueOperation;

    IMFMediaEventQueue* Queue() const
    {
        return m_EventQueue.get();
    }
    Stream& GetStream()
    {
        return *m_Stream;
    }
    DWORD m_WorkQueue = 0;

private:
    winrt::slim_mutex m_Mutex;
    winrt::com_ptr<Stream> m_Stream;
    bool* m_Destroyed;
};
