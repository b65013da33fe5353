/*
 * Renders a stereo feedback delay on an interleaved line, with Mono, Stereo and Cross modes.
 * setParameter and transportChanged derive targets into atomics (levels, tap offsets, filter
 * coefficients, cross amount) and raise a change count. process compares that count with the last
 * one it saw; on a change it runs a fade whose position moves from 0 to 1 over one or more blocks,
 * crossfading reads from the outgoing to the incoming taps while ramping the levels. The run
 * template has compiled variants with and without the fade and the envelope follower. prepare must
 * allocate the line first; until then process returns at once.
 */
#include "Delay.h"

#include "DelayCurves.h"
#include "DelayTimeTypes.h"
#include "InterleavedLine.h"
#include "qxSharedTypes.h"
#include "Q2EffectParameterTypes.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

// Added to every value written into the line.
constexpr float kDenormalGuard = 1e-8f;

const qxParameterDescriptor* buildTable()
{
    // Built once; bindRows copies it into rows owned by each instance.
    static const qxParameterDescriptor table[Delay::kParameterCount] = {
        {0, "Mode", 0, 0.0f, "Mode", &DelayTypes::delayMode(), nullptr, 2},
        {1, "Sync", 0, 1.0f, "Sync", &EffectTypes::onOff(), nullptr, 0},
        {2, "Time", 0, 0.3532f, "Delay", &DelayTypes::delayTime(), nullptr, 0},
        {3, "Feedback", 0, 0.5f, "Feedback", &EffectTypes::percent(), nullptr, 0},
        {4, "Ratio", 0, 0.5f, "L/R Ratio", &RateTypes::delayRatio(), "Balance of left and right delay times", 0},
        {5, "Width", 0, 1.0f, "Width", &EffectTypes::percent(), nullptr, 0},
        {6, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowCut(), nullptr, 0},
        {7, "HighCut", 0, 1.0f, "High Cut", &EffectTypes::highCut(), nullptr, 0},
        {8, "Mix", 0, 0.5f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return table;
}

// Builds the table during static initialisation; the pointer itself is not read.
[[maybe_unused]] const qxParameterDescriptor* const tableAtLoad = buildTable();

} // namespace

const qxParameterDescriptor* Delay::parameterTable() { return buildTable(); }

qxDSP* Delay::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new Delay(parent, streamInfo); }

// The Layout names the table, its size, the Mix row and the two Time types; the three-argument
// constructor takes any Layout.
Delay::Delay(qxDSP* parent, qxStreamInfo* streamInfo)
    : Delay(parent, streamInfo,
            Layout{parameterTable(), kParameterCount, Mix, &DelayTypes::delayTime(), &DelayTypes::delayNotes()})
{
    // bindRows reads layout, so it runs here in the body, after the delegated constructor has set
    // it.
    bindRows(descriptors);
}

Delay::Delay(qxDSP* parent, qxStreamInfo* streamInfo, const Layout& l) : Q2Effect(parent, streamInfo), layout(l)
{
    // The targets stay at 0 until prepare's pass over the parameters fills them.
    for (std::atomic<float>& t : target)
        t.store(0.0f, std::memory_order_relaxed);
}

void Delay::bindRows(qxParameterDescriptor* instanceRows)
{
    // rows must hold layout.count entries. syncedDescriptor is the Time row with the note-value
    // type, and getParameterDescriptor returns it while synced.
    rows = instanceRows;
    std::memcpy(rows, layout.table, sizeof(qxParameterDescriptor) * size_t(layout.count));
    syncedDescriptor = rows[Time];
    syncedDescriptor.type = layout.syncedTime;
    bindParameterTable(rows, layout.count, layout.count);
}

Delay::~Delay() = default;

bool Delay::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    writeIndex = 0;
    // Four seconds of frames, doubled because each frame stores left and right side by side:
    // 352800 floats at 44.1 kHz.
    lineLength = 2 * int32_t(4.0f * sampleRate);
    line.resize(lineLength, 0);
    if (line.data)
        std::memset(line.data, 0, sizeof(float) * size_t(line.size()));
    tailLength = lineLength;
    lowState[0] = lowState[1] = highState[0] = highState[1] = 0.0f;
    envelope.peak = envelope.smoothed = 0.0f;
    // Re-derives every public parameter for the new sample rate, on which the time and cut
    // coefficients depend.
    for (int32_t i = 0; i < publicCount; ++i)
        setParameter(i, values[i]);
    // Levels, taps and cross snap to their targets so playback starts without a fade. The input
    // gain starts at 0 and process ramps it to 1.
    for (int32_t i = 0; i < kLevels; ++i)
        current[i] = target[i].load(std::memory_order_relaxed);
    cross = crossAmount.load(std::memory_order_relaxed);
    outgoingLeft = incomingLeft = targetLeft.load(std::memory_order_relaxed);
    outgoingRight = incomingRight = targetRight.load(std::memory_order_relaxed);
    position = 0.0f;
    inputGain = 0.0f;
    // The setParameter calls above raised the change count; resetting both counts after them keeps
    // the first block from starting a fade.
    seenChanges = 0;
    changeCount.store(0, std::memory_order_release);
    return true;
}

void Delay::setParameter(int32_t index, float value)
{
    // NaN is dropped and other values are clamped to 0..1. The change count rises on every call,
    // even a rejected one, and process then runs a fade.
    if (index >= 0 && index < totalCount && !std::isnan(value)) {
        qxDSP::setParameter(index, zel::clamp01(value));
        applyShared(index, values[index]);
    }
    raiseChangeCount();
}

bool Delay::applyShared(int32_t index, float x)
{
    // Mix is found through the layout because its index depends on the table. Dry is 1 - x² and
    // wet is 1 - (1 - x)²; both are 0.75 at x = 0.5, so the middle is louder than either end.
    if (index == layout.mixIndex) {
        target[Dry].store(1.0f - x * x, std::memory_order_relaxed);
        target[Wet].store(2.0f * x - x * x, std::memory_order_relaxed);
        return true;
    }
    switch (index) {
    case Mode:
        // The mode sets both the Stereo feedback split and the cross amount, so the feedback is
        // re-applied.
        mode.store(static_cast<const qxParameterTypeString*>(layout.table[Mode].type)->getIndex(x),
                   std::memory_order_relaxed);
        applyFeedback();
        return true;
    case Sync:
        sync.store(values[Sync] >= 0.5f, std::memory_order_relaxed);
        applyTime();
        return true;
    case Time: applyTime(); return true;
    case Feedback: applyFeedback(); return true;
    // The ratio shapes both the tap offsets and, in Stereo mode, the feedback of each side.
    case Ratio:
        applyFeedback();
        applyTime();
        return true;
    // 0 at full width. At x = 0 the value is 0.5, which in run turns both outputs into (fL +
    // fR)/2.
    case Width: target[WidthTerm].store(0.5f - 0.5f * x * x, std::memory_order_relaxed); return true;
    case LowCut:
        lowCoefficient.store(onePoleCoefficient(layout.table[LowCut].type->getPlainValue(x) / sampleRate),
                             std::memory_order_relaxed);
        return true;
    case HighCut:
        // Above 0.99 the coefficient is 1, so the high-cut stage passes its input unchanged.
        highCoefficient.store(x > 0.99f ? 1.0f
                                        : onePoleCoefficient(layout.table[HighCut].type->getPlainValue(x) / sampleRate),
                              std::memory_order_relaxed);
        return true;
    // false tells the caller that the index is not one of the shared ones.
    default: return false;
    }
}

void Delay::applyTime()
{
    const float x = values[Time];
    float v;
    // With sync on, the time comes from a note value and the tempo, using 22050 samples per
    // quarter when there is no stream info. If the result does not fit the line, the previous
    // delay is kept.
    if (sync.load(std::memory_order_relaxed)) {
        const DelayNoteList& notes = DelayNotes::quarters();
        const double q = streamInfo ? streamInfo->getSamplesPerQuarter() : 22050.0;
        v = notes.samples(q, notes.index(x));
        if (!fitInterleavedDelay(v, lineLength))
            v = lastDelay; // no usable tempo: the delay stays
    } else {
        // The free time runs from 1 ms at x = 0 to 4000 ms at x = 1 along x². The default 0.3532
        // gives about 499.9 ms, about 22044 samples at 44.1 kHz.
        v = ((4000.0f - 1.0f) * x * x + 1.0f) * 0.001f * sampleRate;
    }
    lastDelay = v;
    // The offsets are only published here; process takes them at the start of the next fade.
    const StereoOffsets o = stereoDelayOffsets(v, delayRatioDeadZone(values[Ratio]));
    targetLeft.store(o.left, std::memory_order_relaxed);
    targetRight.store(o.right, std::memory_order_relaxed);
}

void Delay::applyFeedback()
{
    const float x = values[Feedback];
    // Feedback tops out at 0.95.
    const float fb = 0.95f * x;
    const int32_t m = mode.load(std::memory_order_relaxed);
    float left = fb, right = fb;
    // In Stereo mode above 5% feedback, the side picked by the ratio gets fb raised to the power 1
    // - |ratio - 0.5|. That power is at most 1, so this side feeds back at least as much: fb 0.5
    // at ratio 0 becomes 0.707 on the left.
    if (m == Stereo && x > 0.05f) {
        const float ratio = values[Ratio];
        const float shorter = std::exp((1.0f - std::fabs(ratio - 0.5f)) * std::log(fb));
        (ratio < 0.5f ? left : right) = shorter;
    }
    target[FeedbackLeft].store(left, std::memory_order_relaxed);
    target[FeedbackRight].store(right, std::memory_order_relaxed);
    // Cross is all or nothing; 1 swaps the channels on every pass through the line.
    crossAmount.store(m == Cross ? 1.0f : 0.0f, std::memory_order_relaxed);
}

const qxParameterDescriptor* Delay::getParameterDescriptor(int32_t index)
{
    // While synced, Time reports the note-value descriptor.
    if (index == Time && rows && sync.load(std::memory_order_relaxed))
        return &syncedDescriptor;
    return qxDSP::getParameterDescriptor(index);
}

void Delay::transportChanged(uint32_t, double)
{
    // A tempo change moves synced tap offsets, and raising the count makes process fade to them.
    if (sync.load(std::memory_order_relaxed)) {
        applyTime();
        raiseChangeCount();
    }
}

// kEnvelope and kFade pick compiled variants, so the steady path carries no fade or envelope work.
// State is worked on in locals and written back after the loop.
template <bool kEnvelope, bool kFade>
void Delay::run(float** inputs, float** outputs, int32_t n, int32_t offset, float inputStep, float w)
{
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* buffer = line.data;
    const int32_t length = lineLength;
    const int32_t m = mode.load(std::memory_order_relaxed);
    const float hcK = highCoefficient.load(std::memory_order_relaxed);
    const float lcK = lowCoefficient.load(std::memory_order_relaxed);

    float inc[kLevels] = {};
    if (kFade) {
        // Each level covers its remaining gap over the (1 - position)/w samples left in the fade
        // and arrives when position reaches 1. At position 0.5 and w = 0.01, 50 samples remain and
        // each step is 1/50 of the gap.
        const float k = w / (1.0f - position);
        for (int32_t i = 0; i < kLevels; ++i)
            inc[i] = (target[i].load(std::memory_order_relaxed) - current[i]) * k;
        // Mono uses only the left feedback, so the right one is not ramped and is set to its
        // target at the end.
        if (m == Mono)
            inc[FeedbackRight] = 0.0f;
    }
    float wet = current[Wet], dry = current[Dry], fbL = current[FeedbackLeft], fbR = current[FeedbackRight];
    float width = current[WidthTerm];
    const float crossNow = cross;

    // Outgoing read positions follow the current offsets; incoming ones follow the offsets being
    // faded to.
    int32_t oL = wrapLinePosition(writeIndex - outgoingLeft, length);
    int32_t oR = wrapLinePosition(writeIndex - outgoingRight, length);
    int32_t iL = wrapLinePosition(writeIndex - incomingLeft, length);
    int32_t iR = wrapLinePosition(writeIndex - incomingRight, length);
    // Mono feeds back the tap with the longer offset.
    const bool outRightLonger = outgoingRight >= outgoingLeft;
    const bool inRightLonger = incomingRight >= incomingLeft;
    float hL = highState[0], hR = highState[1], lL = lowState[0], lR = lowState[1];
    float gain = inputGain;
    float pos = position;
    int32_t wi = writeIndex;

    Envelope env = envelope;
    float fbFactor = 1.0f, wetFactor = 1.0f;

    for (int32_t i = 0; i < n; ++i) {
        const float l = inL[i];
        const float r = inR[i];
        if (kEnvelope) {
            // Instant attack, then release and a second smoothing stage that both use
            // env.coefficient. The two factors map the smoothed level linearly onto 0..1 scales
            // for feedback and wet.
            const float peak = std::fmax(std::fabs(l) + 1e-8f, std::fabs(r));
            if (peak > env.peak)
                env.peak = peak;
            else
                env.peak += (peak - env.peak) * env.coefficient;
            env.smoothed += (env.peak - env.smoothed) * env.coefficient;
            fbFactor = zel::clamp01(env.feedbackSlope * env.smoothed + env.feedbackOffset);
            wetFactor = zel::clamp01(env.mixSlope * env.smoothed + env.mixOffset);
        }
        float xL = buffer[oL];
        float xR = buffer[oR];
        if (kFade) {
            pos += w;
            // Reads crossfade linearly from the outgoing to the incoming tap as pos rises.
            xL = xL + (buffer[iL] - xL) * pos;
            xR = xR + (buffer[iR] - xR) * pos;
            wet += inc[Wet];
            dry += inc[Dry];
            fbL += inc[FeedbackLeft];
            fbR += inc[FeedbackRight];
            width += inc[WidthTerm];
        }
        // hL is a one-pole low-pass, the high cut; subtracting lL, a further low-pass of it,
        // removes the lows, the low cut.
        hL += (xL - hL) * hcK;
        lL += (hL - lL) * lcK;
        const float fL = hL - lL;
        hR += (xR - hR) * hcK;
        lR += (hR - lR) * lcK;
        const float fR = hR - lR;

        const float mid = (fL - fR) * width;
        const float wetNow = kEnvelope ? wet * wetFactor : wet;
        outL[i] = (fL - mid) * wetNow + l * dry;
        outR[i] = (fR + mid) * wetNow + r * dry;
        // The input gain ramps only what enters the line, not the dry output.
        gain += inputStep;

        // Mono writes the averaged input plus feedback from one tap into both halves of the frame.
        if (m == Mono) {
            float tap = outRightLonger ? fR : fL;
            if (kFade) {
                const float tapIn = inRightLonger ? fR : fL;
                tap = tap + (tapIn - tap) * pos;
            }
            const float fb = kEnvelope ? fbL * fbFactor : fbL;
            const float v = ((l + r) * 0.5f + tap * fb) * gain + kDenormalGuard;
            buffer[wi] = v;
            buffer[wi + 1] = v;
        } else {
            const float lineL = l + fL * (kEnvelope ? fbL * fbFactor : fbL) + kDenormalGuard;
            const float lineR = r + fR * (kEnvelope ? fbR * fbFactor : fbR) + kDenormalGuard;
            // With cross 1, u = lineL - lineR, so the left slot gets lineR and the right slot gets
            // lineL, and the echoes alternate sides.
            const float u = (lineL - lineR) * crossNow;
            buffer[wi] = (lineL - u) * gain;
            buffer[wi + 1] = (lineR + u) * gain;
        }
        wi = nextFramePosition(wi, length);
        oL = nextFramePosition(oL, length);
        oR = nextFramePosition(oR, length);
        if (kFade) {
            iL = nextFramePosition(iL, length);
            iR = nextFramePosition(iR, length);
        }
    }
    writeIndex = wi;
    highState[0] = hL;
    highState[1] = hR;
    lowState[0] = lL;
    lowState[1] = lR;
    inputGain = gain;
    envelope.peak = env.peak;
    envelope.smoothed = env.smoothed;
    if (kFade) {
        position = pos;
        current[Wet] = wet;
        current[Dry] = dry;
        current[FeedbackLeft] = fbL;
        // The unramped right feedback is set to its target here.
        current[FeedbackRight] = m == Mono ? target[FeedbackRight].load(std::memory_order_relaxed) : fbR;
        current[WidthTerm] = width;
    }
}

int64_t Delay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Nothing is rendered until prepare has allocated the line.
    if (!line.data || frames <= 0 || !inputs || !outputs)
        return 0;
    uint32_t noFlags = 0;
    if (!flags)
        flags = &noFlags;

    // A per-sample step that moves inputGain toward 1.
    const float inputStep = smoothIncrement(inputGain, 1.0f, smoothingStep);
    // The envelope settings are read once per block.
    if (followsEnvelope) {
        envelope.coefficient = envelopeTargets.coefficient.load(std::memory_order_relaxed);
        envelope.feedbackSlope = envelopeTargets.feedbackSlope.load(std::memory_order_relaxed);
        envelope.feedbackOffset = envelopeTargets.feedbackOffset.load(std::memory_order_relaxed);
        envelope.mixSlope = envelopeTargets.mixSlope.load(std::memory_order_relaxed);
        envelope.mixOffset = envelopeTargets.mixOffset.load(std::memory_order_relaxed);
    }

    // Acquire pairs with the release store in prepare.
    const int32_t changes = changeCount.load(std::memory_order_acquire);
    // No fade is running and nothing has changed. When runTail finds nothing to render, the block
    // returns early, leaves the line untouched and sets inputGain to 1; otherwise the steady path
    // runs.
    if (changes == seenChanges && position == 0.0f) {
        if (!runTail(flags, frames)) {
            inputGain = 1.0f;
            envelope.peak = envelope.smoothed = 0.0f;
            return 0;
        }
        if (followsEnvelope)
            run<true, false>(inputs, outputs, frames, offset, inputStep, 0.0f);
        else
            run<false, false>(inputs, outputs, frames, offset, inputStep, 0.0f);
    } else {
        float w = smoothingStep;
        // The step shrinks so the fade ends exactly at the block's end instead of overshooting:
        // position 0.9, step 0.001 and 256 frames give w = 0.1/256.
        if (w * float(frames) + position > 1.0f)
            w = (1.0f - position) / float(frames);
        // Targets are latched only when a fade begins. A change during a fade leaves seenChanges
        // behind, so another fade follows this one.
        if (position == 0.0f) {
            seenChanges = changes;
            incomingLeft = targetLeft.load(std::memory_order_relaxed);
            incomingRight = targetRight.load(std::memory_order_relaxed);
            cross = crossAmount.load(std::memory_order_relaxed);
        }
        if (followsEnvelope)
            run<true, true>(inputs, outputs, frames, offset, inputStep, w);
        else
            run<false, true>(inputs, outputs, frames, offset, inputStep, w);
        // At the end of a fade the levels snap to their targets and the incoming taps become the
        // outgoing ones.
        if (position > 0.99f) {
            for (int32_t i = 0; i < kLevels; ++i)
                current[i] = target[i].load(std::memory_order_relaxed);
            outgoingLeft = incomingLeft;
            outgoingRight = incomingRight;
            position = 0.0f;
        }
    }

    keepTailWhileSounding(flags, outputs, offset, frames, tailCounter, tailLength);
    return 0;
}

} // namespace Zel::Q2
