// HSTRING (combase) and winrt::hstring.
#include <winrt/base.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
    std::wstring_view View(HSTRING String)
    {
        UINT32 Length = 0;
        const wchar_t* Buffer = WindowsGetStringRawBuffer(String, &Length);
        return {Buffer, Length};
    }

    TEST(HstringTest, CreatedStringCopiesItsSourceAndEndsInANul)
    {
        wchar_t Source[] = L"capture";
        HSTRING String = nullptr;
        ASSERT_EQ(WindowsCreateString(Source, 7, &String), S_OK);
        Source[0] = L'X';
        EXPECT_EQ(View(String), L"capture") << "the string must not alias its source";
        EXPECT_EQ(WindowsGetStringLen(String), 7u);
        EXPECT_EQ(WindowsGetStringRawBuffer(String, nullptr)[7], L'\0');
        EXPECT_EQ(WindowsDeleteString(String), S_OK);
    }

    TEST(HstringTest, EmptyStringIsNullAndReadsAsEmpty)
    {
        HSTRING String = reinterpret_cast<HSTRING>(1);
        ASSERT_EQ(WindowsCreateString(L"ignored", 0, &String), S_OK);
        EXPECT_EQ(String, nullptr);
        UINT32 Length = 99;
        EXPECT_STREQ(WindowsGetStringRawBuffer(nullptr, &Length), L"");
        EXPECT_EQ(Length, 0u);
        EXPECT_EQ(WindowsGetStringLen(nullptr), 0u);
        EXPECT_EQ(WindowsDeleteString(nullptr), S_OK);
    }

    TEST(HstringTest, BadArgumentsAreRefused)
    {
        HSTRING String = nullptr;
        EXPECT_EQ(WindowsCreateString(nullptr, 3, &String), E_POINTER);
        EXPECT_EQ(WindowsCreateString(L"abc", 3, nullptr), E_INVALIDARG);
        HSTRING_HEADER Header;
        // A reference must end in a NUL right after its length.
        EXPECT_EQ(WindowsCreateStringReference(L"abcdef", 3, &Header, &String), E_INVALIDARG);
        EXPECT_EQ(String, nullptr);
    }

    TEST(HstringTest, ReferenceStringUsesTheCallersBufferAndItsDuplicateOwnsACopy)
    {
        wchar_t Buffer[] = L"frame";
        HSTRING_HEADER Header;
        HSTRING Reference = nullptr;
        ASSERT_EQ(WindowsCreateStringReference(Buffer, 5, &Header, &Reference), S_OK);
        EXPECT_EQ(WindowsGetStringRawBuffer(Reference, nullptr), Buffer) << "a reference string does not copy";

        HSTRING Copy = nullptr;
        ASSERT_EQ(WindowsDuplicateString(Reference, &Copy), S_OK);
        EXPECT_NE(WindowsGetStringRawBuffer(Copy, nullptr), Buffer);
        Buffer[0] = L'X';
        EXPECT_EQ(View(Copy), L"frame");
        EXPECT_EQ(View(Reference), L"Xrame");
        EXPECT_EQ(WindowsDeleteString(Reference), S_OK) << "deleting a reference string does nothing";
        EXPECT_EQ(WindowsDeleteString(Copy), S_OK);
    }

    TEST(HstringTest, DuplicateSharesTheStringUntilTheLastDelete)
    {
        HSTRING First = nullptr;
        ASSERT_EQ(WindowsCreateString(L"shared", 6, &First), S_OK);
        HSTRING Second = nullptr;
        ASSERT_EQ(WindowsDuplicateString(First, &Second), S_OK);
        EXPECT_EQ(Second, First) << "duplicating a counted string adds a reference";
        WindowsDeleteString(First);
        EXPECT_EQ(View(Second), L"shared") << "the string lives while a reference remains";
        WindowsDeleteString(Second);
    }

    TEST(HstringTest, WinrtHstringCopiesMovesAndCompares)
    {
        winrt::hstring Original(L"monitor");
        winrt::hstring Copy = Original;
        EXPECT_EQ(Copy, Original);
        EXPECT_EQ(Copy, L"monitor");
        EXPECT_EQ(Copy, std::wstring_view(L"monitor"));
        EXPECT_EQ(Copy.size(), 7u);
        EXPECT_STREQ(Copy.c_str(), L"monitor");

        winrt::hstring Moved = std::move(Original);
        EXPECT_TRUE(Original.empty());
        EXPECT_EQ(Moved, L"monitor");
        EXPECT_TRUE(winrt::hstring(L"a") < winrt::hstring(L"b"));

        Moved.clear();
        EXPECT_TRUE(Moved.empty());
        EXPECT_STREQ(Moved.c_str(), L"");
        EXPECT_EQ(std::wstring(winrt::hstring(L"ab") + winrt::hstring(L"cd")), L"abcd");
    }

    TEST(HstringTest, AbiAccessTransfersOwnership)
    {
        winrt::hstring Value(L"window");
        void* Abi = winrt::detach_abi(Value);
        EXPECT_TRUE(Value.empty());
        EXPECT_EQ(View(static_cast<HSTRING>(Abi)), L"window");
        winrt::hstring Adopted(Abi, winrt::take_ownership_from_abi);
        EXPECT_EQ(Adopted, L"window");

        winrt::hstring Target;
        ASSERT_EQ(WindowsCreateString(L"out", 3, reinterpret_cast<HSTRING*>(winrt::put_abi(Target))), S_OK);
        EXPECT_EQ(Target, L"out");
    }

    TEST(HstringTest, ParamHstringRefersToNulTerminatedTextAndCopiesAView)
    {
        const wchar_t* Literal = L"Windows.Graphics.Capture.GraphicsCaptureItem";
        winrt::param::hstring FromLiteral(Literal);
        EXPECT_EQ(WindowsGetStringRawBuffer(static_cast<HSTRING>(get_abi(FromLiteral)), nullptr), Literal);

        std::wstring Text = L"abcdef";
        winrt::param::hstring FromView(std::wstring_view(Text).substr(0, 3));
        EXPECT_EQ(View(static_cast<HSTRING>(get_abi(FromView))), L"abc") << "a view is copied up to its own length";

        winrt::hstring Owned(L"owned");
        winrt::param::hstring FromHstring(Owned);
        EXPECT_EQ(get_abi(FromHstring), get_abi(Owned)) << "an hstring argument is borrowed";
    }
} // namespace
