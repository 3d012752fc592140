// The C runtime's bounded formatting functions. Where the Windows runtime would call its
// invalid-parameter handler (and end the process by default), these return -1 and leave
// an empty string: a text that does not fit never stops the program.
#include "format_engine.h"

#include <standin/crt.h>

#include <cerrno>
#include <climits>

namespace
{
    using Standin::Format::FormatText;
    using Standin::Format::Sink;

    int ToResult(size_t Length)
    {
        return Length > INT_MAX ? -1 : static_cast<int>(Length);
    }

    // MaxCount is _TRUNCATE (format what fits and return -1 when cut), a count below
    // BufferCount (at most that many characters, -1 when cut), or otherwise no limit of
    // its own: then the whole text must fit, or the buffer is left empty.
    template <typename CharT>
    int FormatIntoBuffer(CharT* Buffer, size_t BufferCount, size_t MaxCount, const CharT* Format, va_list Arguments)
    {
        if (!Buffer || BufferCount == 0 || !Format)
        {
            if (Buffer && BufferCount > 0)
                Buffer[0] = 0;
            errno = EINVAL;
            return -1;
        }
        const bool CutAllowed = MaxCount == _TRUNCATE || MaxCount < BufferCount;
        const size_t Capacity = MaxCount < BufferCount ? MaxCount : BufferCount - 1;
        Sink<CharT> Output(Buffer, Capacity);
        if (!FormatText(Output, Format, Arguments))
        {
            Buffer[0] = 0;
            errno = EINVAL;
            return -1;
        }
        const size_t Length = Output.Count();
        if (Length <= Capacity)
        {
            Buffer[Length] = 0;
            return ToResult(Length);
        }
        if (CutAllowed)
        {
            Buffer[Capacity] = 0;
            return -1;
        }
        Buffer[0] = 0;
        errno = ERANGE;
        return -1;
    }

    template <typename CharT>
    int CountFormatted(const CharT* Format, va_list Arguments)
    {
        if (!Format)
        {
            errno = EINVAL;
            return -1;
        }
        Sink<CharT> Output(nullptr, 0);
        if (!FormatText(Output, Format, Arguments))
        {
            errno = EINVAL;
            return -1;
        }
        return ToResult(Output.Count());
    }
} // namespace

EXTERN_C int vswprintf_s(wchar_t* Buffer, size_t BufferCount, const wchar_t* Format, va_list ArgList)
{
    return FormatIntoBuffer(Buffer, BufferCount, BufferCount, Format, ArgList);
}

EXTERN_C int swprintf_s(wchar_t* Buffer, size_t BufferCount, const wchar_t* Format, ...)
{
    va_list Arguments;
    va_start(Arguments, Format);
    const int Result = vswprintf_s(Buffer, BufferCount, Format, Arguments);
    va_end(Arguments);
    return Result;
}

EXTERN_C int _vsnwprintf_s(wchar_t* Buffer, size_t BufferCount, size_t MaxCount, const wchar_t* Format, va_list ArgList)
{
    return FormatIntoBuffer(Buffer, BufferCount, MaxCount, Format, ArgList);
}

EXTERN_C int _snwprintf_s(wchar_t* Buffer, size_t BufferCount, size_t MaxCount, const wchar_t* Format, ...)
{
    va_list Arguments;
    va_start(Arguments, Format);
    const int Result = _vsnwprintf_s(Buffer, BufferCount, MaxCount, Format, Arguments);
    va_end(Arguments);
    return Result;
}

EXTERN_C int _vscwprintf(const wchar_t* Format, va_list ArgList)
{
    return CountFormatted(Format, ArgList);
}

EXTERN_C int _scwprintf(const wchar_t* Format, ...)
{
    va_list Arguments;
    va_start(Arguments, Format);
    const int Result = _vscwprintf(Format, Arguments);
    va_end(Arguments);
    return Result;
}

EXTERN_C int vsprintf_s(char* Buffer, size_t BufferCount, const char* Format, va_list ArgList)
{
    return FormatIntoBuffer(Buffer, BufferCount, BufferCount, Format, ArgList);
}

EXTERN_C int sprintf_s(char* Buffer, size_t BufferCount, const char* Format, ...)
{
    va_list Arguments;
    va_start(Arguments, Format);
    const int Result = vsprintf_s(Buffer, BufferCount, Format, Arguments);
    va_end(Arguments);
    return Result;
}

EXTERN_C int _vsnprintf_s(char* Buffer, size_t BufferCount, size_t MaxCount, const char* Format, va_list ArgList)
{
    return FormatIntoBuffer(Buffer, BufferCount, MaxCount, Format, ArgList);
}

EXTERN_C int _snprintf_s(char* Buffer, size_t BufferCount, size_t MaxCount, const char* Format, ...)
{
    va_list Arguments;
    va_start(Arguments, Format);
    const int Result = _vsnprintf_s(Buffer, BufferCount, MaxCount, Format, Arguments);
    va_end(Arguments);
    return Result;
}

EXTERN_C int _vscprintf(const char* Format, va_list ArgList)
{
    return CountFormatted(Format, ArgList);
}

EXTERN_C int _scprintf(const char* Format, ...)
{
    va_list Arguments;
    va_start(Arguments, Format);
    const int Result = _vscprintf(Format, Arguments);
    va_end(Arguments);
    return Result;
}
