// The platform compiler's decorated name of a C++ type, as its type descriptors store it,
// made from the Itanium mangled name that std::type_info::name() gives.
//   Classes: ".?AV" (".?AU" for the runtime projection's structs, winrt::hresult_error
//   and its kin) and the name's components innermost first, each ended by '@', then '@':
//   winrt::hresult_error is ".?AUhresult_error@winrt@@". Templates are "?$name@args@".
//   Fundamental types by size, as the Windows types of that size are named: int, which
//   LONG and HRESULT are here, is ".J"; unsigned int (ULONG, DWORD) ".K"; the 64-bit
//   long and long long "._J" (__int64), their unsigned forms "._K".
//   Pointers: ".PEA" and the pointee, ".PEB" for a pointer to const.
//   An anonymous namespace is the component "?A".
// A name that does not fit these forms keeps its readable C++ spelling inside ".?AV...@@".
#pragma once

#include <string>

namespace Standin::Debug
{
    std::string DecoratedTypeName(const char* MangledName);
} // namespace Standin::Debug
