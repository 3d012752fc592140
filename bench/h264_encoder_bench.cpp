// The H.264 encoder's speed presets at the recording's size and rate, through the transform
// as the pipeline drives it, with the threads the encoder chooses (one at 1080p60). The preset
// the encoder uses is the slowest one that encodes 1080p60 changing content with 30% headroom,
// i.e. at 78 frames a second or more: run pinned, e.g. taskset -c 9,10 bench/benchmarks
// --benchmark_filter=H264. The thread counts of the fastest preset show what each thread
// costs: cpu_ms is the processor time of all the process's threads for each frame (the
// encoder's own threads included).
#include "com/com_ref.h"
#include "media/h264_encoder/h264_encoder.h"

#include <mfapi.h>
#include <mftransform.h>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstring>
#include <vector>

using Standin::ComRef;

namespace
{
    constexpr UINT32 kWidth = 1920, kHeight = 1080;
    constexpr int kDistinctFrames = 64;

    ComRef<IMFMediaType> Type(const GUID& Subtype)
    {
        ComRef<IMFMediaType> Result;
        MFCreateMediaType(Result.Put());
        Result->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        Result->SetGUID(MF_MT_SUBTYPE, Subtype);
        Result->SetUINT64(MF_MT_FRAME_SIZE, PackSize(kWidth, kHeight));
        Result->SetUINT64(MF_MT_FRAME_RATE, PackRatio(60000, 1000));
        Result->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
        if (Subtype == MFVideoFormat_H264)
            Result->SetUINT32(MF_MT_AVG_BITRATE, 10000000);
        return Result;
    }

    // Changing desktop-like content: scrolling bars and gradients with a block of noise.
    std::vector<ComRef<IMFSample>> Frames()
    {
        std::vector<ComRef<IMFSample>> Result;
        uint32_t Noise = 2463534242u;
        for (int Index = 0; Index < kDistinctFrames; ++Index)
        {
            const DWORD Size = kWidth * kHeight * 3 / 2;
            ComRef<IMFMediaBuffer> Buffer;
            MFCreateMemoryBuffer(Size, Buffer.Put());
            BYTE* Data = nullptr;
            Buffer->Lock(&Data, nullptr, nullptr);
            for (UINT32 Y = 0; Y < kHeight; ++Y)
                for (UINT32 X = 0; X < kWidth; ++X)
                {
                    BYTE Value = BYTE((X + Y + Index * 4) & 0xFF);
                    if (((X + Index * 8) / 64) % 2)
                        Value = BYTE(255 - Value);
                    if (X < kWidth / 4 && Y < kHeight / 4)
                        Noise ^= Noise << 13, Noise ^= Noise >> 17, Noise ^= Noise << 5, Value = BYTE(Noise);
                    Data[size_t(Y) * kWidth + X] = Value;
                }
            std::memset(Data + kWidth * kHeight, 128 + Index % 32, kWidth * kHeight / 2);
            Buffer->Unlock();
            Buffer->SetCurrentLength(Size);
            ComRef<IMFSample> Sample;
            MFCreateSample(Sample.Put());
            Sample->AddBuffer(Buffer.Get());
            Result.push_back(std::move(Sample));
        }
        return Result;
    }

    double ProcessCpuSeconds()
    {
        rusage Usage = {};
        getrusage(RUSAGE_SELF, &Usage);
        return double(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) + double(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
    }

    void BM_H264Encode1080p60(benchmark::State& State, const char* Preset, int Threads)
    {
        static const std::vector<ComRef<IMFSample>> Input = Frames();
        ComRef<IMFTransform> Encoder;
        if (FAILED(Standin::Media::CreateH264EncoderWithPreset(Preset, Threads, IID_IMFTransform, Encoder.PutVoid())) ||
            FAILED(Encoder->SetOutputType(0, Type(MFVideoFormat_H264).Get(), 0)) ||
            FAILED(Encoder->SetInputType(0, Type(MFVideoFormat_NV12).Get(), 0)))
        {
            State.SkipWithError("no encoder");
            return;
        }
        int64_t Index = 0;
        size_t Bytes = 0;
        const double CpuBefore = ProcessCpuSeconds();
        for (auto _ : State)
        {
            IMFSample* Frame = Input[size_t(Index % kDistinctFrames)].Get();
            Frame->SetSampleTime(Index * 166667);
            Frame->SetSampleDuration(166667);
            ++Index;
            if (FAILED(Encoder->ProcessInput(0, Frame, 0)))
            {
                State.SkipWithError("ProcessInput failed");
                return;
            }
            for (;;)
            {
                MFT_OUTPUT_DATA_BUFFER Output = {};
                DWORD Status = 0;
                if (FAILED(Encoder->ProcessOutput(0, 1, &Output, &Status)))
                    break;
                DWORD Length = 0;
                ComRef<IMFSample> Sample = ComRef<IMFSample>::Attach(Output.pSample);
                Sample->GetTotalLength(&Length);
                Bytes += Length;
            }
        }
        State.counters["cpu_ms"] = 1000 * (ProcessCpuSeconds() - CpuBefore) / double(State.iterations());
        State.counters["fps"] = benchmark::Counter(double(State.iterations()), benchmark::Counter::kIsRate);
        State.counters["Mbps"] = double(Bytes) * 8 / 1e6 / (double(State.iterations()) / 60.0);
    }
} // namespace

BENCHMARK_CAPTURE(BM_H264Encode1080p60, ultrafast, "ultrafast", 0)->UseRealTime()->MinTime(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_H264Encode1080p60, superfast, "superfast", 0)->UseRealTime()->MinTime(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_H264Encode1080p60, veryfast, "veryfast", 0)->UseRealTime()->MinTime(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_H264Encode1080p60, faster, "faster", 0)->UseRealTime()->MinTime(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_H264Encode1080p60, ultrafast_1_thread, "ultrafast", 1)->UseRealTime()->MinTime(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_H264Encode1080p60, ultrafast_2_threads, "ultrafast", 2)->UseRealTime()->MinTime(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_H264Encode1080p60, ultrafast_3_threads, "ultrafast", 3)->UseRealTime()->MinTime(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_H264Encode1080p60, ultrafast_4_threads, "ultrafast", 4)->UseRealTime()->MinTime(5)->Unit(benchmark::kMillisecond);
