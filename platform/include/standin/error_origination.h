// Error origination (RoOriginateError, RoOriginateLanguageException): how an attached
// debugger learns of a Windows Runtime error when it is created.
#pragma once

#include <roerrorapi.h>

#include <functional>
#include <string_view>

namespace Standin
{
    // Announces an origination to the attached debugger: exception 0x40080201 with the
    // failure code, the message length (characters) and address as its parameters. Called
    // only while a debugger is attached. Provided by the debuggee side of the debugging
    // support (platform/debug/debuggee).
    void RaiseErrorOriginationToDebugger(HRESULT Error, const wchar_t* Message, UINT32 Length);

    // Test control: sees every origination that is reported (failure code and the message
    // as handed to the debugger), debugger attached or not. Returns the previous observer.
    using ErrorOriginationObserver = std::function<void(HRESULT Error, std::wstring_view Message)>;
    ErrorOriginationObserver SetErrorOriginationObserver(ErrorOriginationObserver Observer);
} // namespace Standin
