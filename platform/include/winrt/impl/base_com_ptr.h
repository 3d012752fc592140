// winrt::com_ptr: an owning reference to a COM interface, released as COM rules say.
#pragma once

#include <winrt/impl/base_error.h>

#include <utility>

namespace winrt
{
    // Declared early because com_ref and wrap_as name it before its definition.
    template <typename T>
    struct com_ptr;

    namespace impl
    {
        // What as<To>() gives: a com_ptr for an ABI interface, the projected type itself otherwise.
        template <typename To>
        using com_ref = std::conditional_t<is_abi_interface_v<To>, com_ptr<To>, To>;

        // Takes over the reference that a successful QueryInterface for To has already added, so
        // neither branch adds another. The pointer must be of exactly the type To stands for, as
        // the cast from void* adjusts nothing.
        template <typename To>
        com_ref<To> wrap_as(void* result) noexcept
        {
            if constexpr (is_abi_interface_v<To>)
            {
                com_ptr<To> wrapped;
                wrapped.attach(static_cast<To*>(result));
                return wrapped;
            }
            else
            {
                return To(result, take_ownership_from_abi);
            }
        }
    } // namespace impl

    // Invariant: m_ptr is either null or stands for exactly one reference, which this object must
    // release. Copies add a reference, moves hand it over and leave the source null, and the
    // raw-pointer methods state who owns what afterwards.
    template <typename T>
    struct com_ptr
    {
        using type = T;

        com_ptr(std::nullptr_t = nullptr) noexcept
        {
        }
        // Adopts a reference the caller already owns. No AddRef is made, so the caller must not
        // release it as well.
        com_ptr(void* pointer, take_ownership_from_abi_t) noexcept : m_ptr(static_cast<T*>(pointer))
        {
        }
        com_ptr(com_ptr const& other) noexcept : m_ptr(other.m_ptr)
        {
            add_ref();
        }
        // Converts from a pointer to a derived interface. A template never counts as the copy
        // constructor, so the plain one above is needed too; without it the compiler's own version
        // would copy the pointer and add no reference.
        template <typename U>
            requires std::is_convertible_v<U*, T*>
        com_ptr(com_ptr<U> const& other) noexcept : m_ptr(other.get())
        {
            add_ref();
        }
        com_ptr(com_ptr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr))
        {
        }
        template <typename U>
            requires std::is_convertible_v<U*, T*>
        com_ptr(com_ptr<U>&& other) noexcept : m_ptr(other.detach())
        {
        }
        ~com_ptr()
        {
            release_ref();
        }

        com_ptr& operator=(com_ptr const& other) noexcept
        {
            // Assigning an object to itself leaves the count as it was, since copy_from adds
            // before it releases.
            copy_from(other.m_ptr);
            return *this;
        }
        template <typename U>
            requires std::is_convertible_v<U*, T*>
        com_ptr& operator=(com_ptr<U> const& other) noexcept
        {
            copy_from(other.get());
            return *this;
        }
        com_ptr& operator=(com_ptr&& other) noexcept
        {
            if (this != &other)
                attach(other.detach());
            return *this;
        }
        template <typename U>
            requires std::is_convertible_v<U*, T*>
        com_ptr& operator=(com_ptr<U>&& other) noexcept
        {
            attach(other.detach());
            return *this;
        }
        com_ptr& operator=(std::nullptr_t) noexcept
        {
            release_ref();
            m_ptr = nullptr;
            return *this;
        }

        explicit operator bool() const noexcept
        {
            return m_ptr != nullptr;
        }
        // Does not test for null; check with the bool conversion first when the pointer may be
        // empty.
        T* operator->() const noexcept
        {
            return m_ptr;
        }
        T& operator*() const noexcept
        {
            return *m_ptr;
        }
        T* get() const noexcept
        {
            return m_ptr;
        }

        // The address to receive a new reference; what was held is released first.
        T** put() noexcept
        {
            release_ref();
            m_ptr = nullptr;
            return &m_ptr;
        }
        // The same address in the form QueryInterface and similar functions take. Like put(), it
        // drops the held reference even if the call that follows fails.
        void** put_void() noexcept
        {
            return reinterpret_cast<void**>(put());
        }

        // Takes over a reference without adding one.
        void attach(T* value) noexcept
        {
            // The new pointer is stored before the old object is released. If that Release runs
            // code that comes back to this com_ptr, it finds the new value and not a dying object.
            T* const previous = std::exchange(m_ptr, value);
            if (previous)
                previous->Release();
        }
        // Gives the held reference away without releasing it.
        T* detach() noexcept
        {
            return std::exchange(m_ptr, nullptr);
        }

        void copy_from(T* other) noexcept
        {
            // Adding first matters when other is the object already held. With a count of 1 it
            // goes to 2 and back to 1; releasing first would reach 0 and destroy the object before
            // it was taken again.
            if (other)
                other->AddRef();
            attach(other);
        }
        void copy_to(T** other) const noexcept
        {
            // The receiver gets a reference of its own and must release it. Whatever *other held
            // before is overwritten without a release.
            add_ref();
            *other = m_ptr;
        }

        // Throws when the object lacks the interface. m_ptr must not be null here, as it is used
        // untested; try_as is the form for a pointer that may be empty.
        template <typename To>
        impl::com_ref<To> as() const
        {
            void* result{};
            check_hresult(m_ptr->QueryInterface(guid_of<To>(), &result));
            return impl::wrap_as<To>(result);
        }
        template <typename To>
        impl::com_ref<To> try_as() const noexcept
        {
            void* result{};
            // Success is any HRESULT that is not negative: S_OK is 0, while E_NOINTERFACE,
            // 0x80004002, is negative as a signed 32-bit value. A null pointer gives the same
            // empty result as a missing interface.
            if (m_ptr && m_ptr->QueryInterface(guid_of<To>(), &result) >= 0)
                return impl::wrap_as<To>(result);
            return impl::com_ref<To>{nullptr};
        }
        void as(guid const& id, void** result) const
        {
            check_hresult(m_ptr->QueryInterface(id, result));
        }
        bool try_as(guid const& id, void** result) const noexcept
        {
            *result = nullptr;
            return m_ptr && m_ptr->QueryInterface(id, result) >= 0;
        }

        // Calls a function whose last two parameters are an IID and an out-pointer, for T.
        template <typename F, typename... Args>
        bool try_capture(F function, Args&&... args)
        {
            // The arguments come first, then T's identifier and the out-address:
            // factory.try_capture(CreateDXGIFactory1) calls CreateDXGIFactory1(id, address).
            // put_void() has emptied this pointer by the time the function runs, so the old object
            // is not kept on failure.
            return function(args..., guid_of<T>(), put_void()) >= 0;
        }
        template <typename F, typename... Args>
        void capture(F function, Args&&... args)
        {
            check_hresult(function(args..., guid_of<T>(), put_void()));
        }
        // The form for a COM method: method is a pointer to member, called on object with the same
        // two trailing arguments. object must not be null.
        template <typename O, typename M, typename... Args>
        bool try_capture(com_ptr<O> const& object, M method, Args&&... args)
        {
            return (object.get()->*(method))(args..., guid_of<T>(), put_void()) >= 0;
        }
        template <typename O, typename M, typename... Args>
        void capture(com_ptr<O> const& object, M method, Args&&... args)
        {
            check_hresult((object.get()->*(method))(args..., guid_of<T>(), put_void()));
        }

        friend void swap(com_ptr& left, com_ptr& right) noexcept
        {
            // Exchanges the pointers only; each reference just changes its holder, so no count
            // moves.
            std::swap(left.m_ptr, right.m_ptr);
        }

    private:
        // Const because copy_to needs it: the object's count changes, the pointer does not.
        void add_ref() const noexcept
        {
            if (m_ptr)
                m_ptr->AddRef();
        }
        void release_ref() noexcept
        {
            if (m_ptr)
                std::exchange(m_ptr, nullptr)->Release();
        }

        T* m_ptr{};
    };

    // Compares the stored addresses as IUnknown pointers without querying the objects. Two
    // different interfaces of one object can therefore compare unequal; to test identity, query
    // both for IUnknown first.
    template <typename T, typename U>
    bool operator==(com_ptr<T> const& left, com_ptr<U> const& right) noexcept
    {
        return static_cast<::IUnknown*>(left.get()) == static_cast<::IUnknown*>(right.get());
    }
    template <typename T>
    bool operator==(com_ptr<T> const& left, std::nullptr_t) noexcept
    {
        return left.get() == nullptr;
    }
    template <typename T, typename U>
    bool operator<(com_ptr<T> const& left, com_ptr<U> const& right) noexcept
    {
        return static_cast<::IUnknown*>(left.get()) < static_cast<::IUnknown*>(right.get());
    }

    // Lends the pointer without adding a reference, so it is valid only while object still holds
    // it.
    template <typename T>
    T* get_abi(com_ptr<T> const& object) noexcept
    {
        return object.get();
    }
    // For out-parameters: releases what object held and returns the address for the new reference.
    template <typename T>
    void** put_abi(com_ptr<T>& object) noexcept
    {
        return object.put_void();
    }
    // Hands the caller's reference over to object, whereas detach_abi below passes object's
    // reference to the caller, who must then release it.
    template <typename T>
    void attach_abi(com_ptr<T>& object, T* value) noexcept
    {
        object.attach(value);
    }
    template <typename T>
    T* detach_abi(com_ptr<T>& object) noexcept
    {
        return object.detach();
    }
} // namespace winrt
