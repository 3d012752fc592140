// Handles a child inherits: CreateProcessW passes each inheritable handle to the child
// under the same value. A file travels as its descriptor. An event has no descriptor; it
// travels as the write end of a pipe: in the child it is an event of its own, whose
// SetEvent writes to the pipe before it returns, and a thread of the parent that reads
// the pipe sets the parent's event. So an inherited event set in the child is set in the parent (the way
// a launcher learns that its child got ready); other objects are not inherited.
// The list reaches the child in the environment variable InheritedHandlesVariable.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace Standin
{
    inline constexpr char InheritedHandlesVariable[] = "STANDIN_INHERITED_HANDLES";

    class InheritedHandles
    {
    public:
        // Prepares the inheritable handles of this process for one child.
        static std::unique_ptr<InheritedHandles> Prepare();
        InheritedHandles() = default;
        ~InheritedHandles();

        InheritedHandles(const InheritedHandles&) = delete;
        InheritedHandles& operator=(const InheritedHandles&) = delete;

        // The value of InheritedHandlesVariable for the child.
        std::string Description() const;
        // The descriptors the child keeps across exec (async-signal-safe use after fork).
        const std::vector<int>& ChildDescriptors() const { return m_ChildDescriptors; }
        // After the child started: the parent's ends of the event pipes get their readers.
        void Started();

    private:
        struct Entry
        {
            HANDLE Value;
            bool IsEvent;
            int ChildDescriptor;
        };
        struct Bridge
        {
            int ReadEnd;
            HANDLE Event; // the parent's own reference to the inherited event
        };
        std::vector<Entry> m_Entries;
        std::vector<int> m_ChildDescriptors;
        std::vector<int> m_OwnedDescriptors; // write ends, closed in the parent after the start
        std::vector<Bridge> m_Bridges;
    };

    // In a child: places the handles its parent passed at their values. Runs before main.
    void AdoptInheritedHandles();
} // namespace Standin
