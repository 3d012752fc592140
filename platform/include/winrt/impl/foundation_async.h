// Windows::Foundation's asynchronous operations, as C++ coroutines. An IAsyncAction or
// IAsyncOperation<TResult> is the projection-side object of a coroutine that returns
// one: it never crosses the ABI in this system, so it has no ABI interface (and the
// interface identifiers of IAsyncAction and IAsyncInfo are not needed).
//
// A coroutine starts at once on the caller's thread and runs there until its first
// wait; after a wait it continues on the thread that ended the wait (a thread-pool
// thread, or the thread that completed an awaited operation). The operation is
// Started until the coroutine ends: Completed when it returns, Error when an exception
// leaves it, Canceled when it was cancelled (Status() reports Canceled from Cancel() on)
// or an hresult_canceled leaves it.
#pragma once

#include <winrt/impl/base_coroutine.h>
#include <winrt/impl/base_lock.h>

#include <sysinfoapi.h>

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace winrt::Windows::Foundation
{
    // The numbers are the projection's own: the status never crosses the ABI here.
    enum class AsyncStatus : int32_t
    {
        Started,
        Completed,
        Canceled,
        Error,
    };

    struct IAsyncAction;
    template <typename TResult>
    struct IAsyncOperation;
} // namespace winrt::Windows::Foundation

namespace winrt::impl
{
    using Windows::Foundation::AsyncStatus;

    // The completion delegate: called once with the operation and its final status.
    template <typename Async>
    struct async_completed_handler
    {
        async_completed_handler() noexcept = default;
        async_completed_handler(std::nullptr_t) noexcept
        {
        }
        template <typename F>
            requires(std::is_invocable_v<F&, Async const&, AsyncStatus> && !std::is_same_v<std::remove_cvref_t<F>, async_completed_handler>)
        async_completed_handler(F function) : m_function(std::move(function))
        {
        }
        template <typename O, typename M>
        async_completed_handler(O* object, M method)
            : m_function([object, method](Async const& sender, AsyncStatus status) { (object->*method)(sender, status); })
        {
        }

        void operator()(Async const& sender, AsyncStatus const status) const
        {
            m_function(sender, status);
        }
        explicit operator bool() const noexcept
        {
            return static_cast<bool>(m_function);
        }

    private:
        std::function<void(Async const&, AsyncStatus)> m_function;
    };

    struct get_cancellation_token_t
    {
    };

    // What `co_await get_cancellation_token()` gives inside an operation's coroutine.
    class cancellation_token
    {
    public:
        explicit cancellation_token(cancellable_promise* promise) noexcept : m_promise(promise)
        {
        }

        bool await_ready() const noexcept
        {
            return true;
        }
        void await_suspend(std::coroutine_handle<>) const noexcept
        {
        }
        cancellation_token await_resume() const noexcept
        {
            return *this;
        }

        // True once the operation has been cancelled.
        bool operator()() const noexcept
        {
            return m_promise->is_canceled();
        }
        // Runs callback when the operation is cancelled (at once if it already is);
        // nullptr removes it.
        void callback(std::function<void()> callback) const
        {
            if (callback)
                m_promise->set_canceller(std::move(callback));
            else
                m_promise->revoke_canceller();
        }

    private:
        cancellable_promise* m_promise;
    };

    // The awaiter behind an awaitable expression, found as the language finds it.
    template <typename T>
    decltype(auto) get_awaiter(T&& value)
    {
        if constexpr (requires { std::forward<T>(value).operator co_await(); })
            return std::forward<T>(value).operator co_await();
        else if constexpr (requires { operator co_await(std::forward<T>(value)); })
            return operator co_await(std::forward<T>(value));
        else
            return std::forward<T>(value);
    }

    // Wraps every co_await inside an operation's coroutine: a cancelled operation ends at
    // the await (before it and after it), and an awaiter that supports it passes the
    // cancellation on while the coroutine is suspended.
    template <typename Awaiter>
    struct cancellable_awaiter
    {
        cancellable_promise* m_promise;
        Awaiter m_awaiter;

        static constexpr bool propagates = requires(std::remove_reference_t<Awaiter>& awaiter, cancellable_promise* promise) {
            awaiter.enable_cancellation(promise);
        };

        bool await_ready()
        {
            return m_awaiter.await_ready();
        }
        template <typename Promise>
        auto await_suspend(std::coroutine_handle<Promise> handle)
        {
            if constexpr (propagates)
                m_awaiter.enable_cancellation(m_promise);
            return m_awaiter.await_suspend(handle);
        }
        decltype(auto) await_resume()
        {
            if constexpr (propagates)
                m_promise->revoke_canceller();
            if (m_promise->is_canceled())
                throw hresult_canceled();
            return m_awaiter.await_resume();
        }
    };

    // The state shared by an operation's coroutine and the objects that refer to it. The
    // coroutine frame lives until the coroutine has ended and the last reference is gone.
    template <typename Derived, typename Async>
    class async_promise_base : public cancellable_promise
    {
    public:
        using handler_type = async_completed_handler<Async>;

        Async get_return_object() noexcept
        {
            add_ref();
            return Async(static_cast<Derived*>(this), take_ownership_from_abi);
        }

        std::suspend_never initial_suspend() const noexcept
        {
            return {};
        }

        auto final_suspend() noexcept
        {
            struct final_awaiter
            {
                async_promise_base* promise;

                bool await_ready() const noexcept
                {
                    return false;
                }
                void await_suspend(std::coroutine_handle<>) const noexcept
                {
                    promise->complete();
                }
                void await_resume() const noexcept
                {
                }
            };
            return final_awaiter{this};
        }

        void unhandled_exception() noexcept
        {
            slim_lock_guard const guard(m_lock);
            m_exception = std::current_exception();
            try
            {
                std::rethrow_exception(m_exception);
            }
            catch (hresult_canceled const&)
            {
                m_status = AsyncStatus::Canceled;
            }
            catch (...)
            {
                m_status = AsyncStatus::Error;
            }
        }

        template <typename Expression>
        auto await_transform(Expression&& expression)
        {
            if (is_canceled())
                throw hresult_canceled();
            using awaiter_ref = decltype(get_awaiter(std::forward<Expression>(expression)));
            using awaiter_type = std::conditional_t<std::is_lvalue_reference_v<awaiter_ref>, awaiter_ref, std::remove_cvref_t<awaiter_ref>>;
            return cancellable_awaiter<awaiter_type>{this, get_awaiter(std::forward<Expression>(expression))};
        }

        cancellation_token await_transform(get_cancellation_token_t) noexcept
        {
            return cancellation_token(this);
        }

        // References held by the operation objects and by the running coroutine itself.
        void add_ref() noexcept
        {
            m_references.fetch_add(1, std::memory_order_relaxed);
        }
        void release() noexcept
        {
            if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1)
                std::coroutine_handle<Derived>::from_promise(*static_cast<Derived*>(this)).destroy();
        }

        AsyncStatus status() noexcept
        {
            slim_shared_lock_guard const guard(m_lock);
            return m_status;
        }

        bool finished() noexcept
        {
            slim_shared_lock_guard const guard(m_lock);
            return m_finished;
        }

        hresult error_code()
        {
            std::exception_ptr exception;
            {
                slim_shared_lock_guard const guard(m_lock);
                if (m_closed)
                    throw_closed();
                exception = m_exception;
            }
            if (!exception)
                return S_OK;
            try
            {
                std::rethrow_exception(exception);
            }
            catch (...)
            {
                return to_hresult();
            }
        }

        void cancel() noexcept
        {
            std::function<void()> canceller;
            {
                slim_lock_guard const guard(m_lock);
                if (m_status != AsyncStatus::Started || m_finished)
                    return;
                m_status = AsyncStatus::Canceled;
                canceller = std::exchange(m_canceller, nullptr);
            }
            if (canceller)
                canceller();
        }

        void close()
        {
            bool running;
            {
                slim_lock_guard const guard(m_lock);
                running = !m_finished;
                if (!running)
                    m_closed = true;
            }
            if (running)
                throw hresult_illegal_method_call(L"an operation is closed only after it has completed");
        }

        void completed(handler_type const& handler)
        {
            enum class outcome
            {
                stored,
                call_now,
                refused,
            } result;
            AsyncStatus status{};
            {
                slim_lock_guard const guard(m_lock);
                if (m_handler_assigned || m_closed)
                {
                    result = outcome::refused;
                }
                else
                {
                    m_handler_assigned = true;
                    status = m_status;
                    result = m_finished ? outcome::call_now : outcome::stored;
                    if (result == outcome::stored)
                        m_handler = handler;
                }
            }
            if (result == outcome::refused)
                throw hresult_illegal_method_call(L"the completion handler of an operation is assigned once");
            if (result == outcome::call_now)
                invoke(handler, status);
        }

        handler_type completed() noexcept
        {
            slim_shared_lock_guard const guard(m_lock);
            return m_handler;
        }

        // Blocks the calling thread until the coroutine has ended.
        void wait() noexcept
        {
            slim_lock_guard const guard(m_lock);
            while (!m_finished)
                SleepConditionVariableSRW(&m_finished_changed, &m_lock, INFINITE, 0);
        }

        // Blocks for at most the time given; the status then (Started when it has not ended).
        AsyncStatus wait_for(Windows::Foundation::TimeSpan const timeout) noexcept
        {
            auto const milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
            DWORD const limit = milliseconds <= 0 ? 0 : milliseconds >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(milliseconds);
            ULONGLONG const deadline = GetTickCount64() + limit;
            slim_lock_guard const guard(m_lock);
            for (ULONGLONG now = GetTickCount64(); !m_finished && now < deadline; now = GetTickCount64())
                SleepConditionVariableSRW(&m_finished_changed, &m_lock, static_cast<DWORD>(deadline - now), 0);
            return m_finished ? m_status : AsyncStatus::Started;
        }

        // Rethrows the failure or cancellation with which the coroutine ended.
        void rethrow_if_failed()
        {
            std::exception_ptr exception;
            bool finished;
            bool closed;
            {
                slim_shared_lock_guard const guard(m_lock);
                exception = m_exception;
                finished = m_finished;
                closed = m_closed;
            }
            if (closed)
                throw_closed();
            if (!finished)
                throw hresult_illegal_method_call(L"the results of an operation are read after it has completed");
            if (exception)
                std::rethrow_exception(exception);
        }

        void set_canceller(std::function<void()> canceller) override
        {
            {
                slim_lock_guard const guard(m_lock);
                if (m_status != AsyncStatus::Canceled)
                {
                    m_canceller = std::move(canceller);
                    return;
                }
            }
            if (canceller)
                canceller();
        }

        void revoke_canceller() noexcept override
        {
            std::function<void()> previous;
            slim_lock_guard const guard(m_lock);
            previous = std::exchange(m_canceller, nullptr);
        }

        bool is_canceled() const noexcept override
        {
            slim_shared_lock_guard const guard(m_lock);
            return m_status == AsyncStatus::Canceled;
        }

    protected:
        async_promise_base() noexcept = default;
        ~async_promise_base() = default;

    private:
        [[noreturn]] static void throw_closed()
        {
            throw hresult_illegal_method_call(L"the operation has been closed");
        }

        // The coroutine has ended (its locals are gone): settle the status, wake the
        // waiters, call the completion handler, then drop the coroutine's own reference.
        void complete() noexcept
        {
            handler_type handler;
            std::function<void()> canceller;
            AsyncStatus status;
            {
                slim_lock_guard const guard(m_lock);
                if (!m_exception)
                {
                    if (m_status == AsyncStatus::Canceled)
                        m_exception = std::make_exception_ptr(hresult_canceled());
                    else
                        m_status = AsyncStatus::Completed;
                }
                m_finished = true;
                status = m_status;
                handler = std::move(m_handler);
                m_handler = nullptr;
                canceller = std::exchange(m_canceller, nullptr);
            }
            WakeAllConditionVariable(&m_finished_changed);
            if (handler)
                invoke(handler, status);
            release();
        }

        // A failing handler returns its failure to the operation, which has no one to
        // report it to (as a delegate's failing HRESULT is dropped by its source).
        void invoke(handler_type const& handler, AsyncStatus const status) noexcept
        {
            add_ref();
            Async const sender(static_cast<Derived*>(this), take_ownership_from_abi);
            try
            {
                handler(sender, status);
            }
            catch (...)
            {
                static_cast<void>(to_hresult());
            }
        }

        mutable SRWLOCK m_lock = SRWLOCK_INIT;
        CONDITION_VARIABLE m_finished_changed = CONDITION_VARIABLE_INIT;
        std::atomic<uint32_t> m_references{1};
        AsyncStatus m_status{AsyncStatus::Started};
        bool m_finished{};
        bool m_closed{};
        bool m_handler_assigned{};
        std::exception_ptr m_exception;
        handler_type m_handler;
        std::function<void()> m_canceller;
    };

    template <typename Async>
    struct async_action_promise final : async_promise_base<async_action_promise<Async>, Async>
    {
        void return_void() const noexcept
        {
        }
        void get_results()
        {
            this->rethrow_if_failed();
        }
    };

    template <typename Async, typename TResult>
    struct async_operation_promise final : async_promise_base<async_operation_promise<Async, TResult>, Async>
    {
        void return_value(TResult value) noexcept(std::is_nothrow_move_constructible_v<TResult>)
        {
            m_result.emplace(std::move(value));
        }
        TResult get_results()
        {
            this->rethrow_if_failed();
            return *m_result;
        }

    private:
        std::optional<TResult> m_result;
    };

    // The reference-counted handle of an operation, shared by IAsyncAction and
    // IAsyncOperation<TResult>.
    template <typename Async, typename Promise, typename TResult>
    struct async_interface
    {
        async_interface() noexcept = default;
        async_interface(std::nullptr_t) noexcept
        {
        }
        async_interface(Promise* promise, take_ownership_from_abi_t) noexcept : m_promise(promise)
        {
        }
        async_interface(async_interface const& other) noexcept : m_promise(other.m_promise)
        {
            if (m_promise)
                m_promise->add_ref();
        }
        async_interface(async_interface&& other) noexcept : m_promise(std::exchange(other.m_promise, nullptr))
        {
        }
        ~async_interface()
        {
            if (m_promise)
                std::exchange(m_promise, nullptr)->release();
        }
        async_interface& operator=(async_interface other) noexcept
        {
            std::swap(m_promise, other.m_promise);
            return *this;
        }

        explicit operator bool() const noexcept
        {
            return m_promise != nullptr;
        }

        AsyncStatus Status() const
        {
            return m_promise->status();
        }
        hresult ErrorCode() const
        {
            return m_promise->error_code();
        }
        void Cancel() const
        {
            m_promise->cancel();
        }
        void Close() const
        {
            m_promise->close();
        }
        void Completed(async_completed_handler<Async> const& handler) const
        {
            m_promise->completed(handler);
        }
        async_completed_handler<Async> Completed() const
        {
            return m_promise->completed();
        }
        TResult GetResults() const
        {
            return m_promise->get_results();
        }
        // Blocks until the operation has ended; its result, or its failure rethrown.
        TResult get() const
        {
            m_promise->wait();
            return m_promise->get_results();
        }
        // Blocks until the operation has ended or the time has passed; the status then.
        AsyncStatus wait_for(Windows::Foundation::TimeSpan const timeout) const
        {
            return m_promise->wait_for(timeout);
        }

        friend bool operator==(async_interface const& left, async_interface const& right) noexcept
        {
            return left.m_promise == right.m_promise;
        }
        friend bool operator==(async_interface const& left, std::nullptr_t) noexcept
        {
            return left.m_promise == nullptr;
        }

        Promise* promise() const noexcept
        {
            return m_promise;
        }

    private:
        Promise* m_promise{};
    };

    // co_await on an operation: ready when it has ended; otherwise the awaiting coroutine
    // continues on the thread that completes it. The awaiting coroutine's cancellation is
    // passed on to the awaited operation.
    template <typename Async>
    struct async_awaiter
    {
        explicit async_awaiter(Async async) noexcept : m_async(std::move(async))
        {
        }
        async_awaiter(async_awaiter&& other) noexcept : m_async(std::move(other.m_async))
        {
        }

        bool await_ready() const noexcept
        {
            return m_async.promise()->finished();
        }

        bool await_suspend(std::coroutine_handle<> handle)
        {
            m_handle = handle;
            // Whichever of the handler and this function comes second resumes the coroutine.
            m_async.Completed([this](Async const&, AsyncStatus) {
                if (m_arrived.exchange(true, std::memory_order_acq_rel))
                    m_handle.resume();
            });
            return !m_arrived.exchange(true, std::memory_order_acq_rel);
        }

        decltype(auto) await_resume() const
        {
            return m_async.GetResults();
        }

        void enable_cancellation(cancellable_promise* promise)
        {
            promise->set_canceller([async = m_async] { async.Cancel(); });
        }

    private:
        Async m_async;
        std::coroutine_handle<> m_handle;
        std::atomic<bool> m_arrived{false};
    };
} // namespace winrt::impl

namespace winrt::Windows::Foundation
{
    using AsyncActionCompletedHandler = impl::async_completed_handler<IAsyncAction>;
    template <typename TResult>
    using AsyncOperationCompletedHandler = impl::async_completed_handler<IAsyncOperation<TResult>>;

    struct IAsyncAction : impl::async_interface<IAsyncAction, impl::async_action_promise<IAsyncAction>, void>
    {
        using async_interface::async_interface;
    };

    template <typename TResult>
    struct IAsyncOperation : impl::async_interface<IAsyncOperation<TResult>, impl::async_operation_promise<IAsyncOperation<TResult>, TResult>, TResult>
    {
        using impl::async_interface<IAsyncOperation<TResult>, impl::async_operation_promise<IAsyncOperation<TResult>, TResult>, TResult>::async_interface;
    };

    inline impl::async_awaiter<IAsyncAction> operator co_await(IAsyncAction const& async)
    {
        return impl::async_awaiter<IAsyncAction>(async);
    }

    template <typename TResult>
    impl::async_awaiter<IAsyncOperation<TResult>> operator co_await(IAsyncOperation<TResult> const& async)
    {
        return impl::async_awaiter<IAsyncOperation<TResult>>(async);
    }
} // namespace winrt::Windows::Foundation

namespace winrt
{
    // Inside an operation's coroutine: `auto token = co_await get_cancellation_token();`.
    inline impl::get_cancellation_token_t get_cancellation_token() noexcept
    {
        return {};
    }
} // namespace winrt

template <typename... Args>
struct std::coroutine_traits<winrt::Windows::Foundation::IAsyncAction, Args...>
{
    using promise_type = winrt::impl::async_action_promise<winrt::Windows::Foundation::IAsyncAction>;
};

template <typename TResult, typename... Args>
struct std::coroutine_traits<winrt::Windows::Foundation::IAsyncOperation<TResult>, Args...>
{
    using promise_type = winrt::impl::async_operation_promise<winrt::Windows::Foundation::IAsyncOperation<TResult>, TResult>;
};
