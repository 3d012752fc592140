// Shared pieces of the helper library's tests: failure codes in messages, trace lines read
// back from the debug output, reported assertions, and Media Foundation for a test.
#pragma once

#include <Common/Trace.h>

#include <mfapi.h>
#include <standin/error_origination.h>
#include <standin/testing/debug_output.h>
#include <wil/result.h>
#include <winrt/base.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

namespace HalyardTest
{
    inline std::string HresultText(HRESULT Value)
    {
        char Text[16];
        std::snprintf(Text, sizeof(Text), "0x%08X", static_cast<unsigned>(Value));
        return Text;
    }

    inline ::testing::AssertionResult HresultEqual(const char* ExpectedText, const char* ActualText, HRESULT Expected, HRESULT Actual)
    {
        if (Expected == Actual)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << ActualText << " is " << HresultText(Actual) << ", expected " << ExpectedText << " ("
                                             << HresultText(Expected) << ")";
    }

    // The failure code that the call raised, as the exception it threw carries it; S_OK
    // when it threw nothing. An exception that carries no code fails the test.
    inline HRESULT RaisedResult(const std::function<void()>& Call)
    {
        try
        {
            Call();
            return S_OK;
        }
        catch (const winrt::hresult_error& Error)
        {
            return Error.code();
        }
        catch (const wil::ResultException& Error)
        {
            return Error.GetErrorCode();
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
        catch (...)
        {
            ADD_FAILURE() << "the call raised an exception that carries no failure code";
            return E_UNEXPECTED;
        }
    }

    inline std::string Narrow(const std::wstring& Text)
    {
        std::string Result;
        for (wchar_t Character : Text)
            Result += Character < 0x80 ? static_cast<char>(Character) : '?';
        return Result;
    }

    // Trace lines as the debug output received them, while the capture lives.
    class TraceCapture
    {
    public:
        std::vector<std::string> Take()
        {
            std::vector<std::string> Lines;
            for (const std::wstring& Line : m_Capture.TakeLines())
                Lines.push_back(Narrow(Line));
            return Lines;
        }

        // The lines taken so far that come from Function, with their "file(line): function: "
        // prefix removed.
        std::vector<std::string> TakeMessagesOf(const std::string& Function)
        {
            std::vector<std::string> Messages;
            for (const std::string& Line : Take())
            {
                const std::string Marker = "): " + Function + ": ";
                const size_t At = Line.find(Marker);
                if (At != std::string::npos)
                    Messages.push_back(Line.substr(At + Marker.size()));
            }
            return Messages;
        }

    private:
        Standin::Testing::DebugOutputCapture m_Capture;
    };

    // A trace line split into its parts: "file(line): function: message".
    struct TraceLine
    {
        std::string File;
        int Line = 0;
        std::string Function;
        std::string Message;
    };

    inline bool ParseTraceLine(const std::string& Text, TraceLine& Parsed)
    {
        static const std::regex Pattern(R"(^([^()]+)\((\d+)\): (.+?): ([\s\S]*)$)");
        std::smatch Match;
        std::string Body = Text;
        const bool EndsLine = !Body.empty() && Body.back() == '\n';
        if (EndsLine)
            Body.pop_back();
        if (!std::regex_match(Body, Match, Pattern))
            return false;
        Parsed.File = Match[1];
        Parsed.Line = std::stoi(Match[2]);
        Parsed.Function = Match[3];
        Parsed.Message = std::string(Match[4]) + (EndsLine ? "\n" : "");
        return true;
    }

    // Messages of the errors originated while the recorder lives (a failed Assert or Verify
    // originates its message, a failed check its code).
    class OriginationRecorder
    {
    public:
        OriginationRecorder()
        {
            m_Previous = Standin::SetErrorOriginationObserver([this](HRESULT Error, std::wstring_view Message) {
                std::lock_guard Lock(m_Mutex);
                m_Seen.push_back({Error, Narrow(std::wstring(Message))});
            });
        }
        ~OriginationRecorder()
        {
            Standin::SetErrorOriginationObserver(std::move(m_Previous));
        }

        // The assertion messages ("Assert failed, expression ..., at file(line)") whose
        // expression is Expression.
        std::vector<std::string> AssertionsOf(const std::string& Expression)
        {
            std::vector<std::string> Found;
            std::lock_guard Lock(m_Mutex);
            for (const auto& [Error, Message] : m_Seen)
                if (Error == E_UNEXPECTED && (Message.rfind("Assert failed, expression " + Expression + ", at ", 0) == 0 ||
                                              Message.rfind("Verify failed, expression " + Expression + ", at ", 0) == 0))
                    Found.push_back(Message);
            return Found;
        }
        size_t AssertionCount()
        {
            std::lock_guard Lock(m_Mutex);
            size_t Count = 0;
            for (const auto& Seen : m_Seen)
                Count += Seen.second.find(" failed, expression ") != std::string::npos;
            return Count;
        }

    private:
        Standin::ErrorOriginationObserver m_Previous;
        std::mutex m_Mutex;
        std::vector<std::pair<HRESULT, std::string>> m_Seen;
    };

    // Media Foundation started for the length of a test.
    class MediaFoundationTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
        }
        void TearDown() override
        {
            MFShutdown();
        }
    };
} // namespace HalyardTest

#define EXPECT_HR(Expected, Actual) EXPECT_PRED_FORMAT2(::HalyardTest::HresultEqual, Expected, Actual)
#define ASSERT_HR(Expected, Actual) ASSERT_PRED_FORMAT2(::HalyardTest::HresultEqual, Expected, Actual)
