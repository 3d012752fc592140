#include "AdapterListing.h"

#include <Common/Trace.h>

#include <dxgi1_6.h>
#include <winrt/base.h>

#include <iostream>
#include <string>
#include <vector>

namespace
{
    struct FlagName
    {
        UINT Bit;
        const char* Name;
    };

    constexpr FlagName ExtendedFlagNames[] = {
        {DXGI_ADAPTER_FLAG3_REMOTE, "DXGI_ADAPTER_FLAG3_REMOTE"},
        {DXGI_ADAPTER_FLAG3_SOFTWARE, "DXGI_ADAPTER_FLAG3_SOFTWARE"},
        {DXGI_ADAPTER_FLAG3_ACG_COMPATIBLE, "DXGI_ADAPTER_FLAG3_ACG_COMPATIBLE"},
        {DXGI_ADAPTER_FLAG3_SUPPORT_MONITORED_FENCES, "DXGI_ADAPTER_FLAG3_SUPPORT_MONITORED_FENCES"},
        {DXGI_ADAPTER_FLAG3_SUPPORT_NON_MONITORED_FENCES, "DXGI_ADAPTER_FLAG3_SUPPORT_NON_MONITORED_FENCES"},
        {DXGI_ADAPTER_FLAG3_KEYED_MUTEX_CONFORMANCE, "DXGI_ADAPTER_FLAG3_KEYED_MUTEX_CONFORMANCE"},
    };

    constexpr FlagName BasicFlagNames[] = {
        {DXGI_ADAPTER_FLAG_REMOTE, "DXGI_ADAPTER_FLAG_REMOTE"},
        {DXGI_ADAPTER_FLAG_SOFTWARE, "DXGI_ADAPTER_FLAG_SOFTWARE"},
    };

    template <size_t Count>
    std::string FlagText(UINT Flags, const FlagName (&Names)[Count])
    {
        std::vector<std::string> Parts;
        for (const FlagName& Name : Names)
            if (Flags & Name.Bit)
            {
                Parts.push_back(Name.Name);
                Flags &= ~Name.Bit;
            }
        if (Flags)
            Parts.push_back(FormatNarrowText("0x%X", Flags));
        std::string Text;
        for (const std::string& Part : Parts)
            Text += (Text.empty() ? "" : " | ") + Part;
        return Text;
    }

    std::string JoinItems(const std::vector<std::string>& Items)
    {
        std::string Text;
        for (const std::string& Item : Items)
            Text += (Text.empty() ? "" : ", ") + Item;
        return Text;
    }

    template <typename Description>
    std::vector<std::string> DescriptionItems(const Description& Desc)
    {
        return {
            FormatNarrowText("%ls", Desc.Description),
            FormatNarrowText("Vendor 0x%04X", Desc.VendorId),
            FormatNarrowText("Adapter %d.%08X", Desc.AdapterLuid.HighPart, Desc.AdapterLuid.LowPart),
        };
    }
} // namespace

std::string AdapterFlagText(unsigned Flags, bool Extended)
{
    return Extended ? FlagText(Flags, ExtendedFlagNames) : FlagText(Flags, BasicFlagNames);
}

void ListAdapters()
{
    winrt::com_ptr<IDXGIFactory2> Factory;
    winrt::check_hresult(CreateDXGIFactory2(0, IID_PPV_ARGS(Factory.put())));
    for (UINT Index = 0;; ++Index)
    {
        winrt::com_ptr<IDXGIAdapter1> Adapter;
        const HRESULT Result = Factory->EnumAdapters1(Index, Adapter.put());
        if (Result == DXGI_ERROR_NOT_FOUND)
            break;
        winrt::check_hresult(Result);

        std::vector<std::string> Items;
        if (const auto Adapter4 = Adapter.try_as<IDXGIAdapter4>())
        {
            DXGI_ADAPTER_DESC3 Desc;
            winrt::check_hresult(Adapter4->GetDesc3(&Desc));
            Items = DescriptionItems(Desc);
            if (Desc.Flags)
                Items.push_back(FormatNarrowText("Flags %s", AdapterFlagText(Desc.Flags, true).c_str()));
        }
        else
        {
            DXGI_ADAPTER_DESC1 Desc;
            winrt::check_hresult(Adapter->GetDesc1(&Desc));
            Items = DescriptionItems(Desc);
            if (Desc.Flags)
                Items.push_back(FormatNarrowText("Flags %s", AdapterFlagText(Desc.Flags, false).c_str()));
        }
        std::cout << FormatNarrowText("Adapter %u: %hs", Index, JoinItems(Items).c_str()) << std::endl;
    }
}
