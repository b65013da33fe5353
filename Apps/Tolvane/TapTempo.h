#pragma once
// Tempo from taps: the average of the last intervals once enough taps came
// less than 5 s apart. Message thread.
#include <array>
#include <cstdint>
#include <functional>

namespace tolvane {

// A millisecond tick count (32 bits, wraps); injectable for tests.
using TickClock = std::function<std::uint32_t()>;
TickClock systemTickClock();

class TapTempo {
public:
    explicit TapTempo(TickClock clock = systemTickClock()) : _clock(std::move(clock)) {}

    void tap();
    float bpm() const { return _bpm; }

    std::function<void(float)> onBpmChanged;
    unsigned tapsRequired = 4;

private:
    TickClock _clock;
    float _bpm = 120.0f;
    std::array<std::uint32_t, 4> _tapTimes{};
    unsigned _tapCount = 0;
    unsigned _lastIndex = 0;
};

} // namespace tolvane
