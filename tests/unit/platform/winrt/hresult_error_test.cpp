// winrt::hresult_error and the checks that throw it.
#include <standin/error_origination.h>

#include <winrt/base.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
    struct Origination
    {
        HRESULT Error;
        std::wstring Message;
    };

    class HresultErrorTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            m_Previous = Standin::SetErrorOriginationObserver(
                [this](HRESULT Error, std::wstring_view Message) { m_Seen.push_back({Error, std::wstring(Message)}); });
        }
        void TearDown() override
        {
            Standin::SetErrorOriginationObserver(std::move(m_Previous));
        }

        std::vector<Origination> m_Seen;

    private:
        Standin::ErrorOriginationObserver m_Previous;
    };

    TEST_F(HresultErrorTest, DebuggerFindsTheCodeAtOffset12OfTheThrownObject)
    {
        static_assert(sizeof(winrt::hresult_error) >= 24);
        try
        {
            throw winrt::hresult_error(E_INVALIDARG);
        }
        catch (const winrt::hresult_error& Error)
        {
            uint32_t Code = 0;
            std::memcpy(&Code, reinterpret_cast<const unsigned char*>(&Error) + 12, sizeof(Code));
            EXPECT_EQ(Code, 0x80070057u);
        }
    }

    TEST_F(HresultErrorTest, CreatingAFailureOriginatesItThroughCombase)
    {
        winrt::hresult_error WithMessage(E_ACCESSDENIED, L"no access to the window");
        winrt::hresult_error WithoutMessage(E_POINTER);
        ASSERT_EQ(m_Seen.size(), 2u) << "RoOriginateLanguageException, found in combase.dll, must see each failure";
        EXPECT_EQ(m_Seen[0].Error, E_ACCESSDENIED);
        EXPECT_EQ(m_Seen[0].Message, L"no access to the window");
        EXPECT_EQ(m_Seen[1].Error, E_POINTER);
        EXPECT_EQ(m_Seen[1].Message, L"Invalid pointer");
    }

    TEST_F(HresultErrorTest, SuccessCodeAndAbiFailureAreNotOriginated)
    {
        winrt::hresult_error Success(S_FALSE);
        winrt::hresult_error FromAbi(E_FAIL, winrt::take_ownership_from_abi);
        winrt::hresult_error Copy = FromAbi;
        EXPECT_TRUE(m_Seen.empty());
        EXPECT_EQ(Copy.code(), E_FAIL);
    }

    TEST_F(HresultErrorTest, MessageIsTheGivenTextElseTheSystemText)
    {
        EXPECT_EQ(winrt::hresult_error(E_FAIL, L"capture failed").message(), L"capture failed");
        EXPECT_EQ(winrt::hresult_error(E_INVALIDARG).message(), L"The parameter is incorrect.");
        EXPECT_TRUE(winrt::hresult_error(HRESULT(0x80FF0126)).message().empty());
        EXPECT_EQ(winrt::hresult_error().code(), E_FAIL);
    }

    // True when check_hresult(Code) throws exactly a T carrying Code.
    template <typename T>
    bool ThrowsAs(HRESULT Code)
    {
        try
        {
            winrt::check_hresult(Code);
        }
        catch (const T& Error)
        {
            return Error.code() == Code;
        }
        catch (...)
        {
        }
        return false;
    }

    TEST_F(HresultErrorTest, CheckHresultThrowsTheCodeAsItsExceptionType)
    {
        struct Case
        {
            HRESULT Code;
            bool (*Check)(HRESULT);
        };
        const Case Cases[] = {
            {E_INVALIDARG, &ThrowsAs<winrt::hresult_invalid_argument>},
            {E_NOTIMPL, &ThrowsAs<winrt::hresult_not_implemented>},
            {E_NOINTERFACE, &ThrowsAs<winrt::hresult_no_interface>},
            {E_ACCESSDENIED, &ThrowsAs<winrt::hresult_access_denied>},
            {E_BOUNDS, &ThrowsAs<winrt::hresult_out_of_bounds>},
            {E_ILLEGAL_METHOD_CALL, &ThrowsAs<winrt::hresult_illegal_method_call>},
            {HRESULT_FROM_WIN32(ERROR_CANCELLED), &ThrowsAs<winrt::hresult_canceled>},
            {HRESULT(0x80FF016D), &ThrowsAs<winrt::hresult_error>},
        };
        for (const Case& Case : Cases)
            EXPECT_TRUE(Case.Check(Case.Code)) << std::hex << "check_hresult(0x" << uint32_t(Case.Code) << ") threw the wrong type or code";
        EXPECT_THROW(winrt::check_hresult(E_OUTOFMEMORY), std::bad_alloc);
        EXPECT_NO_THROW(winrt::check_hresult(S_FALSE));
        EXPECT_EQ(winrt::hresult_canceled().code(), HRESULT(0x800704C7));
    }

    TEST_F(HresultErrorTest, LastErrorChecksThrowTheLastErrorOrAnAssertionFailure)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        try
        {
            winrt::check_bool(FALSE);
            ADD_FAILURE() << "check_bool(FALSE) did not throw";
        }
        catch (const winrt::hresult_error& Error)
        {
            EXPECT_EQ(Error.code(), HRESULT(0x80070005));
        }
        SetLastError(ERROR_SUCCESS);
        try
        {
            winrt::check_pointer(static_cast<int*>(nullptr));
            ADD_FAILURE() << "check_pointer(nullptr) did not throw";
        }
        catch (const winrt::hresult_error& Error)
        {
            EXPECT_EQ(Error.code(), HRESULT(0x8007029C)) << "no last error must not read as success";
        }
        int Value = 0;
        EXPECT_EQ(winrt::check_pointer(&Value), &Value);
        EXPECT_THROW(winrt::check_win32(ERROR_FILE_NOT_FOUND), winrt::hresult_error);
    }

    // Without a handler installed by another library (the result-macro kit installs one).
    TEST_F(HresultErrorTest, ToHresultConvertsTheCaughtException)
    {
        auto Saved = std::exchange(winrt_to_hresult_handler, nullptr);
        auto Convert = [](auto Throw) -> HRESULT {
            try
            {
                Throw();
            }
            catch (...)
            {
                return winrt::to_hresult();
            }
            return S_OK;
        };
        EXPECT_EQ(Convert([] { throw winrt::hresult_error(HRESULT(0x80FF0126)); }), HRESULT(0x80FF0126));
        EXPECT_EQ(Convert([] { throw winrt::hresult_canceled(); }), HRESULT(0x800704C7));
        EXPECT_EQ(Convert([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
        EXPECT_EQ(Convert([] { throw std::out_of_range("index"); }), E_BOUNDS);
        EXPECT_EQ(Convert([] { throw std::invalid_argument("value"); }), E_INVALIDARG);
        EXPECT_EQ(Convert([] { throw std::runtime_error("other"); }), E_FAIL);
        winrt_to_hresult_handler = Saved;
    }
} // namespace
