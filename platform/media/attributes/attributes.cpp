// MFCreateAttributes: a plain attribute store.
#include "attributes_t.h"
#include "media/object.h"

#include <mfapi.h>

namespace Standin::Media
{
    namespace
    {
        class Attributes final : public ObjectT<Attributes, AttributesT<IMFAttributes>>
        {
        public:
            void* FindInterface(REFIID Iid) { return QueryFor<IMFAttributes>(this, Iid); }
        };
    } // namespace
} // namespace Standin::Media

STDAPI MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize)
{
    // The store grows as items arrive; the initial size is only a hint.
    return Standin::Media::CreateObject<Standin::Media::Attributes>(ppMFAttributes);
}
