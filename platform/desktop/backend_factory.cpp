#include "desktop/backend_factory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#ifdef STANDIN_DESKTOP_X11
#include "desktop/x11/x11_backend.h"
#endif

namespace Standin::Desktop
{
    namespace
    {
        std::wstring Widen(const char* Text)
        {
            std::wstring Wide;
            for (const char* Character = Text; *Character != '\0'; ++Character)
            {
                Wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*Character)));
            }
            return Wide;
        }

        X11Factory BuiltX11Factory()
        {
#ifdef STANDIN_DESKTOP_X11
            return [](const char* Display) { return CreateX11Backend(Display); };
#else
            return {};
#endif
        }

        BackendSelection TryX11(const char* Display, const X11Factory& CreateX11, const wchar_t* Why)
        {
            BackendSelection Selection;
            if (!CreateX11)
            {
                Selection.Note = std::wstring(Why) + L", but this build has no x11 desktop; using the virtual desktop";
                return Selection;
            }
            if (Display == nullptr || *Display == '\0')
            {
                Selection.Note = std::wstring(Why) + L", but DISPLAY is not set; using the virtual desktop";
                return Selection;
            }
            Selection.Backend = CreateX11(Display);
            if (!Selection.Backend)
            {
                Selection.Note = std::wstring(Why) + L", but no X server answers at DISPLAY=" + Widen(Display) +
                                 L"; using the virtual desktop";
            }
            return Selection;
        }

        std::mutex g_SelectionLock;
        std::atomic<DesktopBackend*> g_Backend{nullptr};

        void Trace(const std::wstring& Text)
        {
            std::wstring Line = L"Standin desktop: " + Text + L"\n";
            OutputDebugStringW(Line.c_str());
        }
    } // namespace

    BackendSelection SelectBackend(const char* Forced, const char* Display, const X11Factory& CreateX11)
    {
        std::wstring Prefix;
        if (Forced != nullptr && *Forced != '\0')
        {
            if (std::strcmp(Forced, "virtual") == 0)
            {
                return {};
            }
            if (std::strcmp(Forced, "x11") == 0)
            {
                return TryX11(Display, CreateX11, L"CORVISTO_DESKTOP=x11 asks for the x11 desktop");
            }
            Prefix = L"CORVISTO_DESKTOP=" + Widen(Forced) + L" names no desktop (virtual or x11); ";
        }
        BackendSelection Selection;
        if (Display != nullptr && *Display != '\0')
        {
            Selection = TryX11(Display, CreateX11, (L"DISPLAY=" + Widen(Display) + L" is set").c_str());
            if (!Prefix.empty())
            {
                Selection.Note = Prefix + (Selection.Note.empty() ? L"using the x11 desktop" : Selection.Note);
            }
            return Selection;
        }
        if (!Prefix.empty())
        {
            Selection.Note = Prefix + L"using the virtual desktop";
        }
        return Selection;
    }

    DesktopBackend& Backend()
    {
        if (DesktopBackend* Chosen = g_Backend.load(std::memory_order_acquire))
        {
            return *Chosen;
        }
        std::lock_guard Lock(g_SelectionLock);
        if (DesktopBackend* Chosen = g_Backend.load(std::memory_order_relaxed))
        {
            return *Chosen;
        }
        BackendSelection Selection = SelectBackend(std::getenv("CORVISTO_DESKTOP"), std::getenv("DISPLAY"), BuiltX11Factory());
        if (!Selection.Note.empty())
        {
            Trace(Selection.Note);
        }
        DesktopBackend* Chosen = &VirtualBackend();
        if (Selection.Backend)
        {
            // Lives until the process ends: threads may still use it while the process exits.
            Chosen = Selection.Backend.release();
        }
        Trace(std::wstring(L"using the ") + Chosen->Name() + L" desktop");
        g_Backend.store(Chosen, std::memory_order_release);
        return *Chosen;
    }

    void UseVirtualBackend()
    {
        std::lock_guard Lock(g_SelectionLock);
        g_Backend.store(&VirtualBackend(), std::memory_order_release);
    }
} // namespace Standin::Desktop
