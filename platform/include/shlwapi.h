#pragma once

#include <winnt.h>
#include <objidl.h>

// Path helpers treat '/' as Windows treats '\'.
EXTERN_C LPWSTR WINAPI PathFindFileNameW(LPCWSTR pszPath);
EXTERN_C BOOL WINAPI PathRemoveFileSpecW(LPWSTR pszPath);
EXTERN_C LPWSTR WINAPI PathCombineW(LPWSTR pszDest, LPCWSTR pszDir, LPCWSTR pszFile);
EXTERN_C BOOL WINAPI PathRenameExtensionW(LPWSTR pszPath, LPCWSTR pszExt);
EXTERN_C LPWSTR WINAPI PathFindExtensionW(LPCWSTR pszPath);

EXTERN_C BOOL WINAPI StrToInt64ExW(PCWSTR pszString, int dwFlags, LONGLONG* pllRet);
EXTERN_C BOOL WINAPI StrToIntExW(PCWSTR pszString, int dwFlags, int* piRet);

EXTERN_C HRESULT WINAPI SHCreateStreamOnFileEx(LPCWSTR pszFile, DWORD grfMode, DWORD dwAttributes, BOOL fCreate, IStream* pstmTemplate,
                                               IStream** ppstm);
