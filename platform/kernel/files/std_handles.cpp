// GetStdHandle: the standard streams as file objects that do not close their descriptors.
#include "kernel/files/file_object.h"

#include "kernel/common/immortal.h"

#include <windows.h>

namespace
{
    struct StandardHandles
    {
        HANDLE Input = Standin::InsertHandle(std::make_shared<Standin::FileObject>(0, false));
        HANDLE Output = Standin::InsertHandle(std::make_shared<Standin::FileObject>(1, false));
        HANDLE Error = Standin::InsertHandle(std::make_shared<Standin::FileObject>(2, false));
    };
} // namespace

EXTERN_C HANDLE WINAPI GetStdHandle(DWORD nStdHandle)
{
    static Standin::Immortal<StandardHandles> Handles;
    switch (nStdHandle)
    {
    case STD_INPUT_HANDLE: return Handles.Value.Input;
    case STD_OUTPUT_HANDLE: return Handles.Value.Output;
    case STD_ERROR_HANDLE: return Handles.Value.Error;
    default: SetLastError(ERROR_INVALID_HANDLE); return INVALID_HANDLE_VALUE;
    }
}
