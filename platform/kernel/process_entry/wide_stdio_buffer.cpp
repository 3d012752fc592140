#include "wide_stdio_buffer.h"

namespace Standin
{
    WideStdioBuffer::WideStdioBuffer(FILE* File) : m_File(File), m_Codecvt(&std::use_facet<Codecvt>(getloc())) {}

    void WideStdioBuffer::imbue(const std::locale& Locale)
    {
        m_Codecvt = &std::use_facet<Codecvt>(Locale);
    }

    WideStdioBuffer::int_type WideStdioBuffer::overflow(int_type Character)
    {
        if (traits_type::eq_int_type(Character, traits_type::eof()))
            return traits_type::not_eof(Character);
        const wchar_t Text = traits_type::to_char_type(Character);
        return Write(&Text, 1) == 1 ? Character : traits_type::eof();
    }

    std::streamsize WideStdioBuffer::xsputn(const wchar_t* Text, std::streamsize Count)
    {
        return Write(Text, Count);
    }

    int WideStdioBuffer::sync()
    {
        return std::fflush(m_File) == 0 ? 0 : -1;
    }

    std::streamsize WideStdioBuffer::Write(const wchar_t* Text, std::streamsize Count)
    {
        const wchar_t* Next = Text;
        const wchar_t* const End = Text + Count;
        std::mbstate_t State{};
        flockfile(m_File);
        while (Next < End)
        {
            char Bytes[256];
            const wchar_t* Converted = Next;
            char* Produced = Bytes;
            const auto Result = m_Codecvt->out(State, Next, End, Converted, Bytes, Bytes + sizeof(Bytes), Produced);
            const size_t Length = static_cast<size_t>(Produced - Bytes);
            if (Length > 0 && std::fwrite(Bytes, 1, Length, m_File) != Length)
                break;
            const bool Progress = Converted != Next;
            Next = Converted;
            // An error stops at the character without a form; no progress means none is left.
            if (Result == std::codecvt_base::error || !Progress)
                break;
        }
        funlockfile(m_File);
        return Next - Text;
    }
} // namespace Standin
