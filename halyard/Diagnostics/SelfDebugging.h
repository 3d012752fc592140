// Self-debugging: with "-Debug" the program starts a copy of itself that attaches as its
// debugger, forwards its debug output, reports its exceptions and writes minidumps.
#pragma once

#include "ParentProcessDebug.h"

#include <functional>
#include <string>
#include <vector>

struct DebugOptions
{
    uint32_t MinidumpType = 0;
    bool DisableDebugOutput = false;
};

// The minidump type named by the value of "-Debug:<Value>".
uint32_t MinidumpTypeFromValue(const std::wstring& Value);

// In the launcher: starts the debugger copy when the arguments ask for it.
void HandleDebugOption(const std::vector<std::wstring>& Arguments);

// In every copy: returns true when this process ran as the debugger copy and is done.
bool RunIfRequested(const std::vector<std::wstring>& Arguments, const std::function<void(ParentProcessDebug&)>& Configure);

bool LaunchDebugger(const DebugOptions& Options);
std::wstring DebuggerCommandLine(const wchar_t* ExecutablePath, const DebugOptions& Options, DWORD ProcessId, HANDLE Event);

void DebugLoop(const ParentProcessDebug& Settings, DWORD ProcessId, uint32_t MinidumpType, HANDLE Event);

void WriteMinidump(DWORD ProcessId, HANDLE Process, DWORD ThreadId, const EXCEPTION_RECORD* Exception,
                   const std::vector<std::wstring>& NameParts, uint32_t MinidumpType);

// Trims a forwarded debug string (trailing TAB, LF, CR, blanks and full stops) and writes
// what is left through the output writer.
void ForwardDebugText(const ParentProcessDebug& Settings, std::wstring Text);
