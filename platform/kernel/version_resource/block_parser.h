// Walks a version-information block: every offset and length is checked against the
// block, so a damaged block gives no node rather than a read past its end.
#pragma once

#include "block_format.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Standin::VersionResource
{
    struct Node
    {
        size_t Offset = 0;      // of the header, from the block's start
        size_t End = 0;         // Offset + Length
        uint16_t Type = 0;
        uint16_t ValueLength = 0;
        size_t KeyOffset = 0;   // UTF-16 units, without the NUL
        size_t KeyUnits = 0;
        size_t ValueOffset = 0;
        size_t ValueBytes = 0;  // clamped to the node
        size_t ChildrenOffset = 0;

        bool KeyEquals(const uint8_t* Block, std::u16string_view Key) const;
        // Case-insensitive for ASCII letters, as Windows compares keys.
        bool KeyEqualsIgnoringCase(const uint8_t* Block, const wchar_t* Key, size_t KeyLength) const;
    };

    // The node at Offset, which must lie within Limit (the parent's end).
    std::optional<Node> ParseNode(const uint8_t* Block, size_t Limit, size_t Offset);

    // The root node of a block of Size bytes when it is a VS_VERSION_INFO.
    std::optional<Node> ParseRoot(const uint8_t* Block, size_t Size);

    // Calls Visit(child) for each child of Parent, in order, until it returns false.
    template <typename Visitor>
    void ForEachChild(const uint8_t* Block, const Node& Parent, Visitor&& Visit)
    {
        size_t Offset = Parent.ChildrenOffset;
        while (Offset < Parent.End)
        {
            const std::optional<Node> Child = ParseNode(Block, Parent.End, Offset);
            if (!Child || !Visit(*Child))
                return;
            Offset = AlignUp4(Child->End);
        }
    }
} // namespace Standin::VersionResource
