// Windows.Foundation: IClosable, the asynchronous operations (IAsyncAction,
// IAsyncOperation<TResult>) as coroutine return types, and TypedEventHandler.
#pragma once

#include <winrt/base.h>
#include <winrt/impl/foundation_async.h>
#include <winrt/impl/foundation_events.h>

#include <windows.foundation.h>

namespace winrt::Windows::Foundation
{
    struct IClosable : IInspectable
    {
        using IInspectable::IInspectable;

        void Close() const
        {
            check_hresult(static_cast<ABI::Windows::Foundation::IClosable*>(m_ptr)->Close());
        }
    };
} // namespace winrt::Windows::Foundation

namespace winrt::impl
{
    template <>
    struct abi<Windows::Foundation::IClosable>
    {
        using type = ABI::Windows::Foundation::IClosable;
    };
} // namespace winrt::impl
