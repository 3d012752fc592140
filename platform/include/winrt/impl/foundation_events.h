// Events in the projection: event_token, auto_revoke and event_revoker, and the delegate
// TypedEventHandler<TSender, TArgs> over the ABI's ITypedEventHandler. Written over the
// Windows Runtime ABI only.
#pragma once

#include <winrt/base.h>

#include <windows.foundation.h>

#include <atomic>
#include <functional>
#include <new>

namespace winrt
{
    struct event_token
    {
        int64_t value{};

        explicit operator bool() const noexcept { return value != 0; }
        friend bool operator==(event_token const& left, event_token const& right) noexcept { return left.value == right.value; }
    };

    struct auto_revoke_t
    {
    };
    inline constexpr auto_revoke_t auto_revoke{};

    // Removes one handler from its event when it goes (or on revoke()). What it holds keeps
    // the event source alive until then.
    class event_revoker
    {
    public:
        event_revoker() noexcept = default;
        template <typename Revoke>
        explicit event_revoker(Revoke revoke) : m_revoke(std::move(revoke))
        {
        }
        event_revoker(event_revoker const&) = delete;
        event_revoker& operator=(event_revoker const&) = delete;
        event_revoker(event_revoker&& other) noexcept : m_revoke(std::exchange(other.m_revoke, nullptr)) {}
        event_revoker& operator=(event_revoker&& other) noexcept
        {
            if (this != &other)
            {
                revoke();
                m_revoke = std::exchange(other.m_revoke, nullptr);
            }
            return *this;
        }
        ~event_revoker() { revoke(); }

        void revoke() noexcept
        {
            if (std::function<void()> revoke = std::exchange(m_revoke, nullptr))
                revoke();
        }

        explicit operator bool() const noexcept { return static_cast<bool>(m_revoke); }

    private:
        std::function<void()> m_revoke;
    };
} // namespace winrt

namespace winrt::impl
{
    // How a projected type appears in an ABI delegate type: an interface as its pointer, a
    // runtime class as the ABI's AggregateType (specialised next to each runtime class).
    template <typename T>
    struct delegate_arg
    {
        using type = abi_t<T>*;
    };
    template <typename T>
    using delegate_arg_t = typename delegate_arg<T>::type;

    // A projected value seen through an ABI pointer for the duration of a call.
    template <typename T>
    T borrow_from_abi(void* pointer) noexcept
    {
        T value{nullptr};
        copy_from_abi(value, pointer);
        return value;
    }
} // namespace winrt::impl

namespace winrt::Windows::Foundation
{
    template <typename TSender, typename TArgs>
    struct TypedEventHandler : IUnknown
    {
        using abi_type = ABI::Windows::Foundation::ITypedEventHandler<impl::delegate_arg_t<TSender>, impl::delegate_arg_t<TArgs>>;

        TypedEventHandler(std::nullptr_t = nullptr) noexcept {}
        TypedEventHandler(void* pointer, take_ownership_from_abi_t) noexcept : IUnknown(pointer, take_ownership_from_abi) {}

        // Any callable taking (TSender const&, TArgs const&).
        template <typename Handler>
            requires std::is_invocable_v<Handler&, TSender const&, TArgs const&>
        TypedEventHandler(Handler handler) : IUnknown(make(std::move(handler)), take_ownership_from_abi)
        {
        }

        // A member function of an object the caller keeps alive.
        template <typename Object>
        TypedEventHandler(Object* object, void (Object::*method)(TSender const&, TArgs const&))
            : TypedEventHandler([object, method](TSender const& sender, TArgs const& args) { (object->*method)(sender, args); })
        {
        }

        void operator()(TSender const& sender, TArgs const& args) const
        {
            check_hresult(static_cast<abi_type*>(m_ptr)->Invoke(static_cast<typename abi_arg<TSender>::type>(get_abi(sender)),
                                                                static_cast<typename abi_arg<TArgs>::type>(get_abi(args))));
        }

    private:
        template <typename T>
        using abi_arg = ABI::Windows::Foundation::Internal::GetAbiType<impl::delegate_arg_t<T>>;

        // The delegate object: calls the handler, and turns what it throws into the
        // failure code the event source receives.
        template <typename Handler>
        struct delegate final : abi_type
        {
            explicit delegate(Handler&& handler) : m_handler(std::move(handler)) {}

            HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** result) noexcept override
            {
                if (result == nullptr)
                    return E_POINTER;
                if (riid == IID_IUnknown || riid == IID_IAgileObject)
                {
                    *result = static_cast<abi_type*>(this);
                    AddRef();
                    return S_OK;
                }
                *result = nullptr;
                return E_NOINTERFACE;
            }
            ULONG STDMETHODCALLTYPE AddRef() noexcept override { return m_references.fetch_add(1, std::memory_order_relaxed) + 1; }
            ULONG STDMETHODCALLTYPE Release() noexcept override
            {
                const ULONG remaining = m_references.fetch_sub(1, std::memory_order_acq_rel) - 1;
                if (remaining == 0)
                    delete this;
                return remaining;
            }

            HRESULT STDMETHODCALLTYPE Invoke(typename abi_arg<TSender>::type sender, typename abi_arg<TArgs>::type args) noexcept override
            {
                try
                {
                    m_handler(impl::borrow_from_abi<TSender>(sender), impl::borrow_from_abi<TArgs>(args));
                    return S_OK;
                }
                catch (...)
                {
                    return to_hresult();
                }
            }

        private:
            std::atomic<ULONG> m_references{1};
            Handler m_handler;
        };

        template <typename Handler>
        static void* make(Handler&& handler)
        {
            auto* made = new (std::nothrow) delegate<Handler>(std::move(handler));
            if (made == nullptr)
                throw_hresult(E_OUTOFMEMORY);
            return static_cast<abi_type*>(made);
        }
    };
} // namespace winrt::Windows::Foundation

namespace winrt::impl
{
    template <typename TSender, typename TArgs>
    struct abi<Windows::Foundation::TypedEventHandler<TSender, TArgs>>
    {
        using type = typename Windows::Foundation::TypedEventHandler<TSender, TArgs>::abi_type;
    };
} // namespace winrt::impl
