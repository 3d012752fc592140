// The stand-in's modules: the executable and the system libraries the stand-in provides.
// The libraries are part of the process image, so they are always loaded and never
// unloaded; GetProcAddress finds what the export table names and nothing else.
#include "executable_path.h"
#include "exports.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
    struct SystemModule
    {
        std::string Name; // lower-case file name
    };

    // The libraries every caller may expect, and every module the export table names.
    const std::vector<SystemModule>& SystemModules()
    {
        static const std::vector<SystemModule> Modules = [] {
            std::vector<SystemModule> List;
            auto Add = [&](const char* Name) {
                for (const SystemModule& Module : List)
                    if (Module.Name == Name)
                        return;
                List.push_back({Name});
            };
            for (const char* Name : {"kernel32.dll", "user32.dll", "combase.dll", "dbghelp.dll", "ntdll.dll"})
                Add(Name);
            for (size_t Index = 0; Index < Standin::g_ModuleExportCount; ++Index)
                Add(Standin::g_ModuleExports[Index].Module);
            return List;
        }();
        return Modules;
    }

    HMODULE HandleOf(const SystemModule& Module)
    {
        return reinterpret_cast<HMODULE>(const_cast<SystemModule*>(&Module));
    }

    const SystemModule* ModuleOfHandle(HMODULE Handle)
    {
        for (const SystemModule& Module : SystemModules())
            if (HandleOf(Module) == Handle)
                return &Module;
        return nullptr;
    }

    // Windows' name rules: the directory part is ignored, letters compare without regard to
    // case, ".dll" is implied when the name has no extension, and a trailing dot means
    // "no extension".
    const SystemModule* ModuleOfName(LPCWSTR Name)
    {
        const wchar_t* FileName = Name;
        for (const wchar_t* Next = Name; *Next; ++Next)
            if (*Next == L'/' || *Next == L'\\')
                FileName = Next + 1;
        std::string Normalized;
        for (const wchar_t* Next = FileName; *Next; ++Next)
        {
            if (*Next >= 0x80)
                return nullptr; // no provided module has such a name
            Normalized.push_back(static_cast<char>(*Next >= L'A' && *Next <= L'Z' ? *Next - L'A' + L'a' : *Next));
        }
        if (!Normalized.empty() && Normalized.back() == '.')
            Normalized.pop_back();
        else if (Normalized.find('.') == std::string::npos)
            Normalized += ".dll";
        for (const SystemModule& Module : SystemModules())
            if (Module.Name == Normalized)
                return &Module;
        return nullptr;
    }

    HMODULE FindModule(LPCWSTR Name)
    {
        if (!Name)
        {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (const SystemModule* Module = ModuleOfName(Name))
            return HandleOf(*Module);
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
} // namespace

EXTERN_C HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName)
{
    return lpModuleName ? FindModule(lpModuleName) : Standin::ExecutableModule();
}

EXTERN_C HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName)
{
    return FindModule(lpLibFileName);
}

EXTERN_C BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    if (hLibModule == Standin::ExecutableModule() || ModuleOfHandle(hLibModule))
        return TRUE;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
}

// Truncates as Windows does: a buffer too small gets its size minus one characters and a
// null, the result is the buffer size and the last error ERROR_INSUFFICIENT_BUFFER.
EXTERN_C DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    std::wstring Path;
    if (!hModule || hModule == Standin::ExecutableModule())
        Path = Standin::ExecutablePath();
    else if (ModuleOfHandle(hModule))
        Path = Standin::StandinLibraryPath();
    else
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!lpFilename || nSize == 0)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (Path.size() < nSize)
    {
        std::memcpy(lpFilename, Path.c_str(), (Path.size() + 1) * sizeof(WCHAR));
        return static_cast<DWORD>(Path.size());
    }
    std::memcpy(lpFilename, Path.c_str(), (nSize - 1) * sizeof(WCHAR));
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}

EXTERN_C FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    const bool Executable = !hModule || hModule == Standin::ExecutableModule();
    const SystemModule* Module = Executable ? nullptr : ModuleOfHandle(hModule);
    if (!Executable && !Module)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Ordinals (values below 0x10000) and the executable's own exports: there are none.
    if (Module && reinterpret_cast<uintptr_t>(lpProcName) > 0xFFFF)
        for (size_t Index = 0; Index < Standin::g_ModuleExportCount; ++Index)
        {
            const Standin::ModuleExport& Export = Standin::g_ModuleExports[Index];
            if (Module->Name == Export.Module && std::strcmp(Export.Function, lpProcName) == 0)
                return Export.Address;
        }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}
