#include "Context.h"

#include <Common/Trace.h>

Application::Context::Context(Application& Application) : m_Application(Application)
{
}

Application::Context::~Context() = default;

winrt::Windows::Foundation::IAsyncAction Application::Context::Run()
{
    // Capture of monitors, windows and processes is not part of this build yet.
    TRACE(L"this 0x%p, capture is not available\n", this);
    throw winrt::hresult_not_implemented();
    co_return;
}
