// CreateThread and the thread queries. A thread started here runs its routine on a
// detached pthread; its object is signaled with the routine's result when it returns.
#include "kernel/threads/thread_registry.h"

#include "kernel/common/object_attributes.h"
#include "kernel/private_values.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <semaphore>

namespace
{
    // Lives on CreateThread's stack and is shared with the new thread only until Started is
    // released.
    struct StartBlock
    {
        LPTHREAD_START_ROUTINE Routine;
        LPVOID Parameter;
        std::shared_ptr<Standin::ThreadObject> Object; // filled by the new thread
        std::binary_semaphore Started{0};
    };

    void* ThreadStart(void* Argument)
    {
        auto& Start = *static_cast<StartBlock*>(Argument);
        // Both values are copied out first, since the block may not be touched after the release
        // below.
        const LPTHREAD_START_ROUTINE Routine = Start.Routine;
        const LPVOID Parameter = Start.Parameter;
        // The new thread builds its own object because gettid gives its id only from inside.
        auto Object = std::make_shared<Standin::ThreadObject>(getpid(), gettid(), -1);
        Standin::BecomeCurrentThread(Object);
        Start.Object = Object;
        Start.Started.release(); // the creator's StartBlock is gone after this
        // Reports the result before the thread-local record's destructor runs, so that
        // destructor's report of 0 has no effect.
        Object->Ended(Routine(Parameter));
        return nullptr;
    }

    // Raises the request to the pthread minimum, then rounds up to whole pages. With 4096-byte
    // pages and a minimum of 16384, 20000 becomes (20000 + 4095) / 4096 = 5 pages, or 20480 bytes.
    size_t StackSizeOf(SIZE_T Requested)
    {
        const size_t Page = size_t(sysconf(_SC_PAGESIZE));
        const size_t Size = std::max<size_t>(Requested, PTHREAD_STACK_MIN);
        return (Size + Page - 1) / Page * Page;
    }

    // Sets the last error on failure, so callers only have to return their own failure value.
    std::shared_ptr<Standin::ThreadObject> ThreadOf(HANDLE Handle)
    {
        auto Object = Standin::ReferenceHandleAs<Standin::ThreadObject>(Handle);
        if (!Object)
            SetLastError(ERROR_INVALID_HANDLE);
        return Object;
    }
} // namespace

EXTERN_C HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    if (dwCreationFlags & CREATE_SUSPENDED)
    {
        SetLastError(Standin::ErrorNotSupported); // no ResumeThread to start it later
        return nullptr;
    }
    if (!lpStartAddress || (dwCreationFlags & ~Standin::StackSizeParamIsAReservation))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    pthread_attr_t Attributes;
    pthread_attr_init(&Attributes);
    // Nobody joins the thread; its result is kept in the thread object instead.
    pthread_attr_setdetachstate(&Attributes, PTHREAD_CREATE_DETACHED);
    // A size of zero keeps the pthread default.
    if (dwStackSize != 0)
        pthread_attr_setstacksize(&Attributes, StackSizeOf(dwStackSize));
    StartBlock Start{lpStartAddress, lpParameter};
    pthread_t Thread;
    const int Error = pthread_create(&Thread, &Attributes, ThreadStart, &Start);
    pthread_attr_destroy(&Attributes);
    if (Error != 0)
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Waits until Start.Object is filled. Returning earlier would destroy the block while the new
    // thread still uses it. The routine may already have finished by the time the handle is
    // returned.
    Start.Started.acquire();
    // The id is read before the object is moved into the handle.
    if (lpThreadId)
        *lpThreadId = Start.Object->ThreadId();
    return Standin::InsertHandle(std::move(Start.Object), Standin::IsInheritable(lpThreadAttributes));
}

EXTERN_C BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    auto Object = ThreadOf(hThread);
    if (!Object)
        return FALSE;
    if (!lpExitCode)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = Object->ExitCode();
    return TRUE;
}

EXTERN_C HANDLE WINAPI GetCurrentThread()
{
    // A constant that means the calling thread wherever it is used, so it names a different thread
    // in each caller.
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}

EXTERN_C DWORD WINAPI GetCurrentThreadId()
{
    return DWORD(gettid());
}

EXTERN_C DWORD WINAPI GetThreadId(HANDLE Thread)
{
    // The pseudo handle is answered directly, without a handle lookup. For other handles 0 means
    // failure.
    if (Thread == GetCurrentThread())
        return GetCurrentThreadId();
    auto Object = ThreadOf(Thread);
    return Object ? Object->ThreadId() : 0;
}
