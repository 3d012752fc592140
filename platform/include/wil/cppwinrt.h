// The result-macro kit together with the Windows Runtime projection. The two always
// know each other's exceptions here: ResultFromCaughtException understands
// winrt::hresult_error, and winrt::to_hresult understands wil::ResultException.
#pragma once

#include <wil/result.h>
#include <winrt/base.h>
