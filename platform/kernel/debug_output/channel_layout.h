// The debug-output channel: one shared-memory file per user, a header and a ring of
// records. Writers look at the listener count first and do nothing more while it is 0;
// with listeners they append whole records under the header's lock, so lines from
// threads and processes never mix. Each listener keeps its own read position; a
// listener that falls a whole ring behind loses the oldest records and counts them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace Standin::DebugOutput
{
    constexpr uint32_t ChannelMagic = 0x54554F44; // "DOUT"
    // Part of the channel's name, so a changed layout never meets an old file.
    constexpr uint32_t ChannelLayoutVersion = 1;

    constexpr size_t HeaderBytes = 16384;
    constexpr size_t DefaultRingBytes = size_t(4) << 20;
    // Longer strings are cut at a character boundary; a trace line is at most 8191
    // wide characters, which stays below this in UTF-8 unless most are beyond U+07FF.
    constexpr size_t MaximumTextBytes = size_t(32) << 10;
    constexpr size_t MaximumListeners = 64;

    enum class RecordKind : uint32_t
    {
        Padding = 0, // fills the ring's end when the next record does not fit there
        Narrow = 1,  // from OutputDebugStringA
        Wide = 2,    // from OutputDebugStringW
    };

    // Text follows the header as UTF-8, then padding to 8 bytes. A padding record
    // carries only Size and Kind (it may be as short as 8 bytes).
    struct RecordHeader
    {
        uint32_t Size; // the whole record, a multiple of 8
        uint32_t Kind;
        uint32_t ProcessId;
        uint32_t ThreadId;
        uint64_t Sequence; // one more per record written on this channel
        uint32_t TextBytes;
        uint32_t Reserved;
    };
    static_assert(sizeof(RecordHeader) == 32);

    struct ListenerSlot
    {
        uint32_t InUse;
        uint32_t ProcessId;
        uint64_t ProcessStartTime; // tells a live listener from a reused process id
    };

    struct ChannelHeader
    {
        std::atomic<uint32_t> Magic; // set last when the creator has initialised the rest
        uint32_t Version;
        uint64_t RingBytes; // a power of two

        alignas(64) std::atomic<uint32_t> ListenerCount;
        alignas(64) std::atomic<uint32_t> Published; // futex word, raised with each record
        std::atomic<uint32_t> Waiters;               // listeners blocked on Published

        // Robust and process-shared: a process that dies holding it does not block the rest.
        alignas(64) pthread_mutex_t Lock;
        // Under Lock: byte positions ever written (the ring offset is position modulo
        // RingBytes); Tail is where the oldest whole record starts.
        uint64_t Head;
        uint64_t Tail;
        uint64_t NextSequence;
        ListenerSlot Listeners[MaximumListeners];
    };
    static_assert(sizeof(ChannelHeader) <= HeaderBytes);
    static_assert(std::atomic<uint32_t>::is_always_lock_free, "atomics in shared memory must be lock-free");
} // namespace Standin::DebugOutput
