/*
 * Turns the sampler counters and a millisecond clock into the display state, and tracks rises in
 * the missing-audio count.
 */
#include "BrevandoLoadingState.h"

#include <chrono>

BrevandoLoadingState::BrevandoLoadingState(std::function<int64_t()> clockMs) : clock(std::move(clockMs))
{
    // An empty clock is replaced by steady-clock milliseconds.
    if (!clock)
        clock = [] {
            return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
        };
}

BrevandoLoadingState::State BrevandoLoadingState::update(int32_t programsLoaded, int32_t programsRequested,
                                                         int32_t busySamplerParts)
{
    const int64_t now = clock();
    // Both conditions are needed: 3 of 5 loaded with no busy part is not loading.
    if (programsLoaded != programsRequested && busySamplerParts > 0) {
        stepSeen = true;
        lastStepMs = now;
        current = kLoading;
    } else {
        // Never a loading step: no time has passed since it.
        const int64_t passed = stepSeen ? now - lastStepMs : 0;
        // With the last step at 1000 ms, 2200 ms gives 1200 (just loaded) and 2300 ms gives idle.
        current = passed < kJustLoadedMs ? kJustLoaded : kIdle;
    }
    return current;
}

bool BrevandoLoadingState::missingAudioRose(int32_t missing)
{
    const bool rose = missing > lastMissing;
    lastMissing = missing;
    return rose;
}
