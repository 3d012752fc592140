#include "AttributeCopy.h"

#include "PropVariant.h"
#include "Trace.h"

namespace MF
{
    bool Copy(IMFAttributes* Input, IMFAttributes* Output, const GUID& Key)
    {
        ASSERT(Input && Output);
        if (!Input || !Output)
            return false;
        PropVariantT<1> LocalValue;
        if (FAILED(Input->GetItem(Key, &LocalValue)))
            return false;
        CHECK_RESULT(Output->SetItem(Key, LocalValue));
        return true;
    }
} // namespace MF
