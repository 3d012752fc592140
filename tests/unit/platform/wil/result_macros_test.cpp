// The result-macro kit: each family throws, returns, logs or fails fast with the code
// it was given, and caught exceptions become the right HRESULT.
#include <wil/cppwinrt.h>
#include <winrt/Windows.Foundation.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace
{
    // The top bit is set, so this counts as a failure. The tests use it where a code must come
    // through unchanged, and the log-line test also relies on it having no system message text.
    constexpr HRESULT LineCoded = HRESULT(0x80FF016D);

    // The code of the ResultException that Action throws; S_OK when it throws nothing.
    HRESULT ThrownCode(const std::function<void()>& Action)
    {
        // Just wil::ResultException is caught here. An exception of another type leaves the helper
        // and fails the calling test instead of passing for a code.
        try
        {
            Action();
        }
        catch (const wil::ResultException& Exception)
        {
            return Exception.GetErrorCode();
        }
        return S_OK;
    }

    // The table holds actions, not results: a row runs when the loop passes it to ThrownCode. Rows
    // that depend on the last error therefore set it inside their own lambda, immediately before
    // the macro reads it.
    TEST(ResultMacrosTest, ThrowFamilyThrowsTheCodeItWasGiven)
    {
        // The lambdas capture these two by reference, so they must be declared before Cases and
        // outlive it.
        HANDLE Null = nullptr;
        int Value = 0;
        struct Case
        {
            const char* Name;
            std::function<void()> Action;
            HRESULT Expected;
        };
        // A Win32 error becomes an HRESULT by putting its number under 0x80070000:
        // ERROR_FILE_NOT_FOUND is 2, which gives 0x80070002. S_OK as the expected value means the
        // macro must not throw.
        const Case Cases[] = {
            {"THROW_HR", [] { THROW_HR(LineCoded); }, LineCoded},
            {"THROW_HR_MSG", [] { THROW_HR_MSG(E_INVALIDARG, "option %d", 3); }, E_INVALIDARG},
            {"THROW_IF_FAILED", [] { THROW_IF_FAILED(E_ACCESSDENIED); }, E_ACCESSDENIED},
            {"THROW_IF_FAILED passes S_FALSE", [] { THROW_IF_FAILED(S_FALSE); }, S_OK},
            {"THROW_IF_FAILED_MSG", [] { THROW_IF_FAILED_MSG(E_POINTER, "pointer %hs", "missing"); }, E_POINTER},
            {"THROW_HR_IF true", [] { THROW_HR_IF(E_INVALIDARG, true); }, E_INVALIDARG},
            {"THROW_HR_IF false", [] { THROW_HR_IF(E_INVALIDARG, false); }, S_OK},
            {"THROW_HR_IF_NULL", [&] { THROW_HR_IF_NULL(E_POINTER, Null); }, E_POINTER},
            {"THROW_HR_IF_NULL non-null", [&] { THROW_HR_IF_NULL(E_POINTER, &Value); }, S_OK},
            {"THROW_IF_NULL_ALLOC", [&] { THROW_IF_NULL_ALLOC(Null); }, E_OUTOFMEMORY},
            {"THROW_IF_WIN32_ERROR", [] { THROW_IF_WIN32_ERROR(DWORD(ERROR_FILE_NOT_FOUND)); }, HRESULT(0x80070002)},
            {"THROW_IF_WIN32_ERROR success", [] { THROW_IF_WIN32_ERROR(DWORD(ERROR_SUCCESS)); }, S_OK},
            {"THROW_LAST_ERROR",
             [] {
                 SetLastError(ERROR_ACCESS_DENIED);
                 THROW_LAST_ERROR();
             },
             HRESULT(0x80070005)},
            {"THROW_LAST_ERROR without last error",
             [] {
                 // Zero converted the usual way would be a success code, which cannot be thrown as
                 // a failure. The macro still has to throw, so it reports 0x8007029C, the same
                 // code the last row expects from THROW_HR(S_OK).
                 SetLastError(ERROR_SUCCESS);
                 THROW_LAST_ERROR();
             },
             HRESULT(0x8007029C)},
            {"THROW_LAST_ERROR_IF",
             [] {
                 SetLastError(ERROR_INVALID_HANDLE);
                 THROW_LAST_ERROR_IF(true);
             },
             HRESULT(0x80070006)},
            {"THROW_LAST_ERROR_IF_NULL",
             [&] {
                 // ERROR_NOT_ENOUGH_MEMORY is 8, so the result is 0x80070008 and not the
                 // E_OUTOFMEMORY that THROW_IF_NULL_ALLOC gives for the same null pointer.
                 SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                 THROW_LAST_ERROR_IF_NULL(Null);
             },
             HRESULT(0x80070008)},
            {"THROW_IF_WIN32_BOOL_FALSE",
             [] {
                 // ERROR_INVALID_PARAMETER is 87, or 0x57, and 0x80070057 is E_INVALIDARG itself.
                 SetLastError(ERROR_INVALID_PARAMETER);
                 THROW_IF_WIN32_BOOL_FALSE(FALSE);
             },
             E_INVALIDARG},
            {"THROW_IF_WIN32_BOOL_FALSE TRUE", [] { THROW_IF_WIN32_BOOL_FALSE(TRUE); }, S_OK},
            {"THROW_HR with a success code", [] { THROW_HR(S_OK); }, HRESULT(0x8007029C)},
        };
        for (const Case& Case : Cases)
            EXPECT_EQ(ThrownCode(Case.Action), Case.Expected) << Case.Name;
    }

    // The macros are expressions, so callers can wrap a call and still use its result. The checked
    // value must come back unchanged, with its type fit for comparison.
    TEST(ResultMacrosTest, ExpressionMacrosGiveBackWhatTheyChecked)
    {
        int Value = 0;
        int* Pointer = &Value;
        // S_FALSE is a success code: it passes the check and must not be flattened to S_OK.
        EXPECT_EQ(THROW_IF_FAILED(S_FALSE), S_FALSE);
        EXPECT_EQ(THROW_HR_IF_NULL(E_POINTER, Pointer), &Value);
        EXPECT_EQ(THROW_LAST_ERROR_IF_NULL(Pointer), &Value);
        EXPECT_EQ(THROW_IF_WIN32_BOOL_FALSE(TRUE), TRUE);
        // The LOG family reports a failure and carries on, so failing input can be used here and
        // the failing value comes back.
        EXPECT_EQ(LOG_IF_FAILED(E_FAIL), E_FAIL);
        EXPECT_EQ(LOG_HR(E_ABORT), E_ABORT);
        EXPECT_TRUE(LOG_HR_IF(E_FAIL, true));
        EXPECT_FALSE(LOG_LAST_ERROR_IF(false));
        EXPECT_EQ(LOG_IF_WIN32_BOOL_FALSE(FALSE), FALSE);
        // These take passing input because a failing one would end the test process. The failing
        // side is covered by FailFastDeathTest.
        EXPECT_EQ(FAIL_FAST_IF_FAILED(S_OK), S_OK);
        EXPECT_FALSE(FAIL_FAST_IF(false));
        EXPECT_EQ(FAIL_FAST_IF_NULL(Pointer), &Value);
    }

    TEST(ResultMacrosTest, ExceptionCarriesTheFailureSite)
    {
        // The offset must match the distance from this line to the THROW_HR_MSG line below. Adding
        // or removing a line between them breaks the uLineNumber check.
        const int Line = __LINE__ + 3;
        try
        {
            THROW_HR_MSG(E_INVALIDARG, "argument %d of %hs", 2, "-Monitor");
        }
        catch (const wil::ResultException& Exception)
        {
            const wil::FailureInfo& Failure = Exception.GetFailureInfo();
            EXPECT_EQ(Failure.type, wil::FailureType::Exception);
            EXPECT_EQ(Failure.hr, E_INVALIDARG);
            EXPECT_STREQ(Failure.pszFile, __FILE__);
            EXPECT_EQ(Failure.uLineNumber, unsigned(Line));
            // The format string and its arguments are narrow, but the stored message is wide.
            EXPECT_STREQ(Failure.pszMessage, L"argument 2 of -Monitor");
            // pszCode holds the source text of the macro's argument, not the number.
            EXPECT_STREQ(Failure.pszCode, "E_INVALIDARG");
            EXPECT_EQ(Failure.threadId, GetCurrentThreadId());
            EXPECT_GT(Failure.failureId, 0);

            // The copy is a separate object whose message must remain readable on its own. what()
            // is searched for a fragment because the whole text also holds details that vary, such
            // as the thread.
            wil::ResultException Copy = Exception;
            EXPECT_STREQ(Copy.GetFailureInfo().pszMessage, L"argument 2 of -Monitor") << "a copy owns its message";
            EXPECT_NE(std::string(Copy.what()).find("80070057 The parameter is incorrect."), std::string::npos) << Copy.what();
        }
    }

    // The helpers below exist because a RETURN macro leaves the function it stands in. Those with
    // a check end in S_FALSE, which no failure row expects, so the table can tell "went on to the
    // end" from "returned by the macro".
    HRESULT ReturnIfFailed(HRESULT Hr)
    {
        RETURN_IF_FAILED(Hr);
        return S_FALSE;
    }
    // RETURN_HR returns whatever it is given, success included, so no marker value follows it.
    HRESULT ReturnHr(HRESULT Hr)
    {
        RETURN_HR(Hr);
    }
    HRESULT ReturnHrIf(bool Condition)
    {
        RETURN_HR_IF(E_INVALIDARG, Condition);
        return S_FALSE;
    }
    HRESULT ReturnHrIfNull(void* Pointer)
    {
        RETURN_HR_IF_NULL(E_POINTER, Pointer);
        return S_FALSE;
    }
    // The code comes from the calling thread's last error, which the caller must set beforehand.
    HRESULT ReturnLastErrorIf(bool Condition)
    {
        RETURN_LAST_ERROR_IF(Condition);
        return S_FALSE;
    }
    HRESULT ReturnLastErrorIfNull(void* Pointer)
    {
        RETURN_LAST_ERROR_IF_NULL(Pointer);
        return S_FALSE;
    }
    HRESULT ReturnIfWin32BoolFalse(BOOL Value)
    {
        RETURN_IF_WIN32_BOOL_FALSE(Value);
        return S_FALSE;
    }
    // The formatted message goes into the failure report; the returned code stays Hr.
    HRESULT ReturnIfFailedMsg(HRESULT Hr)
    {
        RETURN_IF_FAILED_MSG(Hr, "while %hs", "testing");
        return S_FALSE;
    }

    TEST(ResultMacrosTest, ReturnFamilyReturnsTheCodeOrGoesOn)
    {
        int Value = 0;
        // Set once for the whole table. The helpers are called while Cases is being initialized,
        // in row order, so the three rows expecting 0x80070005 also depend on the earlier rows'
        // failure reports leaving the last error at 5.
        SetLastError(ERROR_ACCESS_DENIED);
        struct Case
        {
            const char* Name;
            HRESULT Actual;
            HRESULT Expected;
        };
        const Case Cases[] = {
            {"RETURN_IF_FAILED failure", ReturnIfFailed(LineCoded), LineCoded},
            {"RETURN_IF_FAILED success goes on", ReturnIfFailed(S_OK), S_FALSE},
            {"RETURN_HR failure", ReturnHr(E_ABORT), E_ABORT},
            {"RETURN_HR success", ReturnHr(S_OK), S_OK},
            {"RETURN_HR_IF true", ReturnHrIf(true), E_INVALIDARG},
            {"RETURN_HR_IF false", ReturnHrIf(false), S_FALSE},
            {"RETURN_HR_IF_NULL null", ReturnHrIfNull(nullptr), E_POINTER},
            {"RETURN_HR_IF_NULL non-null", ReturnHrIfNull(&Value), S_FALSE},
            {"RETURN_LAST_ERROR_IF true", ReturnLastErrorIf(true), HRESULT(0x80070005)},
            {"RETURN_LAST_ERROR_IF false", ReturnLastErrorIf(false), S_FALSE},
            {"RETURN_LAST_ERROR_IF_NULL null", ReturnLastErrorIfNull(nullptr), HRESULT(0x80070005)},
            {"RETURN_LAST_ERROR_IF_NULL non-null", ReturnLastErrorIfNull(&Value), S_FALSE},
            {"RETURN_IF_WIN32_BOOL_FALSE FALSE", ReturnIfWin32BoolFalse(FALSE), HRESULT(0x80070005)},
            {"RETURN_IF_WIN32_BOOL_FALSE TRUE", ReturnIfWin32BoolFalse(TRUE), S_FALSE},
            {"RETURN_IF_FAILED_MSG", ReturnIfFailedMsg(E_UNEXPECTED), E_UNEXPECTED},
        };
        for (const Case& Case : Cases)
            EXPECT_EQ(Case.Actual, Case.Expected) << Case.Name;
    }

    HRESULT CatchReturn(const std::function<void()>& Action)
    {
        try
        {
            Action();
            return S_OK;
        }
        // CATCH_RETURN supplies the catch handler, so it must directly follow the try block. It
        // returns the converted code, which is why nothing is needed after it.
        CATCH_RETURN();
    }

    TEST(ResultMacrosTest, CatchReturnConvertsTheCaughtException)
    {
        struct Case
        {
            const char* Name;
            std::function<void()> Throw;
            HRESULT Expected;
        };
        // More specific types have codes of their own: out_of_range gives E_BOUNDS and
        // invalid_argument gives E_INVALIDARG, though both derive from std::logic_error. A
        // standard exception without its own mapping, such as runtime_error, gives 0x8007023E.
        const Case Cases[] = {
            {"ResultException", [] { THROW_HR(LineCoded); }, LineCoded},
            {"hresult_error", [] { throw winrt::hresult_error(E_ACCESSDENIED); }, E_ACCESSDENIED},
            {"hresult_canceled", [] { throw winrt::hresult_canceled(); }, HRESULT(0x800704C7)},
            {"check_hresult", [] { winrt::check_hresult(E_INVALIDARG); }, E_INVALIDARG},
            {"std::bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
            {"std::out_of_range", [] { throw std::out_of_range("index"); }, E_BOUNDS},
            {"std::invalid_argument", [] { throw std::invalid_argument("value"); }, E_INVALIDARG},
            {"other std::exception", [] { throw std::runtime_error("other"); }, HRESULT(0x8007023E)},
            {"nothing thrown", [] {}, S_OK},
        };
        for (const Case& Case : Cases)
            EXPECT_EQ(CatchReturn(Case.Throw), Case.Expected) << Case.Name;
    }

    TEST(ResultMacrosTest, CatchLogCarriesOn)
    {
        bool ReachedEnd = false;
        // CATCH_LOG handles the exception and lets control run on after the try block, so
        // ReachedEnd becomes true.
        auto Body = [&] {
            try
            {
                THROW_HR(E_FAIL);
            }
            CATCH_LOG();
            ReachedEnd = true;
        };
        Body();
        EXPECT_TRUE(ReachedEnd);

        int Returned = 0;
        // The lambda is what CATCH_LOG_RETURN returns from. Written directly in the test, the
        // macro would leave the test before Returned could be checked.
        auto Early = [&] {
            try
            {
                throw winrt::hresult_error(E_FAIL);
            }
            CATCH_LOG_RETURN();
            Returned = 1;
        };
        Early();
        EXPECT_EQ(Returned, 0) << "CATCH_LOG_RETURN leaves the function";

        try
        {
            throw std::bad_alloc();
        }
        catch (...)
        {
            // This works on the exception being handled, so it belongs inside a catch block. It
            // gives back the converted code as well as logging it.
            EXPECT_EQ(LOG_CAUGHT_EXCEPTION(), E_OUTOFMEMORY);
        }
    }

    // The conversion runs in the other direction here: C++/WinRT's own function has to recognise
    // the kit's exception type. Coroutines depend on this when such an exception leaves them, as
    // the operation test below shows.
    TEST(ResultMacrosTest, ProjectionSeesTheKitsExceptionCode)
    {
        try
        {
            THROW_HR(LineCoded);
        }
        catch (...)
        {
            EXPECT_EQ(winrt::to_hresult(), LineCoded) << "winrt::to_hresult must know wil::ResultException";
        }
    }

    // The coroutine keeps just the raw handle, so the event's owner must outlive the wait.
    winrt::Windows::Foundation::IAsyncAction ThrowAfterWait(HANDLE Signal)
    {
        co_await winrt::resume_on_signal(Signal);
        THROW_HR(LineCoded);
    }

    TEST(ResultMacrosTest, KitFailureLeavesAnOperationWithItsCode)
    {
        wil::unique_event Signal(wil::EventOptions::ManualReset);
        auto Action = ThrowAfterWait(Signal.get());
        // Set after the call has returned, so the coroutine found the event unset and suspended.
        // The throw then happens on resumption and has to travel through the operation, not out of
        // the call to ThrowAfterWait.
        Signal.SetEvent();
        try
        {
            // get blocks until the operation ends and rethrows its failure. This also keeps Signal
            // alive until the wait is over.
            Action.get();
            ADD_FAILURE() << "get() did not rethrow the kit's exception";
        }
        catch (...)
        {
            // The handler catches everything because the rethrown exception need not have the type
            // that was thrown; the code is what must survive.
            EXPECT_EQ(wil::ResultFromCaughtException(), LineCoded);
        }
        EXPECT_EQ(Action.ErrorCode(), LineCoded);
        EXPECT_EQ(Action.Status(), winrt::Windows::Foundation::AsyncStatus::Error);
    }

    TEST(ResultMacrosTest, FailureNumbersGrow)
    {
        long First = 0;
        long Second = 0;
        try
        {
            THROW_HR(E_FAIL);
        }
        catch (const wil::ResultException& Exception)
        {
            First = Exception.GetFailureInfo().failureId;
        }
        // The log between the two throws takes a number too. If the first throw is number 5, this
        // is 6 and the second throw is 7, hence First + 2. A report from another thread in between
        // would upset the count.
        LOG_HR(E_FAIL);
        try
        {
            THROW_HR(E_FAIL);
        }
        catch (const wil::ResultException& Exception)
        {
            Second = Exception.GetFailureInfo().failureId;
        }
        EXPECT_EQ(Second, First + 2) << "every reported failure takes a number";
    }

    TEST(ResultMacrosTest, FailureLineNamesSiteModuleAddressesThreadCodeTextAndMessage)
    {
        // The record is filled in by hand so that addresses, thread and failure number are fixed
        // and the whole line can be compared. pszMessage starts null, so the first line has no Msg
        // part.
        wil::FailureInfo Failure{};
        Failure.type = wil::FailureType::Exception;
        Failure.hr = E_INVALIDARG;
        Failure.failureId = 1;
        Failure.threadId = 0x1A2B;
        Failure.pszFile = "/src/Application.cpp";
        Failure.uLineNumber = 294;
        Failure.pszModule = L"Corvisto";
        Failure.returnAddress = reinterpret_cast<void*>(0x7FF6A1B2C3D4);
        Failure.callerReturnAddress = reinterpret_cast<void*>(0x1234);
        wchar_t Line[512];
        ASSERT_EQ(wil::GetFailureLogString(Line, ARRAYSIZE(Line), Failure), S_OK);
        // Addresses are padded to sixteen hexadecimal digits, so 0x1234 becomes 0000000000001234.
        // The thread number is lower-case hexadecimal without padding: 0x1A2B becomes 1a2b.
        EXPECT_STREQ(Line, L"/src/Application.cpp(294)\\Corvisto!00007FF6A1B2C3D4: (caller: 0000000000001234) Exception(1) tid(1a2b) "
                           L"80070057 The parameter is incorrect.\n");

        // The fields not reassigned keep their values, so the second line differs in its kind,
        // number, code and message. This code has no system text, and the message follows the
        // number directly.
        Failure.type = wil::FailureType::Return;
        Failure.hr = LineCoded;
        Failure.failureId = 12;
        Failure.pszMessage = L"frame size";
        ASSERT_EQ(wil::GetFailureLogString(Line, ARRAYSIZE(Line), Failure), S_OK);
        EXPECT_STREQ(Line, L"/src/Application.cpp(294)\\Corvisto!00007FF6A1B2C3D4: (caller: 0000000000001234) ReturnHr(12) tid(1a2b) "
                           L"80FF016D    Msg:[frame size]\n");

        // Twenty characters cannot hold the line. The call reports E_BOUNDS but still writes what
        // fits: 19 characters and the terminator.
        wchar_t Short[20];
        EXPECT_EQ(wil::GetFailureLogString(Short, ARRAYSIZE(Short), Failure), E_BOUNDS);
        EXPECT_EQ(std::wstring(Short).size(), 19u) << "a cut line still ends in its buffer";
    }

    TEST(ResultMacrosTest, ResultFromCaughtExceptionKnowsTheKitsAndTheProjectionsExceptions)
    {
        // ResultFromCaughtException inspects the current exception, so Convert calls it inside the
        // handler. S_OK would mean that Throw did not throw.
        auto Convert = [](auto Throw) -> HRESULT {
            try
            {
                Throw();
            }
            catch (...)
            {
                return wil::ResultFromCaughtException();
            }
            return S_OK;
        };
        EXPECT_EQ(Convert([] { throw wil::ResultException(E_ABORT); }), E_ABORT);
        EXPECT_EQ(Convert([] { throw winrt::hresult_error(LineCoded); }), LineCoded);
        EXPECT_EQ(Convert([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
        EXPECT_EQ(Convert([] { throw std::logic_error("logic"); }), HRESULT(0x8007023E));
    }

    // Fail fast ends the process with the failure code as the exception code.
    class FailFastDeathTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // In this style the child process runs the test binary afresh up to the death
            // statement, instead of continuing from a fork of a process that may already have
            // threads. It must be set before the first EXPECT_EXIT.
            GTEST_FLAG_SET(death_test_style, "threadsafe");
        }
    };

    // An exit status keeps the low byte of the code, so the general code 0x8007023E is seen as
    // 0x3E. An int is neither a kit, projection nor standard exception, so there is no HRESULT to
    // return and the call ends the process.
    TEST_F(FailFastDeathTest, ExceptionWithoutAFailureCodeFailsFastWithUnhandledException)
    {
        EXPECT_EXIT(
            {
                try
                {
                    throw 42;
                }
                catch (...)
                {
                    static_cast<void>(wil::ResultFromCaughtException());
                }
            },
            testing::ExitedWithCode(0x3E), "");
    }

    TEST_F(FailFastDeathTest, ThrownHresultIntegerIsNotAFailureCodeForTheKit)
    {
        auto Body = []() -> HRESULT {
            try
            {
                // This throws a plain integer. Its value is not read as a code: the exit status is
                // 0x3E, where using E_INVALIDARG would have given 0x57.
                throw E_INVALIDARG;
            }
            CATCH_RETURN();
        };
        EXPECT_EXIT(static_cast<void>(Body()), testing::ExitedWithCode(0x3E), "");
    }

    TEST_F(FailFastDeathTest, FailFastMacrosEndTheProcessWithTheirCode)
    {
        // Each statement runs in its own child process, so the test carries on after it. The low
        // bytes match the given codes: E_INVALIDARG is 0x80070057, giving 0x57, and E_POINTER is
        // 0x80004003, giving 0x03. The macros given no code end with 0xFF.
        EXPECT_EXIT(FAIL_FAST_HR(E_INVALIDARG), testing::ExitedWithCode(0x57), "");
        EXPECT_EXIT(FAIL_FAST_IF(true), testing::ExitedWithCode(0xFF), "");
        EXPECT_EXIT(FAIL_FAST_IF_FAILED(E_ACCESSDENIED), testing::ExitedWithCode(0x05), "");
        EXPECT_EXIT(FAIL_FAST_HR_IF(E_POINTER, true), testing::ExitedWithCode(0x03), "");
        EXPECT_EXIT(FAIL_FAST_IF_NULL(static_cast<void*>(nullptr)), testing::ExitedWithCode(0xFF), "");
        EXPECT_EXIT(FAIL_FAST(), testing::ExitedWithCode(0xFF), "");
        EXPECT_EXIT(
            {
                try
                {
                    // A double carries no failure code either, so CATCH_FAIL_FAST ends with the
                    // same 0x3E as ResultFromCaughtException does for an int.
                    throw 1.5;
                }
                CATCH_FAIL_FAST();
            },
            testing::ExitedWithCode(0x3E), "");
    }
} // namespace
