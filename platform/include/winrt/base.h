// The Windows Runtime projection's base: hresult, guid, hstring, the HRESULT error
// exception and its checks, com_ptr, the projected IUnknown and IInspectable,
// activation factories, the awaitables of its coroutines, slim locks, and implements
// with make for objects of one's own. Written over Win32, COM and the Windows Runtime
// ABI only.
#pragma once

#include <winrt/impl/base_types.h>
#include <winrt/impl/base_string.h>
#include <winrt/impl/base_error.h>
#include <winrt/impl/base_com_ptr.h>
#include <winrt/impl/base_foundation.h>
#include <winrt/impl/base_coroutine.h>
#include <winrt/impl/base_lock.h>
#include <winrt/impl/base_implements.h>
