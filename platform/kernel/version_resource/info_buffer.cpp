#include "info_buffer.h"

#include "utf16.h"

#include <cstring>

namespace Standin::VersionResource
{
    namespace
    {
        struct Trailer
        {
            uint32_t Magic;
            uint32_t RawSize;
        };
        constexpr uint32_t TrailerMagic = 0x45444957; // "WIDE"
        // Real blocks nest four deep; a deeper one is damaged and its text stays out.
        constexpr int MaximumDepth = 16;

        size_t AlignUp8(size_t Size) { return (Size + 7) & ~size_t(7); }

        wchar_t* WideArea(uint8_t* Buffer, size_t RawSize)
        {
            return reinterpret_cast<wchar_t*>(Buffer + AlignUp8(RawSize) + sizeof(Trailer));
        }

        void CopyText(const uint8_t* Raw, const Node& Parent, wchar_t* Area, int Depth)
        {
            if (Parent.Type == TextValue && Parent.ValueBytes >= 2)
            {
                wchar_t* Copy = Area + Parent.ValueOffset / 2;
                const size_t Written = FromUtf16(Raw + Parent.ValueOffset, Parent.ValueBytes / 2, Copy);
                Copy[Written] = L'\0';
            }
            if (Depth == MaximumDepth)
                return;
            ForEachChild(Raw, Parent, [&](const Node& Child) {
                CopyText(Raw, Child, Area, Depth + 1);
                return true;
            });
        }
    } // namespace

    size_t InfoBufferSize(size_t RawSize)
    {
        // The last copy may end one character past twice the raw size, with its NUL.
        return AlignUp8(RawSize) + sizeof(Trailer) + 2 * AlignUp8(RawSize) + sizeof(wchar_t) * 2;
    }

    void LayOutInfoBuffer(const uint8_t* Raw, size_t RawSize, uint8_t* Buffer)
    {
        std::memset(Buffer, 0, InfoBufferSize(RawSize));
        std::memcpy(Buffer, Raw, RawSize);
        const Trailer Mark{TrailerMagic, static_cast<uint32_t>(RawSize)};
        std::memcpy(Buffer + AlignUp8(RawSize), &Mark, sizeof(Mark));
        if (const std::optional<Node> Root = ParseRoot(Buffer, RawSize))
            CopyText(Buffer, *Root, WideArea(Buffer, RawSize), 0);
    }

    const wchar_t* WideTextOf(const uint8_t* Buffer, const Node& TextNode)
    {
        // The root's length is the raw size; the trailer confirms the copies are there.
        uint16_t RawSize;
        std::memcpy(&RawSize, Buffer, sizeof(RawSize));
        Trailer Mark;
        std::memcpy(&Mark, Buffer + AlignUp8(RawSize), sizeof(Mark));
        if (Mark.Magic != TrailerMagic || Mark.RawSize != RawSize)
            return nullptr;
        return WideArea(const_cast<uint8_t*>(Buffer), RawSize) + TextNode.ValueOffset / 2;
    }
} // namespace Standin::VersionResource
