// GUIDs and the binding of interface identifiers to interface types (__uuidof).
#pragma once

#include <minwindef.h>

#include <cstring>
#include <type_traits>

typedef struct _GUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;

typedef GUID IID;
typedef GUID CLSID;
typedef GUID FMTID;
typedef GUID* LPGUID;
typedef const GUID* LPCGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const FMTID& REFFMTID;

inline bool IsEqualGUID(REFGUID A, REFGUID B)
{
    return std::memcmp(&A, &B, sizeof(GUID)) == 0;
}
#define IsEqualIID(A, B) IsEqualGUID(A, B)
#define IsEqualCLSID(A, B) IsEqualGUID(A, B)

inline bool operator==(REFGUID A, REFGUID B)
{
    return IsEqualGUID(A, B);
}
inline bool operator!=(REFGUID A, REFGUID B)
{
    return !IsEqualGUID(A, B);
}
inline bool operator<(REFGUID A, REFGUID B)
{
    return std::memcmp(&A, &B, sizeof(GUID)) < 0;
}

// __uuidof(Type) and __uuidof(expression) name the identifier bound to an interface type.
template <typename Interface>
struct StandinUuidOf;

#define STANDIN_BIND_UUID(Interface, Identifier)         \
    template <>                                          \
    struct StandinUuidOf<Interface>                      \
    {                                                    \
        static constexpr const GUID& Value = Identifier; \
    };

template <typename T>
using StandinUuidTarget = std::remove_cv_t<std::remove_pointer_t<std::remove_cvref_t<T>>>;

#define __uuidof(x) (StandinUuidOf<StandinUuidTarget<__typeof__(x)>>::Value)

// Binds an identifier to an interface declared outside the platform headers, after its
// declaration, in the form the mingw-w64 toolchain uses:
//     __CRT_UUID_DECL(IExample, 0x01234567, 0x89AB, 0xCDEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF)
#define __CRT_UUID_DECL(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    template <>                                                          \
    struct StandinUuidOf<type>                                           \
    {                                                                    \
        static constexpr GUID Value = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}; \
    };

#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

#include <standin/values/iids.h>
