#include "EventFormat.h"

#include "EventTypeNames.h"
#include "PropVariant.h"
#include "Trace.h"
#include "ValueFormat.h"

std::vector<std::string> DescribeEvent(IMFMediaEvent* Event)
{
    std::vector<std::string> Items;
    MediaEventType Type = MEUnknown;
    if (SUCCEEDED(Event->GetType(&Type)))
    {
        Items.push_back(FormatNarrowText("Type %hs", EventTypeName(Type).c_str()));
        GUID ExtendedType{};
        if (Type == MEExtendedType && SUCCEEDED(Event->GetExtendedType(&ExtendedType)))
            Items.push_back(FormatNarrowText("ExtendedType %ls", GuidToText(ExtendedType).c_str()));
    }
    HRESULT Status = S_OK;
    if (SUCCEEDED(Event->GetStatus(&Status)) && Status != S_OK)
        Items.push_back(FormatNarrowText("Status 0x%08X", static_cast<unsigned>(Status)));
    MF::PropVariantT<1> Value;
    if (SUCCEEDED(Event->GetValue(&Value)))
        Items.push_back(FormatNarrowText("Value %hs", FormatValue(Value).c_str()));
    return Items;
}

std::string FormatEvent(IMFMediaEvent* Event)
{
    std::string Text;
    for (const std::string& Item : DescribeEvent(Event))
    {
        if (!Text.empty())
            Text += ", ";
        Text += Item;
    }
    return Text;
}
