/*
 * Writes the node tree depth first into one growing byte vector. BuildBlock opens a node with
 * BeginNode, appends its children, then calls EndNode, which goes back to fill in the length. The
 * calls must nest like brackets, since a node's length is whatever has been appended since its
 * start. Text is converted to UTF-16 on the way in, and a node that grows too long ends the build
 * with an exception instead of a partial block.
 */
#include "block_builder.h"

#include "utf16.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace Standin::VersionResource
{
    namespace
    {
        class BlockWriter
        {
        public:
            // Starts a node at the next 32-bit boundary; its length is set by EndNode.
            size_t BeginNode(std::u16string_view Key, uint16_t Type, uint16_t ValueLength, const void* Value, size_t ValueBytes)
            {
                // This padding lies before the node's start, so the previous sibling's length
                // leaves it out while the parent's includes it.
                Pad();
                // An offset, not a pointer, because the vector may reallocate as children are
                // added.
                const size_t Start = m_Bytes.size();
                const NodeHeader Header{0, ValueLength, Type};
                Append(&Header, sizeof(Header));
                for (const char16_t Unit : Key)
                    AppendUnit(Unit);
                AppendUnit(0);
                // For the root, the 6-byte header and the 32-byte key with its NUL end at 38, so
                // the value starts at 40.
                Pad();
                Append(Value, ValueBytes);
                return Start;
            }

            void EndNode(size_t Start)
            {
                const size_t Length = m_Bytes.size() - Start;
                // Checked before the cast, which would otherwise silently drop the high bits.
                if (Length > MaximumBlockSize)
                    throw std::length_error("a version-information node is longer than 65535 bytes");
                const auto Length16 = static_cast<uint16_t>(Length);
                // Length is the header's first member, so it goes at the node's start.
                std::memcpy(m_Bytes.data() + Start, &Length16, sizeof(Length16));
            }

            std::vector<uint8_t> Take() { return std::move(m_Bytes); }

        private:
            void Append(const void* Data, size_t Size)
            {
                const auto* Bytes = static_cast<const uint8_t*>(Data);
                m_Bytes.insert(m_Bytes.end(), Bytes, Bytes + Size);
            }
            void AppendUnit(char16_t Unit)
            {
                m_Bytes.push_back(static_cast<uint8_t>(Unit & 0xFF));
                m_Bytes.push_back(static_cast<uint8_t>(Unit >> 8));
            }
            void Pad() { m_Bytes.resize(AlignUp4(m_Bytes.size()), 0); }

            std::vector<uint8_t> m_Bytes;
        };

        std::u16string TableKey(const StringTable& Table)
        {
            // Eight hex digits and the NUL. Language 0x0409 and code page 1200 (0x04b0) give
            // "040904b0"; the NUL is left out of the result because BeginNode adds it.
            char Key[9];
            std::snprintf(Key, sizeof(Key), "%04x%04x", Table.Language, Table.CodePage);
            return std::u16string(Key, Key + 8);
        }
    } // namespace

    std::vector<uint8_t> BuildBlock(const BlockContent& Content)
    {
        BlockWriter Writer;
        const size_t Root = Writer.BeginNode(RootKey, BinaryValue, sizeof(VS_FIXEDFILEINFO), &Content.FixedFileInfo,
                                             sizeof(VS_FIXEDFILEINFO));
        if (!Content.Tables.empty())
        {
            const size_t StringFileInfo = Writer.BeginNode(StringFileInfoKey, TextValue, 0, nullptr, 0);
            for (const StringTable& Table : Content.Tables)
            {
                const size_t TableNode = Writer.BeginNode(TableKey(Table), TextValue, 0, nullptr, 0);
                for (const auto& [Key, Value] : Table.Strings)
                {
                    std::u16string Text = ToUtf16(Value);
                    // The NUL counts as part of the value: "abc" has a ValueLength of 4 and takes
                    // 8 bytes.
                    Text.push_back(0);
                    // The limit is 32767 units, which keeps the cast to 16 bits below exact.
                    if (Text.size() > MaximumBlockSize / 2)
                        throw std::length_error("a version-information string is too long");
                    const size_t String = Writer.BeginNode(ToUtf16(Key), TextValue, static_cast<uint16_t>(Text.size()),
                                                           Text.data(), Text.size() * sizeof(char16_t));
                    Writer.EndNode(String);
                }
                Writer.EndNode(TableNode);
            }
            Writer.EndNode(StringFileInfo);

            // Each pair is a 32-bit value with the language in its low half, as on Windows.
            std::vector<DWORD> Translations;
            for (const StringTable& Table : Content.Tables)
                Translations.push_back(MAKELONG(Table.Language, Table.CodePage));
            const size_t VarFileInfo = Writer.BeginNode(VarFileInfoKey, TextValue, 0, nullptr, 0);
            // ValueLength is in bytes here, as the value is binary. If there were too many pairs
            // for 16 bits, EndNode would throw for this node.
            const size_t Translation = Writer.BeginNode(TranslationKey, BinaryValue,
                                                        static_cast<uint16_t>(Translations.size() * sizeof(DWORD)),
                                                        Translations.data(), Translations.size() * sizeof(DWORD));
            Writer.EndNode(Translation);
            Writer.EndNode(VarFileInfo);
        }
        // Closed last, so this length covers the whole block and its check limits the total size.
        Writer.EndNode(Root);
        return Writer.Take();
    }
} // namespace Standin::VersionResource
