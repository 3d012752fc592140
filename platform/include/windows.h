// The Windows API subset of the stand-in platform.
#pragma once

#include <minwindef.h>
#include <winnt.h>
#include <winerror.h>
#include <guiddef.h>
#include <unknwn.h>

#include <handleapi.h>
#include <errhandlingapi.h>
#include <synchapi.h>
#include <threadpoolapiset.h>
#include <processthreadsapi.h>
#include <processenv.h>
#include <libloaderapi.h>
#include <stringapiset.h>
#include <debugapi.h>
#include <memoryapi.h>
#include <fileapi.h>
#include <consoleapi.h>
#include <profileapi.h>
#include <sysinfoapi.h>
#include <winbase.h>
#include <winuser.h>
#include <winver.h>
#include <combaseapi.h>
#include <objbase.h>

#include <standin/crt.h>
#include <standin/entry.h>
#include <standin/function_name.h>
