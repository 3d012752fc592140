#include "channel.h"

#include "utf8.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace Standin::DebugOutput
{
    namespace
    {
        // Holds the channel's lock; a holder that died leaves a consistent ring, because a
        // writer drops old records before it overwrites them and publishes its own last.
        class ChannelLock
        {
        public:
            explicit ChannelLock(ChannelHeader& Header) : m_Header(Header)
            {
                int Result = pthread_mutex_lock(&Header.Lock);
                if (Result == EOWNERDEAD)
                    Result = pthread_mutex_consistent(&Header.Lock);
                m_Locked = Result == 0;
            }
            ~ChannelLock()
            {
                if (m_Locked)
                    pthread_mutex_unlock(&m_Header.Lock);
            }
            ChannelLock(const ChannelLock&) = delete;
            ChannelLock& operator=(const ChannelLock&) = delete;
            explicit operator bool() const { return m_Locked; }

        private:
            ChannelHeader& m_Header;
            bool m_Locked;
        };

        uint32_t* FutexWord(std::atomic<uint32_t>& Word) { return reinterpret_cast<uint32_t*>(&Word); }

        void FutexWait(std::atomic<uint32_t>& Word, uint32_t Expected, int Milliseconds)
        {
            const timespec Timeout{Milliseconds / 1000, (Milliseconds % 1000) * 1000000L};
            syscall(SYS_futex, FutexWord(Word), FUTEX_WAIT, Expected, &Timeout, nullptr, 0);
        }

        void FutexWakeAll(std::atomic<uint32_t>& Word)
        {
            syscall(SYS_futex, FutexWord(Word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
        }

        int64_t MonotonicMilliseconds()
        {
            timespec Now;
            clock_gettime(CLOCK_MONOTONIC, &Now);
            return int64_t(Now.tv_sec) * 1000 + Now.tv_nsec / 1000000;
        }

        // The start time of a process in clock ticks since boot (field 22 of its stat
        // file), or 0 when there is no such process.
        uint64_t ProcessStartTime(uint32_t ProcessId)
        {
            const std::string Path = "/proc/" + std::to_string(ProcessId) + "/stat";
            const int File = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
            if (File < 0)
                return 0;
            char Text[1024];
            const ssize_t Read = read(File, Text, sizeof(Text) - 1);
            close(File);
            if (Read <= 0)
                return 0;
            Text[Read] = '\0';
            // The command name may hold blanks and parentheses; the fields follow its last ')'.
            const char* Cursor = std::strrchr(Text, ')');
            if (!Cursor)
                return 0;
            for (int Field = 2; Field < 22 && Cursor; ++Field)
                Cursor = std::strchr(Cursor + 1, ' ');
            return Cursor ? std::strtoull(Cursor + 1, nullptr, 10) : 0;
        }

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

    Listener::Listener(Channel& Channel) : m_Channel(Channel)
    {
        Channel.ReleaseDeadListeners();
        ChannelHeader& Header = *Channel.m_Header;
        ChannelLock Lock(Header);
        if (!Lock)
            throw std::runtime_error("the debug-output channel's lock is unusable");
        for (m_Slot = 0; m_Slot < MaximumListeners && Header.Listeners[m_Slot].InUse; ++m_Slot)
        {
        }
        if (m_Slot == MaximumListeners)
            throw std::runtime_error("the debug-output channel has no free listener slot");
        const auto ProcessId = static_cast<uint32_t>(getpid());
        Header.Listeners[m_Slot] = {1, ProcessId, ProcessStartTime(ProcessId)};
        Header.ListenerCount.fetch_add(1);
        m_Position = Header.Head;
        m_NextSequence = Header.NextSequence;
    }

    Listener::~Listener()
    {
        ChannelHeader& Header = *m_Channel.m_Header;
        ChannelLock Lock(Header);
        if (Lock && Header.Listeners[m_Slot].InUse)
        {
            Header.Listeners[m_Slot].InUse = 0;
            Header.ListenerCount.fetch_sub(1);
        }
    }

    bool Listener::TryRead(DebugString& String, uint32_t& Published)
    {
        ChannelHeader& Header = *m_Channel.m_Header;
        const uint64_t RingBytes = Header.RingBytes;
        ChannelLock Lock(Header);
        if (!Lock)
            throw std::runtime_error("the debug-output channel's lock is unusable");
        Published = Header.Published.load();
        // Records before the tail were overwritten; their sequence numbers count them.
        if (m_Position < Header.Tail || m_Position > Header.Head)
            m_Position = Header.Tail;
        while (m_Position < Header.Head)
        {
            const uint8_t* At = m_Channel.RingAt(m_Position);
            RecordHeader Record{};
            std::memcpy(&Record, At, 8);
            if (Record.Size < 8 || Record.Size % 8 != 0 || Record.Size > RingBytes - (m_Position & (RingBytes - 1)))
            {
                m_Position = Header.Head; // damaged: skip to what comes next
                break;
            }
            if (Record.Kind == static_cast<uint32_t>(RecordKind::Padding))
            {
                m_Position += Record.Size;
                continue;
            }
            std::memcpy(&Record, At, sizeof(Record));
            m_Position += Record.Size;
            if (Record.Size < sizeof(Record) || Record.TextBytes > Record.Size - sizeof(Record))
                continue;
            String.ProcessId = Record.ProcessId;
            String.ThreadId = Record.ThreadId;
            String.Wide = Record.Kind == static_cast<uint32_t>(RecordKind::Wide);
            String.Text.assign(reinterpret_cast<const char*>(At + sizeof(Record)), Record.TextBytes);
            if (Record.Sequence > m_NextSequence)
                m_Lost += Record.Sequence - m_NextSequence;
            m_NextSequence = Record.Sequence + 1;
            return true;
        }
        return false;
    }

    bool Listener::Read(DebugString& String, int TimeoutMilliseconds)
    {
        ChannelHeader& Header = *m_Channel.m_Header;
        const int64_t Deadline = MonotonicMilliseconds() + TimeoutMilliseconds;
        while (true)
        {
            uint32_t Published = 0;
            if (TryRead(String, Published))
                return true;
            const int64_t Now = MonotonicMilliseconds();
            if (TimeoutMilliseconds >= 0 && Now >= Deadline)
                return false;
            // While idle, now and then free the slots of listeners that died.
            if (Now >= m_NextCleanup)
            {
                m_Channel.ReleaseDeadListeners();
                m_NextCleanup = Now + 1000;
            }
            int64_t Wait = 1000;
            if (TimeoutMilliseconds >= 0 && Deadline - Now < Wait)
                Wait = Deadline - Now;
            Header.Waiters.fetch_add(1);
            FutexWait(Header.Published, Published, static_cast<int>(Wait));
            Header.Waiters.fetch_sub(1);
        }
    }

    uint64_t Listener::TakeLostCount()
    {
        const uint64_t Lost = m_Lost;
        m_Lost = 0;
        return Lost;
    }
} // namespace Standin::DebugOutput
