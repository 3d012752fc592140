// The interface through which a pooled element tells its pool that it is available again.
#pragma once

#include <Common/ComInterface.h>

#include <windows.h>

namespace Pool
{
    MIDL_INTERFACE("e406fd69-0291-433c-9272-d4f8204b999d")
    IPool : public IUnknown
    {
        // Element has just returned itself to the pool.
        virtual void STDMETHODCALLTYPE OnElementAvailable(IUnknown* Element) = 0;
    };
} // namespace Pool

__CRT_UUID_DECL(Pool::IPool, 0xE406FD69, 0x0291, 0x433C, 0x92, 0x72, 0xD4, 0xF8, 0x20, 0x4B, 0x99, 0x9D)
