// The HRESULT error exception and the checks that throw it.
#pragma once

#include <winrt/impl/base_string.h>
#include <winrt/impl/error_text.h>

#include <errhandlingapi.h>
#include <libloaderapi.h>
#include <processthreadsapi.h>
#include <roerrorapi.h>
#include <stringapiset.h>

#include <cstddef>
#include <exception>
#include <new>
#include <stdexcept>
#include <string_view>

// Set by a library that knows more exception types (the result-macro kit installs one):
// to_hresult hands the current exception to it.
inline int32_t(__stdcall* winrt_to_hresult_handler)(void* address) noexcept = nullptr;

namespace winrt
{
    // Carries a failure code and an optional message. Creating one with a failure code
    // originates the error: the code and message go to RoOriginateLanguageException, which
    // is how an attached debugger learns of it. A debugger that catches the thrown object
    // reads its code at byte offset 12 (layout checked below).
    struct hresult_error
    {
        hresult_error() noexcept = default;

        explicit hresult_error(hresult const code) noexcept : m_code(code)
        {
            originate(nullptr);
        }

        hresult_error(hresult const code, param::hstring const& message) noexcept : m_code(code)
        {
            copy_message(message);
            originate(get_abi(m_message));
        }

        // For a failure that arrives from across the ABI: it was originated where it was made.
        hresult_error(hresult const code, take_ownership_from_abi_t) noexcept : m_code(code)
        {
        }

        hresult code() const noexcept
        {
            return m_code;
        }

        // The message given on construction, else the system's text for the code.
        hstring message() const noexcept
        {
            if (!m_message.empty())
                return m_message;
            if (wchar_t const* text = impl::error_text(m_code))
                return hstring(text);
            return {};
        }

        hresult to_abi() const noexcept
        {
            return m_code;
        }

    private:
        using originate_function = BOOL(__stdcall*)(HRESULT error, HSTRING message, ::IUnknown* languageException);

        static originate_function find_originate() noexcept
        {
            static originate_function const function = []() noexcept -> originate_function {
                HMODULE const module = GetModuleHandleW(L"combase.dll");
                if (!module)
                    return nullptr;
                // Through void(*)(): the generic function pointer type every other converts from.
                auto const address = reinterpret_cast<void (*)()>(GetProcAddress(module, "RoOriginateLanguageException"));
                return reinterpret_cast<originate_function>(address);
            }();
            return function;
        }

        void originate(void* message) noexcept
        {
            if (m_code >= 0)
                return;
            if (originate_function const function = find_originate())
                function(m_code, static_cast<HSTRING>(message), nullptr);
        }

        void copy_message(param::hstring const& message) noexcept
        {
            HSTRING copy{};
            if (WindowsDuplicateString(static_cast<HSTRING>(get_abi(message)), &copy) >= 0)
                attach_abi(m_message, copy);
        }

        static void check_layout() noexcept
        {
            static_assert(offsetof(hresult_error, m_code) == 12, "a debugger reads the code at offset 12");
            static_assert(sizeof(hresult_error) >= 24, "a debugger reads at least 24 bytes of the object");
        }

        // A marker that tells a debugger reading memory that it looks at one of these.
        static constexpr uint32_t debug_magic = 0x48524552;

        hstring m_message;                         // 0
        uint32_t m_debug_magic{debug_magic};       // 8
        hresult m_code{E_FAIL};                    // 12
        uint32_t m_thread_id{GetCurrentThreadId()}; // 16: the thread that made the error
    };

#define WINRT_IMPL_ERROR_CLASS(name, code)                                                       \
    struct name : hresult_error                                                                  \
    {                                                                                            \
        name() noexcept : hresult_error(code)                                                    \
        {                                                                                        \
        }                                                                                        \
        name(param::hstring const& message) noexcept : hresult_error(code, message)              \
        {                                                                                        \
        }                                                                                        \
        name(take_ownership_from_abi_t) noexcept : hresult_error(code, take_ownership_from_abi) \
        {                                                                                        \
        }                                                                                        \
    };

    WINRT_IMPL_ERROR_CLASS(hresult_access_denied, E_ACCESSDENIED)
    WINRT_IMPL_ERROR_CLASS(hresult_not_implemented, E_NOTIMPL)
    WINRT_IMPL_ERROR_CLASS(hresult_invalid_argument, E_INVALIDARG)
    WINRT_IMPL_ERROR_CLASS(hresult_out_of_bounds, E_BOUNDS)
    WINRT_IMPL_ERROR_CLASS(hresult_no_interface, E_NOINTERFACE)
    WINRT_IMPL_ERROR_CLASS(hresult_illegal_method_call, E_ILLEGAL_METHOD_CALL)
    WINRT_IMPL_ERROR_CLASS(hresult_canceled, HRESULT_FROM_WIN32(ERROR_CANCELLED))

#undef WINRT_IMPL_ERROR_CLASS

    // Throws the exception type that stands for the code; E_OUTOFMEMORY is std::bad_alloc.
    [[noreturn]] inline void throw_hresult(hresult const result)
    {
        switch (result)
        {
        case E_OUTOFMEMORY: throw std::bad_alloc();
        case E_ACCESSDENIED: throw hresult_access_denied();
        case E_NOTIMPL: throw hresult_not_implemented();
        case E_INVALIDARG: throw hresult_invalid_argument();
        case E_BOUNDS: throw hresult_out_of_bounds();
        case E_NOINTERFACE: throw hresult_no_interface();
        case E_ILLEGAL_METHOD_CALL: throw hresult_illegal_method_call();
        case HRESULT_FROM_WIN32(ERROR_CANCELLED): throw hresult_canceled();
        default: throw hresult_error(result);
        }
    }

    inline void check_hresult(hresult const result)
    {
        if (result < 0)
            throw_hresult(result);
    }

    // The thread's last error as an HRESULT; a failure that left no last error counts as
    // an assertion failure, so it never reads as success.
    [[noreturn]] inline void throw_last_error()
    {
        DWORD const error = GetLastError();
        throw_hresult(error ? HRESULT_FROM_WIN32(error) : HRESULT_FROM_WIN32(ERROR_ASSERTION_FAILURE));
    }

    inline void check_win32(uint32_t const result)
    {
        if (result)
            throw_hresult(HRESULT_FROM_WIN32(result));
    }

    template <typename T>
    void check_bool(T const result)
    {
        if (!result)
            throw_last_error();
    }

    template <typename T>
    T* check_pointer(T* pointer)
    {
        if (!pointer)
            throw_last_error();
        return pointer;
    }

    // Narrow (UTF-8) text as an hstring.
    inline hstring to_hstring(std::string_view const& value)
    {
        if (value.empty())
            return {};
        int const size = MultiByteToWideChar(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr, 0);
        if (size <= 0)
            throw_last_error();
        std::wstring text(static_cast<size_t>(size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), text.data(), size);
        return hstring(text);
    }

    // The failure code of the exception being handled; call it inside a catch block. An
    // exception of a kind that carries no code ends the process.
    inline hresult to_hresult() noexcept
    {
        if (winrt_to_hresult_handler)
            return winrt_to_hresult_handler(__builtin_return_address(0));
        try
        {
            throw;
        }
        catch (hresult_error const& error)
        {
            return error.to_abi();
        }
        catch (std::bad_alloc const&)
        {
            return E_OUTOFMEMORY;
        }
        catch (std::out_of_range const& error)
        {
            return hresult_error(E_BOUNDS, to_hstring(error.what())).to_abi();
        }
        catch (std::invalid_argument const& error)
        {
            return hresult_error(E_INVALIDARG, to_hstring(error.what())).to_abi();
        }
        catch (std::exception const& error)
        {
            return hresult_error(E_FAIL, to_hstring(error.what())).to_abi();
        }
        catch (...)
        {
            std::terminate();
        }
    }
} // namespace winrt
