// The system's message texts for the failure codes this program meets most; a code
// without an entry has no text (its number stands alone).
#pragma once

#include <winerror.h>

#include <cstdint>

namespace winrt::impl
{
    // Maps a failure code to fixed English text by a linear search through a compile-time table.
    // The lookup allocates nothing, takes no lock and changes no state, so it can run on an error
    // path, even after memory has run out.
    struct error_text_entry
    {
        // Held as a signed HRESULT, so failure codes are negative; a plain Win32 error number must
        // be wrapped by HRESULT_FROM_WIN32 first.
        int32_t code;
        // Points to a string literal, which lives as long as the program; callers must not free
        // it.
        wchar_t const* text;
    };

    // Order matters only for duplicates: the first entry with a code hides later ones.
    inline constexpr error_text_entry error_texts[] = {
        {S_OK, L"The operation completed successfully."},
        {E_FAIL, L"Unspecified error"},
        {E_UNEXPECTED, L"Catastrophic failure"},
        {E_NOTIMPL, L"Not implemented"},
        {E_NOINTERFACE, L"No such interface supported"},
        {E_POINTER, L"Invalid pointer"},
        {E_ABORT, L"Operation aborted"},
        {E_ACCESSDENIED, L"Access is denied."},
        {E_HANDLE, L"The handle is invalid."},
        {E_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation."},
        {E_INVALIDARG, L"The parameter is incorrect."},
        {E_BOUNDS, L"The operation attempted to access data outside the valid range"},
        {E_ILLEGAL_METHOD_CALL, L"A method was called at an unexpected time."},
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The system cannot find the file specified."},
        {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"The system cannot find the path specified."},
        {HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), L"The data area passed to a system call is too small."},
        {HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), L"Cannot create a file when that file already exists."},
        {HRESULT_FROM_WIN32(ERROR_CANCELLED), L"The operation was canceled by the user."},
        {HRESULT_FROM_WIN32(ERROR_ASSERTION_FAILURE), L"An assertion failure has occurred."},
        {HRESULT_FROM_WIN32(ERROR_TIMEOUT), L"This operation returned because the timeout period expired."},
    };

    // The text for a code, or nullptr when the table has none.
    inline wchar_t const* error_text(int32_t const code) noexcept
    {
        for (auto const& entry : error_texts)
        {
            // The whole value must match: 0x80070002 finds the missing-file text, while a bare 2
            // finds nothing.
            if (entry.code == code)
                return entry.text;
        }
        // Callers must test for this before using the text as a string.
        return nullptr;
    }
} // namespace winrt::impl
