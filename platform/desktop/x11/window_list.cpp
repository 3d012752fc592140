#include "desktop/x11/window_list.h"

#include "desktop/x11/properties.h"
#include "desktop/x11/stacking_order.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <deque>

namespace Standin::Desktop::X11
{
    namespace
    {
        // The child of the root that holds Window (the window itself when it is one).
        XWindow TopLevelOf(XDisplay* Display, XWindow Root, XWindow Window)
        {
            XWindow Current = Window;
            for (;;)
            {
                XWindow RootOfTree = 0;
                XWindow Parent = 0;
                XWindow* Children = nullptr;
                unsigned int Count = 0;
                if (!XQueryTree(Display, Current, &RootOfTree, &Parent, &Children, &Count))
                {
                    return Window;
                }
                if (Children != nullptr)
                {
                    XFree(Children);
                }
                if (Parent == Root || Parent == 0)
                {
                    return Current;
                }
                Current = Parent;
            }
        }

        // The window with WM_STATE at or below TopLevel, nearest first; TopLevel itself when
        // there is none (a window no manager has seen).
        XWindow ClientOf(XDisplay* Display, const Atoms& Names, XWindow TopLevel)
        {
            std::deque<XWindow> Pending = {TopLevel};
            while (!Pending.empty())
            {
                const XWindow Candidate = Pending.front();
                Pending.pop_front();
                if (HasProperty(Display, Candidate, Names.WmState))
                {
                    return Candidate;
                }
                if (std::optional<std::vector<XWindow>> Children = ChildrenOf(Display, Candidate))
                {
                    Pending.insert(Pending.end(), Children->begin(), Children->end());
                }
            }
            return TopLevel;
        }

        bool ShowsContent(XDisplay* Display, XWindow Window)
        {
            XWindowAttributes Attributes = {};
            return XGetWindowAttributes(Display, Window, &Attributes) && Attributes.c_class == InputOutput;
        }
    } // namespace

    std::optional<std::vector<XWindow>> ChildrenOf(XDisplay* Display, XWindow Window)
    {
        XWindow Root = 0;
        XWindow Parent = 0;
        XWindow* Children = nullptr;
        unsigned int Count = 0;
        if (!XQueryTree(Display, Window, &Root, &Parent, &Children, &Count))
        {
            return std::nullopt;
        }
        std::vector<XWindow> List(Children, Children + Count);
        if (Children != nullptr)
        {
            XFree(Children);
        }
        return List;
    }

    bool WindowManagerRunning(const Connection& Server, const Atoms& Names)
    {
        XDisplay* Display = Server.Display();
        ErrorTrap Trap(Server);
        std::optional<std::vector<unsigned long>> Check = ReadItems(Display, Server.Root(), Names.NetSupportingWmCheck, XA_WINDOW);
        if (!Check || Check->empty())
        {
            return false;
        }
        std::optional<std::vector<unsigned long>> Self = ReadItems(Display, Check->front(), Names.NetSupportingWmCheck, XA_WINDOW);
        return !Trap.Failed() && Self && !Self->empty() && Self->front() == Check->front();
    }

    std::vector<XWindow> ListTopLevelClients(const Connection& Server, const Atoms& Names)
    {
        XDisplay* Display = Server.Display();
        const XWindow Root = Server.Root();
        if (WindowManagerRunning(Server, Names))
        {
            ErrorTrap Trap(Server);
            if (std::optional<std::vector<unsigned long>> Stacking = ReadItems(Display, Root, Names.NetClientListStacking, XA_WINDOW))
            {
                // Listed from the bottom.
                return std::vector<XWindow>(Stacking->rbegin(), Stacking->rend());
            }
            if (std::optional<std::vector<unsigned long>> Clients = ReadItems(Display, Root, Names.NetClientList, XA_WINDOW))
            {
                std::vector<WindowId> TopLevels;
                for (const unsigned long Client : *Clients)
                {
                    ErrorTrap ClientTrap(Server);
                    TopLevels.push_back(TopLevelOf(Display, Root, Client));
                }
                const std::vector<XWindow> BottomUp = ChildrenOf(Display, Root).value_or(std::vector<XWindow>{});
                return OrderFromTop(*Clients, TopLevels, BottomUp);
            }
        }
        std::vector<XWindow> Clients;
        std::vector<XWindow> BottomUp;
        {
            ErrorTrap Trap(Server);
            BottomUp = ChildrenOf(Display, Root).value_or(std::vector<XWindow>{});
        }
        for (auto Child = BottomUp.rbegin(); Child != BottomUp.rend(); ++Child)
        {
            // A window that goes meanwhile is left out.
            ErrorTrap ChildTrap(Server);
            if (!ShowsContent(Display, *Child))
            {
                continue;
            }
            const XWindow Client = ClientOf(Display, Names, *Child);
            if (!ChildTrap.Failed())
            {
                Clients.push_back(Client);
            }
        }
        return Clients;
    }
} // namespace Standin::Desktop::X11
