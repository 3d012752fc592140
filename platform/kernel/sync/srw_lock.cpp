// Slim reader/writer locks in their pointer-sized word. The low 32 bits hold the state:
// the number of readers, or WriterHeld, plus WaitersFlag once someone sleeps on it; the
// high 32 bits count the sleepers. Releasing the lock wakes every sleeper after a writer
// and one after the last reader (only writers sleep while readers hold it).
#include <windows.h>

#include "kernel/sync/futex.h"

namespace
{
    constexpr uint32_t WaitersFlag = 0x80000000u;
    constexpr uint32_t CountMask = 0x7FFFFFFFu;
    constexpr uint32_t WriterHeld = CountMask;
    constexpr uint32_t MaximumReaders = CountMask - 1;

    uint32_t* State(PSRWLOCK Lock)
    {
        return Standin::LowWord(&Lock->Ptr);
    }

    uint32_t* Sleepers(PSRWLOCK Lock)
    {
        return Standin::HighWord(&Lock->Ptr);
    }

    bool TryShared(PSRWLOCK Lock)
    {
        uint32_t Value = Standin::Load(State(Lock));
        for (;;)
        {
            const uint32_t Count = Value & CountMask;
            if (Count == WriterHeld || Count == MaximumReaders)
                return false;
            if (Standin::CompareExchange(State(Lock), Value, Value + 1))
                return true;
        }
    }

    bool TryExclusive(PSRWLOCK Lock)
    {
        uint32_t Expected = 0;
        return Standin::CompareExchange(State(Lock), Expected, WriterHeld);
    }

    // Marks the lock as slept on and sleeps while it stays in state Value.
    void Sleep(PSRWLOCK Lock, uint32_t Value)
    {
        const uint32_t Marked = Value | WaitersFlag;
        __atomic_add_fetch(Sleepers(Lock), 1, __ATOMIC_SEQ_CST);
        uint32_t Expected = Value;
        Standin::CompareExchange(State(Lock), Expected, Marked);
        Standin::FutexWait(State(Lock), Marked);
        __atomic_sub_fetch(Sleepers(Lock), 1, __ATOMIC_SEQ_CST);
    }

    void Release(PSRWLOCK Lock)
    {
        uint32_t Value = Standin::Load(State(Lock));
        uint32_t Count, Waiting, Next;
        do
        {
            Count = Value & CountMask;
            Waiting = Standin::Load(Sleepers(Lock));
            Next = (Count == WriterHeld || Count == 1) ? 0 : Value - 1;
        } while (!Standin::CompareExchange(State(Lock), Value, Next));
        if (Next == 0 && (Waiting != 0 || (Value & WaitersFlag)))
            Standin::FutexWake(State(Lock), Count == WriterHeld ? INT_MAX : 1);
    }
} // namespace

EXTERN_C void WINAPI InitializeSRWLock(PSRWLOCK SRWLock)
{
    SRWLock->Ptr = nullptr;
}

EXTERN_C void WINAPI AcquireSRWLockExclusive(PSRWLOCK SRWLock)
{
    while (!TryExclusive(SRWLock))
    {
        const uint32_t Value = Standin::Load(State(SRWLock));
        if (Value != 0)
            Sleep(SRWLock, Value);
    }
}

EXTERN_C void WINAPI ReleaseSRWLockExclusive(PSRWLOCK SRWLock)
{
    Release(SRWLock);
}

EXTERN_C void WINAPI AcquireSRWLockShared(PSRWLOCK SRWLock)
{
    while (!TryShared(SRWLock))
    {
        const uint32_t Value = Standin::Load(State(SRWLock));
        if ((Value & CountMask) == WriterHeld)
            Sleep(SRWLock, Value);
    }
}

EXTERN_C void WINAPI ReleaseSRWLockShared(PSRWLOCK SRWLock)
{
    Release(SRWLock);
}

EXTERN_C BOOLEAN WINAPI TryAcquireSRWLockExclusive(PSRWLOCK SRWLock)
{
    return TryExclusive(SRWLock) ? TRUE : FALSE;
}

EXTERN_C BOOLEAN WINAPI TryAcquireSRWLockShared(PSRWLOCK SRWLock)
{
    return TryShared(SRWLock) ? TRUE : FALSE;
}
