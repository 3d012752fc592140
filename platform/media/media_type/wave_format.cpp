#include "wave_format.h"

#include <mfapi.h>

#include <cstring>

namespace Standin::Media
{
    namespace
    {
        constexpr UINT32 ExtensibleExtra = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);

        // Audio subtypes made from a format tag share every field but the first.
        GUID SubtypeOfTag(WORD Tag)
        {
            GUID Subtype = MFAudioFormat_PCM;
            Subtype.Data1 = Tag;
            return Subtype;
        }

        bool TagOfSubtype(REFGUID Subtype, WORD& Tag)
        {
            GUID Base = Subtype;
            Base.Data1 = MFAudioFormat_PCM.Data1;
            if (Base != MFAudioFormat_PCM || Subtype.Data1 > 0xFFFF || Subtype.Data1 == WAVE_FORMAT_EXTENSIBLE)
                return false;
            Tag = WORD(Subtype.Data1);
            return true;
        }

        bool IsUncompressed(REFGUID Subtype)
        {
            return Subtype == MFAudioFormat_PCM || Subtype == MFAudioFormat_Float;
        }
    } // namespace

    HRESULT SetWaveFormatAttributes(IMFAttributes* Type, const WAVEFORMATEX* Format, UINT32 Size)
    {
        if (!Type || !Format)
            return E_POINTER;
        if (Size < sizeof(WAVEFORMATEX) || Size < sizeof(WAVEFORMATEX) + Format->cbSize)
            return E_INVALIDARG;
        const bool Extensible = Format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && Format->cbSize >= ExtensibleExtra;
        if (Format->wFormatTag == WAVE_FORMAT_EXTENSIBLE && !Extensible)
            return E_INVALIDARG;

        const auto* Bytes = reinterpret_cast<const BYTE*>(Format);
        GUID Subtype;
        const BYTE* UserData = Bytes + sizeof(WAVEFORMATEX);
        UINT32 UserDataSize = Format->cbSize;
        const auto* Extended = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(Format);
        if (Extensible)
        {
            std::memcpy(&Subtype, &Extended->SubFormat, sizeof(GUID));
            UserData += ExtensibleExtra;
            UserDataSize -= ExtensibleExtra;
        }
        else
            Subtype = SubtypeOfTag(Format->wFormatTag);

        Type->LockStore();
        HRESULT hr = Type->DeleteAllItems();
        auto Set = [&](auto&& Setting) {
            if (SUCCEEDED(hr))
                hr = Setting();
        };
        Set([&] { return Type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio); });
        Set([&] { return Type->SetGUID(MF_MT_SUBTYPE, Subtype); });
        Set([&] { return Type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, Format->nChannels); });
        Set([&] { return Type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, Format->nSamplesPerSec); });
        Set([&] { return Type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, Format->nAvgBytesPerSec); });
        Set([&] { return Type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, Format->nBlockAlign); });
        if (Format->wBitsPerSample)
            Set([&] { return Type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, Format->wBitsPerSample); });
        if (Extensible)
        {
            WORD ValidBits;
            DWORD ChannelMask;
            std::memcpy(&ValidBits, &Extended->Samples.wValidBitsPerSample, sizeof(ValidBits));
            std::memcpy(&ChannelMask, &Extended->dwChannelMask, sizeof(ChannelMask));
            Set([&] { return Type->SetUINT32(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, ValidBits); });
            Set([&] { return Type->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, ChannelMask); });
        }
        else
            // Remembers that the type came from a plain WAVEFORMATEX, so it converts back to one.
            Set([&] { return Type->SetUINT32(MF_MT_AUDIO_PREFER_WAVEFORMATEX, 1); });
        if (IsUncompressed(Subtype))
            Set([&] { return Type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1); });
        if (UserDataSize)
            Set([&] { return Type->SetBlob(MF_MT_USER_DATA, UserData, UserDataSize); });
        Type->UnlockStore();
        return hr;
    }

    HRESULT BuildWaveFormat(IMFAttributes* Type, std::vector<BYTE>& Format)
    {
        GUID Major, Subtype;
        if (FAILED(Type->GetGUID(MF_MT_MAJOR_TYPE, &Major)) || Major != MFMediaType_Audio)
            return MF_E_INVALIDMEDIATYPE;
        if (FAILED(Type->GetGUID(MF_MT_SUBTYPE, &Subtype)))
            return MF_E_INVALIDMEDIATYPE;

        auto Value = [&](REFGUID Key, UINT32 Default = 0) { return MFGetAttributeUINT32(Type, Key, Default); };
        const UINT32 Channels = Value(MF_MT_AUDIO_NUM_CHANNELS);
        const UINT32 Bits = Value(MF_MT_AUDIO_BITS_PER_SAMPLE);
        UINT32 ValidBits = 0, ChannelMask = 0;
        const bool HasValidBits = SUCCEEDED(Type->GetUINT32(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, &ValidBits));
        const bool HasChannelMask = SUCCEEDED(Type->GetUINT32(MF_MT_AUDIO_CHANNEL_MASK, &ChannelMask));
        WORD Tag = 0;
        const bool Tagged = TagOfSubtype(Subtype, Tag);
        const bool Extensible = !Tagged || (!Value(MF_MT_AUDIO_PREFER_WAVEFORMATEX) &&
                                            (HasChannelMask || (HasValidBits && ValidBits != Bits) || Channels > 2));

        UINT32 UserDataSize = 0;
        if (FAILED(Type->GetBlobSize(MF_MT_USER_DATA, &UserDataSize)))
            UserDataSize = 0;
        const UINT32 Extra = (Extensible ? ExtensibleExtra : 0) + UserDataSize;
        if (Extra > 0xFFFF)
            return MF_E_INVALIDMEDIATYPE;
        Format.assign(sizeof(WAVEFORMATEX) + Extra, 0);

        WAVEFORMATEX Header = {};
        Header.wFormatTag = Extensible ? WAVE_FORMAT_EXTENSIBLE : Tag;
        Header.nChannels = WORD(Channels);
        Header.nSamplesPerSec = Value(MF_MT_AUDIO_SAMPLES_PER_SECOND);
        Header.nAvgBytesPerSec = Value(MF_MT_AUDIO_AVG_BYTES_PER_SECOND);
        Header.nBlockAlign = WORD(Value(MF_MT_AUDIO_BLOCK_ALIGNMENT));
        Header.wBitsPerSample = WORD(Bits);
        Header.cbSize = WORD(Extra);
        std::memcpy(Format.data(), &Header, sizeof(Header));
        BYTE* UserData = Format.data() + sizeof(WAVEFORMATEX);
        if (Extensible)
        {
            WAVEFORMATEXTENSIBLE Extended = {};
            Extended.Samples.wValidBitsPerSample = WORD(HasValidBits ? ValidBits : Bits);
            Extended.dwChannelMask = ChannelMask;
            Extended.SubFormat = Subtype;
            std::memcpy(UserData, reinterpret_cast<const BYTE*>(&Extended) + sizeof(WAVEFORMATEX), ExtensibleExtra);
            UserData += ExtensibleExtra;
        }
        if (UserDataSize)
            return Type->GetBlob(MF_MT_USER_DATA, UserData, UserDataSize, nullptr);
        return S_OK;
    }
} // namespace Standin::Media

STDAPI MFInitMediaTypeFromWaveFormatEx(IMFMediaType* pMFType, const WAVEFORMATEX* pWaveFormat, UINT32 cbBufSize)
{
    return Standin::Media::SetWaveFormatAttributes(pMFType, pWaveFormat, cbBufSize);
}

STDAPI MFCreateWaveFormatExFromMFMediaType(IMFMediaType* pMFType, WAVEFORMATEX** ppWF, UINT32* pcbSize, UINT32 Flags)
{
    if (!pMFType || !ppWF)
        return E_POINTER;
    *ppWF = nullptr;
    if (Flags)
        return E_INVALIDARG;
    std::vector<BYTE> Format;
    HRESULT hr = Standin::Media::BuildWaveFormat(pMFType, Format);
    if (FAILED(hr))
        return hr;
    auto* Copy = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(Format.size()));
    if (!Copy)
        return E_OUTOFMEMORY;
    std::memcpy(Copy, Format.data(), Format.size());
    *ppWF = Copy;
    if (pcbSize)
        *pcbSize = UINT32(Format.size());
    return S_OK;
}
