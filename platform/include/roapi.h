// Windows Runtime initialisation and activation (combase.dll).
#pragma once

#include <activation.h>
#include <inspectable.h>
#include <winstring.h>

// The numbers are private to this platform (they are passed only between code built
// together): single-threaded maps to COINIT_APARTMENTTHREADED, multithreaded to
// COINIT_MULTITHREADED.
typedef enum RO_INIT_TYPE
{
    RO_INIT_SINGLETHREADED = 0,
    RO_INIT_MULTITHREADED = 1
} RO_INIT_TYPE;

EXTERN_C HRESULT WINAPI RoInitialize(RO_INIT_TYPE initType);
EXTERN_C void WINAPI RoUninitialize();

// Finds the activation factory of a runtime class by its full name and queries it for
// iid. An unknown name fails with REGDB_E_CLASSNOTREG.
EXTERN_C HRESULT WINAPI RoGetActivationFactory(HSTRING activatableClassId, REFIID iid, void** factory);
