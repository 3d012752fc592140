// Condition variables in their pointer-sized word: the low 32 bits are a wake sequence that
// a sleeper reads before it releases its lock, the high 32 bits count the sleepers so that
// a wake with nobody asleep makes no system call. Wake-ups may be spurious, as on Windows.
#include <windows.h>

#include "kernel/sync/futex.h"

namespace
{
    uint32_t* Sequence(PCONDITION_VARIABLE Condition)
    {
        return Standin::LowWord(&Condition->Ptr);
    }

    uint32_t* Sleepers(PCONDITION_VARIABLE Condition)
    {
        return Standin::HighWord(&Condition->Ptr);
    }

    void Wake(PCONDITION_VARIABLE Condition, int Count)
    {
        __atomic_add_fetch(Sequence(Condition), 1, __ATOMIC_SEQ_CST);
        if (Standin::Load(Sleepers(Condition)) != 0)
            Standin::FutexWake(Sequence(Condition), Count);
    }
} // namespace

EXTERN_C void WINAPI InitializeConditionVariable(PCONDITION_VARIABLE ConditionVariable)
{
    ConditionVariable->Ptr = nullptr;
}

EXTERN_C BOOL WINAPI SleepConditionVariableSRW(PCONDITION_VARIABLE ConditionVariable, PSRWLOCK SRWLock, DWORD dwMilliseconds, ULONG Flags)
{
    const bool Shared = (Flags & CONDITION_VARIABLE_LOCKMODE_SHARED) != 0;
    __atomic_add_fetch(Sleepers(ConditionVariable), 1, __ATOMIC_SEQ_CST);
    const uint32_t Seen = Standin::Load(Sequence(ConditionVariable));
    Shared ? ReleaseSRWLockShared(SRWLock) : ReleaseSRWLockExclusive(SRWLock);

    bool Woken = true;
    if (dwMilliseconds == INFINITE)
        Standin::FutexWait(Sequence(ConditionVariable), Seen);
    else
    {
        const timespec Timeout{time_t(dwMilliseconds / 1000), long(dwMilliseconds % 1000) * 1000000L};
        Woken = Standin::FutexWait(Sequence(ConditionVariable), Seen, &Timeout);
    }

    __atomic_sub_fetch(Sleepers(ConditionVariable), 1, __ATOMIC_SEQ_CST);
    Shared ? AcquireSRWLockShared(SRWLock) : AcquireSRWLockExclusive(SRWLock);
    if (!Woken)
    {
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    return TRUE;
}

EXTERN_C void WINAPI WakeConditionVariable(PCONDITION_VARIABLE ConditionVariable)
{
    Wake(ConditionVariable, 1);
}

EXTERN_C void WINAPI WakeAllConditionVariable(PCONDITION_VARIABLE ConditionVariable)
{
    Wake(ConditionVariable, INT_MAX);
}
