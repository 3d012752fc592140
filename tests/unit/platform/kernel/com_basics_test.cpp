// GUID text, per-thread COM initialisation and the task allocator.
#include "kernel/private_values.h"

#include <windows.h>
#include <standin/values/media_type_attributes.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

TEST(GuidText, RegistryFormIsUpperCaseWithBraces)
{
    // There are 32 digits, four hyphens and two braces, which makes 38. The count returned
    // includes the null, so a buffer of 39 is just enough and one of 38 gives 0.
    wchar_t Text[64];
    EXPECT_EQ(StringFromGUID2(MF_MT_FRAME_RATE, Text, ARRAYSIZE(Text)), 39) << "38 characters and the null";
    EXPECT_STREQ(Text, L"{C459A2E8-3D2C-4E44-B132-FEE5156C7BB0}");

    wchar_t Exact[39];
    EXPECT_EQ(StringFromGUID2(MF_MT_FRAME_RATE, Exact, 39), 39);
    wchar_t Short[38];
    EXPECT_EQ(StringFromGUID2(MF_MT_FRAME_RATE, Short, 38), 0);
}

TEST(GuidText, ParsingGivesTheGuidBack)
{
    GUID Parsed{};
    EXPECT_EQ(CLSIDFromString(L"{c459a2e8-3d2c-4e44-b132-fee5156c7bb0}", &Parsed), S_OK) << "digits of either case";
    EXPECT_EQ(Parsed, MF_MT_FRAME_RATE);

    // Among the refused forms are one without braces, one a digit short, one with G for a digit
    // and one with a plus sign for a hyphen.
    for (const wchar_t* Text : {L"C459A2E8-3D2C-4E44-B132-FEE5156C7BB0", L"{C459A2E8-3D2C-4E44-B132-FEE5156C7BB}", L"{C459A2E8-3D2C-4E44-B132-FEE5156C7BBG}",
                                L"{C459A2E8+3D2C-4E44-B132-FEE5156C7BB0}", L""})
        EXPECT_EQ(CLSIDFromString(Text, &Parsed), Standin::CoClassString) << "text \"" << Text << "\"";
}

TEST(ComApartment, TheFirstModelStaysUntilTheLastUninitialize)
{
    // A thread of its own, so that no other test's initialisation counts.
    std::thread([] {
        // A repeat with the same model returns S_FALSE but still counts and needs its own
        // CoUninitialize. The refused change of model does not count, so two calls balance this
        // thread and free it to choose again.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), Standin::RpcChangedMode);
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), Standin::RpcChangedMode) << "one initialisation is still open";
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
        CoUninitialize();
        // The first parameter is reserved and must be null.
        EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_MULTITHREADED), E_INVALIDARG);
    }).join();
}

TEST(ComApartment, EachThreadChoosesItsOwnModel)
{
    std::thread([] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        std::thread([] {
            // The outer thread's initialisation is still open here. S_OK, not S_FALSE or a
            // changed-mode error, shows that the state belongs to the thread.
            EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
            CoUninitialize();
        }).join();
        CoUninitialize();
    }).join();
}

TEST(ComTaskMemory, ReallocationKeepsTheContent)
{
    auto* Block = static_cast<char*>(CoTaskMemAlloc(4));
    ASSERT_NE(Block, nullptr);
    // Four bytes take in the null, which the string comparison after the reallocation needs.
    std::memcpy(Block, "abc", 4);
    Block = static_cast<char*>(CoTaskMemRealloc(Block, 4096));
    ASSERT_NE(Block, nullptr);
    EXPECT_STREQ(Block, "abc");
    CoTaskMemFree(Block);
    CoTaskMemFree(nullptr);
    void* Empty = CoTaskMemAlloc(0);
    EXPECT_NE(Empty, nullptr) << "a block of no bytes can still be freed";
    // Reallocating to no bytes frees the block and returns null, so no CoTaskMemFree follows.
    EXPECT_EQ(CoTaskMemRealloc(Empty, 0), nullptr);
}
