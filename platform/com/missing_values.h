// Values the stand-in's COM and file streams answer with that the platform fact tables do
// not hold. Each is the documented Windows value; replace it with the generated name once
// the tables carry it.
#pragma once

#include <winerror.h>

namespace Standin
{
    // REGDB_E_CLASSNOTREG: no class of that identifier (for that context) is registered.
    inline constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154L);
    // CLASS_E_NOAGGREGATION: the class cannot be created inside an outer object.
    inline constexpr HRESULT kNoAggregation = static_cast<HRESULT>(0x80040110L);

    // Win32 errors: ERROR_SHARING_VIOLATION and ERROR_FILE_EXISTS.
    inline constexpr DWORD kErrorSharingViolation = 32;
    inline constexpr DWORD kErrorFileExists = 80;

    // STGTY_STREAM, the storage type a stream reports in its STATSTG.
    inline constexpr DWORD kStorageTypeStream = 2;
    // STGC_DEFAULT, the plain commit.
    inline constexpr DWORD kCommitDefault = 0;
} // namespace Standin
