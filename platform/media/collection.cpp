// Collections: an ordered list of objects (null entries allowed), each held with a reference.
#include "com/com_ref.h"
#include "media/object.h"

#include <mfapi.h>

#include <mutex>
#include <vector>

namespace Standin::Media
{
    namespace
    {
        class Collection final : public ObjectT<Collection, IMFCollection>
        {
        public:
            void* FindInterface(REFIID Iid) { return QueryFor<IMFCollection>(this, Iid); }

            HRESULT STDMETHODCALLTYPE GetElementCount(DWORD* pcElements) override
            {
                if (!pcElements)
                    return E_POINTER;
                std::lock_guard Lock(m_Mutex);
                *pcElements = DWORD(m_Elements.size());
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetElement(DWORD dwElementIndex, IUnknown** ppUnkElement) override
            {
                if (!ppUnkElement)
                    return E_POINTER;
                *ppUnkElement = nullptr;
                std::lock_guard Lock(m_Mutex);
                if (dwElementIndex >= m_Elements.size())
                    return E_INVALIDARG;
                m_Elements[dwElementIndex].CopyTo(ppUnkElement);
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE AddElement(IUnknown* pUnkElement) override
            {
                std::lock_guard Lock(m_Mutex);
                m_Elements.emplace_back(pUnkElement);
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE RemoveElement(DWORD dwElementIndex, IUnknown** ppUnkElement) override
            {
                if (!ppUnkElement)
                    return E_POINTER;
                *ppUnkElement = nullptr;
                std::lock_guard Lock(m_Mutex);
                if (dwElementIndex >= m_Elements.size())
                    return E_INVALIDARG;
                *ppUnkElement = m_Elements[dwElementIndex].Detach();
                m_Elements.erase(m_Elements.begin() + dwElementIndex);
                return S_OK;
            }

            // An index at the end appends.
            HRESULT STDMETHODCALLTYPE InsertElementAt(DWORD dwIndex, IUnknown* pUnknown) override
            {
                std::lock_guard Lock(m_Mutex);
                if (dwIndex > m_Elements.size())
                    return E_INVALIDARG;
                m_Elements.emplace(m_Elements.begin() + dwIndex, pUnknown);
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE RemoveAllElements() override
            {
                std::vector<ComRef<IUnknown>> Removed;
                std::lock_guard Lock(m_Mutex);
                Removed.swap(m_Elements);
                return S_OK;
            }

        private:
            std::mutex m_Mutex;
            std::vector<ComRef<IUnknown>> m_Elements;
        };
    } // namespace
} // namespace Standin::Media

STDAPI MFCreateCollection(IMFCollection** ppIMFCollection)
{
    return Standin::Media::CreateObject<Standin::Media::Collection>(ppIMFCollection);
}
