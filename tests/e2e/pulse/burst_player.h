// A client of the test's own that plays a tone burst into the default sink and tells, from
// its own stream's timing as the server reports it, when the burst's first frame was heard.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace PulseTest
{
    class BurstPlayer
    {
    public:
        // Connects to the server the environment names; null with Why when it cannot.
        static std::unique_ptr<BurstPlayer> Open(std::string& Why);
        ~BurstPlayer();

        // Plays Seconds of a 1 kHz tone at half scale, then silence until the next Play or
        // the end: the stream never runs dry, so the server's read index keeps counting
        // from the burst's first frame.
        bool Play(double Seconds);
        // The performance-counter time (100 ns units) at which the burst's first frame was
        // heard: from a timing report asked for now, the frame at the server's read index
        // is heard the sink's latency after the report. The burst must have started.
        std::optional<int64_t> HeardAt();

    private:
        struct State;
        explicit BurstPlayer(std::unique_ptr<State> Opened);
        std::unique_ptr<State> m_State;
    };
} // namespace PulseTest
