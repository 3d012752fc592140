/*
 * Builds a minimal 64-bit little-endian ELF object in memory and writes it out in one piece.
 * WriteElfWithSection works out all the offsets first, because the header at the start must name
 * the section table at the end, then copies the parts into a zeroed buffer. WriteBytes replaces
 * the file with that buffer and also serves tests that need arbitrary bytes; it throws when the
 * data cannot be written.
 */
#include "elf_test_file.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace VersionResourceTest
{
    void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Contents)
    {
        std::ofstream File(Path, std::ios::binary | std::ios::trunc);
        File.write(reinterpret_cast<const char*>(Contents.data()), static_cast<std::streamsize>(Contents.size()));
        // A failed open or write leaves the stream in a failed state, so this one check after the
        // flush covers them too.
        if (!File.flush())
            throw std::runtime_error("cannot write " + Path);
    }

    void WriteElfWithSection(const std::string& Path, const std::string& SectionName, const std::vector<uint8_t>& Contents)
    {
        // Layout: header, section contents, section names, section headers (null, the
        // section, the names).
        const std::string Names = std::string(1, '\0') + SectionName + '\0' + ".shstrtab" + '\0';
        const size_t ContentsOffset = sizeof(Elf64_Ehdr);
        const size_t NamesOffset = ContentsOffset + Contents.size();
        // Rounds up to a multiple of 8 for the section headers. With 10 bytes of contents and the
        // name ".abc", the names take 16 bytes from 74, and 90 becomes 96.
        const size_t HeadersOffset = (NamesOffset + Names.size() + 7) & ~size_t(7);

        std::vector<uint8_t> File(HeadersOffset + 3 * sizeof(Elf64_Shdr), 0);
        Elf64_Ehdr Header{};
        std::memcpy(Header.e_ident, ELFMAG, SELFMAG);
        Header.e_ident[EI_CLASS] = ELFCLASS64;
        Header.e_ident[EI_DATA] = ELFDATA2LSB;
        Header.e_ident[EI_VERSION] = EV_CURRENT;
        Header.e_type = ET_REL;
        Header.e_machine = EM_X86_64;
        Header.e_version = EV_CURRENT;
        Header.e_shoff = HeadersOffset;
        Header.e_ehsize = sizeof(Elf64_Ehdr);
        Header.e_shentsize = sizeof(Elf64_Shdr);
        Header.e_shnum = 3;
        Header.e_shstrndx = 2;
        std::memcpy(File.data(), &Header, sizeof(Header));
        std::memcpy(File.data() + ContentsOffset, Contents.data(), Contents.size());
        std::memcpy(File.data() + NamesOffset, Names.data(), Names.size());

        // Entry 0 stays all zero, as ELF reserves it for the null section.
        Elf64_Shdr Sections[3]{};
        Sections[1].sh_name = 1;
        Sections[1].sh_type = SHT_PROGBITS;
        Sections[1].sh_offset = ContentsOffset;
        Sections[1].sh_size = Contents.size();
        // Skips the leading NUL, the section's name and its NUL. For ".abc" this is 6, where
        // ".shstrtab" starts.
        Sections[2].sh_name = static_cast<Elf64_Word>(1 + SectionName.size() + 1);
        Sections[2].sh_type = SHT_STRTAB;
        Sections[2].sh_offset = NamesOffset;
        Sections[2].sh_size = Names.size();
        std::memcpy(File.data() + HeadersOffset, Sections, sizeof(Sections));
        WriteBytes(Path, File);
    }
} // namespace VersionResourceTest
