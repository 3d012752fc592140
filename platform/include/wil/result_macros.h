// The result-macro kit: THROW_*, RETURN_*, LOG_*, FAIL_FAST_* and CATCH_* with the
// source file and line of each failure. Every failure is numbered and, while a debugger
// is attached, written to the debug output as one line (see GetFailureLogString).
#pragma once

#include <wil/details/failure.h>

#include <type_traits>
#include <utility>

namespace wil
{
    // Argument checks of the macros: each takes only the type it names, so that a BOOL
    // is never taken for an HRESULT, nor a pointer for a condition.
    template <typename T>
    constexpr HRESULT verify_hresult(T hr) noexcept
    {
        static_assert(std::is_same_v<T, HRESULT>, "Wrong Type: HRESULT expected");
        return hr;
    }

    template <typename T>
    constexpr BOOL verify_BOOL(T value) noexcept
    {
        static_assert(std::is_same_v<T, BOOL>, "Wrong Type: BOOL expected");
        return value;
    }

    template <typename T>
    constexpr bool verify_bool(T const& value) noexcept
    {
        if constexpr (std::is_same_v<T, bool>)
            return value;
        else if constexpr (std::is_class_v<T>)
            return static_cast<bool>(value);
        else
        {
            static_assert(std::is_same_v<T, BOOL> || std::is_same_v<T, BOOLEAN>, "Wrong Type: bool/BOOL/BOOLEAN expected");
            return value != 0;
        }
    }

    template <typename T>
    constexpr DWORD verify_win32(T error) noexcept
    {
        static_assert(std::is_same_v<T, DWORD> || std::is_same_v<T, LONG> || std::is_same_v<T, long>, "Wrong Type: Win32 error code expected");
        return static_cast<DWORD>(error);
    }
} // namespace wil

namespace wil::details
{
    // The last error as an HRESULT; a failure that left no last error is an assertion failure.
    inline HRESULT GetLastErrorFailHr() noexcept
    {
        DWORD const error = GetLastError();
        return error ? HRESULT_FROM_WIN32(error) : HRESULT_FROM_WIN32(ERROR_ASSERTION_FAILURE);
    }

    // Reporting entries: never inlined, so that the address each records lies in the
    // function that used the macro.
    [[noreturn]] inline DECLSPEC_NOINLINE void Throw_Hr(DiagnosticsInfo const& info, HRESULT hr)
    {
        ReportFailure(FailureType::Exception, info, __builtin_return_address(0), hr, nullptr);
        __builtin_unreachable();
    }
    [[noreturn]] inline DECLSPEC_NOINLINE void Throw_HrMsg(DiagnosticsInfo const& info, HRESULT hr, PCSTR format, ...)
    {
        va_list arguments;
        va_start(arguments, format);
        std::wstring const message = FormatMessageText(format, arguments);
        va_end(arguments);
        ReportFailure(FailureType::Exception, info, __builtin_return_address(0), hr, message.c_str());
        __builtin_unreachable();
    }
    [[noreturn]] inline DECLSPEC_NOINLINE void Throw_LastError(DiagnosticsInfo const& info)
    {
        ReportFailure(FailureType::Exception, info, __builtin_return_address(0), GetLastErrorFailHr(), nullptr);
        __builtin_unreachable();
    }
    inline DECLSPEC_NOINLINE HRESULT Return_Hr(DiagnosticsInfo const& info, HRESULT hr) noexcept
    {
        ReportFailure(FailureType::Return, info, __builtin_return_address(0), hr, nullptr);
        return hr;
    }
    inline DECLSPEC_NOINLINE HRESULT Return_HrMsg(DiagnosticsInfo const& info, HRESULT hr, PCSTR format, ...) noexcept
    {
        va_list arguments;
        va_start(arguments, format);
        std::wstring message;
        try
        {
            message = FormatMessageText(format, arguments);
        }
        catch (...)
        {
        }
        va_end(arguments);
        ReportFailure(FailureType::Return, info, __builtin_return_address(0), hr, message.c_str());
        return hr;
    }
    inline DECLSPEC_NOINLINE HRESULT Return_LastError(DiagnosticsInfo const& info) noexcept
    {
        HRESULT const hr = GetLastErrorFailHr();
        ReportFailure(FailureType::Return, info, __builtin_return_address(0), hr, nullptr);
        return hr;
    }
    inline DECLSPEC_NOINLINE HRESULT Log_Hr(DiagnosticsInfo const& info, HRESULT hr) noexcept
    {
        ReportFailure(FailureType::Log, info, __builtin_return_address(0), hr, nullptr);
        return hr;
    }
    inline DECLSPEC_NOINLINE HRESULT Log_HrMsg(DiagnosticsInfo const& info, HRESULT hr, PCSTR format, ...) noexcept
    {
        va_list arguments;
        va_start(arguments, format);
        std::wstring message;
        try
        {
            message = FormatMessageText(format, arguments);
        }
        catch (...)
        {
        }
        va_end(arguments);
        ReportFailure(FailureType::Log, info, __builtin_return_address(0), hr, message.c_str());
        return hr;
    }
    inline DECLSPEC_NOINLINE HRESULT Log_LastError(DiagnosticsInfo const& info) noexcept
    {
        HRESULT const hr = GetLastErrorFailHr();
        ReportFailure(FailureType::Log, info, __builtin_return_address(0), hr, nullptr);
        return hr;
    }
    [[noreturn]] inline DECLSPEC_NOINLINE void FailFast_Hr(DiagnosticsInfo const& info, HRESULT hr) noexcept
    {
        ReportFailure(FailureType::FailFast, info, __builtin_return_address(0), hr, nullptr);
        __builtin_unreachable();
    }
    [[noreturn]] inline DECLSPEC_NOINLINE void FailFast_HrMsg(DiagnosticsInfo const& info, HRESULT hr, PCSTR format, ...) noexcept
    {
        va_list arguments;
        va_start(arguments, format);
        std::wstring message;
        try
        {
            message = FormatMessageText(format, arguments);
        }
        catch (...)
        {
        }
        va_end(arguments);
        ReportFailure(FailureType::FailFast, info, __builtin_return_address(0), hr, message.c_str());
        __builtin_unreachable();
    }
    [[noreturn]] inline DECLSPEC_NOINLINE void FailFast_LastError(DiagnosticsInfo const& info) noexcept
    {
        FailFast_Hr(info, GetLastErrorFailHr());
    }
    inline DECLSPEC_NOINLINE HRESULT Return_CaughtException(DiagnosticsInfo const& info) noexcept
    {
        return ReportCaughtException(FailureType::Return, info, __builtin_return_address(0));
    }
    inline DECLSPEC_NOINLINE HRESULT Log_CaughtException(DiagnosticsInfo const& info) noexcept
    {
        return ReportCaughtException(FailureType::Log, info, __builtin_return_address(0));
    }
    [[noreturn]] inline DECLSPEC_NOINLINE void FailFast_CaughtException(DiagnosticsInfo const& info) noexcept
    {
        ReportCaughtException(FailureType::FailFast, info, __builtin_return_address(0));
        __builtin_unreachable();
    }

    // The checks behind the expression macros; they give back what they checked.
    __forceinline HRESULT Throw_IfFailed(DiagnosticsInfo const& info, HRESULT hr)
    {
        if (FAILED(hr))
            Throw_Hr(info, hr);
        return hr;
    }
    __forceinline bool Throw_HrIf(DiagnosticsInfo const& info, HRESULT hr, bool condition)
    {
        if (condition)
            Throw_Hr(info, hr);
        return condition;
    }
    // The message is formatted only on failure.
    template <typename... Args>
    __forceinline HRESULT Throw_IfFailedMsg(DiagnosticsInfo const& info, HRESULT hr, PCSTR format, Args... arguments)
    {
        if (FAILED(hr))
            Throw_HrMsg(info, hr, format, arguments...);
        return hr;
    }
    template <typename... Args>
    __forceinline bool Throw_HrIfMsg(DiagnosticsInfo const& info, HRESULT hr, bool condition, PCSTR format, Args... arguments)
    {
        if (condition)
            Throw_HrMsg(info, hr, format, arguments...);
        return condition;
    }
    __forceinline bool Throw_LastErrorIf(DiagnosticsInfo const& info, bool condition)
    {
        if (condition)
            Throw_LastError(info);
        return condition;
    }
    __forceinline BOOL Throw_IfWin32BoolFalse(DiagnosticsInfo const& info, BOOL value)
    {
        if (!value)
            Throw_LastError(info);
        return value;
    }
    __forceinline DWORD Throw_IfWin32Error(DiagnosticsInfo const& info, DWORD error)
    {
        if (error != ERROR_SUCCESS)
            Throw_Hr(info, HRESULT_FROM_WIN32(error));
        return error;
    }
    __forceinline HRESULT Log_IfFailed(DiagnosticsInfo const& info, HRESULT hr) noexcept
    {
        if (FAILED(hr))
            Log_Hr(info, hr);
        return hr;
    }
    __forceinline HRESULT Log_HrAlways(DiagnosticsInfo const& info, HRESULT hr) noexcept
    {
        return Log_Hr(info, hr);
    }
    __forceinline bool Log_HrIf(DiagnosticsInfo const& info, HRESULT hr, bool condition) noexcept
    {
        if (condition)
            Log_Hr(info, hr);
        return condition;
    }
    __forceinline bool Log_LastErrorIf(DiagnosticsInfo const& info, bool condition) noexcept
    {
        if (condition)
            Log_LastError(info);
        return condition;
    }
    __forceinline BOOL Log_IfWin32BoolFalse(DiagnosticsInfo const& info, BOOL value) noexcept
    {
        if (!value)
            Log_LastError(info);
        return value;
    }
    __forceinline DWORD Log_IfWin32Error(DiagnosticsInfo const& info, DWORD error) noexcept
    {
        if (error != ERROR_SUCCESS)
            Log_Hr(info, HRESULT_FROM_WIN32(error));
        return error;
    }
    __forceinline HRESULT FailFast_IfFailed(DiagnosticsInfo const& info, HRESULT hr) noexcept
    {
        if (FAILED(hr))
            FailFast_Hr(info, hr);
        return hr;
    }
    __forceinline bool FailFast_HrIf(DiagnosticsInfo const& info, HRESULT hr, bool condition) noexcept
    {
        if (condition)
            FailFast_Hr(info, hr);
        return condition;
    }
    __forceinline bool FailFast_LastErrorIf(DiagnosticsInfo const& info, bool condition) noexcept
    {
        if (condition)
            FailFast_LastError(info);
        return condition;
    }
    __forceinline BOOL FailFast_IfWin32BoolFalse(DiagnosticsInfo const& info, BOOL value) noexcept
    {
        if (!value)
            FailFast_LastError(info);
        return value;
    }

    // Null checks: a plain pointer (or handle) comes back, a smart pointer is only checked.
    template <typename T>
    __forceinline auto Throw_HrIfNull(DiagnosticsInfo const& info, HRESULT hr, T&& pointer)
    {
        if (pointer == nullptr)
            Throw_Hr(info, hr);
        if constexpr (!std::is_class_v<std::remove_cvref_t<T>>)
            return pointer;
    }
    template <typename T>
    __forceinline auto Throw_LastErrorIfNull(DiagnosticsInfo const& info, T&& pointer)
    {
        if (pointer == nullptr)
            Throw_LastError(info);
        if constexpr (!std::is_class_v<std::remove_cvref_t<T>>)
            return pointer;
    }
    template <typename T>
    __forceinline auto Log_HrIfNull(DiagnosticsInfo const& info, HRESULT hr, T&& pointer) noexcept
    {
        if (pointer == nullptr)
            Log_Hr(info, hr);
        if constexpr (!std::is_class_v<std::remove_cvref_t<T>>)
            return pointer;
    }
    template <typename T>
    __forceinline auto Log_LastErrorIfNull(DiagnosticsInfo const& info, T&& pointer) noexcept
    {
        if (pointer == nullptr)
            Log_LastError(info);
        if constexpr (!std::is_class_v<std::remove_cvref_t<T>>)
            return pointer;
    }
    template <typename T>
    __forceinline auto FailFast_HrIfNull(DiagnosticsInfo const& info, HRESULT hr, T&& pointer) noexcept
    {
        if (pointer == nullptr)
            FailFast_Hr(info, hr);
        if constexpr (!std::is_class_v<std::remove_cvref_t<T>>)
            return pointer;
    }
} // namespace wil::details

// Where a macro is used: the caller of the enclosing function, the source line and file
// as compiled, the function, and the text under check.
#define WI_DIAGNOSTICS_INFO(code) ::wil::details::DiagnosticsInfo{__builtin_return_address(0), __LINE__, __FILE__, __func__, code}

// Throwing (wil::ResultException).
#define THROW_HR(hr) ::wil::details::Throw_Hr(WI_DIAGNOSTICS_INFO(#hr), ::wil::verify_hresult(hr))
#define THROW_HR_MSG(hr, fmt, ...) ::wil::details::Throw_HrMsg(WI_DIAGNOSTICS_INFO(#hr), ::wil::verify_hresult(hr), fmt __VA_OPT__(, ) __VA_ARGS__)
#define THROW_IF_FAILED(hr) ::wil::details::Throw_IfFailed(WI_DIAGNOSTICS_INFO(#hr), ::wil::verify_hresult(hr))
#define THROW_IF_FAILED_MSG(hr, fmt, ...) ::wil::details::Throw_IfFailedMsg(WI_DIAGNOSTICS_INFO(#hr), ::wil::verify_hresult(hr), fmt __VA_OPT__(, ) __VA_ARGS__)
#define THROW_HR_IF(hr, condition) ::wil::details::Throw_HrIf(WI_DIAGNOSTICS_INFO(#condition), ::wil::verify_hresult(hr), ::wil::verify_bool(condition))
#define THROW_HR_IF_MSG(hr, condition, fmt, ...) \
    ::wil::details::Throw_HrIfMsg(WI_DIAGNOSTICS_INFO(#condition), ::wil::verify_hresult(hr), ::wil::verify_bool(condition), fmt __VA_OPT__(, ) __VA_ARGS__)
#define THROW_HR_IF_NULL(hr, ptr) ::wil::details::Throw_HrIfNull(WI_DIAGNOSTICS_INFO(#ptr), ::wil::verify_hresult(hr), ptr)
#define THROW_LAST_ERROR() ::wil::details::Throw_LastError(WI_DIAGNOSTICS_INFO(nullptr))
#define THROW_LAST_ERROR_IF(condition) ::wil::details::Throw_LastErrorIf(WI_DIAGNOSTICS_INFO(#condition), ::wil::verify_bool(condition))
#define THROW_LAST_ERROR_IF_NULL(ptr) ::wil::details::Throw_LastErrorIfNull(WI_DIAGNOSTICS_INFO(#ptr), ptr)
#define THROW_IF_WIN32_BOOL_FALSE(win32BOOL) ::wil::details::Throw_IfWin32BoolFalse(WI_DIAGNOSTICS_INFO(#win32BOOL), ::wil::verify_BOOL(win32BOOL))
#define THROW_IF_WIN32_ERROR(win32err) ::wil::details::Throw_IfWin32Error(WI_DIAGNOSTICS_INFO(#win32err), ::wil::verify_win32(win32err))
#define THROW_WIN32(win32err) ::wil::details::Throw_Hr(WI_DIAGNOSTICS_INFO(#win32err), HRESULT_FROM_WIN32(::wil::verify_win32(win32err)))
#define THROW_IF_NULL_ALLOC(ptr) ::wil::details::Throw_HrIfNull(WI_DIAGNOSTICS_INFO(#ptr), E_OUTOFMEMORY, ptr)

// Returning the failure code from the enclosing function (it returns HRESULT).
#define RETURN_HR(hr)                                                                                                            \
    do                                                                                                                           \
    {                                                                                                                            \
        HRESULT const wil_hr_ = ::wil::verify_hresult(hr);                                                                       \
        if (FAILED(wil_hr_))                                                                                                     \
            ::wil::details::Return_Hr(WI_DIAGNOSTICS_INFO(#hr), wil_hr_);                                                        \
        return wil_hr_;                                                                                                          \
    } while (0)
#define RETURN_HR_MSG(hr, fmt, ...)                                                                                              \
    do                                                                                                                           \
    {                                                                                                                            \
        HRESULT const wil_hr_ = ::wil::verify_hresult(hr);                                                                       \
        if (FAILED(wil_hr_))                                                                                                     \
            ::wil::details::Return_HrMsg(WI_DIAGNOSTICS_INFO(#hr), wil_hr_, fmt __VA_OPT__(, ) __VA_ARGS__);                     \
        return wil_hr_;                                                                                                          \
    } while (0)
#define RETURN_LAST_ERROR() return ::wil::details::Return_LastError(WI_DIAGNOSTICS_INFO(nullptr))
#define RETURN_IF_FAILED(hr)                                                                                                     \
    do                                                                                                                           \
    {                                                                                                                            \
        HRESULT const wil_hr_ = ::wil::verify_hresult(hr);                                                                       \
        if (FAILED(wil_hr_))                                                                                                     \
            return ::wil::details::Return_Hr(WI_DIAGNOSTICS_INFO(#hr), wil_hr_);                                                 \
    } while (0)
#define RETURN_IF_FAILED_MSG(hr, fmt, ...)                                                                                       \
    do                                                                                                                           \
    {                                                                                                                            \
        HRESULT const wil_hr_ = ::wil::verify_hresult(hr);                                                                       \
        if (FAILED(wil_hr_))                                                                                                     \
            return ::wil::details::Return_HrMsg(WI_DIAGNOSTICS_INFO(#hr), wil_hr_, fmt __VA_OPT__(, ) __VA_ARGS__);              \
    } while (0)
#define RETURN_HR_IF(hr, condition)                                                                                              \
    do                                                                                                                           \
    {                                                                                                                            \
        if (::wil::verify_bool(condition))                                                                                       \
        {                                                                                                                        \
            HRESULT const wil_hr_ = ::wil::verify_hresult(hr);                                                                   \
            if (FAILED(wil_hr_))                                                                                                 \
                ::wil::details::Return_Hr(WI_DIAGNOSTICS_INFO(#condition), wil_hr_);                                             \
            return wil_hr_;                                                                                                      \
        }                                                                                                                        \
    } while (0)
#define RETURN_HR_IF_NULL(hr, ptr)                                                                                               \
    do                                                                                                                           \
    {                                                                                                                            \
        if ((ptr) == nullptr)                                                                                                    \
        {                                                                                                                        \
            HRESULT const wil_hr_ = ::wil::verify_hresult(hr);                                                                   \
            if (FAILED(wil_hr_))                                                                                                 \
                ::wil::details::Return_Hr(WI_DIAGNOSTICS_INFO(#ptr), wil_hr_);                                                   \
            return wil_hr_;                                                                                                      \
        }                                                                                                                        \
    } while (0)
#define RETURN_LAST_ERROR_IF(condition)                                                                                          \
    do                                                                                                                           \
    {                                                                                                                            \
        if (::wil::verify_bool(condition))                                                                                       \
            return ::wil::details::Return_LastError(WI_DIAGNOSTICS_INFO(#condition));                                            \
    } while (0)
#define RETURN_LAST_ERROR_IF_NULL(ptr)                                                                                           \
    do                                                                                                                           \
    {                                                                                                                            \
        if ((ptr) == nullptr)                                                                                                    \
            return ::wil::details::Return_LastError(WI_DIAGNOSTICS_INFO(#ptr));                                                  \
    } while (0)
#define RETURN_IF_WIN32_BOOL_FALSE(win32BOOL)                                                                                    \
    do                                                                                                                           \
    {                                                                                                                            \
        if (!::wil::verify_BOOL(win32BOOL))                                                                                      \
            return ::wil::details::Return_LastError(WI_DIAGNOSTICS_INFO(#win32BOOL));                                            \
    } while (0)
#define RETURN_IF_WIN32_ERROR(win32err)                                                                                          \
    do                                                                                                                           \
    {                                                                                                                            \
        DWORD const wil_error_ = ::wil::verify_win32(win32err);                                                                  \
        if (wil_error_ != ERROR_SUCCESS)                                                                                         \
            return ::wil::details::Return_Hr(WI_DIAGNOSTICS_INFO(#win32err), HRESULT_FROM_WIN32(wil_error_));                    \
    } while (0)
#define RETURN_IF_NULL_ALLOC(ptr)                                                                                                \
    do                                                                                                                           \
    {                                                                                                                            \
        if ((ptr) == nullptr)                                                                                                    \
            return ::wil::details::Return_Hr(WI_DIAGNOSTICS_INFO(#ptr), E_OUTOFMEMORY);                                          \
    } while (0)
#define RETURN_CAUGHT_EXCEPTION() return ::wil::details::Return_CaughtException(WI_DIAGNOSTICS_INFO(nullptr))

// Logging and carrying on; each gives back what it checked.
#define LOG_HR(hr) ::wil::details::Log_HrAlways(WI_DIAGNOSTICS_INFO(#hr), ::wil::verify_hresult(hr))
#define LOG_HR_MSG(hr, fmt, ...) ::wil::details::Log_HrMsg(WI_DIAGNOSTICS_INFO(#hr), ::wil::verify_hresult(hr), fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_IF_FAILED(hr) ::wil::details::Log_IfFailed(WI_DIAGNOSTICS_INFO(#hr), ::wil::verify_hresult(hr))
#define LOG_HR_IF(hr, condition) ::wil::details::Log_HrIf(WI_DIAGNOSTICS_INFO(#condition), ::wil::verify_hresult(hr), ::wil::verify_bool(condition))
#define LOG_HR_IF_NULL(hr, ptr) ::wil::details::Log_HrIfNull(WI_DIAGNOSTICS_INFO(#ptr), ::wil::verify_hresult(hr), ptr)
#define LOG_LAST_ERROR() ::wil::details::Log_LastError(WI_DIAGNOSTICS_INFO(nullptr))
#define LOG_LAST_ERROR_IF(condition) ::wil::details::Log_LastErrorIf(WI_DIAGNOSTICS_INFO(#condition), ::wil::verify_bool(condition))
#define LOG_LAST_ERROR_IF_NULL(ptr) ::wil::details::Log_LastErrorIfNull(WI_DIAGNOSTICS_INFO(#ptr), ptr)
#define LOG_IF_WIN32_BOOL_FALSE(win32BOOL) ::wil::details::Log_IfWin32BoolFalse(WI_DIAGNOSTICS_INFO(#win32BOOL), ::wil::verify_BOOL(win32BOOL))
#define LOG_IF_WIN32_ERROR(win32err) ::wil::details::Log_IfWin32Error(WI_DIAGNOSTICS_INFO(#win32err), ::wil::verify_win32(win32err))
#define LOG_IF_NULL_ALLOC(ptr) ::wil::details::Log_HrIfNull(WI_DIAGNOSTICS_INFO(#ptr), E_OUTOFMEMORY, ptr)
#define LOG_CAUGHT_EXCEPTION() ::wil::details::Log_CaughtException(WI_DIAGNOSTICS_INFO(nullptr))

// Failing fast: the process ends at once with the failure code.
#define FAIL_FAST() ::wil::details::FailFast_Hr(WI_DIAGNOSTICS_INFO(nullptr), E_UNEXPECTED)
#define FAIL_FAST_MSG(fmt, ...) ::wil::details::FailFast_HrMsg(WI_DIAGNOSTICS_INFO(nullptr), E_UNEXPECTED, fmt __VA_OPT__(, ) __VA_ARGS__)
#define FAIL_FAST_HR(hr) ::wil::details::FailFast_Hr(WI_DIAGNOSTICS_INFO(#hr), ::wil::verify_hresult(hr))
#define FAIL_FAST_HR_MSG(hr, fmt, ...) ::wil::details::FailFast_HrMsg(WI_DIAGNOSTICS_INFO(#hr), ::wil::verify_hresult(hr), fmt __VA_OPT__(, ) __VA_ARGS__)
#define FAIL_FAST_IF(condition) ::wil::details::FailFast_HrIf(WI_DIAGNOSTICS_INFO(#condition), E_UNEXPECTED, ::wil::verify_bool(condition))
#define FAIL_FAST_IF_FAILED(hr) ::wil::details::FailFast_IfFailed(WI_DIAGNOSTICS_INFO(#hr), ::wil::verify_hresult(hr))
#define FAIL_FAST_HR_IF(hr, condition) ::wil::details::FailFast_HrIf(WI_DIAGNOSTICS_INFO(#condition), ::wil::verify_hresult(hr), ::wil::verify_bool(condition))
#define FAIL_FAST_IF_NULL(ptr) ::wil::details::FailFast_HrIfNull(WI_DIAGNOSTICS_INFO(#ptr), E_UNEXPECTED, ptr)
#define FAIL_FAST_HR_IF_NULL(hr, ptr) ::wil::details::FailFast_HrIfNull(WI_DIAGNOSTICS_INFO(#ptr), ::wil::verify_hresult(hr), ptr)
#define FAIL_FAST_LAST_ERROR() ::wil::details::FailFast_LastError(WI_DIAGNOSTICS_INFO(nullptr))
#define FAIL_FAST_LAST_ERROR_IF(condition) ::wil::details::FailFast_LastErrorIf(WI_DIAGNOSTICS_INFO(#condition), ::wil::verify_bool(condition))
#define FAIL_FAST_IF_WIN32_BOOL_FALSE(win32BOOL) ::wil::details::FailFast_IfWin32BoolFalse(WI_DIAGNOSTICS_INFO(#win32BOOL), ::wil::verify_BOOL(win32BOOL))
#define FAIL_FAST_CAUGHT_EXCEPTION() ::wil::details::FailFast_CaughtException(WI_DIAGNOSTICS_INFO(nullptr))

// Exception barriers: the catch clause that ends a try block.
#define CATCH_RETURN()                                                                                                           \
    catch (...)                                                                                                                  \
    {                                                                                                                            \
        RETURN_CAUGHT_EXCEPTION();                                                                                               \
    }
#define CATCH_LOG()                                                                                                              \
    catch (...)                                                                                                                  \
    {                                                                                                                            \
        LOG_CAUGHT_EXCEPTION();                                                                                                  \
    }
#define CATCH_LOG_RETURN()                                                                                                       \
    catch (...)                                                                                                                  \
    {                                                                                                                            \
        LOG_CAUGHT_EXCEPTION();                                                                                                  \
        return;                                                                                                                  \
    }
#define CATCH_LOG_RETURN_HR(hr)                                                                                                  \
    catch (...)                                                                                                                  \
    {                                                                                                                            \
        LOG_CAUGHT_EXCEPTION();                                                                                                  \
        return hr;                                                                                                               \
    }
#define CATCH_FAIL_FAST()                                                                                                        \
    catch (...)                                                                                                                  \
    {                                                                                                                            \
        FAIL_FAST_CAUGHT_EXCEPTION();                                                                                            \
    }
