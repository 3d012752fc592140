#pragma once

#include <winnt.h>
#include <winstring.h>

// Reports an error origination to an attached debugger (as exception 0x40080201 with the
// message), then returns TRUE. Provided by "combase.dll".
EXTERN_C BOOL WINAPI RoOriginateLanguageException(HRESULT error, HSTRING message, IUnknown* languageException);
EXTERN_C BOOL WINAPI RoOriginateError(HRESULT error, HSTRING message);
