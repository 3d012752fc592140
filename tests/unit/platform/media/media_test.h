// Shared pieces of the media platform tests.
#pragma once

#include "com/com_ref.h"
#include "media/prop_variant.h"

#include <mfapi.h>
#include <mfidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace MediaTest
{
    using Standin::ComRef;
    using Standin::Media::PropVariant;

    inline std::string HresultText(HRESULT Value)
    {
        char Text[16];
        std::snprintf(Text, sizeof(Text), "0x%08X", static_cast<unsigned>(Value));
        return Text;
    }

    inline ::testing::AssertionResult HresultEqual(const char* ExpectedText, const char* ActualText, HRESULT Expected, HRESULT Actual)
    {
        if (Expected == Actual)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << ActualText << " is " << HresultText(Actual) << ", expected " << ExpectedText << " ("
                                             << HresultText(Expected) << ")";
    }

    // A count that tests wait on; the time limit only turns a hang into a failure.
    class Signal
    {
    public:
        void Raise()
        {
            std::lock_guard Lock(m_Mutex);
            ++m_Count;
            m_Changed.notify_all();
        }
        bool WaitFor(unsigned Count = 1, std::chrono::seconds Limit = std::chrono::seconds(10))
        {
            std::unique_lock Lock(m_Mutex);
            return m_Changed.wait_for(Lock, Limit, [&] { return m_Count >= Count; });
        }
        unsigned Count()
        {
            std::lock_guard Lock(m_Mutex);
            return m_Count;
        }

    private:
        std::mutex m_Mutex;
        std::condition_variable m_Changed;
        unsigned m_Count = 0;
    };

    // An object whose reference count a test can read. A test that hands it to asynchronous
    // work waits until the work has let go of it before it leaves its scope.
    class CountedUnknown : public IUnknown
    {
    public:
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            if (riid != __uuidof(IUnknown))
            {
                *ppv = nullptr;
                return E_NOINTERFACE;
            }
            *ppv = this;
            AddRef();
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override
        {
            std::lock_guard Lock(m_Mutex);
            return ++m_References;
        }
        ULONG STDMETHODCALLTYPE Release() override
        {
            std::lock_guard Lock(m_Mutex);
            m_Released.notify_all();
            return --m_References;
        }
        ULONG References()
        {
            std::lock_guard Lock(m_Mutex);
            return m_References;
        }
        bool WaitUntilOnlyOwnerHolds(std::chrono::seconds Limit = std::chrono::seconds(10))
        {
            std::unique_lock Lock(m_Mutex);
            return m_Released.wait_for(Lock, Limit, [&] { return m_References == 1; });
        }

    private:
        std::mutex m_Mutex;
        std::condition_variable m_Released;
        ULONG m_References = 1;
    };

    // An asynchronous callback that runs a handler and names a queue when given one.
    class TestCallback final : public IMFAsyncCallback
    {
    public:
        using Handler = std::function<void(IMFAsyncResult*)>;

        static ComRef<TestCallback> Create(Handler Run, DWORD Queue = MFASYNC_CALLBACK_QUEUE_UNDEFINED)
        {
            return ComRef<TestCallback>::Attach(new TestCallback(std::move(Run), Queue));
        }

        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            if (riid != __uuidof(IUnknown) && riid != __uuidof(IMFAsyncCallback))
            {
                *ppv = nullptr;
                return E_NOINTERFACE;
            }
            *ppv = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++m_References; }
        ULONG STDMETHODCALLTYPE Release() override
        {
            const ULONG Remaining = --m_References;
            if (Remaining == 0)
                delete this;
            return Remaining;
        }
        HRESULT STDMETHODCALLTYPE GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) override
        {
            if (m_Queue == MFASYNC_CALLBACK_QUEUE_UNDEFINED)
                return E_NOTIMPL;
            *pdwFlags = 0;
            *pdwQueue = m_Queue;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* pAsyncResult) override
        {
            m_Run(pAsyncResult);
            return S_OK;
        }

    private:
        TestCallback(Handler Run, DWORD Queue) : m_Run(std::move(Run)), m_Queue(Queue) {}
        ~TestCallback() = default;

        std::atomic<ULONG> m_References{1};
        const Handler m_Run;
        const DWORD m_Queue;
    };

    // Media Foundation started for the length of a test.
    class MediaPlatformTest : public ::testing::Test
    {
    protected:
        void SetUp() override { ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_FULL)); }
        void TearDown() override { MFShutdown(); }
    };
} // namespace MediaTest

#define EXPECT_HR(Expected, Actual) EXPECT_PRED_FORMAT2(::MediaTest::HresultEqual, Expected, Actual)
#define ASSERT_HR(Expected, Actual) ASSERT_PRED_FORMAT2(::MediaTest::HresultEqual, Expected, Actual)
