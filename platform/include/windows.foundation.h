// ABI interfaces of Windows.Foundation used across the Windows Runtime boundary.
#pragma once

#include <inspectable.h>

namespace ABI::Windows::Foundation
{
    // Bound to IID_IClosable by the platform's interface identifier table.
    struct IClosable : public ::IInspectable
    {
        virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    };
} // namespace ABI::Windows::Foundation
