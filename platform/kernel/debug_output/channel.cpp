#include "channel.h"

#include "channel_internals.h"
#include "utf8.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Standin::DebugOutput
{
    namespace
    {
        // Process and thread ids are system calls here; a record needs both, so they are
        // kept, and forgotten in a forked child.
        std::atomic<uint32_t> g_ProcessId{0};
        thread_local uint32_t t_ThreadId = 0;

        void ForgetIds()
        {
            g_ProcessId.store(0, std::memory_order_relaxed);
            t_ThreadId = 0;
        }

        uint32_t CurrentProcessId()
        {
            static const int Registered = pthread_atfork(nullptr, nullptr, ForgetIds);
            (void)Registered;
            uint32_t ProcessId = g_ProcessId.load(std::memory_order_relaxed);
            if (ProcessId == 0)
            {
                ProcessId = static_cast<uint32_t>(getpid());
                g_ProcessId.store(ProcessId, std::memory_order_relaxed);
            }
            return ProcessId;
        }

        uint32_t CurrentThreadId()
        {
            if (t_ThreadId == 0)
                t_ThreadId = static_cast<uint32_t>(gettid());
            return t_ThreadId;
        }

        bool InitialiseHeader(ChannelHeader& Header, size_t RingBytes)
        {
            pthread_mutexattr_t Attributes;
            pthread_mutexattr_init(&Attributes);
            pthread_mutexattr_setpshared(&Attributes, PTHREAD_PROCESS_SHARED);
            pthread_mutexattr_setrobust(&Attributes, PTHREAD_MUTEX_ROBUST);
            const bool Initialised = pthread_mutex_init(&Header.Lock, &Attributes) == 0;
            pthread_mutexattr_destroy(&Attributes);
            if (!Initialised)
                return false;
            Header.Version = ChannelLayoutVersion;
            Header.RingBytes = RingBytes;
            Header.ListenerCount.store(0);
            Header.Published.store(0);
            Header.Waiters.store(0);
            Header.Head = Header.Tail = Header.NextSequence = 0;
            std::memset(Header.Listeners, 0, sizeof(Header.Listeners));
            Header.Magic.store(ChannelMagic, std::memory_order_release);
            return true;
        }
    } // namespace

    std::string Channel::DefaultName()
    {
        return "/standin-debug-output-" + std::to_string(ChannelLayoutVersion) + "." + std::to_string(geteuid());
    }

    std::unique_ptr<Channel> Channel::Open(const std::string& Name, size_t RingBytes, std::string& Error)
    {
        if (RingBytes < 4096 || (RingBytes & (RingBytes - 1)) != 0)
        {
            Error = "the ring size must be a power of two of at least 4096 bytes";
            return nullptr;
        }
        const int File = shm_open(Name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (File < 0)
        {
            Error = "cannot open " + Name + ": " + std::strerror(errno);
            return nullptr;
        }
        auto Fail = [&](const std::string& Reason) {
            Error = Name + ": " + Reason;
            close(File);
            return nullptr;
        };

        // Creation and initialisation happen under the file's lock, which a process
        // that dies releases.
        flock(File, LOCK_EX);
        struct stat Status;
        if (fstat(File, &Status) != 0)
            return Fail(std::strerror(errno));
        if (Status.st_uid != geteuid() || (Status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
            return Fail("belongs to another user or is open to others; not used");
        size_t MappingBytes = static_cast<size_t>(Status.st_size);
        if (MappingBytes == 0)
        {
            MappingBytes = HeaderBytes + RingBytes;
            if (ftruncate(File, static_cast<off_t>(MappingBytes)) != 0)
                return Fail(std::strerror(errno));
        }
        if (MappingBytes < HeaderBytes + 4096)
            return Fail("is too small to be a debug-output channel");
        void* Mapping = mmap(nullptr, MappingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, File, 0);
        if (Mapping == MAP_FAILED)
            return Fail(std::strerror(errno));
        auto* Header = static_cast<ChannelHeader*>(Mapping);
        if (Header->Magic.load(std::memory_order_acquire) == 0 && !InitialiseHeader(*Header, MappingBytes - HeaderBytes))
        {
            munmap(Mapping, MappingBytes);
            return Fail("cannot initialise its lock");
        }
        flock(File, LOCK_UN);
        if (Header->Magic.load(std::memory_order_acquire) != ChannelMagic || Header->Version != ChannelLayoutVersion ||
            Header->RingBytes != MappingBytes - HeaderBytes)
        {
            munmap(Mapping, MappingBytes);
            return Fail("is no debug-output channel of this layout");
        }
        return std::unique_ptr<Channel>(new Channel(File, Mapping, MappingBytes));
    }

    void Channel::Remove(const std::string& Name)
    {
        shm_unlink(Name.c_str());
    }

    Channel::Channel(int FileDescriptor, void* Mapping, size_t MappingBytes)
        : m_FileDescriptor(FileDescriptor), m_MappingBytes(MappingBytes), m_Header(static_cast<ChannelHeader*>(Mapping)),
          m_Ring(static_cast<uint8_t*>(Mapping) + HeaderBytes)
    {
    }

    Channel::~Channel()
    {
        munmap(m_Header, m_MappingBytes);
        close(m_FileDescriptor);
    }

    template <typename Fill>
    void Channel::Write(RecordKind Kind, size_t TextBytes, Fill&& FillText)
    {
        ChannelHeader& Header = *m_Header;
        const uint64_t RingBytes = Header.RingBytes;
        const uint64_t Size = (sizeof(RecordHeader) + TextBytes + 7) & ~uint64_t(7);
        RecordHeader Record{static_cast<uint32_t>(Size), static_cast<uint32_t>(Kind), CurrentProcessId(), CurrentThreadId(),
                            0, static_cast<uint32_t>(TextBytes), 0};
        {
            ChannelLock Lock(Header);
            if (!Lock)
                return;
            uint64_t Start = Header.Head;
            const uint64_t Room = RingBytes - (Start & (RingBytes - 1));
            const bool Wraps = Room < Size;
            const uint64_t End = (Wraps ? Start + Room : Start) + Size;

            // The records that the new one (and its padding) overwrites are dropped. A
            // record is at most a quarter of the ring, so the newest ones always stay.
            uint64_t Tail = Header.Tail;
            while (End > RingBytes && Tail < End - RingBytes && Tail < Header.Head)
            {
                uint32_t OldSize;
                std::memcpy(&OldSize, RingAt(Tail), sizeof(OldSize));
                if (OldSize < 8 || OldSize % 8 != 0 || OldSize > RingBytes - (Tail & (RingBytes - 1)))
                {
                    Tail = Header.Head; // damaged: nothing before the new record is kept
                    break;
                }
                Tail += OldSize;
            }
            // Dropped before they are overwritten: a writer that dies from here on leaves
            // only unpublished bytes behind.
            Header.Tail = Tail;

            if (Wraps)
            {
                const uint32_t Padding[2] = {static_cast<uint32_t>(Room), static_cast<uint32_t>(RecordKind::Padding)};
                std::memcpy(RingAt(Start), Padding, sizeof(Padding));
                Start += Room;
            }
            Record.Sequence = Header.NextSequence;
            std::memcpy(RingAt(Start), &Record, sizeof(Record));
            FillText(reinterpret_cast<char*>(RingAt(Start) + sizeof(Record)));

            Header.Head = End;
            Header.NextSequence = Record.Sequence + 1;
            Header.Published.fetch_add(1);
        }
        if (Header.Waiters.load() != 0)
            FutexWakeAll(Header.Published);
    }

    size_t Channel::MaximumText() const
    {
        const size_t Quarter = m_Header->RingBytes / 4 - sizeof(RecordHeader);
        return Quarter < MaximumTextBytes ? Quarter : MaximumTextBytes;
    }

    void Channel::WriteWide(const wchar_t* Text, size_t Length)
    {
        if (!HasListeners())
            return;
        const size_t Bytes = Utf8::EncodedLengthWithin(Text, Length, MaximumText());
        Write(RecordKind::Wide, Bytes, [&](char* Out) { Utf8::Encode(Text, Length, Out); });
    }

    void Channel::WriteNarrow(const char* Text, size_t Length)
    {
        if (!HasListeners())
            return;
        Length = Utf8::PrefixWithin(std::string_view(Text, Length), MaximumText());
        Write(RecordKind::Narrow, Length, [&](char* Out) { std::memcpy(Out, Text, Length); });
    }

    void Channel::ReleaseDeadListeners()
    {
        // The process files are read outside the lock, so writers never wait for them.
        ListenerSlot Slots[MaximumListeners];
        {
            ChannelLock Lock(*m_Header);
            if (!Lock)
                return;
            std::memcpy(Slots, m_Header->Listeners, sizeof(Slots));
        }
        std::vector<size_t> Dead;
        for (size_t Index = 0; Index < MaximumListeners; ++Index)
            if (Slots[Index].InUse && ProcessStartTime(Slots[Index].ProcessId) != Slots[Index].ProcessStartTime)
                Dead.push_back(Index);
        if (Dead.empty())
            return;

        ChannelLock Lock(*m_Header);
        if (!Lock)
            return;
        for (const size_t Index : Dead)
        {
            ListenerSlot& Slot = m_Header->Listeners[Index];
            if (Slot.InUse && Slot.ProcessId == Slots[Index].ProcessId && Slot.ProcessStartTime == Slots[Index].ProcessStartTime)
            {
                Slot.InUse = 0;
                m_Header->ListenerCount.fetch_sub(1);
            }
        }
    }

    Channel* DefaultChannel()
    {
        // Kept open for the life of the process: other threads may still write while it
        // exits, after static objects are gone.
        static Channel* const Instance = [] {
            std::string Error;
            return Channel::Open(Channel::DefaultName(), DefaultRingBytes, Error).release();
        }();
        return Instance;
    }
} // namespace Standin::DebugOutput
