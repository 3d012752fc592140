// Presentation descriptors: the streams of a presentation and which of them are selected.
#include "com/com_ref.h"
#include "media/attributes/attributes_t.h"
#include "media/object.h"

#include <mfapi.h>
#include <mfidl.h>

#include <mutex>
#include <vector>

namespace Standin::Media
{
    namespace
    {
        struct Stream
        {
            ComRef<IMFStreamDescriptor> Descriptor;
            bool Selected = false;
        };

        class PresentationDescriptor final : public ObjectT<PresentationDescriptor, AttributesT<IMFPresentationDescriptor>>
        {
        public:
            explicit PresentationDescriptor(std::vector<Stream> Streams) : m_Streams(std::move(Streams)) {}

            void* FindInterface(REFIID Iid) { return QueryFor<IMFPresentationDescriptor, IMFAttributes>(this, Iid); }

            HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* pdwDescriptorCount) override
            {
                if (!pdwDescriptorCount)
                    return E_POINTER;
                std::lock_guard Lock(m_Mutex);
                *pdwDescriptorCount = DWORD(m_Streams.size());
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetStreamDescriptorByIndex(DWORD dwIndex, BOOL* pfSelected,
                                                                 IMFStreamDescriptor** ppDescriptor) override
            {
                if (!pfSelected || !ppDescriptor)
                    return E_POINTER;
                *ppDescriptor = nullptr;
                std::lock_guard Lock(m_Mutex);
                if (dwIndex >= m_Streams.size())
                    return E_INVALIDARG;
                *pfSelected = m_Streams[dwIndex].Selected;
                m_Streams[dwIndex].Descriptor.CopyTo(ppDescriptor);
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE SelectStream(DWORD dwDescriptorIndex) override { return Select(dwDescriptorIndex, true); }
            HRESULT STDMETHODCALLTYPE DeselectStream(DWORD dwDescriptorIndex) override { return Select(dwDescriptorIndex, false); }

            // A copy of the attributes and the selection; the stream descriptors are shared.
            HRESULT STDMETHODCALLTYPE Clone(IMFPresentationDescriptor** ppPresentationDescriptor) override
            {
                if (!ppPresentationDescriptor)
                    return E_POINTER;
                *ppPresentationDescriptor = nullptr;
                std::vector<Stream> Streams;
                {
                    std::lock_guard Lock(m_Mutex);
                    Streams = m_Streams;
                }
                PresentationDescriptor* Copy = new (std::nothrow) PresentationDescriptor(std::move(Streams));
                if (!Copy)
                    return E_OUTOFMEMORY;
                Copy->m_Attributes.Assign(m_Attributes.Items());
                *ppPresentationDescriptor = Copy;
                return S_OK;
            }

        private:
            HRESULT Select(DWORD Index, bool Selected)
            {
                std::lock_guard Lock(m_Mutex);
                if (Index >= m_Streams.size())
                    return E_INVALIDARG;
                m_Streams[Index].Selected = Selected;
                return S_OK;
            }

            std::mutex m_Mutex;
            std::vector<Stream> m_Streams;
        };
    } // namespace
} // namespace Standin::Media

STDAPI MFCreatePresentationDescriptor(DWORD cStreamDescriptors, IMFStreamDescriptor** apStreamDescriptors,
                                      IMFPresentationDescriptor** ppPresentationDescriptor)
{
    using namespace Standin::Media;
    if (!ppPresentationDescriptor)
        return E_POINTER;
    *ppPresentationDescriptor = nullptr;
    if (cStreamDescriptors && !apStreamDescriptors)
        return E_INVALIDARG;
    std::vector<Stream> Streams;
    for (DWORD Index = 0; Index < cStreamDescriptors; ++Index)
    {
        if (!apStreamDescriptors[Index])
            return E_INVALIDARG;
        Streams.push_back({Standin::ComRef<IMFStreamDescriptor>(apStreamDescriptors[Index]), false});
    }
    return CreateObject<PresentationDescriptor>(ppPresentationDescriptor, std::move(Streams));
}
