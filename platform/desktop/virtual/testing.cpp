// The test controls of standin/testing/desktop.h.
#include <standin/testing/desktop.h>

#include "desktop/backend_factory.h"

namespace Standin::Testing
{
    void UseVirtualDesktop()
    {
        Desktop::UseVirtualBackend();
    }
} // namespace Standin::Testing
