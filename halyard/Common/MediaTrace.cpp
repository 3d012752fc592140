#include "MediaTrace.h"

#include "AttributeNames.h"
#include "PropVariant.h"
#include "Trace.h"
#include "ValueFormat.h"

#include <wil/result.h>

namespace MF
{
    void TraceAttributes(AttributeNameFunction FormatIdentifier, IMFAttributes* Attributes, const AttributeValueFormatter& ValueFormatter)
    {
        ASSERT(FormatIdentifier);
        if (!FormatIdentifier)
            FormatIdentifier = &GuidToText; // keys still read as their registry text
        UINT32 Count = 0;
        THROW_IF_FAILED(Attributes->GetCount(&Count));
        for (UINT32 Index = 0; Index < Count; ++Index)
        {
            GUID Key{};
            PropVariantT<1> Value;
            THROW_IF_FAILED(Attributes->GetItemByIndex(Index, &Key, &Value));
            std::string Text;
            if (!ValueFormatter || !ValueFormatter(Key, Value, Text))
                Text = FormatValue(Value);
            TRACE(L"%ls, %hs\n", FormatIdentifier(Key).c_str(), Text.c_str());
            Value.Clear();
        }
    }

    void TraceMediaTypeAttributes(IMFAttributes* MediaType)
    {
        TraceAttributes(&MediaTypeAttributeName, MediaType, &MediaTypeValueFormatter);
    }

    void TraceTopologyAttributes(IMFAttributes* Topology)
    {
        TraceAttributes(&TopologyAttributeName, Topology);
    }

    void TraceStreamDescriptor(IMFStreamDescriptor* StreamDescriptor)
    {
        DWORD Identifier = 0;
        THROW_IF_FAILED(StreamDescriptor->GetStreamIdentifier(&Identifier));
        TRACE(L"Identifier %u\n", static_cast<unsigned>(Identifier));
        TraceAttributes(&StreamDescriptorAttributeName, StreamDescriptor);
    }

    void TracePresentationDescriptor(IMFPresentationDescriptor* PresentationDescriptor)
    {
        TraceAttributes(&PresentationDescriptorAttributeName, PresentationDescriptor);
        DWORD StreamDescriptorCount = 0;
        THROW_IF_FAILED(PresentationDescriptor->GetStreamDescriptorCount(&StreamDescriptorCount));
        TRACE(L"StreamDescriptorCount %u\n", static_cast<unsigned>(StreamDescriptorCount));
        for (DWORD Index = 0; Index < StreamDescriptorCount; ++Index)
        {
            BOOL Select = FALSE;
            winrt::com_ptr<IMFStreamDescriptor> StreamDescriptor;
            THROW_IF_FAILED(PresentationDescriptor->GetStreamDescriptorByIndex(Index, &Select, StreamDescriptor.put()));
            TRACE(L"StreamDescriptorIndex %u, Select %d\n", static_cast<unsigned>(Index), static_cast<int>(Select));
            TraceStreamDescriptor(StreamDescriptor.get());
        }
    }
} // namespace MF
