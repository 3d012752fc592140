// The symbol handler's module information: SymInitializeW, SymRefreshModuleList,
// SymGetModuleInfoW64 and SymCleanup. A process's modules are the files it maps with
// code (/proc/PID/maps); no symbols are loaded.
#include "debug/snapshot/process_maps.h"

#include "kernel/text/utf8.h"

#include <dbghelp.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

using namespace Standin::Debug;

namespace
{
    struct SymbolProcess
    {
        DWORD ProcessId = 0;
        std::vector<Module> Modules;
    };

    std::mutex g_Lock;
    std::map<HANDLE, SymbolProcess> g_Processes; // by the handle they were initialised with

    BOOL Fail(DWORD Error)
    {
        SetLastError(Error);
        return FALSE;
    }

    // Copies as much of the text as the array holds, always ending it with a NUL.
    template <size_t Size>
    void CopyName(WCHAR (&Out)[Size], const std::wstring& Text)
    {
        const size_t Count = std::min(Text.size(), Size - 1);
        std::wmemcpy(Out, Text.data(), Count);
        Out[Count] = L'\0';
    }

    std::wstring FileName(const std::wstring& Path)
    {
        const size_t Slash = Path.rfind(L'/');
        return Slash == std::wstring::npos ? Path : Path.substr(Slash + 1);
    }
} // namespace

EXTERN_C BOOL WINAPI SymInitializeW(HANDLE hProcess, PCWSTR UserSearchPath, BOOL fInvadeProcess)
{
    const DWORD ProcessId = GetProcessId(hProcess);
    if (ProcessId == 0)
        return FALSE; // GetProcessId told why
    std::lock_guard Lock(g_Lock);
    if (g_Processes.count(hProcess) != 0)
        return Fail(ERROR_INVALID_PARAMETER);
    SymbolProcess& Process = g_Processes[hProcess];
    Process.ProcessId = ProcessId;
    // Without invading the process the module list stays empty until it is refreshed.
    if (fInvadeProcess)
        Process.Modules = ModulesOf(ReadMappings(pid_t(ProcessId)));
    return TRUE;
}

EXTERN_C BOOL WINAPI SymCleanup(HANDLE hProcess)
{
    std::lock_guard Lock(g_Lock);
    return g_Processes.erase(hProcess) != 0 ? TRUE : Fail(ERROR_INVALID_HANDLE);
}

EXTERN_C BOOL WINAPI SymRefreshModuleList(HANDLE hProcess)
{
    std::lock_guard Lock(g_Lock);
    const auto Found = g_Processes.find(hProcess);
    if (Found == g_Processes.end())
        return Fail(ERROR_INVALID_HANDLE);
    std::vector<Mapping> Mappings = ReadMappings(pid_t(Found->second.ProcessId));
    if (Mappings.empty())
        return Fail(ERROR_ACCESS_DENIED); // the process has ended, or may not be read
    Found->second.Modules = ModulesOf(Mappings);
    return TRUE;
}

EXTERN_C BOOL WINAPI SymGetModuleInfoW64(HANDLE hProcess, DWORD64 qwAddr, PIMAGEHLP_MODULEW64 ModuleInfo)
{
    if (!ModuleInfo || ModuleInfo->SizeOfStruct == 0 || ModuleInfo->SizeOfStruct > sizeof(IMAGEHLP_MODULEW64))
        return Fail(ERROR_INVALID_PARAMETER);
    std::optional<Module> Found;
    {
        std::lock_guard Lock(g_Lock);
        const auto Process = g_Processes.find(hProcess);
        if (Process == g_Processes.end())
            return Fail(ERROR_INVALID_HANDLE);
        Found = ModuleAt(Process->second.Modules, qwAddr);
    }
    if (!Found)
        return Fail(ERROR_MOD_NOT_FOUND);

    IMAGEHLP_MODULEW64 Info = {};
    Info.SizeOfStruct = ModuleInfo->SizeOfStruct;
    Info.BaseOfImage = Found->Base;
    Info.ImageSize = DWORD(Found->Size);
    Info.SymType = SymNone;
    const std::wstring Path = Standin::Utf8::ToWide(Found->Path);
    std::wstring Name = FileName(Path);
    if (const size_t Dot = Name.rfind(L'.'); Dot != std::wstring::npos && Dot != 0)
        Name.resize(Dot);
    CopyName(Info.ModuleName, Name);
    CopyName(Info.ImageName, Path);
    CopyName(Info.LoadedImageName, Path);
    Info.MachineType = IMAGE_FILE_MACHINE_AMD64;
    // A caller with an older, smaller structure gets the part it knows.
    std::memcpy(ModuleInfo, &Info, ModuleInfo->SizeOfStruct);
    return TRUE;
}
