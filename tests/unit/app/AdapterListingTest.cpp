// The adapter listing: one line per adapter, flags named in the extended description's words.
#include <AdapterListing.h>

#include "platform/graphics/drm_fixture.h"

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>

namespace
{
    std::vector<std::string> ListedLines()
    {
        std::ostringstream Output;
        std::streambuf* const Console = std::cout.rdbuf(Output.rdbuf());
        ListAdapters();
        std::cout.rdbuf(Console);
        std::vector<std::string> Lines;
        std::istringstream Stream(Output.str());
        for (std::string Line; std::getline(Stream, Line);)
            Lines.push_back(Line);
        return Lines;
    }
} // namespace

TEST(AdapterListing, AHardwareAdapterWithoutFlagsThenTheSoftwareAdapterWithItsFlag)
{
    GraphicsTest::DrmTree Tree;
    Tree.AddCard(GraphicsTest::kIntelCard);
    const std::vector<std::string> Lines = ListedLines();
    ASSERT_EQ(Lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(Lines[0], std::regex(R"(Adapter 0: [^,]+, Vendor 0x8086, Adapter -?\d+\.[0-9A-F]{8})"))) << Lines[0];
    EXPECT_TRUE(std::regex_match(
        Lines[1], std::regex(R"(Adapter 1: [^,]+, Vendor 0x1414, Adapter -?\d+\.[0-9A-F]{8}, Flags DXGI_ADAPTER_FLAG3_SOFTWARE)")))
        << Lines[1];
}

TEST(AdapterListing, WithoutHardwareOnlyTheSoftwareAdapterIsListed)
{
    GraphicsTest::DrmTree Tree;
    const std::vector<std::string> Lines = ListedLines();
    ASSERT_EQ(Lines.size(), 1u);
    EXPECT_EQ(Lines[0].rfind("Adapter 0: ", 0), 0u);
}

TEST(AdapterListing, FlagBitsAreNamedInTableOrderAndTheRestShownInHexadecimal)
{
    struct Case
    {
        unsigned Flags;
        bool Extended;
        const char* Text;
    };
    const Case Cases[] = {
        {0x2, true, "DXGI_ADAPTER_FLAG3_SOFTWARE"},
        {0x2, false, "DXGI_ADAPTER_FLAG_SOFTWARE"},
        {0x3, true, "DXGI_ADAPTER_FLAG3_REMOTE | DXGI_ADAPTER_FLAG3_SOFTWARE"},
        {0x42, true, "DXGI_ADAPTER_FLAG3_SOFTWARE | 0x40"},
        {0x40, true, "0x40"},
        {0x3C, true,
         "DXGI_ADAPTER_FLAG3_ACG_COMPATIBLE | DXGI_ADAPTER_FLAG3_SUPPORT_MONITORED_FENCES | "
         "DXGI_ADAPTER_FLAG3_SUPPORT_NON_MONITORED_FENCES | DXGI_ADAPTER_FLAG3_KEYED_MUTEX_CONFORMANCE"},
        {0x6, false, "DXGI_ADAPTER_FLAG_SOFTWARE | 0x4"},
    };
    for (const Case& Case : Cases)
        EXPECT_EQ(AdapterFlagText(Case.Flags, Case.Extended), Case.Text) << std::hex << Case.Flags;
}
