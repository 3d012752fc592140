// winrt::hstring, an owning wrapper of HSTRING, and param::hstring, the borrowed form
// that a call takes as an argument.
#pragma once

#include <winrt/impl/base_types.h>

#include <winstring.h>

#include <cwchar>
#include <string>
#include <string_view>
#include <utility>

namespace winrt
{
    [[noreturn]] void throw_hresult(hresult const result);

    struct hstring
    {
        using value_type = wchar_t;
        using size_type = uint32_t;
        using const_reference = value_type const&;
        using pointer = value_type*;
        using const_pointer = value_type const*;
        using const_iterator = const_pointer;

        hstring() noexcept = default;
        hstring(std::nullptr_t) = delete;

        hstring(hstring const& value) : m_handle(duplicate(value.m_handle))
        {
        }
        hstring(hstring&& value) noexcept : m_handle(std::exchange(value.m_handle, nullptr))
        {
        }
        hstring& operator=(hstring const& value)
        {
            if (this != &value)
            {
                HSTRING copy = duplicate(value.m_handle);
                WindowsDeleteString(std::exchange(m_handle, copy));
            }
            return *this;
        }
        hstring& operator=(hstring&& value) noexcept
        {
            if (this != &value)
                WindowsDeleteString(std::exchange(m_handle, std::exchange(value.m_handle, nullptr)));
            return *this;
        }
        ~hstring()
        {
            WindowsDeleteString(m_handle);
        }

        hstring(wchar_t const* value) : hstring(std::wstring_view(value))
        {
        }
        hstring(wchar_t const* value, size_type size) : m_handle(create(value, size))
        {
        }
        hstring(std::wstring_view const& value) : m_handle(create(value.data(), static_cast<size_type>(value.size())))
        {
        }
        hstring(void* abi, take_ownership_from_abi_t) noexcept : m_handle(static_cast<HSTRING>(abi))
        {
        }

        void clear() noexcept
        {
            WindowsDeleteString(std::exchange(m_handle, nullptr));
        }

        operator std::wstring_view() const noexcept
        {
            UINT32 size = 0;
            wchar_t const* data = WindowsGetStringRawBuffer(m_handle, &size);
            return {data, size};
        }

        const_pointer c_str() const noexcept
        {
            return WindowsGetStringRawBuffer(m_handle, nullptr);
        }
        const_pointer data() const noexcept
        {
            return c_str();
        }
        size_type size() const noexcept
        {
            return WindowsGetStringLen(m_handle);
        }
        bool empty() const noexcept
        {
            return m_handle == nullptr;
        }
        const_reference operator[](size_type const pos) const noexcept
        {
            return c_str()[pos];
        }
        const_iterator begin() const noexcept
        {
            return c_str();
        }
        const_iterator end() const noexcept
        {
            return c_str() + size();
        }

        friend bool operator==(hstring const& left, hstring const& right) noexcept
        {
            return std::wstring_view(left) == std::wstring_view(right);
        }
        friend bool operator==(hstring const& left, std::wstring_view const& right) noexcept
        {
            return std::wstring_view(left) == right;
        }
        friend bool operator==(hstring const& left, wchar_t const* right) noexcept
        {
            return std::wstring_view(left) == std::wstring_view(right);
        }
        friend bool operator<(hstring const& left, hstring const& right) noexcept
        {
            return std::wstring_view(left) < std::wstring_view(right);
        }

        friend void* get_abi(hstring const& value) noexcept
        {
            return value.m_handle;
        }
        friend void** put_abi(hstring& value) noexcept
        {
            value.clear();
            return reinterpret_cast<void**>(&value.m_handle);
        }
        friend void* detach_abi(hstring& value) noexcept
        {
            return std::exchange(value.m_handle, nullptr);
        }
        friend void attach_abi(hstring& value, void* abi) noexcept
        {
            WindowsDeleteString(std::exchange(value.m_handle, static_cast<HSTRING>(abi)));
        }

    private:
        static HSTRING create(wchar_t const* value, size_type size)
        {
            HSTRING result{};
            hresult const code = WindowsCreateString(value, size, &result);
            if (code < 0)
                throw_hresult(code);
            return result;
        }
        static HSTRING duplicate(HSTRING value)
        {
            HSTRING result{};
            hresult const code = WindowsDuplicateString(value, &result);
            if (code < 0)
                throw_hresult(code);
            return result;
        }

        HSTRING m_handle{};
    };

    // The ABI access functions, visible to qualified calls (winrt::get_abi) as well.
    void* get_abi(hstring const& value) noexcept;
    void** put_abi(hstring& value) noexcept;
    void* detach_abi(hstring& value) noexcept;
    void attach_abi(hstring& value, void* abi) noexcept;

    inline hstring operator+(std::wstring_view const& left, std::wstring_view const& right)
    {
        std::wstring joined;
        joined.reserve(left.size() + right.size());
        joined.append(left).append(right);
        return hstring(joined);
    }
} // namespace winrt

namespace winrt::param
{
    // An argument string: borrows an hstring, refers to a NUL-terminated buffer without
    // copying it, and copies only a view that may not end in a NUL.
    struct hstring
    {
        hstring() noexcept = default;
        hstring(std::nullptr_t) noexcept
        {
        }
        hstring(winrt::hstring const& value) noexcept : m_handle(static_cast<HSTRING>(get_abi(value)))
        {
        }
        hstring(wchar_t const* value)
        {
            refer(value, std::wcslen(value));
        }
        hstring(std::wstring const& value)
        {
            refer(value.c_str(), value.size());
        }
        hstring(std::wstring_view const& value) : m_copy(value), m_handle(static_cast<HSTRING>(get_abi(m_copy)))
        {
        }
        hstring(hstring const&) = delete;
        hstring& operator=(hstring const&) = delete;

        friend void* get_abi(hstring const& value) noexcept
        {
            return value.m_handle;
        }

    private:
        void refer(wchar_t const* value, size_t size)
        {
            hresult const code = WindowsCreateStringReference(value, static_cast<UINT32>(size), &m_header, &m_handle);
            if (code < 0)
                throw_hresult(code);
        }

        winrt::hstring m_copy;
        HSTRING_HEADER m_header{};
        HSTRING m_handle{};
    };
} // namespace winrt::param
