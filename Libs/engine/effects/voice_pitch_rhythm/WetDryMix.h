#pragma once
#include "BlockRamp.h"
#include "ModulationEffect.h"

namespace Zel::Q2 {

// The Mix law of the loop effects whose wet read runs at twice the signal
// level: wet x - x^2/2, dry 1 - x^2. Targets are set on the control thread;
// the smoothed values belong to the audio thread.
struct WetDryMix {
    AtomicFloat wetTarget{0.5f}, dryTarget{0.0f};
    SmoothedValue wet, dry;

    void set(float x)
    {
        wetTarget = x - x * x / 2.0f;
        dryTarget = 1.0f - x * x;
    }
    void bypass()
    {
        wetTarget = 0.0f;
        dryTarget = 1.0f;
    }
    void snap()
    {
        wet.snap(wetTarget);
        dry.snap(dryTarget);
    }
    void start(float step)
    {
        wet.start(wetTarget, step);
        dry.start(dryTarget, step);
    }
    void advance()
    {
        wet.advance();
        dry.advance();
    }
    float out(float wetSignal, float input) const { return wet.current * wetSignal + dry.current * input; }
};

} // namespace Zel::Q2
