#include "kernel/processes/proc_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <unistd.h>

namespace Standin::Processes
{
    namespace
    {
        // A /proc entry that is a process: all digits, in the range of a pid.
        bool ParseProcessId(const char* Name, DWORD& ProcessId)
        {
            if (*Name == '\0')
            {
                return false;
            }
            unsigned long Value = 0;
            for (const char* Character = Name; *Character != '\0'; ++Character)
            {
                if (*Character < '0' || *Character > '9')
                {
                    return false;
                }
                Value = Value * 10 + (*Character - '0');
                if (Value > 0xFFFFFFFFul)
                {
                    return false;
                }
            }
            ProcessId = static_cast<DWORD>(Value);
            return true;
        }
    } // namespace

    std::vector<DWORD> ProcessIds()
    {
        std::vector<DWORD> Ids;
        DIR* Directory = opendir("/proc");
        if (Directory == nullptr)
        {
            return Ids;
        }
        while (const dirent* Entry = readdir(Directory))
        {
            DWORD ProcessId = 0;
            if (ParseProcessId(Entry->d_name, ProcessId))
            {
                Ids.push_back(ProcessId);
            }
        }
        closedir(Directory);
        std::sort(Ids.begin(), Ids.end());
        return Ids;
    }

    bool ImagePath(DWORD ProcessId, std::wstring& Path, DWORD& Error)
    {
        const std::string Link = "/proc/" + std::to_string(ProcessId) + "/exe";
        std::string Target(256, '\0');
        for (;;)
        {
            const ssize_t Length = readlink(Link.c_str(), Target.data(), Target.size());
            if (Length < 0)
            {
                // Denied, gone, or a kernel thread: Windows answers a process it may not read so.
                Error = ERROR_ACCESS_DENIED;
                return false;
            }
            if (static_cast<size_t>(Length) < Target.size())
            {
                Target.resize(Length);
                break;
            }
            Target.resize(Target.size() * 2);
        }
        const int WideLength = MultiByteToWideChar(CP_UTF8, 0, Target.data(), static_cast<int>(Target.size()), nullptr, 0);
        if (WideLength <= 0)
        {
            Error = ERROR_ACCESS_DENIED;
            return false;
        }
        Path.assign(WideLength, L'\0');
        MultiByteToWideChar(CP_UTF8, 0, Target.data(), static_cast<int>(Target.size()), Path.data(), WideLength);
        return true;
    }
} // namespace Standin::Processes
