// The H.264 encoder as the recording finds and drives it: MFTEnum2 by adapter, the type
// order of the pipeline, real encoding checked by libavcodec's decoder.
#include "codec_test.h"
#include "ffmpeg_decoder.h"

#include <combaseapi.h>
#include <d3d11.h>
#include <dxgi.h>

#include <algorithm>
#include <cmath>

using namespace MediaTest;

namespace
{
    std::vector<LUID> AdapterLuids()
    {
        std::vector<LUID> Result;
        ComRef<IDXGIFactory1> Factory;
        EXPECT_HR(S_OK, CreateDXGIFactory1(IID_IDXGIFactory1, Factory.PutVoid()));
        for (UINT Index = 0;; ++Index)
        {
            ComRef<IDXGIAdapter1> Adapter;
            if (FAILED(Factory->EnumAdapters1(Index, Adapter.Put())))
                return Result;
            DXGI_ADAPTER_DESC1 Desc = {};
            Adapter->GetDesc1(&Desc);
            Result.push_back(Desc.AdapterLuid);
        }
    }

    // The encoders MFTEnum2 lists for H.264 output, asked as the recording asks.
    UINT32 CountEncoders(const GUID& Category, const GUID& Output, const LUID* Luid, ComRef<IMFActivate>* First = nullptr)
    {
        MFT_REGISTER_TYPE_INFO Wanted = {MFMediaType_Video, Output};
        ComRef<IMFAttributes> Attributes;
        EXPECT_HR(S_OK, MFCreateAttributes(Attributes.Put(), 1));
        if (Luid)
            Attributes->SetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<const UINT8*>(Luid), sizeof(LUID));
        IMFActivate** List = nullptr;
        UINT32 Count = 0;
        EXPECT_HR(S_OK, MFTEnum2(Category, MFT_ENUM_FLAG_ALL, nullptr, &Wanted, Attributes.Get(), &List, &Count));
        for (UINT32 Index = 0; Index < Count; ++Index)
        {
            if (Index == 0 && First)
                *First = List[0];
            List[Index]->Release();
        }
        CoTaskMemFree(List);
        return Count;
    }

    ComRef<IMFTransform> MakeEncoder(UINT32 Width, UINT32 Height, UINT32 BitRate = 10000000)
    {
        const std::vector<LUID> Luids = AdapterLuids();
        EXPECT_FALSE(Luids.empty());
        ComRef<IMFActivate> Activate;
        EXPECT_EQ(1u, CountEncoders(MFT_CATEGORY_VIDEO_ENCODER, MFVideoFormat_H264, &Luids.back(), &Activate));
        ComRef<IMFTransform> Encoder;
        if (!Activate)
            return Encoder;
        EXPECT_HR(S_OK, Activate->ActivateObject(IID_IMFTransform, Encoder.PutVoid()));
        EXPECT_HR(S_OK, Encoder->SetOutputType(0, VideoType(MFVideoFormat_H264, Width, Height, BitRate).Get(), 0));
        EXPECT_HR(S_OK, Encoder->SetInputType(0, VideoType(MFVideoFormat_NV12, Width, Height).Get(), 0));
        return Encoder;
    }

    bool IsKey(IMFSample* Sample) { return MFGetAttributeUINT32(Sample, MFSampleExtension_CleanPoint, 0) != 0; }
} // namespace

TEST(H264EncoderTest, MFTEnum2ListsTheEncoderOnEveryAdapterAndNoneForAnUnknownAdapter)
{
    for (const LUID& Luid : AdapterLuids())
        EXPECT_EQ(1u, CountEncoders(MFT_CATEGORY_VIDEO_ENCODER, MFVideoFormat_H264, &Luid)) << "adapter " << Luid.LowPart;
    EXPECT_EQ(1u, CountEncoders(MFT_CATEGORY_VIDEO_ENCODER, MFVideoFormat_H264, nullptr));
    const LUID Nowhere = {0x7A7A7A7A, 0x5A5A5A5A};
    EXPECT_EQ(0u, CountEncoders(MFT_CATEGORY_VIDEO_ENCODER, MFVideoFormat_H264, &Nowhere));
    EXPECT_EQ(0u, CountEncoders(MFT_CATEGORY_VIDEO_ENCODER, MFVideoFormat_NV12, nullptr));
    EXPECT_EQ(0u, CountEncoders(MFT_CATEGORY_AUDIO_ENCODER, MFVideoFormat_H264, nullptr));
}

TEST(H264EncoderTest, IsSynchronousAndTakesTheDeviceManager)
{
    auto Encoder = MakeEncoder(320, 240);
    ASSERT_TRUE(Encoder);
    ComRef<IMFAttributes> Attributes;
    ASSERT_HR(S_OK, Encoder->GetAttributes(Attributes.Put()));
    EXPECT_EQ(0u, MFGetAttributeUINT32(Attributes.Get(), MF_TRANSFORM_ASYNC, 0));
    UINT Token = 0;
    ComRef<IMFDXGIDeviceManager> Manager;
    ASSERT_HR(S_OK, MFCreateDXGIDeviceManager(&Token, Manager.Put()));
    EXPECT_HR(S_OK, Encoder->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(Manager.Get())));
    MFT_OUTPUT_STREAM_INFO Info = {};
    ASSERT_HR(S_OK, Encoder->GetOutputStreamInfo(0, &Info));
    EXPECT_TRUE(Info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES);
}

TEST(H264EncoderTest, RefusesTypesItCannotEncode)
{
    auto Encoder = MakeEncoder(320, 240);
    ASSERT_TRUE(Encoder);
    struct Case
    {
        const char* Name;
        ComRef<IMFMediaType> Type;
        bool Output;
    };
    const Case Cases[] = {
        {"ARGB32 input", VideoType(MFVideoFormat_ARGB32, 320, 240), false},
        {"an odd width", VideoType(MFVideoFormat_NV12, 321, 240), false},
        {"another size than the output's", VideoType(MFVideoFormat_NV12, 640, 480), false},
        {"NV12 output", VideoType(MFVideoFormat_NV12, 320, 240), true},
        {"audio output", AacType(), true},
    };
    for (const Case& Item : Cases)
    {
        const HRESULT hr = Item.Output ? Encoder->SetOutputType(0, Item.Type.Get(), MFT_SET_TYPE_TEST_ONLY)
                                       : Encoder->SetInputType(0, Item.Type.Get(), MFT_SET_TYPE_TEST_ONLY);
        EXPECT_HR(MF_E_INVALIDMEDIATYPE, hr) << Item.Name;
    }
}

TEST(H264EncoderTest, EncodesEveryFrameWithItsTimeKeyFramesEverySecondAndInBandParameterSets)
{
    constexpr UINT32 Width = 640, Height = 360;
    constexpr int Frames = 130;
    auto Encoder = MakeEncoder(Width, Height, 2000000);
    ASSERT_TRUE(Encoder);
    ASSERT_HR(S_OK, Encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0));
    ASSERT_HR(S_OK, Encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0));
    // The output starts without a sequence header.
    ComRef<IMFMediaType> Current;
    ASSERT_HR(S_OK, Encoder->GetOutputCurrentType(0, Current.Put()));
    UINT32 HeaderSize = 0;
    EXPECT_TRUE(FAILED(Current->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &HeaderSize)));

    std::vector<ComRef<IMFSample>> Output;
    for (int Index = 0; Index < Frames; ++Index)
    {
        ASSERT_HR(S_OK, Encoder->ProcessInput(0, Nv12Sample(Width, Height, Index).Get(), 0));
        // One frame in is one frame out: with output waiting, no more input is taken.
        if (Index == 0)
        {
            DWORD Status = 0;
            ASSERT_HR(S_OK, Encoder->GetOutputStatus(&Status));
            if (Status & MFT_OUTPUT_STATUS_SAMPLE_READY)
                EXPECT_HR(MF_E_NOTACCEPTING, Encoder->ProcessInput(0, Nv12Sample(Width, Height, 1).Get(), 0));
        }
        for (auto& Sample : TakeOutput(Encoder.Get()))
            Output.push_back(std::move(Sample));
    }
    ASSERT_HR(S_OK, Encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0));
    for (auto& Sample : DrainAll(Encoder.Get()))
        Output.push_back(std::move(Sample));
    ASSERT_EQ(size_t(Frames), Output.size());

    int LastKey = -1000;
    for (int Index = 0; Index < Frames; ++Index)
    {
        EXPECT_EQ(FrameTime(Index), TimeOf(Output[Index].Get())) << "frame " << Index;
        EXPECT_EQ(FrameTime(Index + 1) - FrameTime(Index), DurationOf(Output[Index].Get())) << "frame " << Index;
        if (IsKey(Output[Index].Get()))
        {
            // Each key frame carries its SPS (NAL type 7) and PPS (8), Annex B.
            const std::vector<BYTE> Bytes = SampleBytes(Output[Index].Get());
            ASSERT_GE(Bytes.size(), 5u);
            EXPECT_TRUE(Bytes[0] == 0 && Bytes[1] == 0 && (Bytes[2] == 1 || (Bytes[2] == 0 && Bytes[3] == 1))) << "frame " << Index;
            bool Sps = false, Pps = false;
            for (size_t At = 0; At + 3 < Bytes.size(); ++At)
                if (Bytes[At] == 0 && Bytes[At + 1] == 0 && Bytes[At + 2] == 1)
                    Sps |= (Bytes[At + 3] & 0x1F) == 7, Pps |= (Bytes[At + 3] & 0x1F) == 8;
            EXPECT_TRUE(Sps && Pps) << "key frame " << Index;
            LastKey = Index;
        }
        else
            EXPECT_LT(Index - LastKey, 60) << "no key frame for a second before frame " << Index;
    }
    EXPECT_TRUE(IsKey(Output[0].Get()));

    ASSERT_HR(S_OK, Encoder->GetOutputCurrentType(0, Current.Put()));
    ASSERT_HR(S_OK, Current->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &HeaderSize));
    std::vector<uint8_t> Header(HeaderSize);
    ASSERT_HR(S_OK, Current->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, Header.data(), HeaderSize, nullptr));
    ASSERT_GE(Header.size(), 8u);
    EXPECT_EQ(0x67, Header[4]) << "the sequence header starts with the SPS";

    // libavcodec decodes every frame to the input's picture.
    FfmpegDecoder Decoder(AV_CODEC_ID_H264);
    ASSERT_TRUE(Decoder.Opened());
    int Decoded = 0;
    double WorstPsnr = 1000;
    auto Check = [&](const AVFrame& Frame) {
        EXPECT_EQ(int(Width), Frame.width);
        EXPECT_EQ(int(Height), Frame.height);
        EXPECT_EQ(0, Frame.interlaced_frame);
        const std::vector<BYTE> Original = Nv12Frame(Width, Height, Decoded);
        double Error = 0;
        for (UINT32 Y = 0; Y < Height; ++Y)
            for (UINT32 X = 0; X < Width; ++X)
            {
                const double Difference = double(Frame.data[0][size_t(Y) * Frame.linesize[0] + X]) - Original[size_t(Y) * Width + X];
                Error += Difference * Difference;
            }
        const double Mse = Error / (Width * Height);
        WorstPsnr = std::min(WorstPsnr, Mse > 0 ? 10 * std::log10(255.0 * 255.0 / Mse) : 99.0);
        ++Decoded;
    };
    for (auto& Sample : Output)
        ASSERT_TRUE(Decoder.Decode(SampleBytes(Sample.Get()), Check)) << "frame " << Decoded;
    ASSERT_TRUE(Decoder.Decode({}, Check));
    EXPECT_EQ(Frames, Decoded);
    EXPECT_GT(WorstPsnr, 20.0) << "the decoded frames do not show the input";
}

// 2160p60 is four 1080p60s of pixels a second, which the encoder splits over slice threads:
// each frame still comes out as it goes in, in order, and decodes whole.
TEST(H264EncoderTest, EncodesAPictureLargerThan1080p60OnSeveralThreadsOneFrameInOneFrameOut)
{
    constexpr UINT32 Width = 3840, Height = 2160;
    constexpr int Frames = 6;
    auto Encoder = MakeEncoder(Width, Height);
    ASSERT_TRUE(Encoder);
    std::vector<ComRef<IMFSample>> Output;
    for (int Index = 0; Index < Frames; ++Index)
    {
        std::vector<ComRef<IMFSample>> Coded = Feed(Encoder.Get(), Nv12Sample(Width, Height, Index).Get());
        ASSERT_EQ(1u, Coded.size()) << "frame " << Index << " did not come out as it went in";
        EXPECT_EQ(FrameTime(Index), TimeOf(Coded[0].Get())) << "frame " << Index;
        Output.push_back(std::move(Coded[0]));
    }
    EXPECT_TRUE(DrainAll(Encoder.Get()).empty());

    FfmpegDecoder Decoder(AV_CODEC_ID_H264);
    ASSERT_TRUE(Decoder.Opened());
    int Decoded = 0;
    auto Check = [&](const AVFrame& Frame) {
        EXPECT_EQ(int(Width), Frame.width);
        EXPECT_EQ(int(Height), Frame.height);
        ++Decoded;
    };
    for (auto& Sample : Output)
        ASSERT_TRUE(Decoder.Decode(SampleBytes(Sample.Get()), Check)) << "frame " << Decoded;
    ASSERT_TRUE(Decoder.Decode({}, Check));
    EXPECT_EQ(Frames, Decoded);
}

TEST(H264EncoderTest, EncodesFramesFromDxgiSurfaces)
{
    constexpr UINT32 Width = 320, Height = 240;
    ComRef<ID3D11Device> Device;
    ASSERT_HR(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, Device.Put(), nullptr,
                                      nullptr));
    auto Encoder = MakeEncoder(Width, Height, 1000000);
    ASSERT_TRUE(Encoder);
    const std::vector<BYTE> Frame = Nv12Frame(Width, Height, 0);
    D3D11_TEXTURE2D_DESC Desc = {Width, Height, 1, 1, DXGI_FORMAT_NV12, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    D3D11_SUBRESOURCE_DATA Data = {Frame.data(), Width, 0};
    ComRef<ID3D11Texture2D> Texture;
    ASSERT_HR(S_OK, Device->CreateTexture2D(&Desc, &Data, Texture.Put()));
    ComRef<IMFMediaBuffer> Buffer;
    ASSERT_HR(S_OK, MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, Texture.Get(), 0, FALSE, Buffer.Put()));
    DWORD Length = 0;
    Buffer.TryQuery<IMF2DBuffer>()->GetContiguousLength(&Length);
    Buffer->SetCurrentLength(Length);
    ComRef<IMFSample> Sample;
    ASSERT_HR(S_OK, MFCreateSample(Sample.Put()));
    Sample->AddBuffer(Buffer.Get());
    Sample->SetSampleTime(1234567);
    Sample->SetSampleDuration(166667);
    auto Output = Feed(Encoder.Get(), Sample.Get());
    for (auto& More : DrainAll(Encoder.Get()))
        Output.push_back(std::move(More));
    ASSERT_EQ(1u, Output.size());
    EXPECT_EQ(1234567, TimeOf(Output[0].Get()));
    EXPECT_EQ(166667, DurationOf(Output[0].Get()));
    FfmpegDecoder Decoder(AV_CODEC_ID_H264);
    int Decoded = 0;
    long Error = 0;
    auto Count = [&](const AVFrame& Picture) {
        ++Decoded;
        for (UINT32 X = 0; X < Width; ++X)
            Error += std::abs(int(Picture.data[0][size_t(Height / 2) * Picture.linesize[0] + X]) - Frame[size_t(Height / 2) * Width + X]);
    };
    ASSERT_TRUE(Decoder.Decode(SampleBytes(Output[0].Get()), Count));
    ASSERT_TRUE(Decoder.Decode({}, Count));
    EXPECT_EQ(1, Decoded);
    EXPECT_LT(Error / long(Width), 12) << "the middle row differs from the surface's";
}

// The encoder reads an NV12 surface where it lies: the same picture, chroma included, as from
// the bytes in memory, and the surface is free for its next writer once the sample is in.
TEST(H264EncoderTest, EncodesADxgiSurfaceAsItsBytesInMemoryAndLetsItGo)
{
    constexpr UINT32 Width = 320, Height = 240;
    ComRef<ID3D11Device> Device;
    ASSERT_HR(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, Device.Put(), nullptr,
                                      nullptr));
    const std::vector<BYTE> Frame = Nv12Frame(Width, Height, 3);
    D3D11_TEXTURE2D_DESC Desc = {Width, Height, 1, 1, DXGI_FORMAT_NV12, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    D3D11_SUBRESOURCE_DATA Data = {Frame.data(), Width, 0};
    ComRef<ID3D11Texture2D> Texture;
    ASSERT_HR(S_OK, Device->CreateTexture2D(&Desc, &Data, Texture.Put()));
    ComRef<IMFMediaBuffer> Buffer;
    ASSERT_HR(S_OK, MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, Texture.Get(), 0, FALSE, Buffer.Put()));
    DWORD Length = 0;
    Buffer.TryQuery<IMF2DBuffer>()->GetContiguousLength(&Length);
    Buffer->SetCurrentLength(Length);
    ComRef<IMFSample> Surface;
    ASSERT_HR(S_OK, MFCreateSample(Surface.Put()));
    Surface->AddBuffer(Buffer.Get());
    Surface->SetSampleTime(0);
    Surface->SetSampleDuration(166667);

    auto Encode = [&](IMFSample* Sample) {
        auto Encoder = MakeEncoder(Width, Height, 1000000);
        std::vector<BYTE> Bytes;
        if (!Encoder)
            return Bytes;
        auto Output = Feed(Encoder.Get(), Sample);
        for (auto& More : DrainAll(Encoder.Get()))
            Output.push_back(std::move(More));
        for (auto& Coded : Output)
        {
            const std::vector<BYTE> Part = SampleBytes(Coded.Get());
            Bytes.insert(Bytes.end(), Part.begin(), Part.end());
        }
        return Bytes;
    };
    const std::vector<BYTE> FromSurface = Encode(Surface.Get());
    const std::vector<BYTE> FromMemory = Encode(BytesSample(Frame.data(), Frame.size(), 0, 166667).Get());
    ASSERT_FALSE(FromSurface.empty());
    EXPECT_TRUE(FromSurface == FromMemory) << "the surface's frame encodes otherwise than its bytes (" << FromSurface.size() << " against "
                                           << FromMemory.size() << " bytes)";

    // A writer of the surface would wait for good if the encoder still held it.
    ComRef<ID3D11DeviceContext> Context;
    Device->GetImmediateContext(Context.Put());
    const std::vector<BYTE> Next = Nv12Frame(Width, Height, 4);
    Context->UpdateSubresource(Texture.Get(), 0, nullptr, Next.data(), Width, 0);
    ComRef<IMFMediaBuffer> Contiguous;
    ASSERT_HR(S_OK, Surface->ConvertToContiguousBuffer(Contiguous.Put()));
    BYTE* Bytes = nullptr;
    DWORD Current = 0;
    ASSERT_HR(S_OK, Contiguous->Lock(&Bytes, nullptr, &Current));
    EXPECT_TRUE(std::equal(Next.begin(), Next.end(), Bytes)) << "the surface does not hold what was written after the encoding";
    Contiguous->Unlock();
}

TEST(H264EncoderTest, HoldsTheBitRateOverTenSecondsOfChangingContent)
{
    constexpr UINT32 Width = 1920, Height = 1080, BitRate = 10000000;
    constexpr int Frames = 600;
    auto Encoder = MakeEncoder(Width, Height, BitRate);
    ASSERT_TRUE(Encoder);
    size_t Bytes = 0;
    for (int Index = 0; Index < Frames; ++Index)
        for (auto& Sample : Feed(Encoder.Get(), Nv12Sample(Width, Height, Index).Get()))
            Bytes += SampleBytes(Sample.Get()).size();
    for (auto& Sample : DrainAll(Encoder.Get()))
        Bytes += SampleBytes(Sample.Get()).size();
    const double Rate = double(Bytes) * 8 / (Frames / 60.0);
    EXPECT_NEAR(double(BitRate), Rate, BitRate * 0.10) << "mean bit rate " << Rate;
}
