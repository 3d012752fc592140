// The stand-in's catalog of activatable runtime classes, behind RoGetActivationFactory.
#pragma once

#include <roapi.h>

#include <functional>
#include <string_view>

namespace Standin
{
    // Makes (or hands out) the activation factory of one runtime class, queried for Iid;
    // answers as QueryInterface does (E_NOINTERFACE for an interface it lacks).
    using ActivationFactoryCreator = std::function<HRESULT(REFIID Iid, void** Factory)>;

    // Registers the creator for a runtime class name ("Windows.Graphics.Capture.GraphicsCaptureItem").
    // A later registration of the same name replaces the earlier one.
    void RegisterActivationFactory(std::wstring_view RuntimeClassName, ActivationFactoryCreator Creator);
    // Removes a registration; true when the name was registered.
    bool UnregisterActivationFactory(std::wstring_view RuntimeClassName);

    // An unknown class name gets REGDB_E_CLASSNOTREG (Standin::RegdbClassNotRegistered).
    // The runtime classes built into the stand-in register here, once, before the first
    // look-up (platform/winrt/runtime_classes.cpp).
    void RegisterBuiltInRuntimeClasses();
} // namespace Standin
