// Names of media attribute keys, for trace lines: one table per kind of attribute store, in
// the platform's order; a key in no table reads as its registry text.
#pragma once

#include <guiddef.h>

#include <span>
#include <string>

struct AttributeNameEntry
{
    GUID Key;
    const char* Name;
};

std::span<const AttributeNameEntry> MediaTypeAttributeNames();
std::span<const AttributeNameEntry> StreamDescriptorAttributeNames();
std::span<const AttributeNameEntry> PresentationDescriptorAttributeNames();
std::span<const AttributeNameEntry> TopologyAttributeNames();

// The first name of the table whose key is Key, else GuidToText(Key).
std::wstring MediaTypeAttributeName(const GUID& Key);
std::wstring StreamDescriptorAttributeName(const GUID& Key);
std::wstring PresentationDescriptorAttributeName(const GUID& Key);
std::wstring TopologyAttributeName(const GUID& Key);
