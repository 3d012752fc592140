// How the application reads its options from the argument vector.
#include <Application.h>

#include <gtest/gtest.h>
#include <wil/result.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
    std::vector<std::wstring> Arguments(std::initializer_list<const wchar_t*> Options)
    {
        std::vector<std::wstring> Result = {L"/opt/Corvisto/Corvisto"};
        Result.insert(Result.end(), Options.begin(), Options.end());
        return Result;
    }

    HRESULT ConstructionResult(std::initializer_list<const wchar_t*> Options)
    {
        try
        {
            Application Application(Arguments(Options));
            return S_OK;
        }
        catch (...)
        {
            return wil::ResultFromCaughtException();
        }
    }

    std::vector<HMONITOR> Monitors()
    {
        std::vector<HMONITOR> Result;
        EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR Monitor, HDC, LPRECT, LPARAM Data) -> BOOL {
                reinterpret_cast<std::vector<HMONITOR>*>(Data)->push_back(Monitor);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&Result));
        return Result;
    }
} // namespace

TEST(ApplicationOptions, StartEmptyWithAStopEventNotSet)
{
    Application Application(Arguments({}));
    EXPECT_FALSE(Application.HasCaptureTarget());
    EXPECT_FALSE(Application.m_DebugLayers || Application.m_Continuous || Application.m_Video);
    EXPECT_FALSE(Application.m_OutputFrameSize);
    ASSERT_TRUE(Application.m_StopEvent);
    EXPECT_EQ(WaitForSingleObject(Application.m_StopEvent.get(), 0), WAIT_TIMEOUT);
}

TEST(ApplicationOptions, LaterMonitorOverridesEarlierAndColonValueIsIgnored)
{
    const std::vector<HMONITOR> All = Monitors();
    ASSERT_GE(All.size(), 2u);
    Application Overridden(Arguments({L"-m", L"0", L"-m", L"1"}));
    EXPECT_EQ(Overridden.m_Monitor, All[1]);
    Application Colon(Arguments({L"-Monitor:1", L"0"}));
    EXPECT_EQ(Colon.m_Monitor, All[0]);
    EXPECT_TRUE(Colon.HasCaptureTarget());
}

TEST(ApplicationOptions, ProcessArgumentIsAnIdentifierWhenItReadsAsANumber)
{
    struct Case
    {
        const wchar_t* Argument;
        std::optional<uint32_t> Identifier;
        const wchar_t* Name;
    };
    const Case Cases[] = {
        {L"1234", 1234u, L""},
        {L"0x4D2", 1234u, L""},
        {L"  42", 42u, L""},
        {L"7zFM.exe", 7u, L""},
        {L"0x1FFFFFFFF", 0xFFFFFFFFu, L""},
        {L"notepad.exe", std::nullopt, L"notepad.exe"},
        {L"NotePad.EXE", std::nullopt, L"NotePad.EXE"},
    };
    for (const Case& Case : Cases)
    {
        Application Application(Arguments({L"-p", Case.Argument}));
        EXPECT_EQ(Application.m_ProcessIdentifier, Case.Identifier) << Case.Argument;
        EXPECT_EQ(Application.m_ProcessName, Case.Name) << Case.Argument;
    }
    Application Both(Arguments({L"-Process", L"1234", L"-p", L"notepad.exe"}));
    EXPECT_EQ(Both.m_ProcessIdentifier, 1234u);
    EXPECT_EQ(Both.m_ProcessName, L"notepad.exe");
}

TEST(ApplicationOptions, WindowHandleAndFrameSizeKeepTheirBits)
{
    Application Options(Arguments({L"-w", L"0x0000000100020ABC", L"-ofs", L"1280", L"0x2D0", L"-DL", L"-C", L"-V"}));
    EXPECT_EQ(Options.m_Window, reinterpret_cast<HWND>(0x0000000100020ABCll));
    ASSERT_TRUE(Options.m_OutputFrameSize);
    EXPECT_EQ(*Options.m_OutputFrameSize, std::make_pair(1280, 720));
    EXPECT_TRUE(Options.m_DebugLayers && Options.m_Continuous && Options.m_Video);

    EXPECT_EQ((ConstructionResult({L"-ofs", L"0x100000002", L"-0"})), E_INVALIDARG) << "a height that starts with '-' is an option";
    Application Truncated(Arguments({L"-ofs", L"0x100000002", L"0xFFFFFFFF"}));
    EXPECT_EQ(*Truncated.m_OutputFrameSize, std::make_pair(2, -1)) << "low 32 bits, no range check";
}

TEST(ApplicationOptions, ErrorsCarryTheirCodes)
{
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ((ConstructionResult({L"-Window", L"zzz"})), HRESULT_FROM_WIN32(ERROR_ASSERTION_FAILURE));
    EXPECT_EQ((ConstructionResult({L"-Monitor"})), E_INVALIDARG);
    EXPECT_EQ((ConstructionResult({L"-Monitor", L"2"})), E_INVALIDARG);
    EXPECT_EQ((ConstructionResult({L"-ofs", L"1280"})), E_INVALIDARG);
    EXPECT_EQ((ConstructionResult({L"-ofs", L"1280", L"-720"})), E_INVALIDARG);
    EXPECT_EQ((ConstructionResult({L"-ofs", L"x", L"720"})), E_INVALIDARG);
    EXPECT_EQ((ConstructionResult({L"-Debug:Full", L"-DisableDebugOutput", L"/x", L"-unknown"})), S_OK);
}
