// A wide stream buffer over a C stdio stream. Each write is converted at once with the
// codecvt facet of the buffer's locale (the locale its stream is imbued with) and handed
// to stdio as bytes, so the FILE stays byte-oriented and narrow output written to the
// same FILE (std::cout, printf) keeps its place between wide writes. The buffer keeps no
// conversion state between writes (wide text to a multibyte encoding needs none), so
// threads may write at once, as they may to std::cout; each write holds the FILE's lock,
// so one write's text is never split by another's.
#pragma once

#include <cstdio>
#include <cwchar>
#include <locale>
#include <streambuf>

namespace Standin
{
    class WideStdioBuffer : public std::wstreambuf
    {
    public:
        explicit WideStdioBuffer(FILE* File);

    protected:
        void imbue(const std::locale& Locale) override;
        int_type overflow(int_type Character) override;
        std::streamsize xsputn(const wchar_t* Text, std::streamsize Count) override;
        int sync() override;

    private:
        using Codecvt = std::codecvt<wchar_t, char, std::mbstate_t>;

        // Returns how many characters were converted and written; fewer than Count when a
        // character has no form in the locale's encoding (the stream then turns bad).
        std::streamsize Write(const wchar_t* Text, std::streamsize Count);

        FILE* m_File;
        const Codecvt* m_Codecvt;
    };
} // namespace Standin
