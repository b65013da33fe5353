/*
 * Implements the shared body of the five-tap delays for the stereo and five-channel modules.
 * setParameter clamps each value and hands it to apply, which turns it into atomic targets (dry,
 * wet, feedback, filter coefficients, From and To sample offsets) and into new gains and a delay
 * for each TapVoice. process runs runLine to filter the mono input sum into the clean and feedback
 * lines and add the feedback, then lets each tap add its reading to the outputs. Changes to From
 * and To cross-fade over blocks; targets that change during a fade wait for the next one. prepare
 * must run before process, since it sizes both lines and replays every public parameter.
 */
#include "MultiTapBody.h"

#include "DelayCurves.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

// Added to both filter inputs so the filter states settle near this offset on silence rather than
// decaying toward zero.
constexpr float kBodyDenormalGuard = 1e-8f;
// Bow added to both sides of a linear pan: at p = 0.5 it adds 0.82843 × 0.25 ≈ 0.2071, lifting
// each side from 0.5 to about 0.7071; at p = 0 or 1 it adds nothing.
constexpr float kPanBow = 0.82843f; // 0.7071 per side at the centre
// At Mix 1 the wet factor is (2 − 1) × 0.6675 = 0.6675.
constexpr float kWetScale = 0.6675f;
// Its address is the non-null answer of the yes/no properties, reported with a size of 4 bytes.
const int32_t kNonNull = 1;

// Surround flag bits: rear and centre channels carry signal.
constexpr uint32_t kRearAndCentre = kProcessChannels4 | kProcessChannels5;

} // namespace

namespace TapTypes {
const qxParameterTypeString& sources()
{
    static const qxParameterTypeString t("Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
    return t;
}
// Choice 0 is the input, at offset 0, in applyTo; choices 1 to 5 map to taps 0 to 4.
const qxParameterTypeString& insertions()
{
    static const qxParameterTypeString t("Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
    return t;
}
const qxParameterTypeDelay& delay()
{
    static const qxParameterTypeDelay t;
    return t;
}
} // namespace TapTypes

template <int kChannels>
TapDelayBody<kChannels>::TapDelayBody(qxDSP* parent, qxStreamInfo* streamInfo, const TapTableLayout& l,
                                      qxParameterDescriptor* instanceRows)
    : Q2Effect(parent, streamInfo), layout(l), rows(instanceRows)
{
}

template <int kChannels>
void TapDelayBody<kChannels>::bindRows()
{
    // The copy lets this instance point its delay rows at its own masterType and tapType, whose
    // sync and max getParameterDescriptor changes per instance.
    std::memcpy(rows, layout.table, sizeof(qxParameterDescriptor) * size_t(layout.count));
    // Only the master is squared: its free time is x² × 4 s, as in applyDelay.
    masterType.squared = true;
    rows[Delay].type = &masterType;
    for (int32_t t = 0; t < kTaps; ++t)
        rows[row(t, 1)].type = &tapType;
    bindParameterTable(rows, layout.preset, layout.count);
}

template <int kChannels>
TapDelayBody<kChannels>::~TapDelayBody() = default;

// Field 1 of each tap block is its delay; with firstTap 8 and stride 4, rows 9, 13, 17, 21 and 25
// match, and the upper bound excludes preset row 28.
template <int kChannels>
bool TapDelayBody<kChannels>::isTapDelayRow(int32_t index) const
{
    return index >= layout.firstTap && index < layout.preset && (index - layout.firstTap) % layout.tapStride == 1;
}

template <int kChannels>
bool TapDelayBody<kChannels>::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    fadeStep = smoothingStep;
    const int32_t block = info ? std::max(info->getBlockSize(), 1) : 512;
    // One block more than 4 s keeps every delay up to the 4 s limit below the length, as tapIndex
    // requires; 48 kHz with 512 frames gives 192512 samples.
    length = block + int32_t(4.0f * sampleRate);
    for (AudioBuffer* line : {&feedbackLine, &cleanLine}) {
        line->resize(length, 0);
        if (line->data)
            std::memset(line->data, 0, sizeof(float) * size_t(line->size()));
    }
    writeIndex = 0;
    tailLength = length;
    inHigh = feedbackHigh = inLow = feedbackLow = 0.0f;
    // Replaying every value recomputes the targets that depend on the sample rate before settle
    // copies them into the running state.
    for (int32_t i = 0; i < publicCount; ++i)
        setParameter(i, values[i]);
    // settle sets inputGain to 1, so the next line has to follow it.
    settle();
    inputGain = 0.0f; // the input fades in
    return true;
}

// Every ramp and fade jumps to its target.
template <int kChannels>
void TapDelayBody<kChannels>::settle()
{
    // With current and fade values equal to the targets and position 0, the next block takes the
    // steady path unless a target changes first.
    fromCurrent = fromFade = fromTarget.load(std::memory_order_relaxed);
    toCurrent = toFade = toTarget.load(std::memory_order_relaxed);
    dry = dryTarget.load(std::memory_order_relaxed);
    feedbackGain = feedbackTarget.load(std::memory_order_relaxed);
    position = 0.0f;
    inputGain = 1.0f;
    for (TapVoice<kChannels>& tap : taps)
        tap.reset(fadeStep);
}

template <int kChannels>
void TapDelayBody<kChannels>::setParameter(int32_t index, float value)
{
    // Dropped values leave the stored value unchanged.
    if (index < 0 || index >= totalCount || std::isnan(value))
        return;
    // With notifyPreset true the preset row goes through qxDSP::setParameter, and apply returns at
    // once for it.
    if (index == layout.preset && !layout.notifyPreset) {
        values[index] = zel::clamp01(value);
        return;
    }
    qxDSP::setParameter(index, zel::clamp01(value));
    apply(index);
}

template <int kChannels>
void TapDelayBody<kChannels>::apply(int32_t index)
{
    const float x = values[index];
    if (index == layout.preset)
        return;
    // Dry falls as wet rises: x = 0.25 gives dry 0.9375 and wet 0.4375 × 0.6675 ≈ 0.292. Every tap
    // gain includes the wet factor, so all taps are updated.
    if (index == layout.mix) {
        dryTarget.store(1.0f - x * x, std::memory_order_relaxed);
        wetFactor.store((2.0f * x - x * x) * kWetScale, std::memory_order_relaxed);
        for (int32_t t = 0; t < kTaps; ++t)
            updateTap(t);
        return;
    }
    if (index == layout.centre) {
        centre.store(x, std::memory_order_relaxed);
        for (int32_t t = 0; t < kTaps; ++t)
            updateTap(t);
        return;
    }
    switch (index) {
    case Sync:
        sync.store(x >= 0.5f, std::memory_order_relaxed);
        applyDelay();
        return;
    case Delay: applyDelay(); return;
    // Scaled by 0.99 so the feedback gain stays below 1 at the top of the range.
    case Feedback: feedbackTarget.store(x * 0.99f, std::memory_order_relaxed); return;
    case From: applyFrom(); return;
    case To: applyTo(); return;
    case LowCut:
        lowCutCoefficient.store(onePoleCoefficient(rows[LowCut].type->getPlainValue(x) / sampleRate),
                                std::memory_order_relaxed);
        return;
    case HighCut:
        highCutCoefficient.store(
            x > 0.99f ? 1.0f : onePoleCoefficient(rows[HighCut].type->getPlainValue(x) / sampleRate),
            std::memory_order_relaxed);
        return;
    default: break;
    }
    if (index < layout.firstTap)
        return;
    // From and To are stored as tap delays in samples, so a changed tap delay must recompute both.
    if (isTapDelayRow(index)) {
        applyFrom();
        applyTo();
    }
    // With firstTap 8 and stride 4, row 18 belongs to tap (18 − 8) / 4 = 2.
    updateTap((index - layout.firstTap) / layout.tapStride);
}

template <int kChannels>
void TapDelayBody<kChannels>::applyDelay()
{
    // The 0.01 floor keeps a zero Delay row from giving a zero base delay.
    const float x = std::fmax(values[Delay], 0.01f);
    const float longest = 4.0f * sampleRate;
    bool fit = true;
    float v;
    if (sync.load(std::memory_order_relaxed)) {
        const double q = streamInfo ? streamInfo->getSamplesPerQuarter() : 0.0;
        // The value spans 4 quarter notes: x = 0.5 gives 2 quarters, 48000 samples at 120 bpm and
        // 48 kHz.
        v = float(double(x) * 4.0 * q);
        if (!std::isfinite(v) || !(v > 0.0f))
            v = base.load(std::memory_order_relaxed); // no usable tempo: the delay stays
        // Halving keeps the rhythm while fitting the line; a synced 6 s delay becomes 3 s and
        // clears fits for property preset + 3.
        while (v > longest) {
            v *= 0.5f;
            fit = false;
        }
    } else {
        // Free time is x² × 4 s: x = 0.5 gives 1 s.
        v = x * x * longest;
    }
    base.store(v, std::memory_order_relaxed);
    fits.store(fit, std::memory_order_relaxed);
    applyFrom();
    applyTo();
    for (int32_t t = 0; t < kTaps; ++t)
        updateTap(t);
}

template <int kChannels>
int32_t TapDelayBody<kChannels>::tapDelaySamples(int32_t tap) const
{
    // Truncates the tap's fraction of the base: 0.25 × 48000 gives 12000 samples.
    return int32_t(values[row(tap, 1)] * base.load(std::memory_order_relaxed));
}

template <int kChannels>
void TapDelayBody<kChannels>::applyFrom()
{
    fromTarget.store(tapDelaySamples(layout.sources->getIndex(values[From])), std::memory_order_relaxed);
}

template <int kChannels>
void TapDelayBody<kChannels>::applyTo()
{
    const int32_t k = layout.insertions->getIndex(values[To]);
    toTarget.store(k == 0 ? 0 : tapDelaySamples(k - 1), std::memory_order_relaxed);
}

template <int kChannels>
void TapDelayBody<kChannels>::updateTap(int32_t tap)
{
    const float level = values[row(tap, 2)];
    // An off tap gets zero gain; the level is squared, so level 0.5 gives a quarter of the wet
    // factor.
    const float g = (values[row(tap, 0)] >= 0.5f ? wetFactor.load(std::memory_order_relaxed) : 0.0f) * level * level;
    const float p = values[row(tap, 3)];
    const float bow = kPanBow * (p - p * p);
    const float left = g * (1.0f - p + bow), right = g * (p + bow);
    float gains[kChannels];
    if constexpr (kChannels == 2) {
        gains[0] = left;
        gains[1] = right;
    } else {
        // The centre amount moves part of the front share into the centre.
        const float r = values[row(tap, 4)];
        const float c = centre.load(std::memory_order_relaxed);
        // The rear share r ignores the centre; the front share splits between the side pair and
        // the centre. Centred pan, g = 1, r = 0, c = 0.5 gives about 0.354 to each front channel
        // and to the centre.
        const float front = (1.0f - r) * (1.0f - c);
        gains[0] = left * front;
        gains[1] = right * front;
        gains[2] = left * r;
        gains[3] = right * r;
        gains[4] = c * 0.5f * (left + right) * (1.0f - r);
    }
    // set always leads to a fade, even when only the gains changed.
    taps[tap].set(gains, tapDelaySamples(tap));
}

template <int kChannels>
const qxParameterDescriptor* TapDelayBody<kChannels>::getParameterDescriptor(int32_t index)
{
    // Both types are shared by all rows, so a descriptor reflects this call's state; tap rows
    // scale by the Delay value, e.g. free Delay 0.5 gives a tap maximum of 1 s.
    const bool synced = sync.load(std::memory_order_relaxed);
    if (index == Delay) {
        masterType.sync = synced;
        masterType.max = synced ? 16.0f : 4.0f;
    } else if (isTapDelayRow(index)) {
        const float d = values[Delay];
        tapType.sync = synced;
        tapType.max = synced ? 16.0f * d : 4.0f * d * d;
    }
    return qxDSP::getParameterDescriptor(index);
}

template <int kChannels>
void TapDelayBody<kChannels>::transportChanged(uint32_t, double)
{
    if (sync.load(std::memory_order_relaxed))
        applyDelay();
}

template <int kChannels>
void* TapDelayBody<kChannels>::getProperty(uint32_t id, int32_t* size)
{
    void* answer = nullptr;
    int32_t bytes = 0;
    const uint32_t presetId = uint32_t(layout.preset);
    if (id == presetId) {
        // Returns the selected preset's slice of presetRows for the editor to read and apply.
        const int32_t k = layout.presets->getIndex(values[layout.preset]);
        answer = const_cast<float*>(layout.presetRows + k * layout.presetFloats);
        bytes = int32_t(sizeof(float)) * layout.presetFloats;
    } else if (id == presetId + 2 || id == presetId + 3) {
        // From beyond To means the fed-back signal is taken later than where it is reinserted.
        const bool yes = id == presetId + 2
                             ? fromTarget.load(std::memory_order_relaxed) > toTarget.load(std::memory_order_relaxed)
                             : fits.load(std::memory_order_relaxed);
        if (yes) {
            answer = const_cast<int32_t*>(&kNonNull);
            bytes = 4;
        }
    }
    if (size)
        *size = bytes;
    return answer;
}

template <int kChannels>
template <bool kFade, int kInputs>
void TapDelayBody<kChannels>::runLine(float** channels, int32_t n, int32_t offset, float dryInc, float gainInc,
                                      float feedbackInc, float w)
{
    float* io[kInputs];
    for (int c = 0; c < kInputs; ++c)
        io[c] = channels[c] + offset;
    float* fb = feedbackLine.data;
    float* clean = cleanLine.data;
    const int32_t len = length;
    const float hc = highCutCoefficient.load(std::memory_order_relaxed);
    const float lc = lowCutCoefficient.load(std::memory_order_relaxed);
    // Ramps and filter states are copied into locals and written back at the end, so each block
    // continues where the last stopped.
    float d = dry, gain = inputGain, fbGain = feedbackGain, pos = position;
    float s1 = inLow, h1 = inHigh, s2 = feedbackLow, h2 = feedbackHigh;
    int32_t wi = writeIndex;
    for (int32_t k = 0; k < n; ++k) {
        d += dryInc;
        float sum = 0.0f;
        for (int c = 0; c < kInputs; ++c) {
            const float v = io[c][k];
            sum += v;
            io[c][k] = d * v;
        }
        gain += gainInc;
        // s1 is a one-pole low-pass (the high cut); h1 follows s1 with the low-cut coefficient,
        // and s1 − h1 is the high-passed rest.
        s1 += (sum + kBodyDenormalGuard - s1) * hc;
        const float y = s1 - h1; // the state before its update
        h1 += y * lc;
        clean[wi] = fb[wi] = gain * y;

        float source;
        if (kFade) {
            pos += w;
            const float a = fb[tapIndex(wi, fromCurrent, len)];
            source = a + (fb[tapIndex(wi, fromFade, len)] - a) * pos;
        } else {
            source = fb[tapIndex(wi, fromCurrent, len)];
        }
        s2 += (source + kBodyDenormalGuard - s2) * hc;
        h2 += (s2 - h2) * lc; // the state after its update
        if (kFade) {
            fbGain += feedbackInc;
            const float z = (s2 - h2) * fbGain;
            fb[tapIndex(wi, toCurrent, len)] += z * (1.0f - pos);
            fb[tapIndex(wi, toFade, len)] += z * pos;
        } else {
            // With To at the input, toCurrent is 0 and the feedback lands on the sample just
            // written at wi.
            fb[tapIndex(wi, toCurrent, len)] += (s2 - h2) * fbGain;
            fbGain += feedbackInc;
        }
        // The write index moves backwards, so wi + d holds the sample written d steps ago: with wi
        // 3, the one from two steps earlier sits at 5.
        wi = wi == 0 ? len - 1 : wi - 1;
    }
    dry = d;
    inputGain = gain;
    feedbackGain = fbGain;
    position = pos;
    inLow = s1;
    inHigh = h1;
    feedbackLow = s2;
    feedbackHigh = h2;
    writeIndex = wi;
}

template <int kChannels>
int64_t TapDelayBody<kChannels>::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags,
                                         int32_t offset)
{
    if (!feedbackLine.data || frames <= 0 || !inputs || !outputs)
        return 0;
    for (int c = 0; c < kChannels; ++c)
        if (!outputs[c])
            return 0;
    uint32_t noFlags = 0;
    if (!flags)
        flags = &noFlags;
    if (inputs != outputs) // the body works in place
        for (int c = 0; c < kChannels; ++c)
            if (inputs[c] && inputs[c] != outputs[c])
                std::memcpy(outputs[c] + offset, inputs[c] + offset, sizeof(float) * size_t(frames));
    // Once the tail has ended, settle runs a single time so that a restart begins at the targets
    // without fades.
    if (!runTail(flags, frames)) {
        if (!idle) {
            settle();
            idle = true;
        }
        return 0;
    }
    idle = false;

    const float dryInc = smoothIncrement(dry, dryTarget.load(std::memory_order_relaxed), smoothingStep);
    const float feedbackInc =
        smoothIncrement(feedbackGain, feedbackTarget.load(std::memory_order_relaxed), smoothingStep);
    const float gainInc = smoothIncrement(inputGain, 1.0f, smoothingStep);
    // Taps read from where this block began, before runLine moves the index by frames.
    const int32_t start = writeIndex;
    // Stereo input in a surround module: the other channels may share the
    // front buffers, so only the front pair is read.
    const bool allInputs = kChannels == 2 || (*flags & kRearAndCentre);

    auto run = [&](auto fade, float w) {
        constexpr bool kFade = decltype(fade)::value;
        if (allInputs)
            runLine<kFade, kChannels>(outputs, frames, offset, dryInc, gainInc, feedbackInc, w);
        else
            runLine<kFade, 2>(outputs, frames, offset, dryInc, gainInc, feedbackInc, w);
    };
    const int32_t from = fromTarget.load(std::memory_order_relaxed);
    const int32_t to = toTarget.load(std::memory_order_relaxed);
    if (position == 0.0f && from == fromCurrent && to == toCurrent) {
        run(std::false_type{}, 0.0f);
    } else {
        // A fade takes its targets only when it starts.
        if (position == 0.0f) {
            fromFade = from;
            toFade = to;
        }
        float w = fadeStep;
        // The step shrinks so the fade ends within this block: position 0.6, step 0.001 and 512
        // frames give w = 0.4 / 512.
        if (position + w * float(frames) > 1.0f)
            w = (1.0f - position) / float(frames);
        run(std::true_type{}, w);
        if (position > 0.99f) {
            fromCurrent = fromFade;
            toCurrent = toFade;
            position = 0.0f;
        }
    }

    float* out[kChannels];
    for (int c = 0; c < kChannels; ++c)
        out[c] = outputs[c] + offset;
    for (TapVoice<kChannels>& tap : taps) {
        // Taps beyond the insertion point read the line carrying feedback; taps at or before it
        // read the clean line.
        const AudioBuffer& line = tap.delay > toCurrent ? feedbackLine : cleanLine;
        tap.render(line.data, start, length, out, frames);
    }
    if constexpr (kChannels > 2)
        *flags |= kRearAndCentre;

    // With silent input, any output above 1e-6 restarts the tail counter so the echoes ring out.
    if (*flags & zelPlugin::kProcessInputSilent)
        for (int32_t k = 0; k < frames; ++k)
            for (int c = 0; c < kChannels; ++c)
                if (std::fabs(out[c][k]) > 1e-6f) {
                    tailCounter = tailLength;
                    return 0;
                }
    return 0;
}

template class TapDelayBody<2>;
template class TapDelayBody<5>;

} // namespace Zel::Q2
