// One capture run over the targets that the options name.
#pragma once

#include "Application.h"

#include <optional>
#include <string>

class Application::Context
{
public:
    explicit Context(Application& Application);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    winrt::Windows::Foundation::IAsyncAction Run();

private:
    Application& m_Application;
    std::optional<EXECUTION_STATE> m_ExecutionState;
    std::wstring m_Directory;
};
