// Names of media event types and of property-value types, for trace lines.
#pragma once

#include <mfobjects.h>

#include <span>
#include <string>

struct EventTypeNameEntry
{
    MediaEventType Type;
    const char* Name;
};

struct VariantTypeNameEntry
{
    VARTYPE Type;
    const char* Name;
};

// The platform's MediaEventType names in declaration order; a version anchor follows the
// name that shares its number, so it is never the answer.
std::span<const EventTypeNameEntry> EventTypeNames();
// The property-value types, and the modifier bits (VT_VECTOR, VT_ARRAY, VT_BYREF).
std::span<const VariantTypeNameEntry> VariantTypeNames();
std::span<const VariantTypeNameEntry> VariantTypeModifierNames();

// The name of the event type, else "0x%X" of its number.
std::string EventTypeName(MediaEventType Type);
// "VT_UI4"; with modifiers "VT_VECTOR | VT_UI1"; a number in no table as "0x%X".
std::string VariantTypeName(VARTYPE Type);
