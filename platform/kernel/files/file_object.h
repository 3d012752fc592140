// A file kernel object: a file descriptor, closed with the last reference unless it is
// one of the standard streams. Its descriptor is what an inheriting child receives.
#pragma once

#include <standin/kernel_object.h>

namespace Standin
{
    class FileObject : public KernelObject
    {
    public:
        FileObject(int FileDescriptor, bool Owned) : m_FileDescriptor(FileDescriptor), m_Owned(Owned) {}
        ~FileObject() override;

        FileObject(const FileObject&) = delete;
        FileObject& operator=(const FileObject&) = delete;

        int FileDescriptor() const override { return m_FileDescriptor; }

    private:
        const int m_FileDescriptor;
        const bool m_Owned;
    };

    // The Windows error for an errno of a file operation.
    DWORD FileErrorOf(int Error);
} // namespace Standin
