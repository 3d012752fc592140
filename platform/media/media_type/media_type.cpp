#include "media_type.h"

#include "wave_format.h"

namespace Standin::Media
{
    namespace
    {
        using Items = std::vector<AttributeStore::Item>;

        const PROPVARIANT* ValueOf(const Items& Store, REFGUID Key)
        {
            for (const auto& [ItemKey, Value] : Store)
                if (ItemKey == Key)
                    return &Value.get();
            return nullptr;
        }

        // Both have the item with equal values, or neither has it.
        bool SameItem(const Items& A, const Items& B, REFGUID Key)
        {
            const PROPVARIANT* First = ValueOf(A, Key);
            const PROPVARIANT* Second = ValueOf(B, Key);
            return First && Second ? AttributeStore::AreEqual(*First, *Second) : First == Second;
        }

        // The items of the smaller store are all in the other one, user data aside.
        bool SameFormatData(const Items& A, const Items& B)
        {
            const Items& Smaller = A.size() <= B.size() ? A : B;
            const Items& Larger = A.size() <= B.size() ? B : A;
            for (const auto& [Key, Value] : Smaller)
            {
                if (Key == MF_MT_USER_DATA)
                    continue;
                const PROPVARIANT* Other = ValueOf(Larger, Key);
                if (!Other || !AttributeStore::AreEqual(Value.get(), *Other))
                    return false;
            }
            return true;
        }
    } // namespace

    HRESULT MediaType::GetMajorType(GUID* pguidMajorType)
    {
        return m_Attributes.GetGUID(MF_MT_MAJOR_TYPE, pguidMajorType);
    }

    HRESULT MediaType::IsCompressedFormat(BOOL* pfCompressed)
    {
        if (!pfCompressed)
            return E_POINTER;
        UINT32 Value = 0;
        if (SUCCEEDED(m_Attributes.GetUINT32(MF_MT_COMPRESSED, &Value)))
            *pfCompressed = Value != 0;
        else
            // Without an explicit answer, a type is compressed unless its samples stand alone.
            *pfCompressed = !(SUCCEEDED(m_Attributes.GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &Value)) && Value != 0);
        return S_OK;
    }

    HRESULT MediaType::IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags)
    {
        if (!pIMediaType || !pdwFlags)
            return E_POINTER;
        *pdwFlags = 0;
        Items Theirs;
        HRESULT hr = AttributeStore::ReadItems(pIMediaType, Theirs);
        if (FAILED(hr))
            return hr;
        const Items Ours = m_Attributes.Items();
        if (!ValueOf(Ours, MF_MT_MAJOR_TYPE) || !ValueOf(Theirs, MF_MT_MAJOR_TYPE))
            return E_INVALIDARG;
        if (SameItem(Ours, Theirs, MF_MT_MAJOR_TYPE))
            *pdwFlags |= STANDIN_MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
        if (SameItem(Ours, Theirs, MF_MT_SUBTYPE))
            *pdwFlags |= STANDIN_MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
        if (SameFormatData(Ours, Theirs))
            *pdwFlags |= STANDIN_MF_MEDIATYPE_EQUAL_FORMAT_DATA;
        if (SameItem(Ours, Theirs, MF_MT_USER_DATA))
            *pdwFlags |= STANDIN_MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        const DWORD All = STANDIN_MF_MEDIATYPE_EQUAL_MAJOR_TYPES | STANDIN_MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                          STANDIN_MF_MEDIATYPE_EQUAL_FORMAT_DATA | STANDIN_MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        return *pdwFlags == All ? S_OK : S_FALSE;
    }

    // The stand-in offers no other representation of a type than its attributes.
    HRESULT MediaType::GetRepresentation(GUID guidRepresentation, LPVOID* ppvRepresentation)
    {
        if (!ppvRepresentation)
            return E_POINTER;
        *ppvRepresentation = nullptr;
        return MF_E_UNSUPPORTED_REPRESENTATION;
    }

    HRESULT MediaType::FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation)
    {
        return MF_E_UNSUPPORTED_REPRESENTATION;
    }

    const WAVEFORMATEX* MediaType::GetAudioFormat()
    {
        std::lock_guard Lock(m_FormatMutex);
        std::vector<BYTE> Format;
        if (FAILED(BuildWaveFormat(this, Format)))
            return nullptr;
        // An unchanged format keeps the memory handed out before.
        if (Format != m_AudioFormat)
            m_AudioFormat.swap(Format);
        return reinterpret_cast<const WAVEFORMATEX*>(m_AudioFormat.data());
    }
} // namespace Standin::Media

STDAPI MFCreateMediaType(IMFMediaType** ppMFType)
{
    return Standin::Media::CreateObject<Standin::Media::MediaType>(ppMFType);
}

STDAPI MFCreateAudioMediaType(const WAVEFORMATEX* pAudioFormat, IMFAudioMediaType** ppIAudioMediaType)
{
    if (!pAudioFormat || !ppIAudioMediaType)
        return E_POINTER;
    *ppIAudioMediaType = nullptr;
    Standin::ComRef<IMFAudioMediaType> Type;
    HRESULT hr = Standin::Media::CreateObject<Standin::Media::MediaType>(Type.Put());
    if (SUCCEEDED(hr))
        hr = Standin::Media::SetWaveFormatAttributes(Type.Get(), pAudioFormat, sizeof(WAVEFORMATEX) + pAudioFormat->cbSize);
    if (SUCCEEDED(hr))
        *ppIAudioMediaType = Type.Detach();
    return hr;
}
