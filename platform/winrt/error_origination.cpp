// RoOriginateError and RoOriginateLanguageException (combase.dll): a Windows Runtime
// error is announced to an attached debugger when it is created, with its message.
#include <standin/error_origination.h>
#include <winrt/impl/error_text.h>

#include <windows.h>

#include <mutex>
#include <utility>

namespace
{
    // The message a debugger receives holds at most 512 characters with its NUL.
    constexpr UINT32 MaximumMessageLength = 511;

    std::mutex g_ObserverLock;
    Standin::ErrorOriginationObserver g_Observer;

    void NotifyObserver(HRESULT Error, std::wstring_view Message)
    {
        Standin::ErrorOriginationObserver Observer;
        {
            std::lock_guard Lock(g_ObserverLock);
            Observer = g_Observer;
        }
        if (Observer)
            Observer(Error, Message);
    }

    BOOL Originate(HRESULT Error, HSTRING Message)
    {
        if (SUCCEEDED(Error))
            return FALSE;
        UINT32 Length = 0;
        const WCHAR* Text = WindowsGetStringRawBuffer(Message, &Length);
        // Only the characters before an embedded NUL count; no message means the error's own text.
        std::wstring_view View(Text, Length);
        Length = UINT32(View.substr(0, View.find(L'\0')).size());
        if (Length == 0)
        {
            Text = winrt::impl::error_text(Error);
            if (!Text)
                Text = winrt::impl::error_text(E_FAIL);
            Length = UINT32(std::char_traits<wchar_t>::length(Text));
        }
        if (Length > MaximumMessageLength)
            Length = MaximumMessageLength;

        NotifyObserver(Error, std::wstring_view(Text, Length));
        if (IsDebuggerPresent())
            Standin::RaiseErrorOriginationToDebugger(Error, Text, Length);
        return TRUE;
    }
} // namespace

namespace Standin
{
    ErrorOriginationObserver SetErrorOriginationObserver(ErrorOriginationObserver Observer)
    {
        std::lock_guard Lock(g_ObserverLock);
        return std::exchange(g_Observer, std::move(Observer));
    }
} // namespace Standin

EXTERN_C BOOL WINAPI RoOriginateError(HRESULT Error, HSTRING Message)
{
    return Originate(Error, Message);
}

// The language exception object would let a projection recreate its exception later;
// this platform keeps no error information beyond the announcement, so it is not held.
EXTERN_C BOOL WINAPI RoOriginateLanguageException(HRESULT Error, HSTRING Message, IUnknown* LanguageException)
{
    return Originate(Error, Message);
}
