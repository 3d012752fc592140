// The stand-in is Windows 10.0, build 19041, service pack 0.
#include <windows.h>

namespace
{
    constexpr DWORD MajorVersion = 10;
    constexpr DWORD MinorVersion = 0;
    constexpr DWORD BuildNumber = 19041;
    constexpr WORD ServicePackMajor = 0;
    constexpr WORD ServicePackMinor = 0;
    constexpr DWORD ErrorOldWindowsVersion = 1150; // ERROR_OLD_WIN_VERSION

    // Three bits of condition per type bit, in the order of the VER_* type bits.
    int ConditionShift(DWORD TypeBit)
    {
        // Counts the position of the single set bit. VER_MAJORVERSION is 2, so its index is 1 and
        // its shift 3; VER_SERVICEPACKMAJOR is 0x20, giving index 5 and shift 15.
        int Index = 0;
        while (TypeBit > 1)
        {
            TypeBit >>= 1;
            ++Index;
        }
        return Index * 3;
    }

    bool Compare(ULONGLONG Actual, ULONGLONG Wanted, BYTE Condition)
    {
        switch (Condition)
        {
        case VER_EQUAL: return Actual == Wanted;
        case VER_GREATER: return Actual > Wanted;
        case VER_GREATER_EQUAL: return Actual >= Wanted;
        case VER_LESS: return Actual < Wanted;
        case VER_LESS_EQUAL: return Actual <= Wanted;
        // Covers condition 0 as well, so a field named in the type mask without a condition for it
        // does not match.
        default: return false;
        }
    }
} // namespace

EXTERN_C ULONGLONG NTAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition)
{
    if (TypeMask == 0 || Condition == 0)
        return ConditionMask;
    for (DWORD Bit = 1; Bit <= VER_PRODUCT_TYPE; Bit <<= 1)
        if (TypeMask & Bit)
            ConditionMask |= ULONGLONG(Condition & 7) << ConditionShift(Bit);
    return ConditionMask;
}

EXTERN_C BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW Info, DWORD TypeMask, DWORDLONG ConditionMask)
{
    if (!Info || TypeMask == 0 || ConditionMask == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto ConditionOf = [&](DWORD Bit) { return BYTE((ConditionMask >> ConditionShift(Bit)) & 7); };
    // Major, minor and service pack compare as one version number, most significant first.
    const ULONGLONG Actual = (ULONGLONG(MajorVersion) << 32) | (ULONGLONG(MinorVersion) << 16) | ServicePackMajor;
    // Only fields named in TypeMask enter either number; the others stay zero on both sides and
    // cannot affect the result. Asking for at least 6.1 compares 0xA00000000 with 0x600010000,
    // which holds although minor 0 is below 1.
    ULONGLONG Wanted = 0;
    ULONGLONG ActualMasked = 0;
    BYTE Condition = 0;
    if (TypeMask & VER_MAJORVERSION)
    {
        Wanted |= ULONGLONG(Info->dwMajorVersion) << 32;
        ActualMasked |= Actual & (0xFFFFull << 32);
        Condition = ConditionOf(VER_MAJORVERSION);
    }
    if (TypeMask & VER_MINORVERSION)
    {
        // Cut to 16 bits so that a large minor version cannot spill into the major field.
        Wanted |= ULONGLONG(Info->dwMinorVersion & 0xFFFF) << 16;
        ActualMasked |= Actual & (0xFFFFull << 16);
        // One condition serves the whole combined number: the major version's if it is tested,
        // else the minor's, else the service pack's.
        Condition = Condition ? Condition : ConditionOf(VER_MINORVERSION);
    }
    if (TypeMask & VER_SERVICEPACKMAJOR)
    {
        Wanted |= Info->wServicePackMajor;
        ActualMasked |= Actual & 0xFFFF;
        Condition = Condition ? Condition : ConditionOf(VER_SERVICEPACKMAJOR);
    }
    // Skipped when none of the three is tested, as Condition is then 0 and Compare would fail.
    if ((TypeMask & (VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR)) && !Compare(ActualMasked, Wanted, Condition))
    {
        SetLastError(ErrorOldWindowsVersion);
        return FALSE;
    }
    // The build number is compared separately, under its own condition, and must hold in addition
    // to the version test above.
    if ((TypeMask & VER_BUILDNUMBER) && !Compare(BuildNumber, Info->dwBuildNumber, ConditionOf(VER_BUILDNUMBER)))
    {
        SetLastError(ErrorOldWindowsVersion);
        return FALSE;
    }
    if ((TypeMask & VER_SERVICEPACKMINOR) && !Compare(ServicePackMinor, Info->wServicePackMinor, ConditionOf(VER_SERVICEPACKMINOR)))
    {
        SetLastError(ErrorOldWindowsVersion);
        return FALSE;
    }
    return TRUE;
}
