// An in-memory IStream that keeps what is written, and can be told to fail from a given
// byte on, as a full disk would.
#pragma once

#include <com/com_ref.h>
#include <objidl.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace ImagingTest
{
    // Lifetime is by COM reference count: the constructor and destructor are private, so objects
    // come from Create and go in the last Release. There is no read or write position; each Write
    // appends.
    class CapturingStream final : public IStream
    {
    public:
        // The new object already counts one reference, and that one is handed to Attach. A further
        // AddRef here would keep the count from reaching zero.
        static Standin::ComRef<CapturingStream> Create() { return Standin::ComRef<CapturingStream>::Attach(new CapturingStream()); }

        // Writes past this many bytes fail with Failure.
        void FailAfter(size_t Bytes, HRESULT Failure)
        {
            // The budget is the stream's total size, not an allowance from this call on, so bytes
            // already stored count against it.
            m_Budget = Bytes;
            m_Failure = Failure;
        }
        const std::vector<uint8_t>& Bytes() const { return m_Bytes; }
        int Commits() const { return m_Commits; }

        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
        {
            if (riid == __uuidof(IUnknown) || riid == __uuidof(ISequentialStream) || riid == __uuidof(IStream))
            {
                // The caller receives a reference of its own and must release it.
                AddRef();
                *ppvObject = static_cast<IStream*>(this);
                return S_OK;
            }
            *ppvObject = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++m_References; }
        ULONG STDMETHODCALLTYPE Release() override
        {
            // The count is kept in a local because the member is gone once the object has deleted
            // itself.
            ULONG Count = --m_References;
            if (Count == 0)
                delete this;
            return Count;
        }
        HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* pcbRead) override
        {
            if (pcbRead)
                *pcbRead = 0;
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
        {
            // A write that crosses the limit is stored in part: with a budget of 10 and 8 bytes
            // held, a write of 5 stores 2, reports 2 and returns the failure. The comparison comes
            // first because the unsigned subtraction would wrap if FailAfter set a budget below
            // the current size.
            size_t Allowed = m_Bytes.size() >= m_Budget ? 0 : std::min<size_t>(cb, m_Budget - m_Bytes.size());
            m_Bytes.insert(m_Bytes.end(), static_cast<const uint8_t*>(pv), static_cast<const uint8_t*>(pv) + Allowed);
            if (pcbWritten)
                *pcbWritten = static_cast<ULONG>(Allowed);
            // A write of no bytes succeeds even when the budget is used up, since 0 equals 0.
            if (Allowed == cb)
                return S_OK;
            // The failure is remembered, so a later Commit fails too, even if the caller ignored
            // this result.
            m_Failed = true;
            return m_Failure;
        }
        HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Commit(DWORD) override
        {
            // Failed commits count as well, so Commits tells how often it was called, not how
            // often it succeeded.
            ++m_Commits;
            return m_Failed ? m_Failure : S_OK;
        }
        HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    private:
        CapturingStream() = default;
        ~CapturingStream() = default;

        std::atomic<ULONG> m_References{1};
        std::vector<uint8_t> m_Bytes;
        // Until FailAfter is called, the limit is too large to be reached.
        size_t m_Budget = SIZE_MAX;
        HRESULT m_Failure = S_OK;
        bool m_Failed = false;
        int m_Commits = 0;
    };
} // namespace ImagingTest
