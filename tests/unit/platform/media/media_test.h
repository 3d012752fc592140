// Shared pieces of the media platform tests.
#pragma once

#include "media/com_ptr.h"
#include "media/prop_variant.h"

#include <mfapi.h>
#include <mfidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace MediaTest
{
    using Standin::Media::ComPtr;
    using Standin::Media::PropVariant;

    inline std::string HresultText(HRESULT Value)
    {
        char Text[16];
        std::snprintf(Text, sizeof(Text), "0x%08X", static_cast<unsigned>(Value));
        return Text;
    }

    inline ::testing::AssertionResult HresultEqual(const char* ExpectedText, const char* ActualText, HRESULT Expected, HRESULT Actual)
    {
        if (Expected == Actual)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << ActualText << " is " << HresultText(Actual) << ", expected " << ExpectedText << " ("
                                             << HresultText(Expected) << ")";
    }

    // An object whose reference count a test can read.
    class CountedUnknown : public IUnknown
    {
    public:
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            if (riid != __uuidof(IUnknown))
            {
                *ppv = nullptr;
                return E_NOINTERFACE;
            }
            *ppv = this;
            AddRef();
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++m_References; }
        ULONG STDMETHODCALLTYPE Release() override { return --m_References; }
        ULONG References() const { return m_References; }

    private:
        std::atomic<ULONG> m_References{1};
    };
} // namespace MediaTest

#define EXPECT_HR(Expected, Actual) EXPECT_PRED_FORMAT2(::MediaTest::HresultEqual, Expected, Actual)
#define ASSERT_HR(Expected, Actual) ASSERT_PRED_FORMAT2(::MediaTest::HresultEqual, Expected, Actual)
