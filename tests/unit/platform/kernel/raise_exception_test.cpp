/*
 * Checks that raising an exception ends the process quietly, with an exit status taken from the
 * exception code. Each raise runs as a death test in a process of its own, so the test runner
 * survives it, and the pattern ^$ requires an empty error output.
 */
#include "kernel_test_support.h"

using KernelTest::CaseName;

namespace
{
    struct RaiseCase
    {
        const char* Name;
        DWORD Code;
        int ExitStatus;
    };

    class RaisedExceptions : public testing::TestWithParam<RaiseCase>
    {
    };

    TEST_P(RaisedExceptions, EndTheProcessSilentlyWithTheCodesLowByte)
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const RaiseCase Case = GetParam();
        const ULONG_PTR Arguments[] = {1, 2};
        EXPECT_EXIT(RaiseException(Case.Code, 0, 2, Arguments), testing::ExitedWithCode(Case.ExitStatus), "^$")
            << "code " << std::hex << Case.Code;
    }

    // EXCEPTION_ACCESS_VIOLATION is 0xC0000005 and gives 5. 0xE0000100 has a low byte of 0 and,
    // like code 0, gives 1.
    INSTANTIATE_TEST_SUITE_P(Codes, RaisedExceptions,
                             testing::Values(RaiseCase{"AccessViolation", EXCEPTION_ACCESS_VIOLATION, 0x05},
                                             RaiseCase{"Breakpoint", EXCEPTION_BREAKPOINT, 0x03},
                                             RaiseCase{"LowByteZero", 0xE0000100u, 1}, RaiseCase{"CodeZero", 0, 1}),
                             CaseName());

    TEST(RaisedExceptions, FailFastEndsTheProcessWithItsCode)
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        EXPECT_EXIT(RaiseFailFastException(nullptr, nullptr, 0), testing::ExitedWithCode(int(STATUS_FAIL_FAST_EXCEPTION & 0xFF)), "^$");
        // With a record, the status comes from the record's code instead of
        // STATUS_FAIL_FAST_EXCEPTION.
        EXCEPTION_RECORD Record{};
        Record.ExceptionCode = STATUS_STACK_BUFFER_OVERRUN;
        EXPECT_EXIT(RaiseFailFastException(&Record, nullptr, 0), testing::ExitedWithCode(int(STATUS_STACK_BUFFER_OVERRUN & 0xFF)), "^$");
    }
} // namespace
