#include "file_block.h"

#include "block_parser.h"
#include "elf_section.h"
#include "kernel/debug_output/utf8.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Standin::VersionResource
{
    namespace
    {
        DWORD ErrorFromErrno(int Error)
        {
            switch (Error)
            {
            case ENOENT: return ERROR_FILE_NOT_FOUND;
            case ENOTDIR: return ERROR_PATH_NOT_FOUND;
            case EACCES:
            case EPERM: return ERROR_ACCESS_DENIED;
            case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
            default: return ErrorResourceTypeNotFound;
            }
        }

        class FileDescriptor
        {
        public:
            explicit FileDescriptor(int Value) : m_Value(Value) {}
            ~FileDescriptor()
            {
                if (m_Value >= 0)
                    close(m_Value);
            }
            FileDescriptor(const FileDescriptor&) = delete;
            FileDescriptor& operator=(const FileDescriptor&) = delete;
            int Get() const { return m_Value; }

        private:
            int m_Value;
        };
    } // namespace

    DWORD ReadFileBlock(LPCWSTR Path, std::vector<uint8_t>& Block)
    {
        if (!Path || !*Path)
            return ERROR_INVALID_PARAMETER;
        const FileDescriptor File(open(Utf8::FromWide(Path).c_str(), O_RDONLY | O_CLOEXEC));
        if (File.Get() < 0)
            return ErrorFromErrno(errno);
        if (!ReadElfSection(File.Get(), SectionName, MaximumBlockSize, Block))
            return ErrorResourceTypeNotFound;
        const std::optional<Node> Root = ParseRoot(Block.data(), Block.size());
        if (!Root)
            return ErrorResourceTypeNotFound;
        Block.resize(Root->End);
        return ERROR_SUCCESS;
    }
} // namespace Standin::VersionResource
