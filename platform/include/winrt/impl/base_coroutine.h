// Awaitables for the projection's coroutines: switching to the thread pool, waiting on
// a kernel handle without holding a thread, and returning to an apartment.
#pragma once

#include <winrt/impl/base_error.h>

#include <synchapi.h>
#include <threadpoolapiset.h>

#include <chrono>
#include <coroutine>
#include <cstring>
#include <functional>

namespace winrt::Windows::Foundation
{
    // A duration in 100-nanosecond units.
    using TimeSpan = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
} // namespace winrt::Windows::Foundation

namespace winrt::impl
{
    // What an asynchronous operation's coroutine offers to the awaiters and tokens that
    // take part in its cancellation.
    struct cancellable_promise
    {
        // canceller runs when the operation is cancelled, at once when it already is; it
        // replaces the one set before.
        virtual void set_canceller(std::function<void()> canceller) = 0;
        virtual void revoke_canceller() noexcept = 0;
        virtual bool is_canceled() const noexcept = 0;

    protected:
        ~cancellable_promise() = default;
    };
} // namespace winrt::impl

namespace winrt
{
    // Continues the coroutine on a thread-pool thread.
    inline auto resume_background() noexcept
    {
        struct awaitable
        {
            bool await_ready() const noexcept
            {
                return false;
            }
            void await_suspend(std::coroutine_handle<> handle) const
            {
                if (!TrySubmitThreadpoolCallback(callback, handle.address(), nullptr))
                    throw_last_error();
            }
            void await_resume() const noexcept
            {
            }

        private:
            static void CALLBACK callback(PTP_CALLBACK_INSTANCE, void* context) noexcept
            {
                std::coroutine_handle<>::from_address(context).resume();
            }
        };
        return awaitable{};
    }

    // Waits until a kernel handle is signalled or the time-out passes; true when it was
    // signalled. An already signalled handle continues at once on the same thread;
    // otherwise the coroutine continues on a thread-pool thread, from a thread-pool wait
    // that holds no thread meanwhile. Without a time-out it waits as long as it takes;
    // a zero time-out only tests the handle. A handle that cannot be waited on throws
    // the wait's error at once.
    struct resume_on_signal
    {
        explicit resume_on_signal(HANDLE handle) noexcept : m_handle(handle)
        {
        }
        resume_on_signal(HANDLE handle, Windows::Foundation::TimeSpan timeout) noexcept : m_timeout(timeout), m_has_timeout(true), m_handle(handle)
        {
        }
        resume_on_signal(resume_on_signal&& other) noexcept
            : m_timeout(other.m_timeout), m_has_timeout(other.m_has_timeout), m_handle(other.m_handle), m_result(other.m_result), m_error(other.m_error)
        {
        }
        resume_on_signal(resume_on_signal const&) = delete;
        resume_on_signal& operator=(resume_on_signal const&) = delete;
        ~resume_on_signal()
        {
            // Closing from inside the wait's own callback is allowed: the pool frees the
            // wait once that callback has returned.
            if (m_wait)
                CloseThreadpoolWait(m_wait);
        }

        bool await_ready() noexcept
        {
            m_result = WaitForSingleObject(m_handle, 0);
            if (m_result == WAIT_FAILED)
                m_error = GetLastError();
            return m_result == WAIT_OBJECT_0 || m_result == WAIT_FAILED || (m_has_timeout && m_timeout.count() <= 0);
        }

        void await_suspend(std::coroutine_handle<> handle)
        {
            m_resume = handle;
            m_wait = CreateThreadpoolWait(callback, this, nullptr);
            if (!m_wait)
                throw_last_error();
            // Relative time-outs are negative counts of 100 ns. Once the wait is set this
            // awaiter may already be gone: nothing below touches it.
            int64_t const relative = -m_timeout.count();
            FILETIME timeout{};
            std::memcpy(&timeout, &relative, sizeof(timeout));
            SetThreadpoolWait(m_wait, m_handle, m_has_timeout ? &timeout : nullptr);
        }

        bool await_resume() const
        {
            if (m_result == WAIT_FAILED)
                throw_hresult(m_error ? HRESULT_FROM_WIN32(m_error) : HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
            return m_result == WAIT_OBJECT_0;
        }

    private:
        static void CALLBACK callback(PTP_CALLBACK_INSTANCE, void* context, PTP_WAIT, TP_WAIT_RESULT result) noexcept
        {
            auto const that = static_cast<resume_on_signal*>(context);
            that->m_result = result;
            that->m_resume.resume();
        }

        Windows::Foundation::TimeSpan m_timeout{};
        bool m_has_timeout{};
        HANDLE m_handle{};
        DWORD m_result{WAIT_TIMEOUT};
        DWORD m_error{};
        PTP_WAIT m_wait{};
        std::coroutine_handle<> m_resume;
    };

    // The apartment of the thread that constructs it; co_await returns to it. Every thread
    // the stand-in runs coroutines on belongs to the multithreaded apartment: the main
    // thread after CoInitializeEx(COINIT_MULTITHREADED) and the thread-pool threads
    // implicitly. A coroutine that awaits this context is therefore already in it and
    // goes on at once on the thread it is on (a thread-pool thread after any wait).
    struct apartment_context
    {
        apartment_context() noexcept = default;

        bool await_ready() const noexcept
        {
            return true;
        }
        void await_suspend(std::coroutine_handle<>) const noexcept
        {
        }
        void await_resume() const noexcept
        {
        }
    };
} // namespace winrt
