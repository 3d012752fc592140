// An owned PROPVARIANT: created empty, cleared when it goes.
#pragma once

#include "Trace.h"

#include <propidl.h>

namespace MF
{
    template <int N>
    class PropVariantT : public PROPVARIANT
    {
    public:
        PropVariantT() noexcept
        {
            PropVariantInit(this);
        }
        ~PropVariantT()
        {
            try
            {
                Clear();
            }
            catch (...)
            {
                // The check has written its trace line; a destructor goes on.
            }
        }
        PropVariantT(const PropVariantT&) = delete;
        PropVariantT& operator=(const PropVariantT&) = delete;

        void Clear()
        {
            CHECK_RESULT(PropVariantClear(this));
        }

        // A deep copy of Value. The value is expected to be empty; one that is not is
        // cleared first, so that what it held is not lost.
        void CopyFrom(const PROPVARIANT& Value)
        {
            ASSERT(IsEmpty());
            if (!IsEmpty())
                Clear();
            CHECK_RESULT(PropVariantCopy(this, &Value));
        }

        bool IsEmpty() const noexcept
        {
            return vt == VT_EMPTY;
        }
    };
} // namespace MF
