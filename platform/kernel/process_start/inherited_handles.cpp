#include "kernel/process_start/inherited_handles.h"

#include "kernel/common/immortal.h"
#include "kernel/files/file_object.h"

#include <standin/kernel_object.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <mutex>
#include <thread>

namespace Standin
{
    namespace
    {
        // Watches an inherited event in the child: each SetEvent writes a byte to the pipe
        // at once, inside the call, so a child that sets the event and exits is heard.
        class PipeSignal : public Waiter
        {
        public:
            PipeSignal(std::shared_ptr<KernelObject> Event, int Descriptor) : m_Event(std::move(Event)), m_Descriptor(Descriptor)
            {
                fcntl(m_Descriptor, F_SETFL, O_NONBLOCK);
                std::lock_guard Lock(WaitLock());
                m_Event->AddWaiter(this);
            }

            // Takes nothing: the event's own waiters still see the signal.
            void Notify() override
            {
                const char Byte = 1;
                (void)!write(m_Descriptor, &Byte, 1);
            }

        private:
            const std::shared_ptr<KernelObject> m_Event;
            const int m_Descriptor;
        };
    } // namespace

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
        std::vector<std::pair<std::shared_ptr<KernelObject>, int>> Watched;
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
            // An event of this process whose setting the parent hears through the pipe. Its
            // creation handle goes before the inherited value is taken: they may coincide.
            const HANDLE Created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            const auto Event = ReferenceHandle(Created);
            if (Created)
                CloseHandle(Created);
            if (!Event || !InsertHandleAt(Handle, Event, true))
            {
                close(Descriptor);
                continue;
            }
            Watched.emplace_back(Event, Descriptor);
        }
        // The watchers stay registered for the life of the process.
        static Immortal<std::vector<std::unique_ptr<PipeSignal>>> Signals;
        for (auto& [Event, Descriptor] : Watched)
            Signals.Value.push_back(std::make_unique<PipeSignal>(std::move(Event), Descriptor));
        unsetenv(InheritedHandlesVariable);
    }
} // namespace Standin
