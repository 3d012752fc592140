#include "media_test.h"

#include <cstring>
#include <vector>

using namespace MediaTest;

namespace
{
    ComRef<IMFMediaType> VideoType(const GUID& Subtype)
    {
        ComRef<IMFMediaType> Type;
        EXPECT_HR(S_OK, MFCreateMediaType(Type.Put()));
        Type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        Type->SetGUID(MF_MT_SUBTYPE, Subtype);
        MFSetAttributeSize(Type.Get(), MF_MT_FRAME_SIZE, 1920, 1080);
        return Type;
    }

    // The loopback device's usual mix format.
    WAVEFORMATEXTENSIBLE FloatStereo()
    {
        WAVEFORMATEXTENSIBLE Format = {};
        Format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        Format.Format.nChannels = 2;
        Format.Format.nSamplesPerSec = 48000;
        Format.Format.nAvgBytesPerSec = 384000;
        Format.Format.nBlockAlign = 8;
        Format.Format.wBitsPerSample = 32;
        Format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
        Format.Samples.wValidBitsPerSample = 32;
        Format.dwChannelMask = 3;
        Format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        return Format;
    }
} // namespace

TEST(MediaType, AnswersTheMediaTypeInterfacesAndItsMajorType)
{
    auto Type = VideoType(MFVideoFormat_NV12);
    GUID Major = GUID_NULL;
    ASSERT_HR(S_OK, Type->GetMajorType(&Major));
    EXPECT_EQ(MFMediaType_Video, Major);
    EXPECT_TRUE(Type.TryQuery<IMFAttributes>());
    EXPECT_TRUE(Type.TryQuery<IMFAudioMediaType>());

    ComRef<IMFMediaType> Empty;
    MFCreateMediaType(Empty.Put());
    EXPECT_HR(MF_E_ATTRIBUTENOTFOUND, Empty->GetMajorType(&Major));
}

TEST(MediaType, IsCompressedUnlessItsSamplesStandAlone)
{
    auto Type = VideoType(MFVideoFormat_H264);
    BOOL Compressed = FALSE;
    Type->IsCompressedFormat(&Compressed);
    EXPECT_TRUE(Compressed) << "a type that says nothing is compressed";
    Type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    Type->IsCompressedFormat(&Compressed);
    EXPECT_FALSE(Compressed);
    Type->SetUINT32(MF_MT_COMPRESSED, 1);
    Type->IsCompressedFormat(&Compressed);
    EXPECT_TRUE(Compressed) << "MF_MT_COMPRESSED decides when present";
}

TEST(MediaType, IsEqualReportsWhichPartsMatch)
{
    const DWORD All = STANDIN_MF_MEDIATYPE_EQUAL_MAJOR_TYPES | STANDIN_MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                      STANDIN_MF_MEDIATYPE_EQUAL_FORMAT_DATA | STANDIN_MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    auto Nv12 = VideoType(MFVideoFormat_NV12);
    DWORD Flags = 0;
    EXPECT_HR(S_OK, Nv12->IsEqual(VideoType(MFVideoFormat_NV12).Get(), &Flags));
    EXPECT_EQ(All, Flags);

    EXPECT_HR(S_FALSE, Nv12->IsEqual(VideoType(MFVideoFormat_H264).Get(), &Flags));
    EXPECT_EQ(All & ~(STANDIN_MF_MEDIATYPE_EQUAL_FORMAT_TYPES | STANDIN_MF_MEDIATYPE_EQUAL_FORMAT_DATA), Flags)
        << "another subtype differs in format type and format data";

    auto Larger = VideoType(MFVideoFormat_NV12);
    MFSetAttributeRatio(Larger.Get(), MF_MT_FRAME_RATE, 60, 1);
    EXPECT_HR(S_OK, Nv12->IsEqual(Larger.Get(), &Flags)) << "the smaller type's items are all in the larger one";

    auto WithUserData = VideoType(MFVideoFormat_NV12);
    const UINT8 Data[] = {1};
    WithUserData->SetBlob(MF_MT_USER_DATA, Data, 1);
    EXPECT_HR(S_FALSE, Nv12->IsEqual(WithUserData.Get(), &Flags));
    EXPECT_EQ(All & ~STANDIN_MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA, Flags);

    ComRef<IMFMediaType> NoMajor;
    MFCreateMediaType(NoMajor.Put());
    EXPECT_HR(E_INVALIDARG, Nv12->IsEqual(NoMajor.Get(), &Flags));
}

TEST(MediaType, AnExtensibleFormatSurvivesTheRoundTrip)
{
    const WAVEFORMATEXTENSIBLE Format = FloatStereo();
    ComRef<IMFAudioMediaType> Type;
    ASSERT_HR(S_OK, MFCreateAudioMediaType(&Format.Format, Type.Put()));
    GUID Subtype = GUID_NULL;
    Type->GetGUID(MF_MT_SUBTYPE, &Subtype);
    EXPECT_EQ(MFAudioFormat_Float, Subtype);
    EXPECT_EQ(2u, MFGetAttributeUINT32(Type.Get(), MF_MT_AUDIO_NUM_CHANNELS, 0));
    EXPECT_EQ(48000u, MFGetAttributeUINT32(Type.Get(), MF_MT_AUDIO_SAMPLES_PER_SECOND, 0));
    EXPECT_EQ(8u, MFGetAttributeUINT32(Type.Get(), MF_MT_AUDIO_BLOCK_ALIGNMENT, 0));
    EXPECT_EQ(3u, MFGetAttributeUINT32(Type.Get(), MF_MT_AUDIO_CHANNEL_MASK, 0));
    EXPECT_EQ(32u, MFGetAttributeUINT32(Type.Get(), MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, 0));

    const WAVEFORMATEX* Back = Type->GetAudioFormat();
    ASSERT_NE(nullptr, Back);
    ASSERT_EQ(WAVE_FORMAT_EXTENSIBLE, Back->wFormatTag);
    ASSERT_EQ(Format.Format.cbSize, Back->cbSize);
    EXPECT_EQ(0, std::memcmp(&Format, Back, sizeof(Format))) << "GetAudioFormat differs from the format the type was made of";

    WAVEFORMATEX* Allocated = nullptr;
    UINT32 Size = 0;
    ASSERT_HR(S_OK, MFCreateWaveFormatExFromMFMediaType(Type.Get(), &Allocated, &Size));
    EXPECT_EQ(sizeof(WAVEFORMATEXTENSIBLE), Size);
    EXPECT_EQ(0, std::memcmp(&Format, Allocated, sizeof(Format)));
    CoTaskMemFree(Allocated);
}

TEST(MediaType, APlainFormatComesBackPlainWithItsExtraBytes)
{
    struct
    {
        WAVEFORMATEX Format;
        BYTE Extra[2];
    } __attribute__((packed)) Pcm = {{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 2}, {0x12, 0x34}};
    ComRef<IMFAudioMediaType> Type;
    ASSERT_HR(S_OK, MFCreateAudioMediaType(&Pcm.Format, Type.Put()));
    GUID Subtype = GUID_NULL;
    Type->GetGUID(MF_MT_SUBTYPE, &Subtype);
    EXPECT_EQ(MFAudioFormat_PCM, Subtype);
    UINT32 UserData = 0;
    EXPECT_HR(S_OK, Type->GetBlobSize(MF_MT_USER_DATA, &UserData));
    EXPECT_EQ(2u, UserData);
    const WAVEFORMATEX* Back = Type->GetAudioFormat();
    ASSERT_NE(nullptr, Back);
    EXPECT_EQ(0, std::memcmp(&Pcm, Back, sizeof(Pcm)));
}

TEST(MediaType, AnAttributeBuiltPcmTypeConvertsToAPlainFormat)
{
    ComRef<IMFMediaType> Type;
    MFCreateMediaType(Type.Put());
    Type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    Type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    Type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    Type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
    Type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 4);
    Type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 192000);
    Type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    WAVEFORMATEX* Format = nullptr;
    UINT32 Size = 0;
    ASSERT_HR(S_OK, MFCreateWaveFormatExFromMFMediaType(Type.Get(), &Format, &Size));
    EXPECT_EQ(sizeof(WAVEFORMATEX), Size);
    EXPECT_EQ(WAVE_FORMAT_PCM, Format->wFormatTag);
    EXPECT_EQ(2, Format->nChannels);
    EXPECT_EQ(48000u, Format->nSamplesPerSec);
    EXPECT_EQ(192000u, Format->nAvgBytesPerSec);
    EXPECT_EQ(4, Format->nBlockAlign);
    EXPECT_EQ(16, Format->wBitsPerSample);
    EXPECT_EQ(0, Format->cbSize);
    CoTaskMemFree(Format);

    auto Video = VideoType(MFVideoFormat_NV12);
    EXPECT_HR(MF_E_INVALIDMEDIATYPE, MFCreateWaveFormatExFromMFMediaType(Video.Get(), &Format, &Size));
    EXPECT_EQ(nullptr, Video.TryQuery<IMFAudioMediaType>()->GetAudioFormat());
}

TEST(MediaType, InitFromWaveFormatReplacesEveryEarlierAttribute)
{
    auto Type = VideoType(MFVideoFormat_NV12);
    const WAVEFORMATEXTENSIBLE Format = FloatStereo();
    ASSERT_HR(S_OK, MFInitMediaTypeFromWaveFormatEx(Type.Get(), &Format.Format, sizeof(Format)));
    UINT64 Size = 0;
    EXPECT_HR(MF_E_ATTRIBUTENOTFOUND, Type->GetUINT64(MF_MT_FRAME_SIZE, &Size));
    GUID Major = GUID_NULL;
    Type->GetMajorType(&Major);
    EXPECT_EQ(MFMediaType_Audio, Major);
    EXPECT_HR(E_INVALIDARG, MFInitMediaTypeFromWaveFormatEx(Type.Get(), &Format.Format, sizeof(WAVEFORMATEX)))
        << "the buffer must hold the extensible part the format announces";
}
