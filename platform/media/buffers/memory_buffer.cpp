// System-memory media buffers. Locks nest: every Lock needs its Unlock.
#include "com/com_ref.h"
#include "media/object.h"

#include <mfapi.h>

#include <atomic>
#include <memory>
#include <new>

namespace Standin::Media
{
    namespace
    {
        // Memory buffers start at least at this alignment, as the platform's do.
        constexpr DWORD DefaultAlignment = 16;

        class MemoryBuffer final : public ObjectT<MemoryBuffer, IMFMediaBuffer>
        {
        public:
            MemoryBuffer(DWORD MaxLength, DWORD Alignment)
                : m_Alignment(Alignment), m_MaxLength(MaxLength),
                  m_Data(static_cast<BYTE*>(::operator new[](MaxLength ? MaxLength : 1, std::align_val_t(Alignment), std::nothrow)))
            {
            }
            ~MemoryBuffer() override { ::operator delete[](m_Data, std::align_val_t(m_Alignment)); }

            bool IsAllocated() const { return m_Data != nullptr; }
            void* FindInterface(REFIID Iid) { return QueryFor<IMFMediaBuffer>(this, Iid); }

            HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override
            {
                if (!ppbBuffer)
                    return E_INVALIDARG;
                m_Locks.fetch_add(1);
                *ppbBuffer = m_Data;
                if (pcbMaxLength)
                    *pcbMaxLength = m_MaxLength;
                if (pcbCurrentLength)
                    *pcbCurrentLength = m_CurrentLength.load();
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE Unlock() override
            {
                LONG Locks = m_Locks.load();
                do
                    if (Locks == 0)
                        return MF_E_INVALIDREQUEST;
                while (!m_Locks.compare_exchange_weak(Locks, Locks - 1));
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) override
            {
                if (!pcbCurrentLength)
                    return E_INVALIDARG;
                *pcbCurrentLength = m_CurrentLength.load();
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) override
            {
                if (cbCurrentLength > m_MaxLength)
                    return E_INVALIDARG;
                m_CurrentLength = cbCurrentLength;
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) override
            {
                if (!pcbMaxLength)
                    return E_INVALIDARG;
                *pcbMaxLength = m_MaxLength;
                return S_OK;
            }

        private:
            const DWORD m_Alignment;
            const DWORD m_MaxLength;
            BYTE* const m_Data;
            std::atomic<DWORD> m_CurrentLength{0};
            std::atomic<LONG> m_Locks{0};
        };

        HRESULT CreateMemoryBuffer(DWORD MaxLength, DWORD Alignment, IMFMediaBuffer** Buffer)
        {
            if (!Buffer)
                return E_POINTER;
            *Buffer = nullptr;
            if (Alignment & (Alignment - 1))
                return E_INVALIDARG;
            if (Alignment < DefaultAlignment)
                Alignment = DefaultAlignment;
            ComRef<MemoryBuffer> Created = ComRef<MemoryBuffer>::Attach(new (std::nothrow) MemoryBuffer(MaxLength, Alignment));
            if (!Created || !Created->IsAllocated())
                return E_OUTOFMEMORY;
            *Buffer = Created.Detach();
            return S_OK;
        }
    } // namespace
} // namespace Standin::Media

STDAPI MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer)
{
    return Standin::Media::CreateMemoryBuffer(cbMaxLength, Standin::Media::DefaultAlignment, ppBuffer);
}

STDAPI MFCreateAlignedMemoryBuffer(DWORD cbMaxLength, DWORD cbAligment, IMFMediaBuffer** ppBuffer)
{
    if (cbAligment == 0xFFFFFFFF)
        return E_INVALIDARG;
    return Standin::Media::CreateMemoryBuffer(cbMaxLength, cbAligment + 1, ppBuffer);
}
