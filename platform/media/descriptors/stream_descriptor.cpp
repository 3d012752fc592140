// Stream descriptors and their media type handlers.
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
        class MediaTypeHandler final : public ObjectT<MediaTypeHandler, IMFMediaTypeHandler>
        {
        public:
            explicit MediaTypeHandler(std::vector<ComRef<IMFMediaType>> Types) : m_Types(std::move(Types)) {}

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
                m_Types[dwIndex].CopyTo(ppType);
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* pMediaType) override
            {
                if (!pMediaType)
                    return E_POINTER;
                ComRef<IMFMediaType> Previous;
                std::lock_guard Lock(m_Mutex);
                Previous = std::exchange(m_Current, ComRef<IMFMediaType>(pMediaType));
                return S_OK;
            }

            HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** ppMediaType) override
            {
                if (!ppMediaType)
                    return E_POINTER;
                std::lock_guard Lock(m_Mutex);
                m_Current.CopyTo(ppMediaType);
                return m_Current ? S_OK : MF_E_NOT_INITIALIZED;
            }

            // The current type's major type; before one is set, that of the first type.
            HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) override
            {
                if (!pguidMajorType)
                    return E_POINTER;
                ComRef<IMFMediaType> Type;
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
            const std::vector<ComRef<IMFMediaType>> m_Types;
            ComRef<IMFMediaType> m_Current;
        };

        class StreamDescriptor final : public ObjectT<StreamDescriptor, AttributesT<IMFStreamDescriptor>>
        {
        public:
            StreamDescriptor(DWORD Identifier, ComRef<IMFMediaTypeHandler> Handler)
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
                m_Handler.CopyTo(ppMediaTypeHandler);
                return S_OK;
            }

        private:
            const DWORD m_Identifier;
            const ComRef<IMFMediaTypeHandler> m_Handler;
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
    std::vector<Standin::ComRef<IMFMediaType>> Types;
    for (DWORD Index = 0; Index < cMediaTypes; ++Index)
    {
        if (!apMediaTypes[Index])
            return E_INVALIDARG;
        Types.emplace_back(apMediaTypes[Index]);
    }
    Standin::ComRef<IMFMediaTypeHandler> Handler;
    HRESULT hr = CreateObject<MediaTypeHandler>(Handler.Put(), std::move(Types));
    if (FAILED(hr))
        return hr;
    return CreateObject<StreamDescriptor>(ppDescriptor, dwStreamIdentifier, std::move(Handler));
}
