/*
 * Shifts stereo pitch by reading a delay history whose read delay changes by the rate offset e
 * each sample, so the read point drifts towards the write point when shifting up and away from it
 * when shifting down. When the read point nears an end, a splice crossfades to a new delay about a
 * whole tracked input period away. A mode change is a handshake through modeState: process fades
 * out and stores Silent and starts idleCountdown, idle reinitialises the histories after three
 * calls and stores Reinitialised, and process then fades back in. A change in the sign of the
 * shift goes through a transition that crossfades to the dry input, switches direction and
 * crossfades back.
 */
#include "PitchShifter.h"

#include "SpliceRead.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

ZEL_SHARED_TYPE(qxParameterTypeFloat, shifterSemitones, "%.1f", nullptr, -48.0f, 48.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, shifterMode, "Vocal|Instrument|Bass|Beats|Chords|Textures|FSU")

const qxParameterDescriptor* shifterTable()
{
    using namespace PitchShifterParameters;
    static const qxParameterDescriptor rows[Count] = {
        {Shift, "Shift", 0, 0.5f, "Shift", &shifterSemitones(), nullptr, 0},
        {Mode, "Mode", 0, 0.0f, "Mode", &shifterMode(), nullptr, 0},
        {Mix, "Mix", 0, 1.0f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

struct ModePreset {
    float historySeconds;
    float spliceShape;   // splice = (0.019 s + 0.001) sampleRate
    float trackingShape; // coefficient = (1225 t + 175) / sampleRate
    bool periodMultiple;
};

// The rows follow the order of the shifterMode names; only the last three splice to a multiple of
// the period.
constexpr ModePreset kPresets[PitchShifterParameters::ModeCount] = {
    {0.04f, 0.75f, 0.4f, false}, {0.02f, 0.75f, 0.3f, false}, {0.04f, 0.25f, 0.0f, false},
    {0.01f, 0.2f, 0.5f, false},  {0.08f, 1.0f, 0.5f, true},   {0.12f, 1.0f, 0.5f, true},
    {0.2f, 1.0f, 0.5f, true},
};

inline float smoothstep(float position)
{
    // s falls from 1 at position 0 to 0 at position 1, so a crossfade starts on the old read and
    // ends on the new one.
    const float u = 1.0f - position;
    return u * u * (3.0f - 2.0f * u);
}

} // namespace

PitchShifter::PitchShifter(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace PitchShifterParameters;
    bindParameterTable(shifterTable(), Count, Count);
    PitchShifter::prepare(info);
}

qxDSP* PitchShifter::create(qxDSP* parent, qxStreamInfo* info) { return new PitchShifter(parent, info); }

void PitchShifter::applyParameter(int32_t index, float x)
{
    using namespace PitchShifterParameters;
    const qxParameterDescriptor* rows = shifterTable();
    switch (index) {
    case Shift:
        // The offset is the rate ratio minus one: +12 semitones gives 1, and -12 gives -0.5.
        shiftTarget = std::exp2(rows[Shift].type->getPlainValue(x) / 12.0f) - 1.0f;
        break;
    case Mode:
        requestedMode = std::clamp(rows[Mode].type->getIndex(x), 0, int32_t(ModeCount) - 1);
        break;
    case Mix:
        // Mix 0 gives dry 1 and wet 0, mix 0.5 gives 0.75 and 0.375, and mix 1 gives 0 and 0.5.
        dryTarget = 1.0f - x * x;
        wetTarget = x - 0.5f * x * x;
        break;
    }
}

void PitchShifter::reinitialise(int32_t mode)
{
    using namespace PitchShifterParameters;
    const ModePreset& p = kPresets[std::clamp(mode, 0, int32_t(ModeCount) - 1)];
    // At 44100 Hz with shape 0.75 the splice is (0.01425 + 0.001) * 44100, about 672 samples.
    splice = (0.019f * p.spliceShape + 0.001f) * sampleRate;
    periodMultiple = p.periodMultiple;
    length = std::max(int32_t(p.historySeconds * sampleRate), 4);
    for (AudioBuffer& h : history)
        h.resize(length + 1, 2);
    writeIndex = 0;
    // The minimum crossing distance is 2 ms, about 88 samples at 44100 Hz.
    tracker.reset((1225.0f * p.trackingShape + 175.0f) / sampleRate, 0.002f * sampleRate);
    readDelay = spliceTarget = 0.0f;
    fadeIncrement = 0.0f;
    fadePosition = 1.0f;
    transition = Transition{};
    // appliedMode is what process compares with requestedMode to detect a pending change.
    appliedMode = mode;
}

bool PitchShifter::prepare(qxStreamInfo* info)
{
    using namespace PitchShifterParameters;
    ModulationEffect::prepare(info);
    // Clearing the countdown stops any reinitialisation that idle still has pending.
    idleCountdown.store(0);
    reinitialise(requestedMode);
    tailLength = length;
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    // The shift starts at its target with no glide.
    rateOffset = offsetInUse = shiftTarget;
    directionUp = rateOffset >= 0.0f;
    dry = dryTarget;
    wet = wetTarget;
    modeGain = 0.0f;
    // The 10 ms mode fade takes sampleRate / 100 samples, starting from silence.
    modeRate = modeIncrement = 100.0f / sampleRate;
    modeState.store(FadingIn, std::memory_order_release);
    return true;
}

void PitchShifter::idle()
{
    // The histories are rebuilt only when the count reaches zero while the state is still Silent,
    // a state in which process only writes silence.
    int32_t left = idleCountdown.load(std::memory_order_acquire);
    if (left <= 0)
        return;
    idleCountdown.store(--left, std::memory_order_relaxed);
    if (left == 0 && modeState.load(std::memory_order_acquire) == Silent) {
        reinitialise(requestedMode);
        modeState.store(Reinitialised, std::memory_order_release);
    }
}

void PitchShifter::read(float at, float width, float& left, float& right) const
{
    // The clamp keeps every read inside the history.
    const float p = std::clamp(at, 0.0f, float(length - 1));
    left = spliceRead(p, width, writeIndex, history[0].data, length);
    right = spliceRead(p, width, writeIndex, history[1].data, length);
}

void PitchShifter::endSplice(float e)
{
    // The read jumps to the splice target, which crossFade moved each sample, less this sample's
    // step; the shift target is taken up at the same time.
    readDelay = spliceTarget - e;
    fadeIncrement = 0.0f;
    fadePosition = 1.0f;
    rateOffset = shiftTarget;
}

void PitchShifter::crossFade(float e, float width, float& left, float& right)
{
    if (fadePosition >= 1.0f)
        return;
    spliceTarget -= e;
    float tl, tr;
    read(spliceTarget, width, tl, tr);
    const float s = smoothstep(fadePosition);
    left = left * s + tl * (1.0f - s);
    right = right * s + tr * (1.0f - s);
}

void PitchShifter::readUp(float e, float& left, float& right)
{
    const float width = 0.5f * (e + 1.0f);
    if (e == 0.0f) {
        // With no shift, both delays shrink by 1 % each sample and snap to 0 below 0.1, so the
        // output settles onto the undelayed input.
        readDelay = std::fabs(readDelay) > 0.1f ? readDelay * 0.99f : 0.0f;
        spliceTarget = std::fabs(spliceTarget) > 0.1f ? spliceTarget * 0.99f : 0.0f;
    }
    fadePosition += fadeIncrement;
    readDelay -= e;
    // A splice ends when its fade completes, or at once if the read point has passed the write
    // point.
    if ((fadeIncrement > 0.0f && fadePosition >= 1.0f) || readDelay < 0.0f)
        endSplice(e);
    read(readDelay, width, left, right);
    const float M = std::max(tracker.period, 1.0f);
    // Shifting up, a splice starts once the delay is within about e splices of zero, and its
    // target lies one or more periods behind.
    if (fadePosition >= 1.0f && e > 0.0f && readDelay < (e + 0.01f) * splice) {
        float target = M + readDelay + e;
        if (periodMultiple)
            while (target < 0.75f * float(length))
                target += M;
        // Without room for a full splice, the fade is set to finish after 90 % of the samples left
        // before the delay reaches 0; a delay of 300 with e = 1 and a splice of 672 gives 270.
        const float s = readDelay < splice * e ? readDelay / e * 0.9f : splice;
        // The target must stay above twice the distance the fade consumes, so the new read point
        // cannot reach zero during the fade.
        while (target < 2.0f * s * e)
            target += M;
        spliceTarget = std::min(target, float(length - 1));
        fadeIncrement = fadePosition = 1.0f / std::max(s, 1.0f);
    }
    crossFade(e, width, left, right);
}

void PitchShifter::readDown(float e, float& left, float& right)
{
    const float width = 0.5f * (e + 1.0f);
    const float last = float(length - 1);
    fadePosition += fadeIncrement;
    readDelay -= e;
    if ((fadeIncrement > 0.0f && fadePosition >= 1.0f) || readDelay > last)
        endSplice(e);
    if (fadePosition >= 1.0f && readDelay >= last - splice) {
        // With e negative, the first case means the delay is within splice * |e| of the oldest
        // sample, and the fade then takes 90 % of the samples left before the delay passes last.
        const float s = readDelay > splice * e + last ? (readDelay - last) / e * 0.9f
                                                      : std::min(0.4f * float(length), splice);
        const float M = std::max(tracker.period, 1.0f);
        float target = readDelay + e;
        // Whole periods are removed until the target is one period or less.
        while (target > M)
            target -= M;
        // The target is capped so that 2.1 fade lengths of growing delay still fit before the end
        // of the history.
        if (float(length) - target < 2.1f * s)
            target = float(length) - 2.1f * s;
        if (target <= 0.0f)
            target = tracker.minimumPeriod;
        spliceTarget = target;
        fadeIncrement = fadePosition = 1.0f / std::max(s, 1.0f);
    }
    read(readDelay, width, left, right);
    crossFade(e, width, left, right);
}

bool PitchShifter::silenceFrom(float** outputs, int32_t from, int32_t frames, int32_t offset)
{
    for (int32_t c = 0; c < 2; ++c)
        std::memset(outputs[c] + offset + from, 0, sizeof(float) * size_t(frames - from));
    return true;
}

int64_t PitchShifter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    int32_t state = modeState.load(std::memory_order_acquire);
    // A mode request is acted on only while Running; a request made during a fade waits until the
    // fade ends.
    if (state == Running && requestedMode != appliedMode) {
        modeGain = 1.0f;
        modeIncrement = -modeRate;
        state = FadingOut;
    } else if (state == Reinitialised) {
        // The idle thread's new histories are ours again.
        tailLength = length;
        rateOffset = offsetInUse = shiftTarget;
        directionUp = rateOffset >= 0.0f;
        modeIncrement = modeRate;
        modeGain = 0.0f;
        state = FadingIn;
    }
    // Silent is never stored again here, so a Reinitialised that idle stores after the load is not
    // overwritten.
    if (state != Silent)
        modeState.store(state, std::memory_order_relaxed);
    // When runTail returns false the gains snap to their targets, and a pending fade-out ends
    // straight away in Silent.
    if (!runTail(flags, frames)) {
        dry = dryTarget;
        wet = wetTarget;
        if (state == FadingOut) {
            modeGain = 0.0f;
            idleCountdown.store(3, std::memory_order_relaxed);
            modeState.store(Silent, std::memory_order_release);
        }
        return 0;
    }
    if (state == Silent)
        return silenceFrom(outputs, 0, frames, offset);

    // The dry and wet gains ramp per sample from the previous block's values.
    SmoothedValue dryGain{dry}, wetGain{wet};
    dryGain.start(dryTarget, smoothingStep);
    wetGain.start(wetTarget, smoothingStep);

    // The rate offset glides towards the target over about one history.
    const float target = shiftTarget;
    // With 512 frames and a length of 1764, the offset covers about 29 % of the remaining gap in
    // this block.
    if (rateOffset == 0.0f)
        rateOffset = target;
    else
        rateOffset += (target - rateOffset) * std::min(float(frames) / float(length - 1), 1.0f);
    // A sign change freezes the old direction and offset in a transition; its rate of 0.4 *
    // modeRate takes 25 ms each way.
    if (!transition.active && (rateOffset >= 0.0f) != directionUp) {
        transition.active = true;
        transition.position = 0.0f;
        transition.rate = 0.4f * modeRate;
        transition.up = directionUp;
        transition.offset = offsetInUse;
    }
    if (!transition.active)
        offsetInUse = rateOffset;

    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        modeGain += modeIncrement;
        if (state == FadingOut && modeGain <= 0.0f) {
            modeGain = 0.0f;
            idleCountdown.store(3, std::memory_order_relaxed);
            modeState.store(Silent, std::memory_order_release);
            return silenceFrom(outputs, i, frames, offset);
        }
        if (state == FadingIn && modeGain >= 1.0f) {
            modeGain = 1.0f;
            modeIncrement = 0.0f;
            state = Running;
            modeState.store(Running, std::memory_order_relaxed);
        }
        const float l = in[0][i], r = in[1][i];
        // Period tracking on the band-limited mono sum.
        tracker.tick(0.5f * (l + r));

        // At each wrap the guard floats are refreshed for spliceRead.
        if (--writeIndex < 0) {
            writeIndex = length;
            for (AudioBuffer& h : history)
                refreshSpliceGuards(h.data, length);
        }
        // The input is written scaled by modeGain, so the mode fades shape the history as well as
        // the output.
        history[0].data[writeIndex] = l * modeGain;
        history[1].data[writeIndex] = r * modeGain;

        const bool up = transition.active ? transition.up : directionUp;
        const float e = transition.active ? transition.offset : offsetInUse;
        float sl, sr;
        if (up)
            readUp(e, sl, sr);
        else
            readDown(e, sl, sr);

        if (transition.active) {
            transition.position += transition.rate;
            // During a transition the output moves linearly towards the dry input as position
            // rises.
            sl += (l - sl) * std::min(transition.position, 1.0f);
            sr += (r - sr) * std::min(transition.position, 1.0f);
            // At full dry the direction and offset switch, the delays reset to 0.8 of the history
            // and the tracker to half its length, and the rate turns negative to fade the wet
            // signal back.
            if (transition.rate > 0.0f && transition.position >= 1.0f) {
                transition.up = directionUp = rateOffset >= 0.0f;
                transition.offset = offsetInUse = rateOffset;
                readDelay = spliceTarget = 0.8f * float(length);
                tracker.period = tracker.counter = 0.5f * float(length);
                fadeIncrement = 0.0f;
                fadePosition = 1.0f;
                transition.rate = -transition.rate;
            } else if (transition.rate < 0.0f && transition.position <= 0.0f) {
                transition.active = false;
            }
        }
        // modeGain scales the dry and wet parts alike, so a mode fade silences both.
        out[0][i] = (l * dryGain.current + sl * wetGain.current) * modeGain;
        out[1][i] = (r * dryGain.current + sr * wetGain.current) * modeGain;
        dryGain.advance();
        wetGain.advance();
    }
    dry = dryGain.current;
    wet = wetGain.current;
    return 0;
}

} // namespace Zel::Q2
