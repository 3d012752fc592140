// A COM object for tests that counts its references and closes on request: it answers
// IUnknown, IInspectable and IClosable.
#pragma once

#include <windows.foundation.h>

#include <atomic>

namespace TestObjects
{
    class CountedObject final : public ABI::Windows::Foundation::IClosable
    {
    public:
        // Starts with one reference, owned by the creator; deletes itself at zero.
        CountedObject(bool* Destroyed = nullptr) : m_Destroyed(Destroyed)
        {
        }

        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Iid, void** Object) override
        {
            if (!Object)
                return E_POINTER;
            if (Iid == IID_IUnknown || Iid == IID_IInspectable || Iid == IID_IClosable)
            {
                *Object = static_cast<ABI::Windows::Foundation::IClosable*>(this);
                AddRef();
                return S_OK;
            }
            *Object = nullptr;
            return E_NOINTERFACE;
        }
        ULONG STDMETHODCALLTYPE AddRef() override
        {
            return ++m_References;
        }
        ULONG STDMETHODCALLTYPE Release() override
        {
            const ULONG Remaining = --m_References;
            if (Remaining == 0)
                delete this;
            return Remaining;
        }
        HRESULT STDMETHODCALLTYPE GetIids(ULONG* Count, IID** Iids) override
        {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* ClassName) override
        {
            return E_NOTIMPL;
        }
        HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* Level) override
        {
            *Level = BaseTrust;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Close() override
        {
            ++m_CloseCount;
            return m_CloseResult;
        }

        ULONG References() const
        {
            return m_References;
        }
        int CloseCount() const
        {
            return m_CloseCount;
        }
        void FailClose(HRESULT Result)
        {
            m_CloseResult = Result;
        }

    private:
        ~CountedObject()
        {
            if (m_Destroyed)
                *m_Destroyed = true;
        }

        std::atomic<ULONG> m_References{1};
        int m_CloseCount = 0;
        HRESULT m_CloseResult = S_OK;
        bool* m_Destroyed;
    };
} // namespace TestObjects
