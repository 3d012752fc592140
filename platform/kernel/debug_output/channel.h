// Opening the debug-output channel, writing to it, and listening to it.
#pragma once

#include "channel_layout.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Standin::DebugOutput
{
    class Channel
    {
    public:
        // The channel of the effective user: "/standin-debug-output-<layout>.<uid>" in
        // POSIX shared memory (/dev/shm), a file only that user can open.
        static std::string DefaultName();

        // Opens the channel, creating it with RingBytes (a power of two) when it does not
        // exist. Refuses a file that belongs to another user or that others could open.
        // Null with a reason in Error when the channel cannot be used.
        static std::unique_ptr<Channel> Open(const std::string& Name, size_t RingBytes, std::string& Error);
        static void Remove(const std::string& Name);

        ~Channel();
        Channel(const Channel&) = delete;
        Channel& operator=(const Channel&) = delete;

        bool HasListeners() const { return m_Header->ListenerCount.load(std::memory_order_relaxed) != 0; }

        // One record each, cut to MaximumText() bytes; nothing without listeners.
        void WriteWide(const wchar_t* Text, size_t Length);
        void WriteNarrow(const char* Text, size_t Length);

        // MaximumTextBytes, or a quarter of a smaller ring.
        size_t MaximumText() const;

        // Frees the slots of listeners whose process has ended without leaving.
        void ReleaseDeadListeners();

    private:
        friend class Listener;
        Channel(int FileDescriptor, void* Mapping, size_t MappingBytes);

        template <typename Fill>
        void Write(RecordKind Kind, size_t TextBytes, Fill&& FillText);
        uint8_t* RingAt(uint64_t Position) const { return m_Ring + (Position & (m_Header->RingBytes - 1)); }

        int m_FileDescriptor;
        size_t m_MappingBytes;
        ChannelHeader* m_Header;
        uint8_t* m_Ring;
    };

    // The channel of this process's user, opened at first use and kept for the life of
    // the process; null when it cannot be used (no output then).
    Channel* DefaultChannel();

    struct DebugString
    {
        uint32_t ProcessId = 0;
        uint32_t ThreadId = 0;
        bool Wide = false; // written by OutputDebugStringW
        std::string Text;  // UTF-8, exactly as written (a trailing line end included)
    };

    // A registered reader of a channel. It sees what is written after it registered.
    class Listener
    {
    public:
        // Throws std::runtime_error when all listener slots are taken.
        explicit Listener(Channel& Channel);
        ~Listener();
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;

        // The next string, waiting at most TimeoutMilliseconds (negative: no limit).
        // False when none came in time.
        bool Read(DebugString& String, int TimeoutMilliseconds);
        // Strings this listener lost to the ring's overwriting since the last call.
        uint64_t TakeLostCount();

    private:
        bool TryRead(DebugString& String, uint32_t& Published);

        Channel& m_Channel;
        size_t m_Slot;
        uint64_t m_Position;
        uint64_t m_NextSequence;
        uint64_t m_Lost = 0;
        int64_t m_NextCleanup = 0;
    };
} // namespace Standin::DebugOutput
