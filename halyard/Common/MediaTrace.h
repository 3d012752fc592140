// Trace lines that describe media objects: one line per attribute of an attribute store,
// and the streams of a presentation descriptor.
#pragma once

#include <mfidl.h>

#include <functional>
#include <string>

namespace MF
{
    // An attribute-name function (MediaTypeAttributeName and the others).
    using AttributeNameFunction = std::wstring (*)(const GUID& Key);
    // A value formatter with the signature of MediaTypeValueFormatter.
    using AttributeValueFormatter = std::function<bool(const GUID& Key, const PROPVARIANT& Value, std::string& Text)>;

    // "Name, value text" for each attribute, in the store's order. Platform failures are
    // raised through the result-macro kit and end the trace.
    void TraceAttributes(AttributeNameFunction FormatIdentifier, IMFAttributes* Attributes,
                         const AttributeValueFormatter& ValueFormatter = {});
    // The attributes of a media type, with the media-type names and value formatter.
    void TraceMediaTypeAttributes(IMFAttributes* MediaType);
    // The attributes of a topology, with the topology names.
    void TraceTopologyAttributes(IMFAttributes* Topology);

    void TraceStreamDescriptor(IMFStreamDescriptor* StreamDescriptor);
    void TracePresentationDescriptor(IMFPresentationDescriptor* PresentationDescriptor);
} // namespace MF
