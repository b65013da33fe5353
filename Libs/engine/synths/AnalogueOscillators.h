#pragma once
// The analogue polysynth's oscillator kernels: one sample per call, built
// from band-limited impulses integrated by leaky integrators. Oscillator 1
// morphs triangle - saw - square - narrow pulse and reports each cycle
// restart; oscillator 2 morphs noise - saw - square - narrow pulse and
// takes those restarts as hard sync. Frequencies are cycles per sample,
// at most 0.15. Plain records owned by one voice (audio thread).

#include "zelBlepBuffer.h"
#include "zelRandom.h"

namespace Zel::Q2 {

// Shape values, written once per control tick and shared by all
// sub-oscillators of a kernel.
struct AnalogueShape {
    float sawAmount = 1.0f;      // 1 pure saw, 0 pure pulse
    float pulseThreshold = 0.5f; // phase of the pulse fall, 0.5..0.995
    float mix = 0.0f;            // triangle (oscillator 1) or noise (oscillator 2) share
};

// One oscillator-1 sub-oscillator.
struct AnalogueOscillatorCore {
    BlepBuffer triBlep;
    BlepBuffer pulseBlep;
    bool high = false;
    bool halfArmed = false;
    float phase = 0.0f;
    float outInteg = 0.681337f;
    float triInteg = -2.24575f;

    void reset();
    // One sample; *restart is -1 or the fraction of the sample at which the cycle restarted.
    float render(const AnalogueShape& s, float f, float* restart);
};

// One oscillator-2 sub-oscillator without its noise: the saw/pulse.
struct AnalogueSyncCore {
    BlepBuffer pulseBlep;
    bool high = false;
    float phase = 0.0f;
    float outInteg = 0.5f;
    float final = 0.5f;

    // sync: -1, or the master's restart moment in this sample.
    float render(const AnalogueShape& s, float f, float sync);
};

// The interpolated noise of oscillator 2, shared by the quad's four.
struct AnalogueNoise {
    float phase = 1.0f;
    float rate = 0.0f; // noise samples per output sample
    float last = 0.0f;
    float prev = 0.0f;
    float cur = 0.0f;

    // Phase 1, values 0; the rate is kept.
    void reset()
    {
        phase = 1.0f;
        last = prev = cur = 0.0f;
    }
    float next(float noise);
};

class AnalogueOscillator {
public:
    void reset() { core.reset(); }
    float render(float f, float* restart) { return core.render(shape, f, restart); }

    AnalogueShape shape;
    AnalogueOscillatorCore core;
};

class AnalogueQuadOscillator {
public:
    void reset();
    float render(float f0, float f1, float f2, float f3, float* restart0, float* restart1, float* restart2,
                 float* restart3);

    AnalogueShape shape;
    AnalogueOscillatorCore cores[4];
};

class AnalogueSyncOscillator {
public:
    void reset();
    float render(float f, float noise, float sync);
    void setPhase(float p) { core.phase = p; }

    AnalogueShape shape;
    AnalogueSyncCore core;
    AnalogueNoise noise;
};

class AnalogueQuadSyncOscillator {
public:
    void reset();
    float render(float f0, float f1, float f2, float f3, float noise, float sync0, float sync1, float sync2,
                 float sync3);
    void randomizePhases(zel::Random15& random);

    AnalogueShape shape;
    AnalogueSyncCore cores[4];
    AnalogueNoise noise;
};

} // namespace Zel::Q2
