#pragma once

#include <winnt.h>

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

EXTERN_C BOOL WINAPI CloseHandle(HANDLE hObject);
EXTERN_C BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                                     LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);
EXTERN_C BOOL WINAPI GetHandleInformation(HANDLE hObject, LPDWORD lpdwFlags);
EXTERN_C BOOL WINAPI SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags);
