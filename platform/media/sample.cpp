// Samples: a time, a duration, flags and an ordered list of buffers, with attributes.
#include "com/com_ref.h"
#include "media/attributes/attributes_t.h"
#include "media/object.h"

#include <mfapi.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace Standin::Media
{
    namespace
    {
        using Buffers = std::vector<ComRef<IMFMediaBuffer>>;

        // Copies the current data of Sources, one after the other, to Destination.
        HRESULT CopyAll(const Buffers& Sources, BYTE* Destination, DWORD Capacity, DWORD& Copied)
        {
            Copied = 0;
            for (const auto& Source : Sources)
            {
                BYTE* Data = nullptr;
                DWORD Length = 0;
                HRESULT hr = Source->Lock(&Data, nullptr, &Length);
                if (FAILED(hr))
                    return hr;
                if (Length > Capacity - Copied)
                    hr = MF_E_BUFFERTOOSMALL;
                else if (Length)
                    std::memcpy(Destination + Copied, Data, Length);
                Source->Unlock();
                if (FAILED(hr))
                    return hr;
                Copied += Length;
            }
            return S_OK;
        }

        class Sample final : public ObjectT<Sample, AttributesT<IMFSample>>
        {
        public:
            void* FindInterface(REFIID Iid) { return QueryFor<IMFSample, IMFAttributes>(this, Iid); }

            HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* pdwSampleFlags) override
            {
                if (!pdwSampleFlags)
                    return E_POINTER;
                std::lock_guard Lock(m_Mutex);
                *pdwSampleFlags = m_Flags;
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD dwSampleFlags) override
            {
                std::lock_guard Lock(m_Mutex);
                m_Flags = dwSampleFlags;
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* phnsSampleTime) override
            {
                return Get(m_Time, phnsSampleTime, MF_E_NO_SAMPLE_TIMESTAMP);
            }

            HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG hnsSampleTime) override
            {
                std::lock_guard Lock(m_Mutex);
                m_Time = hnsSampleTime;
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* phnsSampleDuration) override
            {
                return Get(m_Duration, phnsSampleDuration, MF_E_NO_SAMPLE_DURATION);
            }

            HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG hnsSampleDuration) override
            {
                std::lock_guard Lock(m_Mutex);
                m_Duration = hnsSampleDuration;
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* pdwBufferCount) override
            {
                if (!pdwBufferCount)
                    return E_POINTER;
                std::lock_guard Lock(m_Mutex);
                *pdwBufferCount = DWORD(m_Buffers.size());
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) override
            {
                if (!ppBuffer)
                    return E_POINTER;
                *ppBuffer = nullptr;
                std::lock_guard Lock(m_Mutex);
                if (dwIndex >= m_Buffers.size())
                    return E_INVALIDARG;
                m_Buffers[dwIndex].CopyTo(ppBuffer);
                return S_OK;
            }

            // One buffer is handed out as it is; several are copied into one new buffer,
            // which then replaces them in the sample.
            HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) override
            {
                if (!ppBuffer)
                    return E_POINTER;
                *ppBuffer = nullptr;
                std::lock_guard Lock(m_Mutex);
                if (m_Buffers.empty())
                    return E_UNEXPECTED;
                if (m_Buffers.size() == 1)
                {
                    m_Buffers.front().CopyTo(ppBuffer);
                    return S_OK;
                }
                DWORD Total = 0;
                HRESULT hr = TotalLength(m_Buffers, Total);
                ComRef<IMFMediaBuffer> Contiguous;
                if (SUCCEEDED(hr))
                    hr = MFCreateMemoryBuffer(Total, Contiguous.Put());
                BYTE* Data = nullptr;
                if (SUCCEEDED(hr))
                    hr = Contiguous->Lock(&Data, nullptr, nullptr);
                if (FAILED(hr))
                    return hr;
                DWORD Copied = 0;
                hr = CopyAll(m_Buffers, Data, Total, Copied);
                Contiguous->Unlock();
                if (SUCCEEDED(hr))
                    hr = Contiguous->SetCurrentLength(Copied);
                if (FAILED(hr))
                    return hr;
                m_Buffers.assign(1, Contiguous);
                Contiguous.CopyTo(ppBuffer);
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* pBuffer) override
            {
                if (!pBuffer)
                    return E_INVALIDARG;
                std::lock_guard Lock(m_Mutex);
                m_Buffers.emplace_back(pBuffer);
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD dwIndex) override
            {
                ComRef<IMFMediaBuffer> Removed;
                std::lock_guard Lock(m_Mutex);
                if (dwIndex >= m_Buffers.size())
                    return E_INVALIDARG;
                Removed = std::move(m_Buffers[dwIndex]);
                m_Buffers.erase(m_Buffers.begin() + dwIndex);
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override
            {
                Buffers Removed;
                std::lock_guard Lock(m_Mutex);
                Removed.swap(m_Buffers);
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* pcbTotalLength) override
            {
                if (!pcbTotalLength)
                    return E_POINTER;
                *pcbTotalLength = 0;
                return TotalLength(Snapshot(), *pcbTotalLength);
            }

            HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* pBuffer) override
            {
                if (!pBuffer)
                    return E_POINTER;
                const Buffers Sources = Snapshot();
                BYTE* Data = nullptr;
                DWORD Capacity = 0;
                HRESULT hr = pBuffer->Lock(&Data, &Capacity, nullptr);
                if (FAILED(hr))
                    return hr;
                DWORD Copied = 0;
                hr = CopyAll(Sources, Data, Capacity, Copied);
                pBuffer->Unlock();
                return SUCCEEDED(hr) ? pBuffer->SetCurrentLength(Copied) : hr;
            }

        private:
            template <typename T>
            HRESULT Get(const std::optional<T>& Field, T* Value, HRESULT Unset)
            {
                if (!Value)
                    return E_POINTER;
                std::lock_guard Lock(m_Mutex);
                if (!Field)
                    return Unset;
                *Value = *Field;
                return S_OK;
            }

            static HRESULT TotalLength(const Buffers& List, DWORD& Total)
            {
                Total = 0;
                for (const auto& Buffer : List)
                {
                    DWORD Length = 0;
                    HRESULT hr = Buffer->GetCurrentLength(&Length);
                    if (FAILED(hr))
                        return hr;
                    Total += Length;
                }
                return S_OK;
            }

            Buffers Snapshot()
            {
                std::lock_guard Lock(m_Mutex);
                return m_Buffers;
            }

            std::mutex m_Mutex;
            DWORD m_Flags = 0;
            std::optional<LONGLONG> m_Time;
            std::optional<LONGLONG> m_Duration;
            Buffers m_Buffers;
        };
    } // namespace
} // namespace Standin::Media

STDAPI MFCreateSample(IMFSample** ppIMFSample)
{
    return Standin::Media::CreateObject<Standin::Media::Sample>(ppIMFSample);
}
