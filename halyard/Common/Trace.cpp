#include "Trace.h"

#include <winrt/base.h>

#include <cstdarg>
#include <iterator>

namespace
{
    // The part of a compiled path after its last separator.
    const char* ShortFileName(const char* Path)
    {
        const char* Name = Path;
        for (const char* Character = Path; *Character; ++Character)
            if (*Character == '\\' || *Character == '/')
                Name = Character + 1;
        return Name;
    }

    // Raises the HRESULT error exception and catches it again at once, so that only an
    // attached debugger notices; the caller goes on.
    void RaiseAndDiscard(const wchar_t* Message)
    {
        try
        {
            throw winrt::hresult_error(E_UNEXPECTED, winrt::hstring(Message));
        }
        catch (...)
        {
        }
    }
} // namespace

std::wstring FormatTextV(const wchar_t* Format, va_list Arguments)
{
    wchar_t Text[TraceBufferSize];
    Text[0] = L'\0';
    _vsnwprintf_s(Text, std::size(Text), _TRUNCATE, Format, Arguments);
    return Text;
}

std::string FormatNarrowTextV(const char* Format, va_list Arguments)
{
    char Text[TraceBufferSize];
    Text[0] = '\0';
    _vsnprintf_s(Text, std::size(Text), _TRUNCATE, Format, Arguments);
    return Text;
}

std::wstring FormatText(const wchar_t* Format, ...)
{
    va_list Arguments;
    va_start(Arguments, Format);
    std::wstring Text = FormatTextV(Format, Arguments);
    va_end(Arguments);
    return Text;
}

std::string FormatNarrowText(const char* Format, ...)
{
    va_list Arguments;
    va_start(Arguments, Format);
    std::string Text = FormatNarrowTextV(Format, Arguments);
    va_end(Arguments);
    return Text;
}

void Trace(const TraceLocation& Location, const wchar_t* Format, ...)
{
    wchar_t Message[TraceBufferSize];
    Message[0] = L'\0';
    va_list Arguments;
    va_start(Arguments, Format);
    _vsnwprintf_s(Message, std::size(Message), _TRUNCATE, Format, Arguments);
    va_end(Arguments);

    wchar_t Line[TraceBufferSize];
    Line[0] = L'\0';
    _snwprintf_s(Line, std::size(Line), _TRUNCATE, L"%hs(%d): %hs: ", ShortFileName(Location.File), Location.Line, Location.Function);
    size_t Length = wcslen(Line);
    for (const wchar_t* Character = Message; *Character && Length + 1 < std::size(Line); ++Character)
        Line[Length++] = *Character;
    Line[Length] = L'\0';
    OutputDebugStringW(Line);
}

void CheckResult(const TraceLocation& Location, HRESULT Result, const char* ExpressionText)
{
    if (SUCCEEDED(Result))
        return;
    Trace(Location, L"Exception, 0x%08X, expression %hs\n", static_cast<unsigned>(Result), ExpressionText);
    throw winrt::hresult_error(Result);
}

void CheckCondition(const TraceLocation& Location, bool Condition, HRESULT Result, const char* ConditionText)
{
    if (Condition)
        return;
    Trace(Location, L"Exception, 0x%08X, expression %hs\n", static_cast<unsigned>(Result), ConditionText);
    throw winrt::hresult_error(Result);
}

void Assert(const TraceLocation& Location, bool Condition, const char* ConditionText)
{
    if (Condition)
        return;
    RaiseAndDiscard(FormatText(L"Assert failed, expression %hs, at %hs(%d)", ConditionText, Location.File, Location.Line).c_str());
}

void Verify(const TraceLocation& Location, bool Result, const char* ExpressionText)
{
    if (Result)
        return;
    RaiseAndDiscard(FormatText(L"Verify failed, expression %hs, at %hs(%d)", ExpressionText, Location.File, Location.Line).c_str());
}

std::wstring Utf8ToWide(const char* Bytes, size_t ByteCount)
{
    if (ByteCount == 0)
        return {};
    int Length = MultiByteToWideChar(CP_UTF8, 0, Bytes, static_cast<int>(ByteCount), nullptr, 0);
    if (Length < 1)
        winrt::throw_last_error();
    std::wstring Text(static_cast<size_t>(Length), L'\0');
    Length = MultiByteToWideChar(CP_UTF8, 0, Bytes, static_cast<int>(ByteCount), Text.data(), Length);
    if (Length < 1)
        winrt::throw_last_error();
    Text.resize(static_cast<size_t>(Length));
    return Text;
}

std::wstring Utf16ToWide(const char16_t* Units, size_t Count)
{
    std::wstring Text;
    for (size_t Index = 0; Index < Count && Units[Index]; ++Index)
    {
        const char16_t Unit = Units[Index];
        if (Unit >= 0xD800 && Unit < 0xDC00 && Index + 1 < Count && Units[Index + 1] >= 0xDC00 && Units[Index + 1] < 0xE000)
        {
            Text += static_cast<wchar_t>(0x10000 + ((Unit - 0xD800) << 10) + (Units[Index + 1] - 0xDC00));
            ++Index;
        }
        else
            Text += static_cast<wchar_t>(Unit);
    }
    return Text;
}

std::wstring GuidToText(const GUID& Guid)
{
    wchar_t Text[64] = {};
    VERIFY(StringFromGUID2(Guid, Text, static_cast<int>(std::size(Text))));
    return Text;
}
