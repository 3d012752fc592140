// The projected roots (Windows::Foundation::IUnknown, IInspectable), activation
// factories and apartment initialisation.
#pragma once

#include <winrt/impl/base_com_ptr.h>

#include <inspectable.h>
#include <roapi.h>

namespace winrt::Windows::Foundation
{
    // The base of every projected interface and runtime class: one counted reference to
    // the object's ABI interface.
    struct IUnknown
    {
        IUnknown() noexcept = default;
        IUnknown(std::nullptr_t) noexcept
        {
        }
        IUnknown(void* pointer, take_ownership_from_abi_t) noexcept : m_ptr(static_cast<::IUnknown*>(pointer))
        {
        }
        IUnknown(IUnknown const& other) noexcept : m_ptr(other.m_ptr)
        {
            if (m_ptr)
                m_ptr->AddRef();
        }
        IUnknown(IUnknown&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr))
        {
        }
        ~IUnknown()
        {
            release();
        }
        IUnknown& operator=(IUnknown const& other) noexcept
        {
            if (other.m_ptr)
                other.m_ptr->AddRef();
            ::IUnknown* const previous = std::exchange(m_ptr, other.m_ptr);
            if (previous)
                previous->Release();
            return *this;
        }
        IUnknown& operator=(IUnknown&& other) noexcept
        {
            if (this != &other)
            {
                release();
                m_ptr = std::exchange(other.m_ptr, nullptr);
            }
            return *this;
        }
        IUnknown& operator=(std::nullptr_t) noexcept
        {
            release();
            return *this;
        }

        explicit operator bool() const noexcept
        {
            return m_ptr != nullptr;
        }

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
            if (m_ptr && m_ptr->QueryInterface(guid_of<To>(), &result) >= 0)
                return impl::wrap_as<To>(result);
            return impl::com_ref<To>{nullptr};
        }

        friend void* get_abi(IUnknown const& object) noexcept
        {
            return object.m_ptr;
        }
        friend void** put_abi(IUnknown& object) noexcept
        {
            object.release();
            return reinterpret_cast<void**>(&object.m_ptr);
        }
        friend void* detach_abi(IUnknown& object) noexcept
        {
            return std::exchange(object.m_ptr, nullptr);
        }
        friend void attach_abi(IUnknown& object, void* value) noexcept
        {
            object.release();
            object.m_ptr = static_cast<::IUnknown*>(value);
        }
        friend void copy_from_abi(IUnknown& object, void* value) noexcept
        {
            if (value)
                static_cast<::IUnknown*>(value)->AddRef();
            attach_abi(object, value);
        }

        // Two references are equal when they reach the same object (COM identity).
        friend bool operator==(IUnknown const& left, IUnknown const& right) noexcept
        {
            if (left.m_ptr == right.m_ptr)
                return true;
            if (!left.m_ptr || !right.m_ptr)
                return false;
            return identity(left.m_ptr) == identity(right.m_ptr);
        }

    protected:
        ::IUnknown* m_ptr{};

    private:
        void release() noexcept
        {
            if (m_ptr)
                std::exchange(m_ptr, nullptr)->Release();
        }
        static ::IUnknown* identity(::IUnknown* object) noexcept
        {
            com_ptr<::IUnknown> canonical;
            object->QueryInterface(IID_IUnknown, canonical.put_void());
            return canonical.get();
        }
    };

    void* get_abi(IUnknown const& object) noexcept;
    void** put_abi(IUnknown& object) noexcept;
    void* detach_abi(IUnknown& object) noexcept;
    void attach_abi(IUnknown& object, void* value) noexcept;
    void copy_from_abi(IUnknown& object, void* value) noexcept;

    struct IInspectable : IUnknown
    {
        using IUnknown::IUnknown;
    };
} // namespace winrt::Windows::Foundation

namespace winrt
{
    using Windows::Foundation::attach_abi;
    using Windows::Foundation::copy_from_abi;
    using Windows::Foundation::detach_abi;
    using Windows::Foundation::get_abi;
    using Windows::Foundation::put_abi;
} // namespace winrt::Windows::Foundation

namespace winrt::impl
{
    template <>
    struct abi<Windows::Foundation::IUnknown>
    {
        using type = ::IUnknown;
    };
    template <>
    struct abi<Windows::Foundation::IInspectable>
    {
        using type = ::IInspectable;
    };
} // namespace winrt::impl

namespace winrt
{
    // The activation factory of a runtime class, as the interface named.
    template <typename Interface>
    impl::com_ref<Interface> get_activation_factory(param::hstring const& name)
    {
        void* result{};
        check_hresult(RoGetActivationFactory(static_cast<HSTRING>(get_abi(name)), guid_of<Interface>(), &result));
        return impl::wrap_as<Interface>(result);
    }

    template <typename Class, typename Interface>
    impl::com_ref<Interface> get_activation_factory()
    {
        return get_activation_factory<Interface>(name_of<Class>().data());
    }

    enum class apartment_type : int32_t
    {
        single_threaded,
        multi_threaded,
    };

    inline void init_apartment(apartment_type const type = apartment_type::multi_threaded)
    {
        check_hresult(RoInitialize(type == apartment_type::multi_threaded ? RO_INIT_MULTITHREADED : RO_INIT_SINGLETHREADED));
    }

    inline void uninit_apartment() noexcept
    {
        RoUninitialize();
    }
} // namespace winrt
