// The cost of a trace line's OutputDebugString call: with nobody listening it must stay
// at a few hundred nanoseconds at most; with a listener it writes one record.
#include "kernel/debug_output/channel.h"

#include <windows.h>

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

namespace
{
    // About the length of a trace line with its location prefix.
    const std::wstring TraceLine =
        L"VideoMediaSource.cpp(412): VideoMediaSource::Stream::DeliverSample: this 0x00007F3A5C001230, Time 1234567890\n";
    const std::string NarrowTraceLine(TraceLine.begin(), TraceLine.end());

    const char* ListenerLabel()
    {
        const Standin::DebugOutput::Channel* Channel = Standin::DebugOutput::DefaultChannel();
        return Channel && Channel->HasListeners() ? "someone listens (a viewer runs)" : "nobody listens";
    }

    void OutputDebugStringW_NobodyListening(benchmark::State& State)
    {
        for (auto _ : State)
            OutputDebugStringW(TraceLine.c_str());
        State.SetLabel(ListenerLabel());
    }
    BENCHMARK(OutputDebugStringW_NobodyListening);

    void OutputDebugStringA_NobodyListening(benchmark::State& State)
    {
        for (auto _ : State)
            OutputDebugStringA(NarrowTraceLine.c_str());
        State.SetLabel(ListenerLabel());
    }
    BENCHMARK(OutputDebugStringA_NobodyListening);

    void OutputDebugStringW_NobodyListeningManyThreads(benchmark::State& State)
    {
        for (auto _ : State)
            OutputDebugStringW(TraceLine.c_str());
        State.SetLabel(ListenerLabel());
    }
    BENCHMARK(OutputDebugStringW_NobodyListeningManyThreads)->Threads(4);

    void IsDebuggerPresent_Cached(benchmark::State& State)
    {
        for (auto _ : State)
            benchmark::DoNotOptimize(IsDebuggerPresent());
    }
    BENCHMARK(IsDebuggerPresent_Cached);

    // A listener that reads nothing: each call encodes and appends one record, and the
    // ring overwrites the oldest.
    void OutputDebugStringW_Listened(benchmark::State& State)
    {
        std::optional<Standin::DebugOutput::Listener> Listener;
        if (Standin::DebugOutput::Channel* Channel = Standin::DebugOutput::DefaultChannel())
            Listener.emplace(*Channel);
        else
            State.SkipWithError("the user's debug-output channel cannot be opened");
        for (auto _ : State)
            OutputDebugStringW(TraceLine.c_str());
    }
    BENCHMARK(OutputDebugStringW_Listened);
} // namespace
