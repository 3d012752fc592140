// The version-information block as Windows lays it out in a resource: a tree of nodes,
// each a header, a UTF-16 key with its NUL, padding to 32 bits, the value, padding, and
// the children. The root is "VS_VERSION_INFO" with a VS_FIXEDFILEINFO value; under it
// "StringFileInfo" holds one table per language and code page ("040904b0") of text
// strings, and "VarFileInfo" holds "Translation", the list of those pairs.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace Standin::VersionResource
{
    struct NodeHeader
    {
        uint16_t Length;      // bytes of the node and its children, without trailing padding
        uint16_t ValueLength; // characters (NUL included) for text, bytes for binary values
        uint16_t Type;
    };
    static_assert(sizeof(NodeHeader) == 6);
    // Blocks are little-endian, as on Windows; the stand-in reads and writes them in place.
    static_assert(std::endian::native == std::endian::little);

    constexpr uint16_t BinaryValue = 0;
    constexpr uint16_t TextValue = 1;

    // VS_FFI_SIGNATURE and VS_FFI_STRUCVERSION, which the platform facts do not list.
    constexpr uint32_t FixedFileInfoSignature = 0xFEEF04BD;
    constexpr uint32_t FixedFileInfoStructVersion = 0x00010000;

    constexpr char16_t RootKey[] = u"VS_VERSION_INFO";
    constexpr char16_t StringFileInfoKey[] = u"StringFileInfo";
    constexpr char16_t VarFileInfoKey[] = u"VarFileInfo";
    constexpr char16_t TranslationKey[] = u"Translation";

    // The ELF section of an executable file that holds the block, and nothing else.
    constexpr char SectionName[] = ".standin.version";

    // A node's length field is 16 bits wide, so no block is larger.
    constexpr size_t MaximumBlockSize = 0xFFFF;

    constexpr size_t AlignUp4(size_t Offset) { return (Offset + 3) & ~size_t(3); }
} // namespace Standin::VersionResource
