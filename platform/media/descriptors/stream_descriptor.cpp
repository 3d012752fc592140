// Stream descriptors and their media type handlers.
#include "media/attributes/attributes_t.h"
#include "media/com_ptr.h"
#include "media/object.h"

#include <mfapi.h>
#include <mfidl.h>

#include <mutex>
#include <vector>

namespace Standin::Media
{
    namespace
    {
        class MediaTypeHandler final : public ObjectT<MediaTypeHandler, IMFMediaTypeHandler>
        {
        public:
            explicit MediaTypeHandler(std::vector<ComPtr<IMFMediaType>> Types) : m_Types(std::move(Types)) {}

            void* FindInterface(REFIID Iid) { return QueryFor<IMFMediaTypeHandler>(this, Iid); }

            // Supported means equal in major type, subtype and format data to one of the
            // stream's types; user data may differ.
            HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* pMediaType, IMFMediaType** ppMediaType) override
            {
                if (ppMediaType)
                    *ppMediaType = nullptr;
                if (!pMediaType)
                    return E_POINTER;
                const DWORD Needed = STANDIN_MF_MEDIATYPE_EQUAL_MAJOR_TYPES | STANDIN_MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                                     STANDIN_MF_MEDIATYPE_EQUAL_FORMAT_DATA;
                for (const auto& Type : m_Types)
                {
                    DWORD Flags = 0;
                    if (SUCCEEDED(Type->IsEqual(pMediaType, &Flags)) && (Flags & Needed) == Needed)
                        return S_OK;
                }
                return MF_E_INVALIDMEDIATYPE;
            }

            HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* pdwTypeCount) override
            {
                if (!pdwTypeCount)
                    return E_POINTER;
                *pdwTypeCount = DWORD(m_Types.size());
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD dwIndex, IMFMediaType** ppType) override
            {
                if (!ppType)
                    return E_POINTER;
                *ppType = nullptr;
                if (dwIndex >= m_Types.size())
                    return MF_E_NO_MORE_TYPES;
                m_Types[dwIndex].copy_to(ppType);
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* pMediaType) override
            {
                if (!pMediaType)
                    return E_POINTER;
                ComPtr<IMFMediaType> Previous;
                std::lock_guard Lock(m_Mutex);
                Previous = std::exchange(m_Current, ComPtr<IMFMediaType>(pMediaType));
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** ppMediaType) override
            {
                if (!ppMediaType)
                    return E_POINTER;
                std::lock_guard Lock(m_Mutex);
                m_Current.copy_to(ppMediaType);
                return m_Current ? S_OK : MF_E_NOT_INITIALIZED;
            }

            // The current type's major type; before one is set, that of the first type.
            HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) override
            {
                if (!pguidMajorType)
                    return E_POINTER;
                ComPtr<IMFMediaType> Type;
                {
                    std::lock_guard Lock(m_Mutex);
                    Type = m_Current ? m_Current : m_Types.empty() ? nullptr : m_Types.front();
                }
                if (!Type)
                    return MF_E_NOT_INITIALIZED;
                return Type->GetMajorType(pguidMajorType);
            }

        private:
            std::mutex m_Mutex; // guards m_Current; the list of types never changes
            const std::vector<ComPtr<IMFMediaType>> m_Types;
            ComPtr<IMFMediaType> m_Current;
        };

        class StreamDescriptor final : public ObjectT<StreamDescriptor, AttributesT<IMFStreamDescriptor>>
        {
        public:
            StreamDescriptor(DWORD Identifier, ComPtr<IMFMediaTypeHandler> Handler)
                : m_Identifier(Identifier), m_Handler(std::move(Handler))
            {
            }

            void* FindInterface(REFIID Iid) { return QueryFor<IMFStreamDescriptor, IMFAttributes>(this, Iid); }

            HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* pdwStreamIdentifier) override
            {
                if (!pdwStreamIdentifier)
                    return E_POINTER;
                *pdwStreamIdentifier = m_Identifier;
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** ppMediaTypeHandler) override
            {
                if (!ppMediaTypeHandler)
                    return E_POINTER;
                m_Handler.copy_to(ppMediaTypeHandler);
                return S_OK;
            }

        private:
            const DWORD m_Identifier;
            const ComPtr<IMFMediaTypeHandler> m_Handler;
        };
    } // namespace
} // namespace Standin::Media

STDAPI MFCreateStreamDescriptor(DWORD dwStreamIdentifier, DWORD cMediaTypes, IMFMediaType** apMediaTypes,
                                IMFStreamDescriptor** ppDescriptor)
{
    using namespace Standin::Media;
    if (!ppDescriptor)
        return E_POINTER;
    *ppDescriptor = nullptr;
    if (cMediaTypes && !apMediaTypes)
        return E_INVALIDARG;
    std::vector<ComPtr<IMFMediaType>> Types;
    for (DWORD Index = 0; Index < cMediaTypes; ++Index)
    {
        if (!apMediaTypes[Index])
            return E_INVALIDARG;
        Types.emplace_back(apMediaTypes[Index]);
    }
    ComPtr<IMFMediaTypeHandler> Handler;
    HRESULT hr = CreateObject<MediaTypeHandler>(Handler.put(), std::move(Types));
    if (FAILED(hr))
        return hr;
    return CreateObject<StreamDescriptor>(ppDescriptor, dwStreamIdentifier, std::move(Handler));
}
