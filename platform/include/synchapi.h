#pragma once

#include <winnt.h>
#include <minwinbase.h>

EXTERN_C HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
EXTERN_C HANDLE WINAPI CreateEventExW(LPSECURITY_ATTRIBUTES lpEventAttributes, LPCWSTR lpName, DWORD dwFlags, DWORD dwDesiredAccess);
EXTERN_C BOOL WINAPI SetEvent(HANDLE hEvent);
EXTERN_C BOOL WINAPI ResetEvent(HANDLE hEvent);

EXTERN_C DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
EXTERN_C DWORD WINAPI WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable);
EXTERN_C DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
EXTERN_C DWORD WINAPI WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds, BOOL bAlertable);
EXTERN_C void WINAPI Sleep(DWORD dwMilliseconds);

typedef void(CALLBACK* PTIMERAPCROUTINE)(LPVOID lpArgToCompletionRoutine, DWORD dwTimerLowValue, DWORD dwTimerHighValue);
#define CREATE_WAITABLE_TIMER_MANUAL_RESET 0x00000001
EXTERN_C HANDLE WINAPI CreateWaitableTimerW(LPSECURITY_ATTRIBUTES lpTimerAttributes, BOOL bManualReset, LPCWSTR lpTimerName);
EXTERN_C HANDLE WINAPI CreateWaitableTimerExW(LPSECURITY_ATTRIBUTES lpTimerAttributes, LPCWSTR lpTimerName, DWORD dwFlags, DWORD dwDesiredAccess);
EXTERN_C BOOL WINAPI SetWaitableTimer(HANDLE hTimer, const LARGE_INTEGER* lpDueTime, LONG lPeriod, PTIMERAPCROUTINE pfnCompletionRoutine,
                                      LPVOID lpArgToCompletionRoutine, BOOL fResume);
EXTERN_C BOOL WINAPI CancelWaitableTimer(HANDLE hTimer);

EXTERN_C void WINAPI InitializeSRWLock(PSRWLOCK SRWLock);
EXTERN_C void WINAPI AcquireSRWLockExclusive(PSRWLOCK SRWLock);
EXTERN_C void WINAPI ReleaseSRWLockExclusive(PSRWLOCK SRWLock);
EXTERN_C void WINAPI AcquireSRWLockShared(PSRWLOCK SRWLock);
EXTERN_C void WINAPI ReleaseSRWLockShared(PSRWLOCK SRWLock);
EXTERN_C BOOLEAN WINAPI TryAcquireSRWLockExclusive(PSRWLOCK SRWLock);
EXTERN_C BOOLEAN WINAPI TryAcquireSRWLockShared(PSRWLOCK SRWLock);

EXTERN_C void WINAPI InitializeConditionVariable(PCONDITION_VARIABLE ConditionVariable);
EXTERN_C BOOL WINAPI SleepConditionVariableSRW(PCONDITION_VARIABLE ConditionVariable, PSRWLOCK SRWLock, DWORD dwMilliseconds, ULONG Flags);
EXTERN_C void WINAPI WakeConditionVariable(PCONDITION_VARIABLE ConditionVariable);
EXTERN_C void WINAPI WakeAllConditionVariable(PCONDITION_VARIABLE ConditionVariable);
#define CONDITION_VARIABLE_LOCKMODE_SHARED 0x1
