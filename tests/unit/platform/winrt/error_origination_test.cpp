// RoOriginateError and RoOriginateLanguageException (combase).
#include <standin/error_origination.h>

#include <winrt/base.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    struct Origination
    {
        HRESULT Error;
        std::wstring Message;
    };

    // Records what reaches the debugger side of origination while it lives.
    class OriginationRecorder
    {
    public:
        OriginationRecorder()
        {
            m_Previous = Standin::SetErrorOriginationObserver(
                [this](HRESULT Error, std::wstring_view Message) { m_Seen.push_back({Error, std::wstring(Message)}); });
        }
        ~OriginationRecorder()
        {
            Standin::SetErrorOriginationObserver(std::move(m_Previous));
        }
        const std::vector<Origination>& Seen() const
        {
            return m_Seen;
        }

    private:
        Standin::ErrorOriginationObserver m_Previous;
        std::vector<Origination> m_Seen;
    };

    TEST(ErrorOriginationTest, FailureIsReportedWithItsMessage)
    {
        OriginationRecorder Recorder;
        winrt::hstring Message(L"Stop event could not be created");
        EXPECT_TRUE(RoOriginateError(E_ACCESSDENIED, static_cast<HSTRING>(get_abi(Message))));
        ASSERT_EQ(Recorder.Seen().size(), 1u);
        EXPECT_EQ(Recorder.Seen()[0].Error, E_ACCESSDENIED);
        EXPECT_EQ(Recorder.Seen()[0].Message, L"Stop event could not be created");
    }

    TEST(ErrorOriginationTest, SuccessCodeIsNotReported)
    {
        OriginationRecorder Recorder;
        EXPECT_FALSE(RoOriginateError(S_FALSE, nullptr));
        EXPECT_FALSE(RoOriginateLanguageException(S_OK, nullptr, nullptr));
        EXPECT_TRUE(Recorder.Seen().empty());
    }

    TEST(ErrorOriginationTest, MissingMessageIsReplacedByTheErrorsText)
    {
        OriginationRecorder Recorder;
        EXPECT_TRUE(RoOriginateLanguageException(E_INVALIDARG, nullptr, nullptr));
        EXPECT_TRUE(RoOriginateLanguageException(HRESULT(0x80FF016D), nullptr, nullptr));
        ASSERT_EQ(Recorder.Seen().size(), 2u);
        EXPECT_EQ(Recorder.Seen()[0].Message, L"The parameter is incorrect.");
        EXPECT_EQ(Recorder.Seen()[1].Message, L"Unspecified error") << "a code without text gets the generic failure's text";
    }

    TEST(ErrorOriginationTest, MessageEndsAtAnEmbeddedNulAndAt511Characters)
    {
        OriginationRecorder Recorder;
        const wchar_t WithNul[] = {L'a', L'b', L'\0', L'c'};
        winrt::hstring Embedded(WithNul, 4);
        RoOriginateError(E_FAIL, static_cast<HSTRING>(get_abi(Embedded)));
        winrt::hstring Long(std::wstring(600, L'x'));
        RoOriginateError(E_FAIL, static_cast<HSTRING>(get_abi(Long)));
        ASSERT_EQ(Recorder.Seen().size(), 2u);
        EXPECT_EQ(Recorder.Seen()[0].Message, L"ab");
        EXPECT_EQ(Recorder.Seen()[1].Message.size(), 511u);
    }
} // namespace
