// The video processor's NV12 output: BT.709 limited-range conversion checked against the
// formula, stretched source rectangles, the surface buffer an encoder reads, and output
// samples that come back for reuse once let go.
#include "media_test.h"

#include <combaseapi.h>
#include <d3d11.h>
#include <mftransform.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace MediaTest;

namespace
{
    struct Size
    {
        UINT32 Width;
        UINT32 Height;
    };

    struct Yuv
    {
        double Y, U, V;
    };

    // The BT.709 limited-range formula on 8-bit R, G, B.
    Yuv Reference(double R, double G, double B)
    {
        constexpr double Kr = 0.2126, Kb = 0.0722, Kg = 1 - Kr - Kb;
        const double Luma = Kr * R + Kg * G + Kb * B;
        return {16 + 219 * Luma / 255, 128 + 224 * (B - Luma) / (2 * (1 - Kb)) / 255, 128 + 224 * (R - Luma) / (2 * (1 - Kr)) / 255};
    }

    double Red(UINT32 Pixel) { return (Pixel >> 16) & 0xFF; }
    double Green(UINT32 Pixel) { return (Pixel >> 8) & 0xFF; }
    double Blue(UINT32 Pixel) { return Pixel & 0xFF; }

    // An NV12 frame read back as an encoder reads it: the contiguous form of the buffer.
    struct Nv12Frame
    {
        UINT32 Width = 0, Height = 0;
        std::vector<BYTE> Bytes;
        BYTE Y(UINT32 X, UINT32 Row) const { return Bytes[size_t(Row) * Width + X]; }
        BYTE U(UINT32 X, UINT32 Row) const { return Bytes[size_t(Width) * Height + size_t(Row / 2) * Width + (X & ~1u)]; }
        BYTE V(UINT32 X, UINT32 Row) const { return Bytes[size_t(Width) * Height + size_t(Row / 2) * Width + (X & ~1u) + 1]; }
    };

    class VideoProcessorNv12 : public MediaPlatformTest
    {
    protected:
        void SetUp() override
        {
            MediaPlatformTest::SetUp();
            ASSERT_HR(S_OK, D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, nullptr, 0,
                                              D3D11_SDK_VERSION, m_Device.Put(), nullptr, nullptr));
            UINT Token = 0;
            ASSERT_HR(S_OK, MFCreateDXGIDeviceManager(&Token, m_Manager.Put()));
            ASSERT_HR(S_OK, m_Manager->ResetDevice(m_Device.Get(), Token));
            ASSERT_HR(S_OK, CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform, m_Transform.PutVoid()));
        }
        void TearDown() override
        {
            m_Transform = nullptr;
            MediaPlatformTest::TearDown();
        }

        static ComRef<IMFMediaType> VideoType(const GUID& Subtype, Size Frame)
        {
            ComRef<IMFMediaType> Type;
            EXPECT_HR(S_OK, MFCreateMediaType(Type.Put()));
            Type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
            Type->SetGUID(MF_MT_SUBTYPE, Subtype);
            MFSetAttributeSize(Type.Get(), MF_MT_FRAME_SIZE, Frame.Width, Frame.Height);
            Type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
            return Type;
        }

        // Input and NV12 output types, and the content rectangle when given.
        void Configure(Size Input, Size Output, const RECT* Content = nullptr)
        {
            ASSERT_HR(S_OK, m_Transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(m_Manager.Get())));
            ASSERT_HR(S_OK, m_Transform->SetInputType(0, VideoType(MFVideoFormat_ARGB32, Input).Get(), 0));
            ASSERT_HR(S_OK, m_Transform->SetOutputType(0, VideoType(MFVideoFormat_NV12, Output).Get(), 0));
            if (Content)
            {
                auto Control = ComRef<IMFTransform>(m_Transform).TryQuery<IMFVideoProcessorControl>();
                ASSERT_TRUE(Control);
                RECT Rectangle = *Content;
                ASSERT_HR(S_OK, Control->SetSourceRectangle(&Rectangle));
            }
        }

        // A B8G8R8A8 frame whose pixel at X, Y is Pixel(X, Y), as 0xAARRGGBB.
        ComRef<ID3D11Texture2D> Frame(Size Shape, const std::function<UINT32(UINT32, UINT32)>& Pixel)
        {
            std::vector<UINT32> Pixels(size_t(Shape.Width) * Shape.Height);
            for (UINT32 Y = 0; Y < Shape.Height; ++Y)
                for (UINT32 X = 0; X < Shape.Width; ++X)
                    Pixels[size_t(Y) * Shape.Width + X] = Pixel(X, Y);
            D3D11_TEXTURE2D_DESC Desc = {Shape.Width, Shape.Height, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0};
            const D3D11_SUBRESOURCE_DATA Data = {Pixels.data(), Shape.Width * 4, 0};
            ComRef<ID3D11Texture2D> Texture;
            EXPECT_HR(S_OK, m_Device->CreateTexture2D(&Desc, &Data, Texture.Put()));
            return Texture;
        }

        static ComRef<IMFSample> SampleOf(ID3D11Texture2D* Texture, LONGLONG Time = 0)
        {
            ComRef<IMFSample> Sample;
            ComRef<IMFMediaBuffer> Buffer;
            EXPECT_HR(S_OK, MFCreateSample(Sample.Put()));
            EXPECT_HR(S_OK, MFCreateDXGISurfaceBuffer(IID_ID3D11Texture2D, Texture, 0, FALSE, Buffer.Put()));
            EXPECT_HR(S_OK, Sample->AddBuffer(Buffer.Get()));
            Sample->SetSampleTime(Time);
            Sample->SetSampleDuration(166666);
            return Sample;
        }

        ComRef<IMFSample> Process(IMFSample* Input)
        {
            EXPECT_HR(S_OK, m_Transform->ProcessInput(0, Input, 0));
            MFT_OUTPUT_DATA_BUFFER Buffer = {};
            DWORD Status = 0;
            EXPECT_HR(S_OK, m_Transform->ProcessOutput(0, 1, &Buffer, &Status));
            return ComRef<IMFSample>::Attach(Buffer.pSample);
        }

        static Nv12Frame Read(IMFSample* Sample, Size Shape)
        {
            Nv12Frame Result{Shape.Width, Shape.Height, {}};
            ComRef<IMFMediaBuffer> Buffer;
            EXPECT_HR(S_OK, Sample->GetBufferByIndex(0, Buffer.Put()));
            BYTE* Data = nullptr;
            DWORD Max = 0, Current = 0;
            EXPECT_HR(S_OK, Buffer->Lock(&Data, &Max, &Current));
            EXPECT_EQ(Current, Shape.Width * Shape.Height * 3 / 2) << "the whole frame is the buffer's current length";
            if (Data)
                Result.Bytes.assign(Data, Data + Max);
            Buffer->Unlock();
            return Result;
        }

        // Every Y, U and V of the frame within 1 of the formula for Expected(X, Y), which is
        // the colour of the pixel (for luma) or the mean colour of its 2x2 block (for chroma).
        static void ExpectClose(const Nv12Frame& Frame, const std::function<Yuv(UINT32, UINT32, bool Block)>& Expected, const char* What)
        {
            ASSERT_EQ(Frame.Bytes.size(), size_t(Frame.Width) * Frame.Height * 3 / 2) << What;
            for (UINT32 Y = 0; Y < Frame.Height; ++Y)
                for (UINT32 X = 0; X < Frame.Width; ++X)
                {
                    const Yuv Pixel = Expected(X, Y, false);
                    ASSERT_LE(std::abs(Frame.Y(X, Y) - Pixel.Y), 1.0) << What << ": Y at " << X << ", " << Y;
                    if (X % 2 == 0 && Y % 2 == 0)
                    {
                        const Yuv Block = Expected(X, Y, true);
                        ASSERT_LE(std::abs(Frame.U(X, Y) - Block.U), 1.0) << What << ": U at " << X << ", " << Y;
                        ASSERT_LE(std::abs(Frame.V(X, Y) - Block.V), 1.0) << What << ": V at " << X << ", " << Y;
                    }
                }
        }

        ComRef<ID3D11Device> m_Device;
        ComRef<IMFDXGIDeviceManager> m_Manager;
        ComRef<IMFTransform> m_Transform;
    };
} // namespace

TEST_F(VideoProcessorNv12, SolidColoursConvertByTheBt709LimitedRangeFormula)
{
    const struct
    {
        const char* What;
        UINT32 Colour;
    } Cases[] = {
        {"black", 0xFF000000}, {"white", 0xFFFFFFFF}, {"red", 0xFFFF0000},  {"green", 0xFF00FF00},
        {"blue", 0xFF0000FF},  {"grey", 0xFF808080},  {"orange", 0xFFFF8020}, {"transparent teal", 0x00208080},
    };
    for (const auto& Case : Cases)
    {
        Configure({64, 32}, {64, 32});
        auto Sample = Process(SampleOf(Frame({64, 32}, [&](UINT32, UINT32) { return Case.Colour; }).Get()).Get());
        ASSERT_TRUE(Sample) << Case.What;
        const Yuv Expected = Reference(Red(Case.Colour), Green(Case.Colour), Blue(Case.Colour));
        ExpectClose(Read(Sample.Get(), {64, 32}), [&](UINT32, UINT32, bool) { return Expected; }, Case.What);
    }
}

TEST_F(VideoProcessorNv12, AGradientKeepsEveryPixelsLumaAndEachBlocksChroma)
{
    // Red along X, green along Y, blue across both: neighbouring pixels differ, so a chroma
    // value taken from one pixel instead of its block's mean is off by more than 1.
    const auto Pixel = [](UINT32 X, UINT32 Y) { return 0xFF000000u | (X * 4 % 256) << 16 | (Y * 8 % 256) << 8 | ((X * 3 + Y * 5) % 256); };
    const Size Shape{128, 64};
    Configure(Shape, Shape);
    auto Sample = Process(SampleOf(Frame(Shape, Pixel).Get()).Get());
    ASSERT_TRUE(Sample);
    ExpectClose(
        Read(Sample.Get(), Shape),
        [&](UINT32 X, UINT32 Y, bool Block) {
            if (!Block)
                return Reference(Red(Pixel(X, Y)), Green(Pixel(X, Y)), Blue(Pixel(X, Y)));
            double R = 0, G = 0, B = 0;
            for (UINT32 Dy = 0; Dy < 2; ++Dy)
                for (UINT32 Dx = 0; Dx < 2; ++Dx)
                {
                    const UINT32 Value = Pixel(X + Dx, Y + Dy);
                    R += Red(Value) / 4;
                    G += Green(Value) / 4;
                    B += Blue(Value) / 4;
                }
            return Reference(R, G, B);
        },
        "gradient");
}

TEST_F(VideoProcessorNv12, AnOddContentRectangleFillsTheWholeOutputWithNothingFromOutsideIt)
{
    // A 1279x719 content region of a 1280x720 texture, the pixels beyond it magenta, as a
    // capture that the window's size no longer fills: stretched onto 1920x1080, every pixel of
    // the output is the content's colour, the edges included.
    constexpr UINT32 Content = 0xFF3060A0, Outside = 0xFFFF00FF;
    auto Texture = Frame({1280, 720}, [](UINT32 X, UINT32 Y) { return X < 1279 && Y < 719 ? Content : Outside; });
    const RECT Rectangle = {0, 0, 1279, 719};
    Configure({1280, 720}, {1920, 1080}, &Rectangle);
    auto Sample = Process(SampleOf(Texture.Get()).Get());
    ASSERT_TRUE(Sample);
    const Yuv Expected = Reference(Red(Content), Green(Content), Blue(Content));
    ExpectClose(Read(Sample.Get(), {1920, 1080}), [&](UINT32, UINT32, bool) { return Expected; }, "1279x719 into 1920x1080");
}

TEST_F(VideoProcessorNv12, TheOutputBufferIsAnNv12SurfaceWithItsPitchAndPlanes)
{
    const Size Shape{48, 16};
    Configure(Shape, Shape);
    // Left half black, right half white: the luma and chroma planes tell where each lies.
    auto Sample = Process(SampleOf(Frame(Shape, [](UINT32 X, UINT32) { return X < 24 ? 0xFF000000u : 0xFFFFFFFFu; }).Get()).Get());
    ASSERT_TRUE(Sample);
    ComRef<IMFMediaBuffer> Buffer;
    ASSERT_HR(S_OK, Sample->GetBufferByIndex(0, Buffer.Put()));

    auto Surface = Buffer.TryQuery<IMFDXGIBuffer>();
    ASSERT_TRUE(Surface);
    ComRef<ID3D11Texture2D> Texture;
    ASSERT_HR(S_OK, Surface->GetResource(IID_ID3D11Texture2D, Texture.PutVoid()));
    D3D11_TEXTURE2D_DESC Desc;
    Texture->GetDesc(&Desc);
    EXPECT_EQ(Desc.Format, DXGI_FORMAT_NV12);
    EXPECT_EQ(Desc.Width, Shape.Width);
    EXPECT_EQ(Desc.Height, Shape.Height);
    ComRef<ID3D11Device> Device;
    Texture->GetDevice(Device.Put());
    EXPECT_EQ(Device, m_Device) << "made on the device manager's device";
    UINT Subresource = 99;
    EXPECT_HR(S_OK, Surface->GetSubresourceIndex(&Subresource));
    EXPECT_EQ(Subresource, 0u);

    auto Buffer2D = Buffer.TryQuery<IMF2DBuffer>();
    ASSERT_TRUE(Buffer2D);
    DWORD Length = 0;
    EXPECT_HR(S_OK, Buffer2D->GetContiguousLength(&Length));
    EXPECT_EQ(Length, Shape.Width * Shape.Height * 3 / 2);
    BYTE* Scanline0 = nullptr;
    LONG Pitch = 0;
    ASSERT_HR(S_OK, Buffer2D->Lock2D(&Scanline0, &Pitch));
    ASSERT_GE(Pitch, LONG(Shape.Width));
    const Yuv Black = Reference(0, 0, 0), White = Reference(255, 255, 255);
    EXPECT_NEAR(Scanline0[15 * Pitch + 0], Black.Y, 1);
    EXPECT_NEAR(Scanline0[15 * Pitch + 47], White.Y, 1);
    const BYTE* Chroma = Scanline0 + Shape.Height * Pitch;
    EXPECT_NEAR(Chroma[7 * Pitch + 0], Black.U, 1) << "chroma rows follow the luma rows at the same pitch";
    EXPECT_NEAR(Chroma[7 * Pitch + 47], White.V, 1);
    ASSERT_HR(S_OK, Buffer2D->Unlock2D());

    BYTE* Data = nullptr;
    DWORD Max = 0;
    ASSERT_HR(S_OK, Buffer->Lock(&Data, &Max, nullptr));
    EXPECT_EQ(Max, Length);
    EXPECT_NEAR(Data[15 * Shape.Width + 47], White.Y, 1) << "a Lock packs the rows at the frame's width";
    EXPECT_NEAR(Data[Shape.Width * Shape.Height + 7 * Shape.Width + 46], White.U, 1) << "and puts chroma right after luma";
    Buffer->Unlock();
}

TEST_F(VideoProcessorNv12, OutputSamplesComeBackOnceLetGoAndCarryTheInputsAttributes)
{
    const Size Shape{32, 16};
    Configure(Shape, Shape);
    auto Texture = Frame(Shape, [](UINT32, UINT32) { return 0xFF102030u; });
    const auto TextureOf = [](IMFSample* Sample) {
        ComRef<IMFMediaBuffer> Buffer;
        Sample->GetBufferByIndex(0, Buffer.Put());
        ComRef<ID3D11Texture2D> Result;
        Buffer.TryQuery<IMFDXGIBuffer>()->GetResource(IID_ID3D11Texture2D, Result.PutVoid());
        return Result;
    };

    auto First = SampleOf(Texture.Get(), 0);
    First->SetUINT32(MFSampleExtension_Discontinuity, TRUE);
    auto Output1 = Process(First.Get());
    ASSERT_TRUE(Output1);
    EXPECT_EQ(MFGetAttributeUINT32(Output1.Get(), MFSampleExtension_Discontinuity, 0), 1u) << "the input's attributes are carried over";
    // Only its address: a reference held here would keep the texture from being reused.
    ID3D11Texture2D* const Texture1 = TextureOf(Output1.Get()).Get();

    auto Output2 = Process(SampleOf(Texture.Get(), 166666).Get());
    ASSERT_TRUE(Output2);
    EXPECT_NE(Output2, Output1) << "a sample still held is not handed out again";
    EXPECT_NE(TextureOf(Output2.Get()).Get(), Texture1);

    IMFSample* const Released = Output1.Get();
    Output1 = nullptr;
    auto Output3 = Process(SampleOf(Texture.Get(), 333333).Get());
    ASSERT_TRUE(Output3);
    EXPECT_EQ(Output3.Get(), Released) << "a sample let go of is used again, with its texture";
    EXPECT_EQ(TextureOf(Output3.Get()).Get(), Texture1);
    UINT32 Discontinuity = 0;
    EXPECT_HR(MF_E_ATTRIBUTENOTFOUND, Output3->GetUINT32(MFSampleExtension_Discontinuity, &Discontinuity))
        << "a reused sample has none of its last use's attributes";
    LONGLONG Time = 0;
    EXPECT_HR(S_OK, Output3->GetSampleTime(&Time));
    EXPECT_EQ(Time, 333333);
}

#include "media/video_processor/convert_frame.h"

#include <random>

TEST(Nv12Rows, TheVectorRowsGiveWhatThePortableRowsGiveAtEveryWidth)
{
    // Random pixels, so that a lane or a block taken out of order shows; widths around the
    // vectors' 16 and 32 pixels, odd ones included, so that the tails are checked too.
    std::mt19937 Random(12);
    for (uint32_t Width = 1; Width <= 140; ++Width)
    {
        std::vector<uint8_t> Top(Width * 4), Bottom(Width * 4);
        for (auto& Byte : Top)
            Byte = static_cast<uint8_t>(Random());
        for (auto& Byte : Bottom)
            Byte = static_cast<uint8_t>(Random());
        const uint32_t ChromaWidth = (Width + 1) / 2;
        std::vector<uint8_t> Y1(Width), Y2(Width), U(ChromaWidth), V(ChromaWidth);
        std::vector<uint8_t> PortableY1(Width), PortableY2(Width), PortableU(ChromaWidth), PortableV(ChromaWidth);
        Standin::Media::ConvertRowPair(Top.data(), Bottom.data(), Width, Y1.data(), Y2.data(), U.data(), V.data());
        Standin::Media::ConvertRowPairPortable(Top.data(), Bottom.data(), Width, PortableY1.data(), PortableY2.data(), PortableU.data(),
                                               PortableV.data());
        EXPECT_EQ(Y1, PortableY1) << "top luma, width " << Width;
        EXPECT_EQ(Y2, PortableY2) << "bottom luma, width " << Width;
        EXPECT_EQ(U, PortableU) << "U, width " << Width;
        EXPECT_EQ(V, PortableV) << "V, width " << Width;
        if (Width % 2 == 0)
        {
            // The NV12 rows: the same luma, and U and V interleaved.
            std::vector<uint8_t> Nv12Y1(Width), Nv12Y2(Width), Nv12Chroma(Width), Interleaved(Width);
            Standin::Media::ConvertRowPairNv12(Top.data(), Bottom.data(), Width, Nv12Y1.data(), Nv12Y2.data(), Nv12Chroma.data());
            for (uint32_t X = 0; X < Width / 2; ++X)
            {
                Interleaved[2 * X] = PortableU[X];
                Interleaved[2 * X + 1] = PortableV[X];
            }
            EXPECT_EQ(Nv12Y1, PortableY1) << "NV12 top luma, width " << Width;
            EXPECT_EQ(Nv12Y2, PortableY2) << "NV12 bottom luma, width " << Width;
            EXPECT_EQ(Nv12Chroma, Interleaved) << "NV12 chroma, width " << Width;
        }
        // And both within 1 of the formula.
        for (uint32_t X = 0; X < Width; ++X)
        {
            const Yuv Expected = Reference(Top[4 * X + 2], Top[4 * X + 1], Top[4 * X]);
            ASSERT_LE(std::abs(PortableY1[X] - Expected.Y), 1.0) << "width " << Width << ", x " << X;
        }
    }
}
