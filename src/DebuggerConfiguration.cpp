#include "DebuggerConfiguration.h"

#include <Diagnostics/ExceptionReporting.h>

#include <shlwapi.h>

#include <iostream>
#include <locale>

namespace
{
    constexpr const char* ComErrorTypeName = ".?AV_com_error@@";

    bool FileNameIs(const std::wstring& Path, const wchar_t* Name)
    {
        return _wcsicmp(PathFindFileNameW(Path.c_str()), Name) == 0;
    }
} // namespace

bool IsExceptionOfInterest(const ParentProcessDebug::ExceptionData& Data)
{
    // A program naming a thread for its debugger.
    if (Data.ModulePath.empty() && Data.TypeName.empty() && Data.Value == ExceptionCodeThreadName)
        return false;
    // The shader cache reports its own recoverable failures.
    if (FileNameIs(Data.ModulePath, L"D3DSCache.dll") && Data.TypeName == ComErrorTypeName &&
        (Data.Value == static_cast<uint32_t>(E_FAIL) || Data.Value == static_cast<uint32_t>(DXGI_ERROR_CACHE_CORRUPT)))
        return false;
    if (!FileNameIs(Data.ModulePath, L"d3d11.dll"))
        return true;
    // The runtime's own probing of unsupported arguments and removed devices.
    if (Data.TypeName == ComErrorTypeName && Data.Value == static_cast<uint32_t>(E_INVALIDARG))
        return false;
    if (Data.TypeName == ComErrorTypeName && Data.Value == static_cast<uint32_t>(DXGI_ERROR_DEVICE_REMOVED))
        return false;
    return true;
}

void ConfigureDebugger(ParentProcessDebug& Settings)
{
    // Forwarded lines go to the console as UTF-8.
    std::wcout.imbue(std::locale(".UTF8"));
    Settings.OutputWriter = [](const std::wstring& Text) { std::wcout << Text << std::endl; };
    Settings.ExceptionFilter = IsExceptionOfInterest;
}
