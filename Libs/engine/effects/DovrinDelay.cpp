/*
 * Runs a stereo delay on one interleaved line that holds left and right samples side by side. The
 * control side clamps and stores each value, maps it to atomic targets and tap lengths, and bumps
 * changeCount; transportChanged recomputes synced time. The audio side handles clear and
 * filter-reset requests, then compares changeCount with seenChanges. On a change it crossfades
 * reads from the current taps to fade taps captured at the fade's start, and ramps levels over one
 * or more blocks. run is compiled separately for the ping-pong and dual modes. prepare must run
 * before process, because it sizes the line and calls settle to align every current value with its
 * target.
 */
#include "DovrinDelay.h"

#include "DelayCurves.h"
#include "DelayTimeTypes.h"
#include "InterleavedLine.h"
#include "qxSharedTypes.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

// Added to every written sample so feedback never decays into denormals.
constexpr float kDovrinDenormalGuard = 1e-8f;

const qxParameterDescriptor* buildDovrinTable()
{
    static const qxParameterDescriptor table[DovrinDelay::kParameterCount] = {
        {0, "Mode", 0, 1.0f, "Delay Ping-Pong", &EffectTypes::onOff(), "", 0},
        {1, "Sync", 0, 1.0f, "Delay Sync", &EffectTypes::onOff(), "", 0},
        {2, "Time", 0, 0.44f, "Delay Time", &DelayTypes::dovrinDelayTime(), "", 0},
        {3, "Feedback", 0, 0.4f, "Delay Feedback", &EffectTypes::percent(), "", 0},
        {4, "LowCut", 0, 0.1f, "Delay Low Cut", &EffectTypes::percent(), "", 0},
        {5, "HighCut", 0, 0.7f, "Delay High Cut", &EffectTypes::percent(), "", 0},
        {6, "Mix", 0, 0.0f, "Delay Mix", &EffectTypes::percent(), "", 0},
    };
    return table;
}

[[maybe_unused]] const qxParameterDescriptor* const dovrinTableAtLoad = buildDovrinTable();

} // namespace

const qxParameterDescriptor* DovrinDelay::parameterTable() { return buildDovrinTable(); }

qxDSP* DovrinDelay::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new DovrinDelay(parent, streamInfo); }

DovrinDelay::DovrinDelay(qxDSP* parent, qxStreamInfo* streamInfo) : Q2Effect(parent, streamInfo)
{
    std::memcpy(descriptors, parameterTable(), sizeof descriptors);
    syncedDescriptor = descriptors[Time];
    syncedDescriptor.type = &DelayTypes::dovrinDelayNotes();
    bindParameterTable(descriptors, kParameterCount, kParameterCount);
    for (std::atomic<float>& t : target)
        t.store(0.0f, std::memory_order_relaxed);
}

DovrinDelay::~DovrinDelay() = default;

bool DovrinDelay::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    highPass[0] = highPass[1] = lowPass[0] = lowPass[1] = 0.0f;
    writeIndex = 0;
    // The line holds 12 seconds of frames at two floats each, which is 1,152,000 floats at 48 kHz.
    lineLength = 2 * int32_t(12.0f * sampleRate);
    line.resize(lineLength, 0);
    if (line.data)
        std::memset(line.data, 0, sizeof(float) * size_t(line.size()));
    clearRequest.store(false, std::memory_order_relaxed);
    filterReset.store(false, std::memory_order_relaxed);
    // apply is used rather than setParameter so that changeCount is not bumped; settle then copies
    // every target.
    for (int32_t i = 0; i < kParameterCount; ++i)
        apply(i, values[i]);
    settle();
    return true;
}

void DovrinDelay::settle()
{
    for (int32_t i = 0; i < kLevels; ++i)
        current[i] = target[i].load(std::memory_order_relaxed);
    currentA = fadeA = targetA.load(std::memory_order_relaxed);
    currentB = fadeB = targetB.load(std::memory_order_relaxed);
    position = 0.0f;
    // Input gain starts at zero and ramps to 1 through inputStep, so input fades in after prepare.
    inputGain = 0.0f;
    seenChanges = 0;
    changeCount.store(0, std::memory_order_release);
}

void DovrinDelay::setParameter(int32_t index, float value)
{
    // Out-of-range indices and NaN are ignored, and other values are clamped to 0..1.
    if (index < 0 || index >= kParameterCount || std::isnan(value))
        return;
    qxDSP::setParameter(index, zel::clamp01(value));
    apply(index, values[index]);
    // The release increment publishes the relaxed stores made by apply to process, which reads the
    // count with acquire.
    changeCount.fetch_add(1, std::memory_order_release);
}

void DovrinDelay::apply(int32_t index, float x)
{
    switch (index) {
    case Mode:
        pingPong.store(x > 0.5f, std::memory_order_relaxed);
        // Cross amount is 0 in ping-pong and 0.5 otherwise. Mode also changes tap A, so the time
        // is recomputed.
        target[CrossAmount].store(x > 0.5f ? 0.0f : 0.5f, std::memory_order_relaxed);
        applyTime();
        break;
    case Sync:
        sync.store(values[Sync] >= 0.5f, std::memory_order_relaxed);
        applyTime();
        break;
    case Time: applyTime(); break;
    case Feedback: {
        // The curve rises fast and tops out at 0.98; x = 0.4 gives 0.64 × 0.98 ≈ 0.627.
        const float fb = (1.0f - (1.0f - x) * (1.0f - x)) * 0.98f;
        target[FeedbackLeft].store(fb, std::memory_order_relaxed);
        target[FeedbackRight].store(fb, std::memory_order_relaxed);
        break;
    }
    case LowCut:
        // The corner runs from 20 Hz at x = 0 to about 1000 Hz at x = 1.
        lowCutCoefficient.store(onePoleCoefficient(20.0f * std::exp(3.912023f * x) / sampleRate),
                                std::memory_order_relaxed);
        break;
    case HighCut:
        // The corner runs from 1 kHz to about 20 kHz. Above 0.99 the coefficient is 1, so the
        // low-pass state copies its input.
        highCutCoefficient.store(x > 0.99f ? 1.0f : onePoleCoefficient(1000.0f * std::exp(2.9957323f * x) / sampleRate),
                                 std::memory_order_relaxed);
        break;
    case Mix:
        target[Wet].store(x * x, std::memory_order_relaxed);
        target[Dry].store(1.0f - x * x, std::memory_order_relaxed);
        break;
    default: break;
    }
}

void DovrinDelay::applyTime()
{
    const float x = values[Time];
    float b;
    if (sync.load(std::memory_order_relaxed)) {
        const DelayNoteList& notes = DelayNotes::eighths();
        // Without stream info, 22050 samples per quarter is assumed.
        const double q = streamInfo ? streamInfo->getSamplesPerQuarter() : 22050.0;
        // The note value times the quarter: twice the named note, as every
        // echo arrives after half the delay.
        b = float(q) * notes.values[notes.index(x)];
        // A synced length that the line cannot hold keeps the previous delay.
        if (!fitInterleavedDelay(b, lineLength))
            b = lastDelay;
    } else {
        // Free time follows a squared curve from 1 ms at x = 0 to 4000 ms at x = 1; the default
        // 0.44 gives about 775 ms.
        b = ((4000.0f - 1.0f) * x * x + 1.0f) * 0.001f * sampleRate;
    }
    lastDelay = b;
    // B is made odd: b = 1000.6 gives B = 999, and A becomes 2000 in ping-pong or equals B
    // otherwise.
    const int32_t B = 2 * int32_t(b / 2.0f) - 1;
    targetA.store(pingPong.load(std::memory_order_relaxed) ? 2 * int32_t(b) : B, std::memory_order_relaxed);
    targetB.store(B, std::memory_order_relaxed);
}

const qxParameterDescriptor* DovrinDelay::getParameterDescriptor(int32_t index)
{
    // While synced, the Time row reports the note-list type.
    if (index == Time && sync.load(std::memory_order_relaxed))
        return &syncedDescriptor;
    return qxDSP::getParameterDescriptor(index);
}

void DovrinDelay::transportChanged(uint32_t, double)
{
    // Only synced time depends on tempo. Bumping the count makes process fade to the new taps.
    if (sync.load(std::memory_order_relaxed)) {
        applyTime();
        changeCount.fetch_add(1, std::memory_order_release);
    }
}

bool DovrinDelay::setProperty(uint32_t id, const void*, uint32_t)
{
    if (id != kClearProperty)
        return false;
    // The line is cleared on the audio thread at the next process call.
    clearRequest.store(true, std::memory_order_release);
    return true;
}

bool DovrinDelay::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    // Control change 120 on MIDI channel 1 requests a filter reset. Every event reports true.
    if (bytes && bytes[0] == 0xB0 && bytes[1] == 120)
        filterReset.store(true, std::memory_order_release);
    return true;
}

template <bool kPingPong>
void DovrinDelay::run(float** inputs, float** outputs, int32_t n, int32_t offset, float inputStep, float w, bool fade)
{
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    float* buffer = line.data;
    const int32_t length = lineLength;
    const float hc = highCutCoefficient.load(std::memory_order_relaxed);
    const float lc = lowCutCoefficient.load(std::memory_order_relaxed);
    float inc[kLevels] = {};
    if (fade) {
        // k spreads the remaining distance to each target over the rest of the fade. At position
        // 0.5 with w = 0.001, each of the remaining 500 samples adds 0.2% of the gap, so the
        // target is reached when the fade ends.
        const float k = w / (1.0f - position);
        for (int32_t i = 0; i < kLevels; ++i)
            inc[i] = (target[i].load(std::memory_order_relaxed) - current[i]) * k;
        // Right feedback is not ramped; it jumps to its target at the end of the block.
        inc[FeedbackRight] = 0.0f;
    }
    float wet = current[Wet], dry = current[Dry], fbL = current[FeedbackLeft], fbR = current[FeedbackRight];
    float crossAmount = current[CrossAmount];
    const int32_t rightShift = kPingPong ? 0 : 1;
    // Each side has a current tap and a fade tap, and their reads are mixed by pos.
    int32_t a0 = wrapLinePosition(writeIndex - currentA, length), b0 = wrapLinePosition(writeIndex - currentB + rightShift, length);
    int32_t a1 = wrapLinePosition(writeIndex - fadeA, length), b1 = wrapLinePosition(writeIndex - fadeB + rightShift, length);
    // Ping-pong feeds back the tap with the larger delay value, which is tap B when the two are
    // equal.
    const bool currentBLonger = currentA <= currentB;
    const bool fadeBLonger = fadeA <= fadeB;
    float sL = lowPass[0], sR = lowPass[1], hL = highPass[0], hR = highPass[1];
    float gain = inputGain;
    float pos = position;
    int32_t wi = writeIndex;
    for (int32_t i = 0; i < n; ++i) {
        const float l = inL[i];
        const float r = inR[i];
        float uA = buffer[a0];
        float uB = buffer[b0];
        if (fade) {
            pos += w;
            uA = uA + (buffer[a1] - uA) * pos;
            uB = uB + (buffer[b1] - uB) * pos;
            wet += inc[Wet];
            dry += inc[Dry];
            fbL += inc[FeedbackLeft];
            crossAmount += inc[CrossAmount];
        }
        // Each side is a one-pole low-pass at hc; subtracting a second one-pole at lc gives the
        // low cut.
        sL += (uA - sL) * hc;
        hL += (sL - hL) * lc;
        const float yA = sL - hL;
        sR += (uB - sR) * hc;
        hR += (sR - hR) * lc;
        const float yB = sR - hR;
        gain += inputStep;
        if (kPingPong) {
            float source = currentBLonger ? yB : yA;
            if (fade)
                source = source + ((fadeBLonger ? yB : yA) - source) * pos;
            // Ping-pong writes the mono sum plus feedback into both slots of the frame.
            const float v = ((l + r) * 0.5f + source * fbL) * gain + kDovrinDenormalGuard;
            buffer[wi] = v;
            buffer[wi + 1] = v;
            // With crossAmount 0.5, which occurs while fading from the dual mode, both outputs
            // become (yA + yB)/2; at 0 the taps pass through unchanged.
            const float d = (yA - yB) * crossAmount;
            out0[i] = (yA - d) * wet + l * dry;
            out1[i] = (yB + d) * wet + r * dry;
        } else {
            // In dual mode each channel feeds back its own tap at the same feedback level.
            buffer[wi] = (yA * fbL + l) * gain + kDovrinDenormalGuard;
            buffer[wi + 1] = (yB * fbR + r) * gain + kDovrinDenormalGuard;
            out0[i] = l * dry + yA * wet;
            out1[i] = r * dry + yB * wet;
        }
        wi = nextFramePosition(wi, length);
        a0 = nextFramePosition(a0, length);
        b0 = nextFramePosition(b0, length);
        if (fade) {
            a1 = nextFramePosition(a1, length);
            b1 = nextFramePosition(b1, length);
        }
    }
    writeIndex = wi;
    lowPass[0] = sL;
    lowPass[1] = sR;
    highPass[0] = hL;
    highPass[1] = hR;
    inputGain = gain;
    // Levels are stored only while fading; otherwise current already equals the target.
    if (fade) {
        position = pos;
        current[Wet] = wet;
        current[Dry] = dry;
        current[FeedbackLeft] = fbL;
        current[CrossAmount] = crossAmount;
        current[FeedbackRight] = target[FeedbackRight].load(std::memory_order_relaxed);
    }
}

int64_t DovrinDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!line.data || frames <= 0 || !inputs || !outputs)
        return 0;
    uint32_t noFlags = 0;
    if (!flags)
        flags = &noFlags;
    // exchange consumes each request exactly once.
    if (clearRequest.exchange(false, std::memory_order_acquire))
        std::memset(line.data, 0, sizeof(float) * size_t(line.size()));
    // The reset also clears the delay-path filter states.
    if (filterReset.exchange(false, std::memory_order_acquire)) {
        Q2Effect::prepare(nullptr);
        highPass[0] = highPass[1] = lowPass[0] = lowPass[1] = 0.0f;
    }
    const int32_t changes = changeCount.load(std::memory_order_acquire);
    // A fade started in an earlier block continues while position is nonzero, even with no new
    // changes.
    const bool fade = changes != seenChanges || position != 0.0f;
    // Once the tail has run out on silent input, the block is flagged silent. It is skipped unless
    // a fade still has to finish.
    if ((*flags & zelPlugin::kProcessInputSilent) && tailCounter <= 0) {
        *flags |= zelPlugin::kProcessOutputSilent;
        if (!fade)
            return 0;
    } else if (*flags & zelPlugin::kProcessInputSilent) {
        tailCounter -= frames;
    } else {
        tailCounter = tailLength;
    }

    // The increment that moves inputGain toward 1 over this block.
    const float inputStep = smoothIncrement(inputGain, 1.0f, smoothingStep);
    float w = 0.0f;
    if (fade) {
        w = smoothingStep;
        // w is capped so the fade ends within this block. For example, with step 0.001, 2000
        // frames and position 0.5, the total would be 2.5, so w becomes 0.5/2000.
        if (w * float(frames) + position > 1.0f)
            w = (1.0f - position) / float(frames);
        // Targets and the change count are captured only when a fade starts. Changes made during a
        // fade start another fade after this one completes.
        if (position == 0.0f) {
            seenChanges = changes;
            fadeA = targetA.load(std::memory_order_relaxed);
            fadeB = targetB.load(std::memory_order_relaxed);
        }
    }
    if (pingPong.load(std::memory_order_relaxed))
        run<true>(inputs, outputs, frames, offset, inputStep, w, fade);
    else
        run<false>(inputs, outputs, frames, offset, inputStep, w, fade);
    // Above 0.99 the fade is complete: levels and taps snap to the targets and position returns to
    // zero.
    if (fade && position > 0.99f) {
        for (int32_t i = 0; i < kLevels; ++i)
            current[i] = target[i].load(std::memory_order_relaxed);
        currentA = fadeA;
        currentB = fadeB;
        position = 0.0f;
    }

    keepTailWhileSounding(flags, outputs, offset, frames, tailCounter, tailLength);
    return 0;
}

} // namespace Zel::Q2
