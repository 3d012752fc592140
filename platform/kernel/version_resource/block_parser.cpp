#include "block_parser.h"

#include <cstring>

namespace Standin::VersionResource
{
    namespace
    {
        char16_t UnitAt(const uint8_t* Block, size_t Offset)
        {
            return static_cast<char16_t>(Block[Offset] | (Block[Offset + 1] << 8));
        }

        wchar_t FoldAscii(wchar_t Character)
        {
            return Character >= L'A' && Character <= L'Z' ? Character - L'A' + L'a' : Character;
        }
    } // namespace

    bool Node::KeyEquals(const uint8_t* Block, std::u16string_view Key) const
    {
        if (Key.size() != KeyUnits)
            return false;
        for (size_t Index = 0; Index < KeyUnits; ++Index)
            if (UnitAt(Block, KeyOffset + 2 * Index) != Key[Index])
                return false;
        return true;
    }

    bool Node::KeyEqualsIgnoringCase(const uint8_t* Block, const wchar_t* Key, size_t KeyLength) const
    {
        if (KeyLength != KeyUnits)
            return false;
        for (size_t Index = 0; Index < KeyUnits; ++Index)
            if (FoldAscii(static_cast<wchar_t>(UnitAt(Block, KeyOffset + 2 * Index))) != FoldAscii(Key[Index]))
                return false;
        return true;
    }

    std::optional<Node> ParseNode(const uint8_t* Block, size_t Limit, size_t Offset)
    {
        if (Offset + sizeof(NodeHeader) > Limit)
            return std::nullopt;
        NodeHeader Header;
        std::memcpy(&Header, Block + Offset, sizeof(Header));
        Node Result;
        Result.Offset = Offset;
        Result.End = Offset + Header.Length;
        Result.Type = Header.Type;
        Result.ValueLength = Header.ValueLength;
        if (Header.Length < sizeof(NodeHeader) || Result.End > Limit)
            return std::nullopt;

        // The key runs to its NUL, which must lie inside the node.
        Result.KeyOffset = Offset + sizeof(NodeHeader);
        size_t Cursor = Result.KeyOffset;
        while (true)
        {
            if (Cursor + 2 > Result.End)
                return std::nullopt;
            if (UnitAt(Block, Cursor) == 0)
                break;
            Cursor += 2;
        }
        Result.KeyUnits = (Cursor - Result.KeyOffset) / 2;

        Result.ValueOffset = AlignUp4(Cursor + 2);
        if (Result.ValueOffset > Result.End)
            Result.ValueOffset = Result.End;
        const size_t Declared = Header.Type == TextValue ? size_t(Header.ValueLength) * 2 : Header.ValueLength;
        Result.ValueBytes = Declared < Result.End - Result.ValueOffset ? Declared : Result.End - Result.ValueOffset;
        Result.ChildrenOffset = AlignUp4(Result.ValueOffset + Result.ValueBytes);
        return Result;
    }

    std::optional<Node> ParseRoot(const uint8_t* Block, size_t Size)
    {
        std::optional<Node> Root = ParseNode(Block, Size, 0);
        if (!Root || !Root->KeyEquals(Block, RootKey))
            return std::nullopt;
        return Root;
    }
} // namespace Standin::VersionResource
