// SetThreadDescription: Linux keeps a thread name of 15 bytes, so the description is
// stored as UTF-8 cut at the last whole character that fits.
#include <standin/process_object.h>

#include "kernel/text/utf8.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace
{
    constexpr size_t ThreadNameBytes = 15; // TASK_COMM_LEN less the terminating NUL

    std::string ThreadNameOf(PCWSTR Description)
    {
        std::string Name;
        for (PCWSTR Character = Description; *Character; ++Character)
        {
            char Encoded[4];
            const size_t Length = Standin::Utf8::Encode(char32_t(*Character), Encoded);
            if (Name.size() + Length > ThreadNameBytes)
                break;
            Name.append(Encoded, Length);
        }
        return Name;
    }

    HRESULT HresultOfErrno(int Error)
    {
        switch (Error)
        {
        case ESRCH:
        case ENOENT: return E_HANDLE;
        case EACCES:
        case EPERM:
        case EINVAL: return E_ACCESSDENIED;
        default: return E_FAIL;
        }
    }
} // namespace

EXTERN_C HRESULT WINAPI SetThreadDescription(HANDLE hThread, PCWSTR lpThreadDescription)
{
    if (!lpThreadDescription)
        return E_INVALIDARG;
    auto Thread = Standin::ReferenceHandleAs<Standin::ThreadObject>(hThread);
    if (!Thread)
        return E_HANDLE;
    const std::string Name = ThreadNameOf(lpThreadDescription);
    if (Thread->ThreadId() == DWORD(gettid()))
    {
        const int Error = pthread_setname_np(pthread_self(), Name.c_str());
        return Error == 0 ? S_OK : HresultOfErrno(Error);
    }
    // Another thread's name: only those of this process can be renamed.
    if (Thread->ProcessId() != DWORD(getpid()))
        return E_ACCESSDENIED;
    const std::string Path = "/proc/self/task/" + std::to_string(Thread->ThreadId()) + "/comm";
    const int File = open(Path.c_str(), O_WRONLY | O_CLOEXEC);
    if (File < 0)
        return HresultOfErrno(errno);
    const bool Written = write(File, Name.data(), Name.size()) == ssize_t(Name.size());
    const int Error = errno;
    close(File);
    return Written ? S_OK : HresultOfErrno(Error);
}
