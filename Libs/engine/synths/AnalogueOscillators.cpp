/*
 * Renders oscillator samples one at a time by adding band-limited steps to a BlepBuffer at the
 * fractional time of each waveform discontinuity and integrating what the buffer reads with leaky
 * integrators. Each core keeps a phase in cycles and a high flag for the pulse state, and advances
 * the phase by f per call. Oscillator-1 cores also feed a triangle integrator and report where in
 * the sample the cycle restarted. Sync cores take that fraction to restart their own phase
 * mid-sample. The quads sum four cores that share one shape and, for sync, one noise stream.
 */
#include "AnalogueOscillators.h"

namespace Zel::Q2 {

namespace {

constexpr float kOutStart = 0.681337f;
constexpr float kTriStart = -2.24575f;

// The pulse edge due at phase p (above or below the threshold t); none when
// the state already matches.
inline void pulseEdge(BlepBuffer& blep, bool& high, float p, float h, float t, float f)
{
    // A mismatch means an edge is due: still high past t gives a fall, low below t gives a rise.
    // (p - t) / f is how far back in the sample the crossing lay; with t 0.5, f 0.1 and p 0.53 it
    // lay 0.3 samples back. The height scales by 1 - h, so a pure saw (h 1) adds no step.
    if (high == (p >= t)) {
        blep.addStep((p - t) / f, high ? h - 1.0f : 1.0f - h);
        high = !high;
    }
}

// The wrap of a phase p >= 1: the pulse fall crossed first in this sample
// (when still high), then the saw's jump. Answers the wrapped phase.
inline float wrap(BlepBuffer& blep, bool& high, float p, float h, float t, float f)
{
    // Measured from the unwrapped p, so the fall's offset is still taken against t.
    if (high && h < 1.0f)
        blep.addStep((p - t) / f, h - 1.0f);
    p -= 1.0f;
    // After the wrap p / f is the time since phase 1 was crossed.
    blep.addStep(p / f, 1.0f);
    // Every cycle starts with the pulse high.
    high = true;
    return p;
}

} // namespace

void AnalogueOscillatorCore::reset()
{
    triBlep.clear();
    pulseBlep.clear();
    high = halfArmed = false;
    phase = 0.0f;
    outInteg = kOutStart;
    triInteg = kTriStart;
}

float AnalogueOscillatorCore::render(const AnalogueShape& s, float f, float* restart)
{
    const float h = s.sawAmount;
    const float t = s.pulseThreshold;
    const float g = s.mix;
    *restart = -1.0f;
    phase += f;
    if (phase >= 1.0f) {
        *restart = (1.0f - phase + f) / f;
        phase = wrap(pulseBlep, high, phase, h, t, f);
        // The triangle turns at phase 0 with +6 and is armed for its -6 turn at 0.5.
        triBlep.addStep(phase / f, 6.0f);
        halfArmed = true;
    }
    // Runs after the wrap as well, so a fall crossed within the same sample is still caught.
    pulseEdge(pulseBlep, high, phase, h, t, f);
    if (phase >= 0.5f && halfArmed) {
        triBlep.addStep((phase - 0.5f) / f, -6.0f);
        halfArmed = false;
    }
    // Leaks by 1 - f per sample.
    triInteg = triInteg * (1.0f - f) + triBlep.read();
    // Blends the saw/pulse part (1 - g) with the triangle (g); the 0.1 * f term leaks the output.
    outInteg = outInteg + (pulseBlep.read() - f * h) * (1.0f - g) - g * f * triInteg - 0.1f * f * outInteg;
    return outInteg;
}

float AnalogueSyncCore::render(const AnalogueShape& s, float f, float sync)
{
    const float h = s.sawAmount;
    const float t = s.pulseThreshold;
    if (sync > -1.0f) {
        // The slave's phase at the moment the master restarted.
        float e = phase + f * sync;
        if (e >= 1.0f)
            e = wrap(pulseBlep, high, e, h, t, f);
        pulseEdge(pulseBlep, high, e, h, t, f);
        // Step from the waveform's value at e to its value 0.5 at phase 0.
        const float j = 0.5f - ((1.0f - h) * (high ? 0.5f : -0.5f) + h * (0.5f - e));
        // Placed 1 - sync samples back, at the restart moment.
        pulseBlep.addStep(1.0f - sync, j);
        high = true;
        // The phase then runs from 0 for the rest of the sample.
        phase = (1.0f - sync) * f;
    } else {
        phase += f;
    }
    // A plain or post-sync wrap within this sample, then any pulse edge.
    if (phase >= 1.0f)
        phase = wrap(pulseBlep, high, phase, h, t, f);
    pulseEdge(pulseBlep, high, phase, h, t, f);
    outInteg = outInteg + pulseBlep.read() - f * h - 0.1f * f * outInteg;
    return outInteg;
}

float AnalogueNoise::next(float noise)
{
    phase += rate;
    last = noise;
    // Sample and hold at rate, interpolated linearly from prev to cur; the starting phase 1 makes
    // the first call take a value when rate is not negative.
    if (phase >= 1.0f) {
        prev = cur;
        cur = noise;
        phase -= 1.0f;
    }
    return prev + (cur - prev) * phase;
}

void AnalogueQuadOscillator::reset()
{
    for (AnalogueOscillatorCore& c : cores)
        c.reset();
}

float AnalogueQuadOscillator::render(float f0, float f1, float f2, float f3, float* restart0, float* restart1,
                                     float* restart2, float* restart3)
{
    return cores[0].render(shape, f0, restart0) + cores[1].render(shape, f1, restart1) +
           cores[2].render(shape, f2, restart2) + cores[3].render(shape, f3, restart3);
}

void AnalogueSyncOscillator::reset()
{
    core = AnalogueSyncCore{};
    core.pulseBlep.clear();
    // Starts high, unlike the defaults the core was just reset to.
    core.high = true;
    noise.reset();
}

float AnalogueSyncOscillator::render(float f, float n, float sync)
{
    const float out = core.render(shape, f, sync);
    const float v = noise.next(n);
    // Crossfades from the saw/pulse to the noise by mix.
    core.final = out + (v - out) * shape.mix;
    return core.final;
}

void AnalogueQuadSyncOscillator::reset()
{
    for (AnalogueSyncCore& c : cores) {
        c.pulseBlep.clear();
        // Each core starts low.
        c.high = false;
        c.phase = 0.0f;
        c.outInteg = kOutStart;
        c.final = 0.5f;
    }
    noise.reset();
}

float AnalogueQuadSyncOscillator::render(float f0, float f1, float f2, float f3, float n, float sync0, float sync1,
                                         float sync2, float sync3)
{
    const float f[4] = {f0, f1, f2, f3};
    const float sync[4] = {sync0, sync1, sync2, sync3};
    float o[4];
    for (int k = 0; k < 4; ++k)
        o[k] = cores[k].render(shape, f[k], sync[k]);
    // One noise value per sample, shared by all four cores.
    const float v = noise.next(n);
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k) {
        cores[k].final = o[k] + (v - o[k]) * shape.mix;
        sum += cores[k].final;
    }
    return sum;
}

void AnalogueQuadSyncOscillator::randomizePhases(zel::Random15& random)
{
    for (AnalogueSyncCore& c : cores)
        c.phase = random.nextUnit();
}

} // namespace Zel::Q2
