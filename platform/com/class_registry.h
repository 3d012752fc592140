// The classes CoCreateInstance can create: one table of class identifiers and the
// functions that make an instance. All are in-process servers without aggregation.
#pragma once

#include <unknwn.h>

namespace Standin
{
    using CreateClassInstance = HRESULT (*)(REFIID riid, void** ppv);

    struct ClassRegistration
    {
        const CLSID* Clsid;
        CreateClassInstance Create;
    };

    // The table lives in class_table.cpp; each entry names its creating function, so the
    // linker keeps it. Parts of the stand-in add a line for each class they provide.
    extern const ClassRegistration g_Classes[];
    extern const size_t g_ClassCount;

    // The class's entry, or null when it is not registered.
    const ClassRegistration* FindClass(REFCLSID Clsid);
} // namespace Standin
