#include "class_registry.h"

#include <imaging/imaging_factory.h>
#include <wtypes.h>

namespace Standin
{
    const ClassRegistration g_Classes[] = {
        {&CLSID_WICImagingFactory, &Imaging::CreateImagingFactory},
        {&CLSID_WICImagingFactory2, &Imaging::CreateImagingFactory},
    };
    const size_t g_ClassCount = sizeof(g_Classes) / sizeof(g_Classes[0]);
} // namespace Standin
