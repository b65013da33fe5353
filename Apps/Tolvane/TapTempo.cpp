/*
 * Turns taps into a tempo by keeping the last four tap times in a circular array. Once enough
 * recent taps have arrived, it averages their spacing and reports the result as clamped BPM.
 */
#include "TapTempo.h"

#include <algorithm>
#include <chrono>

namespace tolvane {

TickClock systemTickClock()
{
    return [] {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        return std::uint32_t(ms.count());
    };
}

void TapTempo::tap()
{
    const std::uint32_t now = _clock();
    const std::uint32_t last = _tapCount > 0 ? _tapTimes[_lastIndex] : 0;
    // A clock that went backwards, or a gap of 5000 ms or more, starts a new series.
    if (std::int32_t(now) < std::int32_t(last) || std::int32_t(now) >= std::int32_t(last + 5000))
        _tapCount = 0;
    _lastIndex = (_lastIndex + 1) % 4;
    _tapTimes[_lastIndex] = now;
    if (_tapCount < 4)
        ++_tapCount;
    if (_tapCount < tapsRequired)
        return;
    // With four taps at 0, 500, 1000 and 1500 ms, span is 3 and interval is 1500 / 3 = 500. That
    // gives 60000 / 500 = 120 BPM.
    const unsigned span = std::min({_tapCount, tapsRequired, 4u}) - 1;
    const unsigned first = (_lastIndex + 4 - span) % 4;
    const std::uint32_t interval = span > 0 ? (_tapTimes[_lastIndex] - _tapTimes[first]) / span : 0;
    float tempo = interval > 0 ? 60000.0f / float(interval) : 999.0f;
    // Clamped to 20 to 999, and an interval of 0 gives 999.
    tempo = tempo < 20.0f ? 20.0f : std::min(tempo, 999.0f);
    _bpm = tempo;
    if (onBpmChanged)
        onBpmChanged(tempo);
}

} // namespace tolvane
