// Small helpers for the kernel object tests: an owning handle and bounded waits.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <memory>
#include <string>

namespace KernelTest
{
    struct HandleCloser
    {
        void operator()(HANDLE Handle) const
        {
            if (Handle)
                CloseHandle(Handle);
        }
    };
    using UniqueHandle = std::unique_ptr<void, HandleCloser>;

    // Names parameterised cases by their Name field, spaces and signs made underscores.
    struct CaseName
    {
        template <typename Case>
        std::string operator()(const testing::TestParamInfo<Case>& Info) const
        {
            std::string Name = Info.param.Name;
            for (char& Character : Name)
                if (!std::isalnum(static_cast<unsigned char>(Character)))
                    Character = '_';
            return Name;
        }
    };

    // Long enough that only a fault makes a wait run out.
    constexpr DWORD Generous = 10000;

    inline UniqueHandle NewEvent(bool ManualReset, bool Initial = false)
    {
        return UniqueHandle(CreateEventW(nullptr, ManualReset, Initial, nullptr));
    }

    inline bool IsSignaled(HANDLE Handle)
    {
        return WaitForSingleObject(Handle, 0) == WAIT_OBJECT_0;
    }

    // Threads of this process, from /proc/self/status.
    inline int ThreadCount()
    {
        std::ifstream Status("/proc/self/status");
        std::string Line;
        while (std::getline(Status, Line))
            if (Line.rfind("Threads:", 0) == 0)
                return std::stoi(Line.substr(8));
        return -1;
    }

    // A relative due time or time-out in 100 ns units, as SetWaitableTimer and the thread
    // pool take it.
    inline LARGE_INTEGER RelativeMilliseconds(LONGLONG Milliseconds)
    {
        LARGE_INTEGER Due;
        Due.QuadPart = -Milliseconds * 10000;
        return Due;
    }

    inline FILETIME AsFileTime(LONGLONG Value)
    {
        FILETIME Time;
        Time.dwLowDateTime = DWORD(ULONGLONG(Value) & 0xFFFFFFFFu);
        Time.dwHighDateTime = DWORD(ULONGLONG(Value) >> 32);
        return Time;
    }

    inline LONGLONG SystemTimeNow()
    {
        FILETIME Now;
        GetSystemTimePreciseAsFileTime(&Now);
        return LONGLONG((ULONGLONG(Now.dwHighDateTime) << 32) | Now.dwLowDateTime);
    }
} // namespace KernelTest
