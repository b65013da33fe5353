/*
 * Implements the frequency shifter. applyParameter turns control values into atomic targets and a
 * 32-bit phase increment, and process reads them once per block. Each frame advances one shared
 * phase and reads the polynomial oscillator at that phase and a quarter turn later. Those two
 * values multiply each channel's Hilbert in-phase and quadrature outputs; in Up & Down mode the
 * input is multiplied by the oscillator directly instead. The wet result passes a one-pole DC
 * blocker whose output is also the feedback signal, and a smoothed mix blends it with the dry
 * input.
 */
#include "FrequencyShifter.h"

#include "EffectTail.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

ZEL_SHARED_TYPE(qxParameterTypeString, shifterMode, "Up|Down|Up & Down|Stereo")
ZEL_SHARED_TYPE(qxParameterTypeExp, shifterFrequency, 0.01f, 10000.0f, "Hz", nullptr)

const qxParameterDescriptor* shifterTable()
{
    using namespace FrequencyShifterParameters;
    static const qxParameterDescriptor rows[Count] = {
        {Mode, "Mode", 0, 0.0f, "Mode", &shifterMode(), nullptr, 0},
        {Freq, "Freq", 0, 0.25f, "Freq", &shifterFrequency(), nullptr, 0},
        {Feedback, "Feedback", 0, 0.0f, "Feedback", &EffectTypes::percent(), nullptr, 0},
        {Mix, "Mix", 0, 1.0f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

} // namespace

FrequencyShifter::FrequencyShifter(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace FrequencyShifterParameters;
    bindParameterTable(shifterTable(), Count, Count);
    // The qualified call runs this class's prepare directly instead of dispatching virtually from
    // the constructor.
    FrequencyShifter::prepare(info);
}

qxDSP* FrequencyShifter::create(qxDSP* parent, qxStreamInfo* info) { return new FrequencyShifter(parent, info); }

float FrequencyShifter::oscillator(uint32_t phase)
{
    // Reading the phase as signed makes n span -2^31 to 2^31-1. The polynomial uses n only through
    // n², and the final 2s² - 1 squares s, so phases n and -n give the same value.
    const float n = float(int32_t(phase)); // read as signed
    const float r = n * n * 2.1684043e-19f; // 2^-62
    const float p = ((3.7014329e-11f - 2.0314362e-12f * r) * r - 3.007804e-10f) * r + 7.3145834e-10f;
    const float s = p * n;
    return 2.0f * s * s - 1.0f;
}

void FrequencyShifter::applyParameter(int32_t index, float x)
{
    using namespace FrequencyShifterParameters;
    const qxParameterDescriptor* rows = shifterTable();
    switch (index) {
    case Mode:
        mode = rows[Mode].type->getIndex(x);
        break;
    case Freq: {
        // The plain frequency becomes a fraction of half the sample rate, and times 2^31 that is
        // f/rate · 2^32 phase steps per sample. Example: 1000 Hz at 48 kHz gives w ≈ 0.04167 and
        // an increment of about 89478485. The negated test also turns NaN into zero, and anything
        // below 2e-6 (about 0.048 Hz at 48 kHz) stops the oscillator. The 0.996 cap keeps the
        // product under 2^31 for the int32 cast.
        float w = std::fabs(2.0f * rows[Freq].type->getPlainValue(x) * inverseSampleRate);
        if (!(w >= 2e-6f))
            w = 0.0f;
        if (w > 0.996f)
            w = 0.996f;
        increment = uint32_t(int32_t(w * 2147483648.0f));
        break;
    }
    case Feedback:
        // Scaling by 0.95 keeps the feedback gain below one.
        feedbackTarget = 0.95f * x;
        break;
    case Mix:
        mixTarget = x;
        break;
    }
}

void FrequencyShifter::reset()
{
    for (int32_t c = 0; c < 2; ++c) {
        hilbert[c].init();
        state[c] = dc[c] = 0.0f;
    }
}

bool FrequencyShifter::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    reset();
    phase = 0;
    increment = 0;
    // This is the one-pole DC blocker coefficient, about 0.0052 at 48 kHz.
    dcCoefficient = 250.0f * inverseSampleRate;
    applyAll();
    // Feedback, mix and the applied mode start at their targets, so the first block does not ramp.
    feedback = feedbackTarget;
    mix.snap(mixTarget);
    applied = mode;
    return true;
}

int64_t FrequencyShifter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    using namespace FrequencyShifterParameters;
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    // When the tail check refuses the block, no output is written; mix and mode are snapped so a
    // later block starts without a fade.
    if (!tailAllowsBlock(flags, frames, tailCounter, tailLength, false)) {
        mix.snap(mixTarget);
        applied = mode;
        return 0;
    }
    feedback = feedbackTarget;
    const int32_t wanted = mode;
    // A mode change first fades the wet path toward zero under the old mode. Only once the mix is
    // below 0.01 is the new mode adopted and the filters cleared, after which the mix rises back
    // to its target.
    if (wanted != applied && mix.current < 0.01f) {
        applied = wanted;
        reset();
    }
    mix.start(wanted != applied ? 0.0f : mixTarget.load(), smoothingStep);
    for (HilbertTransformer& h : hilbert)
        h.inputOffset = h.inputOffset < 0.0f ? 1e-10f : -1e-10f;

    const uint32_t inc = increment;
    const float F = feedback;
    const float k = dcCoefficient;
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    if (applied == UpAndDown) {
        // Wet level drops as feedback rises: F = 0.95 gives 0.335.
        const float wetGain = 1.0f - 0.7f * F;
        for (int32_t i = 0; i < frames; ++i) {
            phase += inc;
            const float o1 = oscillator(phase);
            const float m = mix.current;
            for (int32_t c = 0; c < 2; ++c) {
                const float x = in[c][i] + 1e-8f;
                // This is ring modulation: input plus feedback times the oscillator, with no
                // quadrature path.
                const float y = (2.0f * x + F * state[c]) * o1;
                state[c] = y - dc[c];
                dc[c] += state[c] * k;
                out[c][i] = x + (state[c] * wetGain - x) * m;
            }
            mix.advance();
        }
        for (HilbertTransformer& h : hilbert)
            h.tick(0.0f);
        return 0;
    }
    // Up gives {1, 1}, Down {-1, -1} and Stereo {-1, 1}, so in Stereo the left channel uses Down's
    // sign and the right channel Up's.
    const float sign[2] = {applied == Up ? 1.0f : -1.0f, applied == Down ? -1.0f : 1.0f};
    for (int32_t i = 0; i < frames; ++i) {
        phase += inc;
        const float o1 = oscillator(phase);
        // This reads the oscillator a quarter turn of phase later, giving the partner multiplied
        // with the quadrature output.
        const float o2 = oscillator(phase + 0x40000000u);
        const float m = mix.current;
        for (int32_t c = 0; c < 2; ++c) {
            const float x = in[c][i] + 1e-8f;
            HilbertTransformer& h = hilbert[c];
            h.tick(x + F * state[c]);
            const float y = h.inPhase * o1 + sign[c] * h.quadrature * o2;
            state[c] = y - dc[c];
            dc[c] += state[c] * k;
            out[c][i] = x + (state[c] - x) * m;
        }
        mix.advance();
    }
    return 0;
}

} // namespace Zel::Q2
