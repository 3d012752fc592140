// The PNG encoder on full HD frames, through the imaging component as the frame writer
// uses it: bitmap from memory, encoder, one frame, commit, into a memory stream.
#include <objbase.h>
#include <wincodec.h>

#include "imaging/band_memory.h"
#include "scene_pictures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
    // Keeps the written bytes; enough IStream for an encoder.
    class MemoryStream final : public IStream
    {
    public:
        size_t Size() const { return m_Bytes.size(); }
        void Clear() { m_Bytes.clear(); }

        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
        {
            *ppv = nullptr;
            if (riid != __uuidof(IUnknown) && riid != __uuidof(IStream) && riid != __uuidof(ISequentialStream))
                return E_NOINTERFACE;
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++m_References; }
        ULONG STDMETHODCALLTYPE Release() override { return --m_References; } // lives on the stack
        HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
        {
            m_Bytes.insert(m_Bytes.end(), static_cast<const uint8_t*>(pv), static_cast<const uint8_t*>(pv) + cb);
            if (pcbWritten)
                *pcbWritten = cb;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
        HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

    private:
        std::atomic<ULONG> m_References{1};
        std::vector<uint8_t> m_Bytes;
    };

    constexpr UINT kWidth = 1920;
    constexpr UINT kHeight = 1080;
    constexpr UINT kStride = kWidth * 4;

    void Fill(std::vector<uint8_t>& Frame, UINT Left, UINT Top, UINT Right, UINT Bottom, uint32_t Colour)
    {
        for (UINT Y = Top; Y < Bottom; ++Y)
            for (UINT X = Left; X < Right; ++X)
                std::memcpy(&Frame[Y * kStride + X * 4], &Colour, 4);
    }

    // A desktop: a wallpaper gradient, windows with title bars, lines of small glyphs, and
    // one photograph-like area of smooth noise.
    std::vector<uint8_t> DesktopFrame()
    {
        std::vector<uint8_t> Frame(kStride * kHeight);
        for (UINT Y = 0; Y < kHeight; ++Y)
            for (UINT X = 0; X < kWidth; ++X)
                Fill(Frame, X, Y, X + 1, Y + 1, 0xFF000000u | ((X * 255 / kWidth) << 16) | ((Y * 255 / kHeight) << 8) | 0x60);
        std::mt19937 Random(7);
        const UINT Windows[][4] = {{100, 80, 1100, 760}, {700, 300, 1800, 1000}, {1300, 60, 1880, 500}};
        for (const auto& W : Windows)
        {
            Fill(Frame, W[0], W[1], W[2], W[3], 0xFFF3F3F3);
            Fill(Frame, W[0], W[1], W[2], W[1] + 30, 0xFF2B579A);
            for (UINT Line = W[1] + 45; Line + 14 < W[3]; Line += 20)
                for (UINT X = W[0] + 10; X + 8 < W[2] - 10; X += 9)
                {
                    uint32_t Glyph = Random();
                    if ((Glyph & 7) == 0)
                        continue;
                    for (UINT GY = 0; GY < 12; ++GY)
                        for (UINT GX = 0; GX < 7; ++GX)
                            if ((Glyph >> ((GY * 7 + GX) % 29)) & 1)
                                Fill(Frame, X + GX, Line + GY, X + GX + 1, Line + GY + 1, 0xFF202020);
                }
        }
        std::normal_distribution<double> Grain(0, 6);
        for (UINT Y = 600; Y < 1000; ++Y)
            for (UINT X = 150; X < 650; ++X)
            {
                int Base = 90 + static_cast<int>(60 * std::sin(X / 40.0) * std::cos(Y / 55.0));
                auto Channel = [&](int Offset) { return static_cast<uint32_t>(std::clamp(Base + Offset + static_cast<int>(Grain(Random)), 0, 255)); };
                Fill(Frame, X, Y, X + 1, Y + 1, 0xFF000000u | (Channel(30) << 16) | (Channel(0) << 8) | Channel(-20));
            }
        return Frame;
    }

    // SetUp: time left between making the factory and the first encode. Next, when given,
    // is the frame that follows Frame, and the two alternate, each encoded after the other
    // as continuous capture does; else every encode is of a frame never seen before (the
    // encoder forgets the last one).
    void EncodeFrame(benchmark::State& State, const std::vector<uint8_t>& Frame, std::chrono::milliseconds SetUp = {},
                     const std::vector<uint8_t>* Next = nullptr, UINT Width = kWidth)
    {
        const UINT Height = static_cast<UINT>(Frame.size() / (Width * 4));
        IWICImagingFactory* Factory = nullptr;
        if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                                    reinterpret_cast<void**>(&Factory))))
        {
            State.SkipWithError("no imaging factory");
            return;
        }
        std::this_thread::sleep_for(SetUp);
        MemoryStream Stream;
        bool Odd = false;
        for (auto _ : State)
        {
            if (!Next)
            {
                State.PauseTiming();
                Standin::Imaging::BandMemory::Forget();
                State.ResumeTiming();
            }
            const std::vector<uint8_t>& Pixels = Next && Odd ? *Next : Frame;
            Odd = !Odd;
            Stream.Clear();
            IWICBitmap* Bitmap = nullptr;
            IWICBitmapEncoder* Encoder = nullptr;
            IWICBitmapFrameEncode* FrameEncode = nullptr;
            WICRect Rect{0, 0, static_cast<INT>(Width), static_cast<INT>(Height)};
            bool Ok = SUCCEEDED(Factory->CreateBitmapFromMemory(Width, Height, GUID_WICPixelFormat32bppBGRA, Width * 4,
                                                                static_cast<UINT>(Pixels.size()), const_cast<uint8_t*>(Pixels.data()), &Bitmap)) &&
                      SUCCEEDED(Factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &Encoder)) &&
                      SUCCEEDED(Encoder->Initialize(&Stream, WICBitmapEncoderNoCache)) &&
                      SUCCEEDED(Encoder->CreateNewFrame(&FrameEncode, nullptr)) && SUCCEEDED(FrameEncode->Initialize(nullptr)) &&
                      SUCCEEDED(FrameEncode->WriteSource(Bitmap, &Rect)) && SUCCEEDED(FrameEncode->Commit()) && SUCCEEDED(Encoder->Commit());
            for (IUnknown* Object : std::initializer_list<IUnknown*>{FrameEncode, Encoder, Bitmap})
                if (Object)
                    Object->Release();
            if (!Ok)
            {
                State.SkipWithError("encoding failed");
                break;
            }
        }
        State.counters["bytes"] = static_cast<double>(Stream.Size());
        State.counters["ratio"] = static_cast<double>(Frame.size()) / static_cast<double>(Stream.Size() ? Stream.Size() : 1);
        State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Frame.size()));
        Factory->Release();
    }

    void BM_PngEncodeDesktop1080p(benchmark::State& State)
    {
        static const std::vector<uint8_t> Frame = DesktopFrame();
        EncodeFrame(State, Frame);
    }
    BENCHMARK(BM_PngEncodeDesktop1080p)->Unit(benchmark::kMillisecond);

    // Continuous capture of a desktop where only a text cursor blinks: frames with and
    // without a 2x18 block, one after the other.
    void BM_PngEncodeDesktop1080pCursorBlink(benchmark::State& State)
    {
        static const std::vector<uint8_t> Frame = DesktopFrame();
        static const std::vector<uint8_t> Blinked = [] {
            std::vector<uint8_t> Bytes = Frame;
            Fill(Bytes, 400, 200, 402, 218, 0xFF000000u);
            return Bytes;
        }();
        EncodeFrame(State, Frame, {}, &Blinked);
    }
    BENCHMARK(BM_PngEncodeDesktop1080pCursorBlink)->Unit(benchmark::kMillisecond);

    // The first encode in a process, as a snapshot makes it: run this one alone in a fresh
    // process (--benchmark_filter=FirstInProcess), once a process, and compare with the
    // steady one above. The imaging factory is made 15 ms before the timed encode, about
    // the time the tool takes to connect and capture after making it.
    void BM_PngEncodeDesktop1080pFirstInProcess(benchmark::State& State)
    {
        static const std::vector<uint8_t> Frame = DesktopFrame();
        EncodeFrame(State, Frame, std::chrono::milliseconds(15));
    }
    BENCHMARK(BM_PngEncodeDesktop1080pFirstInProcess)->Unit(benchmark::kMillisecond)->Iterations(1);

    // The end-to-end tests' window pattern over the whole screen: gradients along both axes
    // under a checkerboard, which the Paeth filter predicts almost everywhere.
    void BM_PngEncodeGradientTiles1080p(benchmark::State& State)
    {
        static const std::vector<uint8_t> Frame = [] {
            std::vector<uint8_t> Bytes(kStride * kHeight);
            for (UINT Y = 0; Y < kHeight; ++Y)
                for (UINT X = 0; X < kWidth; ++X)
                {
                    const uint32_t Red = (3 * 0x45u + (((X >> 4) ^ (Y >> 4)) & 1u) * 0x20u) & 0xFFu;
                    Fill(Bytes, X, Y, X + 1, Y + 1, 0xFF000000u | (Red << 16) | ((X & 0xFFu) << 8) | ((Y + 93) & 0xFFu));
                }
            return Bytes;
        }();
        EncodeFrame(State, Frame);
    }
    BENCHMARK(BM_PngEncodeGradientTiles1080p)->Unit(benchmark::kMillisecond);

    // What the frame scene shows with --photo, as a photograph does: smooth shapes under a
    // grain of a few levels in every channel, so that no two rows repeat.
    void BM_PngEncodePhoto1080p(benchmark::State& State)
    {
        static const std::vector<uint8_t> Frame = [] {
            std::vector<uint8_t> Bytes(kStride * kHeight);
            uint32_t Grain = 1;
            for (UINT Y = 0; Y < kHeight; ++Y)
                for (UINT X = 0; X < kWidth; ++X)
                {
                    Grain = Grain * 1103515245u + 12345u;
                    const int Base = 110 + static_cast<int>(70 * std::sin(X / 53.0) * std::cos(Y / 71.0));
                    auto Channel = [&](int Offset, int Shift) {
                        return static_cast<uint32_t>(std::clamp(Base + Offset + static_cast<int>((Grain >> Shift) & 15) - 8, 0, 255));
                    };
                    Fill(Bytes, X, Y, X + 1, Y + 1, 0xFF000000u | Channel(35, 8) << 16 | Channel(0, 14) << 8 | Channel(-25, 20));
                }
            return Bytes;
        }();
        EncodeFrame(State, Frame);
    }
    BENCHMARK(BM_PngEncodePhoto1080p)->Unit(benchmark::kMillisecond);

    // What continuous capture of a 4K monitor encodes with bench/x11-continuous.sh
    // SCENE=desktop SIZE=4k: the frame scene's desktop, painted here as the scene paints its
    // texture of twice the screen's width (a wallpaper gradient, windows of text lines, a
    // photograph in the first one), of which the screen shows the left half.
    std::vector<uint8_t> SceneDesktop4k()
    {
        constexpr UINT Width = 3840, Height = 2160, Texture = 2 * Width;
        std::vector<uint32_t> Pixels(static_cast<size_t>(Texture) * Height);
        ScenePictures::PaintDesktop(Pixels, Texture, Height);
        std::vector<uint8_t> Frame(static_cast<size_t>(Width) * 4 * Height);
        for (UINT Y = 0; Y < Height; ++Y)
            for (UINT X = 0; X < Width; ++X)
            {
                const uint32_t Opaque = 0xFF000000u | Pixels[static_cast<size_t>(Y) * Texture + X];
                std::memcpy(&Frame[(static_cast<size_t>(Y) * Width + X) * 4], &Opaque, 4);
            }
        return Frame;
    }

    void BM_PngEncodeSceneDesktop4k(benchmark::State& State)
    {
        static const std::vector<uint8_t> Frame = SceneDesktop4k();
        EncodeFrame(State, Frame, {}, nullptr, 3840);
    }
    BENCHMARK(BM_PngEncodeSceneDesktop4k)->Unit(benchmark::kMillisecond);

    // The worst case: nothing for the filters or the compressor to find.
    void BM_PngEncodeNoise1080p(benchmark::State& State)
    {
        static const std::vector<uint8_t> Frame = [] {
            std::vector<uint8_t> Bytes(kStride * kHeight);
            std::mt19937 Random(3);
            for (auto& Byte : Bytes)
                Byte = static_cast<uint8_t>(Random());
            return Bytes;
        }();
        EncodeFrame(State, Frame);
    }
    BENCHMARK(BM_PngEncodeNoise1080p)->Unit(benchmark::kMillisecond);
} // namespace
