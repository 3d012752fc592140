#include "Application.h"

#include "Options.h"

#include <Common/Trace.h>

#include <shlwapi.h>

#include <iostream>

namespace
{
    std::vector<HMONITOR> EnumerateMonitors()
    {
        std::vector<HMONITOR> Monitors;
        EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR Monitor, HDC, LPRECT, LPARAM Data) -> BOOL {
                reinterpret_cast<std::vector<HMONITOR>*>(Data)->push_back(Monitor);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&Monitors));
        return Monitors;
    }

    // Option arguments come as separate elements and never look like options themselves.
    const std::wstring& OptionArgument(const std::vector<std::wstring>& Arguments, size_t& Index)
    {
        THROW_HR_IF(E_INVALIDARG, Index + 1 >= Arguments.size());
        const std::wstring& Argument = Arguments[++Index];
        THROW_HR_IF(E_INVALIDARG, !Argument.empty() && Argument[0] == L'-');
        return Argument;
    }

    bool ReadNumber(const std::wstring& Text, LONGLONG& Value)
    {
        return StrToInt64ExW(Text.c_str(), STIF_SUPPORT_HEX, &Value) != FALSE;
    }
} // namespace

Application::Application(const std::vector<std::wstring>& Arguments)
{
    m_StopEvent.reset(CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET, EVENT_ALL_ACCESS));
    THROW_LAST_ERROR_IF(!m_StopEvent);

    for (size_t Index = 1; Index < Arguments.size(); ++Index)
    {
        const std::wstring& Argument = Arguments[Index];
        std::wstring Name, Value;
        if (!ParseOption(Argument, Name, Value))
        {
            std::cout << FormatNarrowText("Warning, command line argument not recognized: %ls", Argument.c_str()) << std::endl;
            continue;
        }
        if (IsOptionName(Name, L"DisableDebugOutput") || IsOptionName(Name, L"Debug"))
            continue; // self-debugging reads these before the application exists
        if (IsOptionName(Name, L"DebugLayers", L"dl"))
        {
            m_DebugLayers = true;
            continue;
        }
        if (IsOptionName(Name, L"Monitor", L"m"))
        {
            LONGLONG MonitorIndex;
            THROW_LAST_ERROR_IF(!ReadNumber(OptionArgument(Arguments, Index), MonitorIndex));
            const std::vector<HMONITOR> Monitors = EnumerateMonitors();
            THROW_HR_IF(E_INVALIDARG, static_cast<ULONGLONG>(MonitorIndex) >= Monitors.size());
            m_Monitor = Monitors[static_cast<size_t>(MonitorIndex)];
            continue;
        }
        if (IsOptionName(Name, L"Window", L"w"))
        {
            LONGLONG Handle;
            THROW_LAST_ERROR_IF(!ReadNumber(OptionArgument(Arguments, Index), Handle));
            m_Window = reinterpret_cast<HWND>(static_cast<INT_PTR>(Handle));
            continue;
        }
        if (IsOptionName(Name, L"Continuous", L"c"))
        {
            m_Continuous = true;
            continue;
        }
        if (IsOptionName(Name, L"Process", L"p"))
        {
            const std::wstring& Process = OptionArgument(Arguments, Index);
            LONGLONG Identifier;
            if (ReadNumber(Process, Identifier))
                m_ProcessIdentifier = static_cast<uint32_t>(Identifier);
            else
                m_ProcessName = Process;
            continue;
        }
        if (IsOptionName(Name, L"OutputFrameSize", L"ofs"))
        {
            LONGLONG Width, Height;
            THROW_HR_IF(E_INVALIDARG, !ReadNumber(OptionArgument(Arguments, Index), Width));
            THROW_HR_IF(E_INVALIDARG, !ReadNumber(OptionArgument(Arguments, Index), Height));
            m_OutputFrameSize = std::make_pair(static_cast<int32_t>(Width), static_cast<int32_t>(Height));
            continue;
        }
        if (IsOptionName(Name, L"Video", L"v"))
        {
            m_Video = true;
            continue;
        }
        std::cout << FormatNarrowText("Warning, command line option argument not recognized: %ls", Name.c_str()) << std::endl;
    }
}

bool Application::HasCaptureTarget() const
{
    return m_Monitor || m_Window || m_ProcessIdentifier || !m_ProcessName.empty();
}
