// Platform values that the generated tables do not hold, each written once here with
// the name the platform gives it.
#pragma once

#include <windows.h>

namespace Standin
{
    constexpr DWORD ErrorEnvironmentVariableNotFound = 203; // ERROR_ENVVAR_NOT_FOUND
    constexpr DWORD ErrorInvalidFlags = 1004;               // ERROR_INVALID_FLAGS
    constexpr DWORD ErrorNoUnicodeTranslation = 1113;       // ERROR_NO_UNICODE_TRANSLATION
    constexpr HRESULT RpcChangedMode = HRESULT(0x80010106); // RPC_E_CHANGED_MODE: COM was initialised with another apartment model
    constexpr HRESULT CoClassString = HRESULT(0x800401F3);  // CO_E_CLASSSTRING: not a valid class identifier text
    constexpr int CrtTruncated = 80;                        // STRUNCATE: the C runtime's "copied what fitted"
    constexpr int CrtCompareError = 0x7FFFFFFF;             // _NLSCMPERROR: a comparison that could not be made
} // namespace Standin
