#include "kernel/process_start/inherited_handles.h"

#include "kernel/files/file_object.h"

#include <standin/kernel_object.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace Standin
{
    std::unique_ptr<InheritedHandles> InheritedHandles::Prepare()
    {
        auto Result = std::make_unique<InheritedHandles>();
        for (const auto& [Value, Object] : InheritableHandles())
        {
            if (const int File = Object->FileDescriptor(); File >= 0 && std::dynamic_pointer_cast<FileObject>(Object))
            {
                Result->m_Entries.push_back({Value, false, File});
                Result->m_ChildDescriptors.push_back(File);
                continue;
            }
            if (!Object->IsWaitable() || Object->FileDescriptor() >= 0)
                continue; // processes, threads: not inherited
            int Pipe[2];
            if (pipe2(Pipe, O_CLOEXEC) != 0)
                continue;
            // A handle of our own keeps the object, whatever the caller closes meanwhile.
            const HANDLE Event = InsertHandle(Object);
            Result->m_Entries.push_back({Value, true, Pipe[1]});
            Result->m_ChildDescriptors.push_back(Pipe[1]);
            Result->m_OwnedDescriptors.push_back(Pipe[1]);
            Result->m_Bridges.push_back({Pipe[0], Event});
        }
        return Result;
    }

    InheritedHandles::~InheritedHandles()
    {
        for (const int Each : m_OwnedDescriptors)
            close(Each);
        for (const Bridge& Each : m_Bridges)
        {
            close(Each.ReadEnd);
            CloseHandle(Each.Event);
        }
    }

    std::string InheritedHandles::Description() const
    {
        std::ostringstream Text;
        for (const Entry& Each : m_Entries)
            Text << reinterpret_cast<uintptr_t>(Each.Value) << '=' << (Each.IsEvent ? "event" : "file") << ':' << Each.ChildDescriptor << ';';
        return Text.str();
    }

    void InheritedHandles::Started()
    {
        for (const int Each : m_OwnedDescriptors)
            close(Each);
        m_OwnedDescriptors.clear();
        // Each reader sets the event when the child writes, and ends when the child is gone.
        for (const Bridge& Each : m_Bridges)
            std::thread([Each] {
                char Byte;
                for (;;)
                {
                    const ssize_t Count = read(Each.ReadEnd, &Byte, 1);
                    if (Count < 0 && errno == EINTR)
                        continue;
                    if (Count <= 0)
                        break;
                    SetEvent(Each.Event);
                }
                close(Each.ReadEnd);
                CloseHandle(Each.Event);
            }).detach();
        m_Bridges.clear();
    }

    void AdoptInheritedHandles()
    {
        const char* Text = std::getenv(InheritedHandlesVariable);
        if (!Text)
            return;
        std::istringstream Entries(Text);
        for (std::string Entry; std::getline(Entries, Entry, ';');)
        {
            uintptr_t Value = 0;
            char Kind[8] = {};
            int Descriptor = -1;
            if (std::sscanf(Entry.c_str(), "%zu=%7[a-z]:%d", &Value, Kind, &Descriptor) != 3 || Descriptor < 0)
                continue;
            fcntl(Descriptor, F_SETFD, FD_CLOEXEC);
            const HANDLE Handle = reinterpret_cast<HANDLE>(Value);
            if (std::string(Kind) == "file")
            {
                if (!InsertHandleAt(Handle, std::make_shared<FileObject>(Descriptor, true), true))
                    close(Descriptor);
                continue;
            }
            // An event of this process whose setting the parent hears through the pipe.
            const HANDLE Local = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (!Local || !InsertHandleAt(Handle, ReferenceHandle(Local), true))
            {
                close(Descriptor);
                if (Local)
                    CloseHandle(Local);
                continue;
            }
            std::thread([Local, Descriptor] {
                if (WaitForSingleObject(Local, INFINITE) == WAIT_OBJECT_0)
                {
                    const char Byte = 1;
                    (void)!write(Descriptor, &Byte, 1);
                }
                close(Descriptor);
                CloseHandle(Local);
            }).detach();
        }
        unsetenv(InheritedHandlesVariable);
    }
} // namespace Standin
