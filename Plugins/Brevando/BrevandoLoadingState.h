#pragma once
#include <cstdint>
#include <functional>

// The editor's loading display, decided once per editor idle from the
// sampler's program counters: loading while programs are pending and sampler
// parts are busy, "just loaded" for 1300 ms after the last loading step (and
// from construction until the first one), idle afterwards. Also tells when
// the count of segments with missing audio rose. UI thread.
class BrevandoLoadingState {
public:
    enum State : int32_t { kIdle = 0, kLoading = 1, kJustLoaded = 2 };
    static constexpr int64_t kJustLoadedMs = 1300;

    // clockMs: monotonic milliseconds (empty: the steady clock).
    explicit BrevandoLoadingState(std::function<int64_t()> clockMs = {});

    State update(int32_t programsLoaded, int32_t programsRequested, int32_t busySamplerParts);
    // True when missing exceeds the last count; the count becomes missing.
    bool missingAudioRose(int32_t missing);

    State state() const { return current; }
    int32_t missingAudio() const { return lastMissing; }

private:
    std::function<int64_t()> clock;
    State current = kJustLoaded;
    bool stepSeen = false;
    int64_t lastStepMs = 0;
    int32_t lastMissing = 0;
};
