// GetFileVersionInfo* and VerQueryValueW over the block that an ELF file carries in its
// version section. The flags of the Ex forms (localised or neutral resources) change
// nothing here: a file has one block.
#include "block_parser.h"
#include "file_block.h"
#include "info_buffer.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

using namespace Standin::VersionResource;

EXTERN_C DWORD WINAPI GetFileVersionInfoSizeExW(DWORD dwFlags, LPCWSTR lpwstrFilename, LPDWORD lpdwHandle)
{
    if (lpdwHandle)
        *lpdwHandle = 0;
    std::vector<uint8_t> Block;
    if (const DWORD Error = ReadFileBlock(lpwstrFilename, Block); Error != ERROR_SUCCESS)
    {
        SetLastError(Error);
        return 0;
    }
    return static_cast<DWORD>(InfoBufferSize(Block.size()));
}

EXTERN_C BOOL WINAPI GetFileVersionInfoExW(DWORD dwFlags, LPCWSTR lpwstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData)
{
    if (!lpData)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<uint8_t> Block;
    if (const DWORD Error = ReadFileBlock(lpwstrFilename, Block); Error != ERROR_SUCCESS)
    {
        SetLastError(Error);
        return FALSE;
    }
    if (dwLen < InfoBufferSize(Block.size()))
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    LayOutInfoBuffer(Block.data(), Block.size(), static_cast<uint8_t*>(lpData));
    return TRUE;
}

EXTERN_C DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle)
{
    return GetFileVersionInfoSizeExW(0, lptstrFilename, lpdwHandle);
}

EXTERN_C BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData)
{
    return GetFileVersionInfoExW(0, lptstrFilename, dwHandle, dwLen, lpData);
}

// The sub-block is a path of keys separated by backslashes, "\" alone naming the root.
// A found node hands back its value: wide text with its length in characters, NUL
// included, or binary data with its length in bytes.
EXTERN_C BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen)
{
    if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen)
        return FALSE;
    const auto* Block = static_cast<const uint8_t*>(pBlock);
    uint16_t RawSize;
    std::memcpy(&RawSize, Block, sizeof(RawSize));
    std::optional<Node> Current = ParseRoot(Block, RawSize);
    if (!Current)
        return FALSE;

    for (const wchar_t* Cursor = lpSubBlock; *Cursor;)
    {
        if (*Cursor == L'\\')
        {
            ++Cursor;
            continue;
        }
        const wchar_t* KeyEnd = std::wcschr(Cursor, L'\\');
        const size_t KeyLength = KeyEnd ? size_t(KeyEnd - Cursor) : std::wcslen(Cursor);
        std::optional<Node> Found;
        ForEachChild(Block, *Current, [&](const Node& Child) {
            if (Child.KeyEqualsIgnoringCase(Block, Cursor, KeyLength))
                Found = Child;
            return !Found;
        });
        if (!Found)
            return FALSE;
        Current = Found;
        Cursor += KeyLength;
    }

    if (Current->Type == TextValue)
    {
        static const wchar_t Empty[] = L"";
        const bool HasValue = Current->ValueBytes >= 2;
        const wchar_t* Text = HasValue ? WideTextOf(Block, *Current) : Empty;
        if (!Text)
            return FALSE;
        *lplpBuffer = const_cast<wchar_t*>(Text);
        *puLen = HasValue ? static_cast<UINT>(std::wcslen(Text) + 1) : 0;
        return TRUE;
    }
    *lplpBuffer = const_cast<uint8_t*>(Block + Current->ValueOffset);
    *puLen = static_cast<UINT>(Current->ValueBytes);
    return TRUE;
}
