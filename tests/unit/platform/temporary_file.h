// A file name in the test's temporary directory, unique to this process, whose file is
// removed when the owner goes, whatever the test's assertions did.
#pragma once

#include "kernel/text/utf8.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace TestSupport
{
    class TemporaryFile
    {
    public:
        explicit TemporaryFile(const std::string& Name)
            : m_Path(testing::TempDir() + Name + "-" + std::to_string(getpid())), m_Wide(Standin::Utf8::ToWide(m_Path))
        {
            std::remove(m_Path.c_str());
        }
        ~TemporaryFile() { std::remove(m_Path.c_str()); }

        TemporaryFile(const TemporaryFile&) = delete;
        TemporaryFile& operator=(const TemporaryFile&) = delete;

        const std::string& Path() const { return m_Path; }
        const wchar_t* WidePath() const { return m_Wide.c_str(); }

    private:
        std::string m_Path;
        std::wstring m_Wide;
    };
} // namespace TestSupport
