#include "elf_section.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace Standin::VersionResource
{
    namespace
    {
        bool ReadAt(int FileDescriptor, uint64_t Offset, void* Buffer, size_t Size)
        {
            auto* Bytes = static_cast<uint8_t*>(Buffer);
            while (Size > 0)
            {
                const ssize_t Read = pread(FileDescriptor, Bytes, Size, static_cast<off_t>(Offset));
                if (Read <= 0)
                    return false;
                Bytes += Read;
                Offset += static_cast<uint64_t>(Read);
                Size -= static_cast<size_t>(Read);
            }
            return true;
        }

        // The fields this reader needs, the same for both classes of file.
        struct SectionHeader
        {
            uint32_t Name;
            uint32_t Type;
            uint64_t Offset;
            uint64_t Size;
            uint32_t Link;
        };

        template <typename Ehdr, typename Shdr>
        bool FindSection(int FileDescriptor, uint64_t FileSize, const char* Name, size_t MaxBytes, std::vector<uint8_t>& Contents)
        {
            Ehdr Header;
            if (!ReadAt(FileDescriptor, 0, &Header, sizeof(Header)) || Header.e_shoff == 0 || Header.e_shentsize < sizeof(Shdr) ||
                Header.e_shoff > FileSize)
                return false;
            auto RawAt = [&](const std::vector<uint8_t>& Table, uint64_t Index) {
                Shdr Raw;
                std::memcpy(&Raw, Table.data() + Index * Header.e_shentsize, sizeof(Raw));
                return SectionHeader{Raw.sh_name, Raw.sh_type, Raw.sh_offset, Raw.sh_size, Raw.sh_link};
            };

            // Counts too large for the header live in the first section header.
            std::vector<uint8_t> Table(Header.e_shentsize);
            if (Header.e_shoff + Table.size() > FileSize || !ReadAt(FileDescriptor, Header.e_shoff, Table.data(), Table.size()))
                return false;
            const SectionHeader First = RawAt(Table, 0);
            const uint64_t Count = Header.e_shnum != 0 ? Header.e_shnum : First.Size;
            const uint64_t NamesIndex = Header.e_shstrndx == SHN_XINDEX ? First.Link : Header.e_shstrndx;
            // The whole table and the section names in one read each: a read a header cost
            // a system call apiece, some eighty for a program's sections.
            if (NamesIndex >= Count || Count > (FileSize - Header.e_shoff) / Header.e_shentsize)
                return false;
            Table.resize(Count * Header.e_shentsize);
            if (!ReadAt(FileDescriptor, Header.e_shoff, Table.data(), Table.size()))
                return false;
            const SectionHeader Names = RawAt(Table, NamesIndex);
            if (Names.Offset > FileSize || Names.Size > FileSize - Names.Offset)
                return false;
            std::vector<char> NameTable(Names.Size);
            if (!ReadAt(FileDescriptor, Names.Offset, NameTable.data(), NameTable.size()))
                return false;

            const size_t NameLength = std::strlen(Name) + 1;
            for (uint64_t Index = 1; Index < Count; ++Index)
            {
                const SectionHeader Section = RawAt(Table, Index);
                if (Section.Name > Names.Size || Names.Size - Section.Name < NameLength ||
                    std::memcmp(NameTable.data() + Section.Name, Name, NameLength) != 0)
                    continue;
                if (Section.Type == SHT_NOBITS || Section.Offset > FileSize || Section.Size > FileSize - Section.Offset)
                    return false;
                Contents.resize(Section.Size < MaxBytes ? Section.Size : MaxBytes);
                return ReadAt(FileDescriptor, Section.Offset, Contents.data(), Contents.size());
            }
            return false;
        }
    } // namespace

    bool ReadElfSection(int FileDescriptor, const char* Name, size_t MaxBytes, std::vector<uint8_t>& Contents)
    {
        struct stat Status;
        unsigned char Identity[EI_NIDENT];
        if (fstat(FileDescriptor, &Status) != 0 || !S_ISREG(Status.st_mode) ||
            !ReadAt(FileDescriptor, 0, Identity, sizeof(Identity)) || std::memcmp(Identity, ELFMAG, SELFMAG) != 0 ||
            Identity[EI_DATA] != ELFDATA2LSB)
            return false;
        const auto FileSize = static_cast<uint64_t>(Status.st_size);
        if (Identity[EI_CLASS] == ELFCLASS64)
            return FindSection<Elf64_Ehdr, Elf64_Shdr>(FileDescriptor, FileSize, Name, MaxBytes, Contents);
        if (Identity[EI_CLASS] == ELFCLASS32)
            return FindSection<Elf32_Ehdr, Elf32_Shdr>(FileDescriptor, FileSize, Name, MaxBytes, Contents);
        return false;
    }
} // namespace Standin::VersionResource
