/*
 * Implements three effects on six-channel 5.1 buffers in the order L, R, Ls, Rs, C, LFE: a downmix
 * with levels, widths and fold-downs, a router that picks the input for each output, and a tester
 * that adds a tone to one channel at a time. setParameter turns each stored 0..1 value into state
 * that process reads: the downmix rebuilds a whole Design and publishes it through handover, while
 * the router stores one atomic source index per output. Each constructor binds its table (the
 * tester has none) and runs its own prepare, which replays the stored values. Each process returns
 * 0 and adjusts the channel flags.
 */
#include "SurroundUtilities.h"

#include "EqDynamicsTypes.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

namespace T {
// Width rows show 0 to 200 %; the router's seven choices are indices 0 to 6, and index 0, Off, is
// the silence that source() reports as 0.
ZEL_SHARED_TYPE(qxParameterTypeFloat, width200, "%.0f", "%", 0.0f, 200.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, routerSource, "Off|Left|Right|Ls|Rs|Center|LFE")
} // namespace T

// Built once as a function-local static in DownmixParameters order; levels are squared in
// applyGain, so Center's default 0.708 gives about 0.5 and LFE's 0.316 about 0.1.
const qxParameterDescriptor* downmixTable()
{
    using namespace DownmixParameters;
    const auto* level = &EffectTypes::levelTo0dB();
    const auto* onOff = &EffectTypes::onOff();
    static const qxParameterDescriptor rows[Count] = {
        {LevelL, "LevelL", 0, 1.0f, "Front Left Level", level, nullptr, 0},
        {LevelR, "LevelR", 0, 1.0f, "Front Right Level", level, nullptr, 0},
        {WidthLR, "WidthLR", 0, 0.5f, "Front Width", &T::width200(), nullptr, 0},
        {LevelLs, "LevelLs", 0, 1.0f, "Rear Left Level", level, nullptr, 0},
        {LevelRs, "LevelRs", 0, 1.0f, "Rear Right Level", level, nullptr, 0},
        {WidthLsRs, "WidthLsRs", 0, 0.5f, "Rear Width", &T::width200(), nullptr, 0},
        {DownmixLsRs, "DownmixLsRs", 0, 1.0f, "Rear Downmix", onOff, "Mix Ls,Rs into L,R", 0},
        {LevelC, "LevelC", 0, 0.708f, "Center Level", level, nullptr, 0},
        {DownmixC, "DownmixC", 0, 1.0f, "Center Downmix ", onOff, "Mix C into L,R", 0},
        {LevelLFE, "LevelLFE", 0, 0.316f, "LFE Level", level, nullptr, 0},
        {DownmixLFE, "DownmixLFE", 0, 1.0f, "LFE Downmix", onOff, "Mix LFE into L,R", 0},
        {Output, "Output", 0, 0.5f, "Output", &EffectTypes::outputGain(), nullptr, 0},
    };
    return rows;
}

const qxParameterDescriptor* routerTable()
{
    using namespace RouterParameters;
    // setParameter rounds these defaults to 1 through 6, so each output starts fed by its own
    // input: 0.666667 gives int(4.500002) = 4, which is input 3 (Rs).
    static const qxParameterDescriptor rows[Count] = {
        {OutL, "OutL", 0, 0.166667f, "Left", &T::routerSource(), nullptr, 0},
        {OutR, "OutR", 0, 0.333333f, "Right", &T::routerSource(), nullptr, 0},
        {OutLs, "OutLs", 0, 0.5f, "Left Surround", &T::routerSource(), nullptr, 0},
        {OutRs, "OutRs", 0, 0.666667f, "Right Surround", &T::routerSource(), nullptr, 0},
        {OutC, "OutC", 0, 0.833333f, "Center", &T::routerSource(), nullptr, 0},
        {OutLFE, "OutLFE", 0, 1.0f, "LFE", &T::routerSource(), nullptr, 0},
    };
    return rows;
}

// The bits mark which optional channels carry signal; L and R have none here.
constexpr int32_t kSurroundChannels = 6;
constexpr uint32_t kRearBit = kProcessChannels4;   // Ls, Rs
constexpr uint32_t kCentreBit = kProcessChannels5; // C
constexpr uint32_t kLfeBit = kProcessChannels6;    // LFE

// True only if both arrays and each of the first count channel pointers are non-null; every
// process returns 0 at once otherwise.
bool channelsPresent(float** inputs, float** outputs, int32_t count)
{
    if (!inputs || !outputs)
        return false;
    for (int32_t c = 0; c < count; ++c)
        if (!inputs[c] || !outputs[c])
            return false;
    return true;
}

} // namespace

// Running prepare here fills the design from the bound table's values before any block.
SurroundDownmix::SurroundDownmix(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    bindParameterTable(downmixTable(), DownmixParameters::Count, DownmixParameters::Count);
    SurroundDownmix::prepare(info);
}

qxDSP* SurroundDownmix::create(qxDSP* parent, qxStreamInfo* info) { return new SurroundDownmix(parent, info); }

// Maps a level row to its ramped slot; any other index falls to GainLFE, but only level rows reach
// here. The value is squared and scaled by the output gain: 0.708 at output 1 gives 0.501.
void SurroundDownmix::applyGain(int32_t index)
{
    using namespace DownmixParameters;
    const float x = values[index];
    const int32_t slot = index == LevelL    ? GainL
                         : index == LevelR  ? GainR
                         : index == LevelLs ? GainLs
                         : index == LevelRs ? GainRs
                         : index == LevelC  ? GainC
                                            : GainLFE;
    control.targets[slot] = x * x * outputGain;
}

void SurroundDownmix::setParameter(int32_t index, float x)
{
    using namespace DownmixParameters;
    // Out-of-range indices and values refused by acceptParameter change neither the stored value
    // nor the design.
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    switch (index) {
    case WidthLR:
        // Width 0.5 gives 0 and leaves L and R unchanged; 0 gives 0.5, so each side becomes (L +
        // R) / 2; 1 gives -0.5, so left becomes 1.5 L - 0.5 R.
        control.targets[FrontWidth] = 0.5f - x;
        break;
    case WidthLsRs:
        control.targets[RearWidth] = 0.5f - x;
        break;
    case DownmixLsRs:
        control.foldRear = x >= 0.5f;
        break;
    case DownmixC:
        control.foldCentre = x >= 0.5f;
        break;
    case DownmixLFE:
        control.foldLfe = x >= 0.5f;
        break;
    case Output:
        // Output 0.5 gives 1, 1 about 10 (+20 dB) and 0 about 0.1; every level gain carries this
        // factor, so all six are recomputed.
        outputGain = std::exp((x - 0.5f) * 4.605f);
        for (int32_t i : {LevelL, LevelR, LevelLs, LevelRs, LevelC, LevelLFE})
            applyGain(i);
        break;
    default:
        applyGain(index);
        break;
    }
    // The whole design is published on every call, so process picks up this row together with all
    // earlier changes.
    handover.write() = control;
    handover.publish();
}

bool SurroundDownmix::prepare(qxStreamInfo* info)
{
    // Replaying every stored value rebuilds control; the reset and the copy into current then
    // start the audio side at these targets with no ramp.
    Q2Effect::prepare(info);
    for (int32_t i = 0; i < DownmixParameters::Count; ++i)
        setParameter(i, values[i]);
    handover.reset(control);
    std::copy(control.targets, control.targets + kValues, current);
    dirty = false;
    return true;
}

int64_t SurroundDownmix::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!channelsPresent(inputs, outputs, kSurroundChannels) || frames <= 0 || offset < 0)
        return 0;
    // A new design starts a ramp; dirty stays set while any step is non-zero, so a ramp may span
    // several blocks.
    if (handover.take())
        dirty = true;
    // With nothing to ramp and no tail left to run, the outputs are left unwritten.
    if (!runTail(flags, frames) && !dirty)
        return 0;
    const Design& d = handover.read();
    float step[kValues] = {};
    if (dirty) {
        dirty = false;
        for (int32_t k = 0; k < kValues; ++k) {
            // The step from rampStep is fixed for the whole block and added before each frame.
            step[k] = rampStep(current[k], d.targets[k], smoothingStep);
            dirty = dirty || step[k] != 0.0f;
        }
    }
    float* v = current;
    for (int32_t i = offset; i < offset + frames; ++i) {
        for (int32_t k = 0; k < kValues; ++k)
            v[k] += step[k];
        // All six inputs are read before any output of the frame is written, so in-place buffers
        // work.
        const float L = inputs[0][i], R = inputs[1][i], Ls = inputs[2][i], Rs = inputs[3][i];
        const float C = inputs[4][i], LFE = inputs[5][i];
        const float kc = v[GainC] * C;
        const float ke = v[GainLFE] * LFE;
        // Folded centre and LFE go equally to both fronts after their own gains and are not scaled
        // by the front gains.
        const float y = (d.foldLfe ? ke : 0.0f) + (d.foldCentre ? kc : 0.0f);
        // Width acts on the difference: with FrontWidth 0.5, L = 1 and R = 0 give 0.5 on each side
        // before the gains.
        const float dFront = (R - L) * v[FrontWidth];
        float outL = (L + dFront) * v[GainL] + y;
        float outR = (R - dFront) * v[GainR] + y;
        const float dRear = (Rs - Ls) * v[RearWidth];
        const float lr = (Ls + dRear) * v[GainLs];
        const float rr = (Rs - dRear) * v[GainRs];
        if (d.foldRear) {
            outL += lr;
            outR += rr;
        } else {
            outputs[2][i] = lr;
            outputs[3][i] = rr;
        }
        outputs[0][i] = outL;
        outputs[1][i] = outR;
        outputs[4][i] = d.foldCentre ? 0.0f : kc;
        outputs[5][i] = d.foldLfe ? 0.0f : ke;
    }
    // Folded channels are reported as silent by clearing their bits; the rear outputs, left
    // unwritten by the loop, are zeroed over the processed frames.
    if (d.foldLfe)
        *flags &= ~kLfeBit;
    if (d.foldCentre)
        *flags &= ~kCentreBit;
    if (d.foldRear) {
        *flags &= ~kRearBit;
        std::fill(outputs[2] + offset, outputs[2] + offset + frames, 0.0f);
        std::fill(outputs[3] + offset, outputs[3] + offset + frames, 0.0f);
    }
    return 0;
}

ChannelRouter::ChannelRouter(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    bindParameterTable(routerTable(), RouterParameters::Count, RouterParameters::Count);
    ChannelRouter::prepare(info);
}

qxDSP* ChannelRouter::create(qxDSP* parent, qxStreamInfo* info) { return new ChannelRouter(parent, info); }

void ChannelRouter::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    // Rounds 6 x to the nearest choice and caps it at 6: 0.5 gives 3, which is input 2 (Ls).
    sources[index].store(std::min(6, int32_t(6.0f * x + 0.5f)), std::memory_order_relaxed);
}

bool ChannelRouter::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    for (int32_t i = 0; i < RouterParameters::Count; ++i)
        setParameter(i, values[i]);
    return true;
}

int64_t ChannelRouter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!channelsPresent(inputs, outputs, kSurroundChannels) || frames <= 0 || offset < 0 || !flags)
        return 0;
    // A silent input is reported as silent output without touching the buffers.
    if (*flags & zelPlugin::kProcessInputSilent) {
        *flags |= zelPlugin::kProcessOutputSilent;
        return 0;
    }
    int32_t from[kSurroundChannels];
    for (int32_t c = 0; c < kSurroundChannels; ++c)
        from[c] = sources[c].load(std::memory_order_relaxed);
    // Each frame's sources are gathered into v before any output is written, so swaps such as L
    // with R work in place.
    for (int32_t i = offset; i < offset + frames; ++i) {
        float v[kSurroundChannels];
        for (int32_t c = 0; c < kSurroundChannels; ++c)
            v[c] = from[c] > 0 ? inputs[from[c] - 1][i] : 0.0f;
        for (int32_t c = 0; c < kSurroundChannels; ++c)
            outputs[c][i] = v[c];
    }
    // Which sources carry a channel: L and R always, the others by the
    // flags that came in.
    const bool present[7] = {false, true, true, (*flags & kRearBit) != 0, (*flags & kRearBit) != 0,
                             (*flags & kCentreBit) != 0, (*flags & kLfeBit) != 0};
    // Keeps the flags outside kProcessChannelMask and sets the optional bits from the sources
    // alone: routing Left to Center sets the centre bit even if the input had no centre, and the
    // rear bit is set if either rear output has a present source.
    uint32_t out = *flags & ~uint32_t(kProcessChannelMask);
    if (present[from[2]] || present[from[3]])
        out |= kRearBit;
    if (present[from[4]])
        out |= kCentreBit;
    if (present[from[5]])
        out |= kLfeBit;
    *flags = out;
    return 0;
}

SurroundTester::SurroundTester(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    SurroundTester::prepare(info);
}

qxDSP* SurroundTester::create(qxDSP* parent, qxStreamInfo* info) { return new SurroundTester(parent, info); }

bool SurroundTester::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    counter = 0;
    slotNumber = 0;
    // One slot lasts one second of frames at the stream rate; the phase carries over from before.
    slotLength = int32_t(sampleRate);
    return true;
}

int64_t SurroundTester::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Eight channel pointers are needed, as slots 0 to 7 play on channels 0 to 7.
    if (!channelsPresent(inputs, outputs, 8) || frames <= 0 || offset < 0 || !flags)
        return 0;
    *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    *flags |= kProcessChannelMask;
    counter += frames;
    // The slot advances at most once per block and keeps the excess count, so slot changes fall on
    // block boundaries.
    if (counter > slotLength) {
        slotNumber = (slotNumber + 1) % kSlots;
        counter -= slotLength;
    }
    int32_t channel = slotNumber;
    // The phase runs from -1 to 1, so the frequency is increment × rate / 2: slot 0 at 48000 Hz
    // steps 500 / 48000 per frame and gives 250 Hz. The last slot resets the phase and adds
    // nothing to channel 0.
    float increment = float(slotNumber + 1) * 500.0f * inverseSampleRate;
    if (slotNumber == kSlots - 1) {
        channel = 0;
        phase = 0.0f;
        increment = 0.0f;
    }
    float* out = outputs[channel];
    const float* in = inputs[channel];
    for (int32_t i = offset; i < offset + frames; ++i) {
        phase += increment;
        if (phase > 1.0f)
            phase -= 2.0f;
        // phase - phase³ is 0 at ±1, so the wrap makes no jump; its peak of about 0.385 at phase
        // 0.577 puts the tone near 0.126, added to the input.
        out[i] = in[i] + (phase - phase * phase * phase) * 0.326f;
    }
    return 0;
}

} // namespace Zel::Q2
