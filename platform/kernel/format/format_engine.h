// The formatting engine behind the C runtime's printf family, with the Windows runtime's
// directives (see standin/crt.h). One engine serves narrow and wide formats.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace Standin::Format
{
    // Where formatted text goes: the first Capacity units are stored, every unit is counted,
    // so one pass gives both the text that fits and the length the whole text needs.
    template <typename CharT>
    class Sink
    {
    public:
        Sink(CharT* Buffer, size_t Capacity) : m_Buffer(Buffer), m_Capacity(Buffer ? Capacity : 0) {}

        void Put(CharT Character)
        {
            if (m_Count < m_Capacity)
                m_Buffer[m_Count] = Character;
            ++m_Count;
        }
        void Repeat(CharT Character, size_t Count)
        {
            for (; Count > 0 && m_Count < m_Capacity; --Count)
                m_Buffer[m_Count++] = Character;
            m_Count += Count;
        }
        size_t Count() const { return m_Count; }

    private:
        CharT* m_Buffer;
        size_t m_Capacity;
        size_t m_Count = 0;
    };

    // Formats Format with Arguments into Output. Returns false for a directive that is
    // refused: %n, an unknown conversion, or a directive cut off by the end of the format.
    template <typename CharT>
    bool FormatText(Sink<CharT>& Output, const CharT* Format, va_list Arguments);

    extern template bool FormatText<char>(Sink<char>&, const char*, va_list);
    extern template bool FormatText<wchar_t>(Sink<wchar_t>&, const wchar_t*, va_list);
} // namespace Standin::Format
