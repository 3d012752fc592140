// Trace lines and checks. A trace line reads "file(line): function: message" and goes to
// the debug output in one call, so lines from different threads never mix.
#pragma once

#include <windows.h>

#include <string>

struct TraceLocation
{
    const char* File; // path under which the source file was compiled
    int Line;
    const char* Function; // qualified name, as the compiler's function-name macro spells it
};

#define TRACE_LOCATION (TraceLocation{__FILE__, __LINE__, __FUNCTION__})

// The failure code of a check that has no standard HRESULT: 0x80FF0000 plus the check's line.
constexpr HRESULT LineCodedFailure(int Line)
{
    return static_cast<HRESULT>(0x80FF0000u + static_cast<unsigned>(Line));
}
#define LINE_CODED_FAILURE LineCodedFailure(__LINE__)

// Pieces are formatted into buffers of this many characters (one for the terminating null).
constexpr size_t TraceBufferSize = 8192;

void Trace(const TraceLocation& Location, const wchar_t* Format, ...);
void CheckResult(const TraceLocation& Location, HRESULT Result, const char* ExpressionText);
void CheckCondition(const TraceLocation& Location, bool Condition, HRESULT Result, const char* ConditionText);
void Assert(const TraceLocation& Location, bool Condition, const char* ConditionText);
void Verify(const TraceLocation& Location, bool Result, const char* ExpressionText);

#define TRACE(Format, ...) Trace(TRACE_LOCATION, Format __VA_OPT__(, ) __VA_ARGS__)
#define CHECK_RESULT(Expression) CheckResult(TRACE_LOCATION, (Expression), #Expression)
#define CHECK_CONDITION(Condition, Result) CheckCondition(TRACE_LOCATION, static_cast<bool>(Condition), (Result), #Condition)
#define ASSERT(Condition) Assert(TRACE_LOCATION, static_cast<bool>(Condition), #Condition)
#define VERIFY(Expression) Verify(TRACE_LOCATION, (Expression) != 0, #Expression)

std::wstring FormatText(const wchar_t* Format, ...);
std::string FormatNarrowText(const char* Format, ...);
std::wstring FormatTextV(const wchar_t* Format, va_list Arguments);
std::string FormatNarrowTextV(const char* Format, va_list Arguments);
std::wstring Utf8ToWide(const char* Bytes, size_t ByteCount);
// Wide text from UTF-16 units read from another process, up to Count units or the first NUL.
std::wstring Utf16ToWide(const char16_t* Units, size_t Count);
std::wstring GuidToText(const GUID& Guid);
