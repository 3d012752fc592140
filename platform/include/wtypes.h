// Base types of COM automation and property values, and the platform's named GUIDs.
#pragma once

#include <winnt.h>

typedef unsigned short VARTYPE;
typedef short VARIANT_BOOL;
typedef LONG SCODE;
typedef double DATE;

typedef union tagCY
{
    struct
    {
        ULONG Lo;
        LONG Hi;
    };
    LONGLONG int64;
} CY;

typedef struct tagBLOB
{
    ULONG cbSize;
    BYTE* pBlobData;
} BLOB, *LPBLOB;

typedef struct _tagpropertykey
{
    GUID fmtid;
    DWORD pid;
} PROPERTYKEY;
typedef const PROPERTYKEY& REFPROPERTYKEY;

static_assert(sizeof(PROPERTYKEY) == STANDIN_SIZEOF_PROPERTYKEY);

#include <standin/values/variant_types.h>
#include <standin/values/guids.h>
