// The C runtime's checked copies. Where the Windows runtime would call its
// invalid-parameter handler, these return the errno value and leave the destination
// empty (or zeroed, for memcpy_s), so that a bad copy loses nothing beyond itself.
#include "kernel/private_values.h"

#include <standin/crt.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace
{
    size_t Length(const char* Text, size_t Limit)
    {
        return strnlen(Text, Limit);
    }
    size_t Length(const wchar_t* Text, size_t Limit)
    {
        return wcsnlen(Text, Limit);
    }

    template <typename CharT>
    errno_t Fail(CharT* Destination, errno_t Error)
    {
        Destination[0] = 0;
        return errno = Error;
    }

    template <typename CharT>
    errno_t CopyText(CharT* Destination, rsize_t Size, const CharT* Source)
    {
        if (!Destination || Size == 0)
            return errno = EINVAL;
        if (!Source)
            return Fail(Destination, EINVAL);
        const size_t SourceLength = Length(Source, Size);
        if (SourceLength == Size)
            return Fail(Destination, ERANGE);
        std::memmove(Destination, Source, (SourceLength + 1) * sizeof(CharT));
        return 0;
    }

    template <typename CharT>
    errno_t AppendText(CharT* Destination, rsize_t Size, const CharT* Source)
    {
        if (!Destination || Size == 0)
            return errno = EINVAL;
        if (!Source)
            return Fail(Destination, EINVAL);
        const size_t Used = Length(Destination, Size);
        if (Used == Size) // not terminated within its size
            return Fail(Destination, EINVAL);
        const size_t SourceLength = Length(Source, Size - Used);
        if (Used + SourceLength >= Size)
            return Fail(Destination, ERANGE);
        std::memmove(Destination + Used, Source, (SourceLength + 1) * sizeof(CharT));
        return 0;
    }
} // namespace

EXTERN_C errno_t wcscpy_s(wchar_t* Destination, rsize_t SizeInWords, const wchar_t* Source)
{
    return CopyText(Destination, SizeInWords, Source);
}

EXTERN_C errno_t strcpy_s(char* Destination, rsize_t SizeInBytes, const char* Source)
{
    return CopyText(Destination, SizeInBytes, Source);
}

EXTERN_C errno_t wcscat_s(wchar_t* Destination, rsize_t SizeInWords, const wchar_t* Source)
{
    return AppendText(Destination, SizeInWords, Source);
}

EXTERN_C errno_t strcat_s(char* Destination, rsize_t SizeInBytes, const char* Source)
{
    return AppendText(Destination, SizeInBytes, Source);
}

// Copies at most Count characters; Count _TRUNCATE copies what fits and returns STRUNCATE
// when that is not all.
EXTERN_C errno_t wcsncpy_s(wchar_t* Destination, rsize_t SizeInWords, const wchar_t* Source, rsize_t Count)
{
    if (!Destination && SizeInWords == 0 && Count == 0)
        return 0;
    if (!Destination || SizeInWords == 0)
        return errno = EINVAL;
    if (!Source)
        return Count == 0 ? (Destination[0] = 0, 0) : Fail(Destination, EINVAL);
    if (Count == _TRUNCATE)
    {
        const size_t Copied = wcsnlen(Source, SizeInWords - 1);
        std::memmove(Destination, Source, Copied * sizeof(wchar_t));
        Destination[Copied] = 0;
        return Source[Copied] == 0 ? 0 : Standin::CrtTruncated;
    }
    const size_t Copied = wcsnlen(Source, Count);
    if (Copied >= SizeInWords)
        return Fail(Destination, ERANGE);
    std::memmove(Destination, Source, Copied * sizeof(wchar_t));
    Destination[Copied] = 0;
    return 0;
}

EXTERN_C errno_t memcpy_s(void* Destination, rsize_t DestinationSize, const void* Source, rsize_t Count)
{
    if (Count == 0)
        return 0;
    if (!Destination)
        return errno = EINVAL;
    if (!Source || DestinationSize < Count)
    {
        std::memset(Destination, 0, DestinationSize);
        return errno = Source ? ERANGE : EINVAL;
    }
    std::memcpy(Destination, Source, Count);
    return 0;
}
