// Windows names its UTF-8 locale ".UTF8"; glibc knows no such name. glibc looks locale
// names up in the directories of LOCPATH, so a private directory holding ".UTF8" as a
// link to the host's compiled C.UTF-8 locale makes the name resolve, without touching
// any system file. The link is made at start (it costs a few system calls) in a
// directory only this user can write. LOCPATH, inherited by child processes, then names
// that directory, then any the user had set, then the host's locale directory, so that the
// locales installed there (C.UTF-8 among them) still resolve; locales kept only in the
// host's locale archive do not, since glibc reads no archive while LOCPATH is set.
#include <standin/process_entry.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace
{
    constexpr const char* LocaleName = ".UTF8";

    // glibc unloads a locale's files with its last user: the first one that resolves is kept
    // for the process, so that the program's own use of the name does not read them again.
    std::atomic<locale_t> g_Kept{locale_t(0)};

    bool IsResolvable()
    {
        const locale_t Locale = newlocale(LC_ALL_MASK, LocaleName, locale_t(0));
        if (!Locale)
            return false;
        locale_t None = locale_t(0);
        if (!g_Kept.compare_exchange_strong(None, Locale))
            freelocale(Locale);
        return true;
    }

    struct HostLocale
    {
        std::string Directory; // where the host installs compiled locales
        std::string Path;      // its C.UTF-8 locale, a directory of LC_* files
    };

    HostLocale FindHostUtf8Locale()
    {
        for (const char* Directory : {"/usr/lib/locale", "/usr/lib64/locale"})
            for (const char* Name : {"C.utf8", "C.UTF-8"})
            {
                const std::string Path = std::string(Directory) + "/" + Name;
                if (access((Path + "/LC_CTYPE").c_str(), R_OK) == 0)
                    return {Directory, Path};
            }
        return {};
    }

    // $XDG_RUNTIME_DIR/standin-locale, else /tmp/standin-locale-<uid>; refused unless it is
    // a real directory of this user that nobody else can write.
    std::string PrivateDirectory()
    {
        const char* const Runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string Directory = Runtime && Runtime[0] == '/' ? std::string(Runtime) + "/standin-locale"
                                                                   : "/tmp/standin-locale-" + std::to_string(geteuid());
        if (mkdir(Directory.c_str(), 0700) != 0 && errno != EEXIST)
            return {};
        struct stat Status{};
        if (lstat(Directory.c_str(), &Status) != 0 || !S_ISDIR(Status.st_mode) || Status.st_uid != geteuid() || (Status.st_mode & 022))
            return {};
        return Directory;
    }

    std::string ReadLink(const std::string& Path)
    {
        char Target[4096];
        const ssize_t Length = readlink(Path.c_str(), Target, sizeof(Target));
        return Length > 0 ? std::string(Target, static_cast<size_t>(Length)) : std::string();
    }

    // Points Directory/.UTF8 at Target. A new link is renamed into place, so processes
    // starting at the same time never see a missing or half-made one.
    bool LinkLocale(const std::string& Directory, const std::string& Target)
    {
        const std::string Link = Directory + "/" + LocaleName;
        if (ReadLink(Link) == Target)
            return true;
        const std::string Temporary = Link + "." + std::to_string(getpid());
        unlink(Temporary.c_str());
        if (symlink(Target.c_str(), Temporary.c_str()) != 0)
            return false;
        if (rename(Temporary.c_str(), Link.c_str()) != 0)
        {
            unlink(Temporary.c_str());
            return false;
        }
        return true;
    }
} // namespace

namespace Standin
{
    bool ProvideUtf8LocaleName()
    {
        if (IsResolvable())
            return true;
        const HostLocale Host = FindHostUtf8Locale();
        const std::string Directory = Host.Path.empty() ? std::string() : PrivateDirectory();
        if (Directory.empty() || !LinkLocale(Directory, Host.Path))
            return false;
        const char* const Existing = std::getenv("LOCPATH");
        std::string SearchPath = Directory;
        if (Existing && *Existing)
            SearchPath.append(":").append(Existing);
        SearchPath.append(":").append(Host.Directory);
        setenv("LOCPATH", SearchPath.c_str(), 1);
        return IsResolvable();
    }
} // namespace Standin
