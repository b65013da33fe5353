/*
 * Implements the FinalDelay effect. Parameter threads turn normalized values into atomic targets
 * in apply, and process on the audio thread reads them, crossfades between old and new read
 * offsets and runs one of two loop bodies, chosen by whether the ratio is centred. Time changes
 * are announced by bumping changeCount. process latches the new offsets only when no crossfade is
 * running, so changes that arrive mid-fade start one more fade once the current one ends.
 * Resonance coefficients travel through resonanceDesign and are copied into both biquads between
 * blocks, keeping their filter states. prepare must run before process, since it sizes the line
 * and snaps every smoothed level to its target.
 */
#include "FinalDelay.h"

#include "DelayCurves.h"
#include "DelayTimeTypes.h"
#include "InterleavedLine.h"
#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

// Added to every sample written into the line so a decaying feedback loop does not sink into
// denormal values.
constexpr float kFinalDelayDenormalGuard = 1e-8f;

const qxParameterDescriptor* buildFinalDelayTable()
{
    // Callers index these rows with the Parameter enum, so the row order must follow it.
    static const qxParameterDescriptor table[FinalDelay::kParameterCount] = {
        {0, "Ratio", 0, 0.5f, "Ratio", &RateTypes::delayRatio(), "Balance of left and right delay times", 0},
        {1, "Sync", 0, 1.0f, "Delay Sync", &EffectTypes::onOff(), nullptr, 0},
        {2, "Time", 0, 0.44f, "Delay Time", &DelayTypes::finalDelayTime(), nullptr, 0},
        {3, "Feedback", 0, 0.4f, "Feedback", &EffectTypes::percent(), nullptr, 0},
        {4, "FdbkFilterFreq", 0, 1.0f, "Fdbk Damp", &DelayTypes::feedbackDamping(), nullptr, 0},
        {5, "FdbkFilterReso", 0, 0.0f, "Fdbk Reso", &EffectTypes::percent(), nullptr, 0},
        {6, "FdbkResoFreq", 0, 0.5f, "Fdbk Reso Freq", &DelayTypes::resonanceFrequency(), nullptr, 0},
        {7, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowCut(), nullptr, 0},
        {8, "Width", 0, 1.0f, "Width", &EffectTypes::percent(), nullptr, 0},
        {9, "Mix", 0, 0.5f, "Delay Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return table;
}

// Runs the builder during static initialization, so the function-local table is already built when
// any thread first asks for it.
[[maybe_unused]] const qxParameterDescriptor* const finalDelayTableAtLoad = buildFinalDelayTable();

} // namespace

const qxParameterDescriptor* FinalDelay::parameterTable() { return buildFinalDelayTable(); }

qxDSP* FinalDelay::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new FinalDelay(parent, streamInfo); }

FinalDelay::FinalDelay(qxDSP* parent, qxStreamInfo* streamInfo) : Q2Effect(parent, streamInfo)
{
    // Each instance keeps its own copy of the rows. syncedDescriptor differs from the Time row
    // only in its value type, so getParameterDescriptor can swap it in while Sync is on.
    std::memcpy(descriptors, parameterTable(), sizeof descriptors);
    syncedDescriptor = descriptors[Time];
    syncedDescriptor.type = &DelayTypes::finalDelayNotes();
    bindParameterTable(descriptors, kParameterCount, kParameterCount);
}

FinalDelay::~FinalDelay() = default;

bool FinalDelay::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    // Filter states are cleared even without stream info; everything inside the branch needs a
    // sample rate.
    dampState[0] = dampState[1] = lowState[0] = lowState[1] = 0.0f;
    if (info) {
        writeIndex = 0;
        // The line interleaves left and right, so it holds two floats per frame for four seconds,
        // e.g. 2 * 192000 = 384000 floats at 48 kHz.
        lineLength = 2 * int32_t(4.0f * sampleRate);
        line.resize(lineLength, 0);
        if (line.data)
            std::memset(line.data, 0, sizeof(float) * size_t(line.size()));
        tailLength = int32_t(4.0f * sampleRate);
        clearRequest.store(false, std::memory_order_relaxed);
        // Replaying every stored value recomputes the rate-dependent targets. The running levels
        // are then copied straight from them, and changeCount is reset after this loop has bumped
        // it, so the first block neither ramps from stale levels nor crossfades.
        for (int32_t i = 0; i < kParameterCount; ++i)
            apply(i, values[i]);
        wet = wetTarget.load(std::memory_order_relaxed);
        dry = dryTarget.load(std::memory_order_relaxed);
        width = widthTarget.load(std::memory_order_relaxed);
        feedbackGain = compensation.load(std::memory_order_relaxed) * feedbackValue.load(std::memory_order_relaxed);
        outgoingLeft = incomingLeft = targetLeft.load(std::memory_order_relaxed);
        outgoingRight = incomingRight = targetRight.load(std::memory_order_relaxed);
        // inputGain starts at zero and is ramped up in run, so input fades into the freshly
        // cleared line.
        position = inputGain = limiter = 0.0f;
        seenChanges = 0;
        changeCount.store(0, std::memory_order_release);
        // One-pole limiter coefficients: attack with a 0.5 ms time constant (2000 per second),
        // release with 100 ms (10 per second).
        attack = 1.0f - std::exp(-2000.0f / sampleRate);
        release = 1.0f - std::exp(-10.0f / sampleRate);
    }
    // Both channel filters get the current design directly, and resonanceDesign is reset to the
    // same coefficients so it holds what the filters already use.
    for (PeakingBiquad& f : resonance)
        f.design(resonanceFrequency.load(std::memory_order_relaxed), resonanceGain.load(std::memory_order_relaxed),
                 sampleRate, true);
    const PeakingBiquad& d = resonance[0];
    resonanceDesign.reset(Resonance{d.b0, d.b1, d.b2, d.a1, d.a2});
    return true;
}

void FinalDelay::setParameter(int32_t index, float value)
{
    // Out-of-range indices and NaN are dropped. apply then reads the clamped value back from
    // values[index].
    if (index < 0 || index >= kParameterCount || std::isnan(value))
        return;
    qxDSP::setParameter(index, zel::clamp01(value));
    apply(index, values[index]);
}

void FinalDelay::apply(int32_t index, float x)
{
    // Converts through the shared table's types, not the per-instance descriptors, so the synced
    // Time row never changes a plain value.
    auto plain = [index, x] { return parameterTable()[index].type->getPlainValue(x); };
    switch (index) {
    case Ratio:
        // Within 0.01 of centre counts as centred: 0.505 keeps the equal mode, while 0.52 switches
        // to unequal taps.
        unequal.store(std::fabs(x - 0.5f) > 0.01f, std::memory_order_relaxed);
        applyTimes();
        applyOutputGains();
        break;
    case Sync:
        sync.store(values[Sync] >= 0.5f, std::memory_order_relaxed);
        applyTimes();
        applyOutputGains();
        break;
    case Time:
        applyTimes();
        applyOutputGains();
        break;
    case Feedback:
        feedbackValue.store(x, std::memory_order_relaxed);
        applyOutputGains();
        break;
    case FdbkFilterFreq:
        dampCoefficient.store(onePoleCoefficient(plain() / sampleRate), std::memory_order_relaxed);
        break;
    case FdbkFilterReso: {
        // Peak gain runs from 1 to 4 with the square of the control, and compensation scales the
        // feedback by gain to the power -0.75: x = 1 gives gain 4 and about 0.35, x = 0.5 gives
        // 1.75 and about 0.66.
        const float gain = 1.0f + 3.0f * x * x;
        resonanceGain.store(gain, std::memory_order_relaxed);
        compensation.store(std::pow(1.0f / gain, 0.75f), std::memory_order_relaxed);
        designResonance();
        break;
    }
    case FdbkResoFreq:
        resonanceFrequency.store(plain(), std::memory_order_relaxed);
        designResonance();
        break;
    case LowCut: lowCoefficient.store(onePoleCoefficient(plain() / sampleRate), std::memory_order_relaxed); break;
    case Width:
        // Width 1 gives target 0, which leaves the channels as they are. Width 0 gives 0.5, which
        // run turns into the mid of both channels on each side.
        widthTarget.store(0.5f - 0.5f * x * x, std::memory_order_relaxed);
        applyOutputGains();
        break;
    case Mix:
        // Both levels are 1 at the centre. Above it dry falls with the square (0.75 gives dry
        // 0.25); below it wet rises with the square (0.25 gives wet 0.25).
        if (x > 0.5f) {
            dryTarget.store((2.0f - 2.0f * x) * (2.0f - 2.0f * x), std::memory_order_relaxed);
            wetTarget.store(1.0f, std::memory_order_relaxed);
        } else {
            dryTarget.store(1.0f, std::memory_order_relaxed);
            wetTarget.store(4.0f * x * x, std::memory_order_relaxed);
        }
        break;
    default: break;
    }
}

void FinalDelay::designResonance()
{
    // Designs into a local filter and publishes only its coefficients, so this thread never
    // touches the biquads that process is running.
    PeakingBiquad design;
    design.design(resonanceFrequency.load(std::memory_order_relaxed), resonanceGain.load(std::memory_order_relaxed),
                  sampleRate, true);
    resonanceDesign.write() = Resonance{design.b0, design.b1, design.b2, design.a1, design.a2};
    resonanceDesign.publish();
}

void FinalDelay::applyTimes()
{
    const float x = values[Time];
    float v;
    if (sync.load(std::memory_order_relaxed)) {
        const DelayNoteList& notes = DelayNotes::eighths();
        // Synced times come from the eighth-note list at the current tempo, with 22050 samples per
        // quarter when there is no stream info. A note that fitInterleavedDelay rejects keeps the
        // previous delay.
        v = notes.samples(streamInfo ? streamInfo->getSamplesPerQuarter() : 22050.0, notes.index(x));
        if (!fitInterleavedDelay(v, lineLength))
            v = lastDelay;
    } else {
        // The shown value, half the plain one, as the synced note and the
        // echo spacing of the other ping-pong delay are.
        v = 0.5f * DelayTypes::finalDelayTime().getPlainValue(x) * 0.001f * sampleRate;
    }
    // E.g. an unsynced plain value of 500 at 48 kHz gives 0.5 * 500 * 0.001 * 48000 = 12000
    // samples before stereoDelayOffsets splits it by the ratio.
    lastDelay = v;
    StereoOffsets o = stereoDelayOffsets(v, delayRatioDeadZone(values[Ratio]));
    // With a centred ratio both sides take the right offset.
    if (!unequal.load(std::memory_order_relaxed))
        o.left = o.right;
    targetLeft.store(o.left, std::memory_order_relaxed);
    targetRight.store(o.right, std::memory_order_relaxed);
    // The release increment pairs with the acquire load in process, which starts a crossfade when
    // the count differs from the one it last latched.
    changeCount.fetch_add(1, std::memory_order_release);
}

void FinalDelay::applyOutputGains()
{
    float left = 1.0f, right = 1.0f;
    const int32_t r = targetRight.load(std::memory_order_relaxed);
    // Only unequal taps with a nonzero right offset are rebalanced. The side with the longer
    // offset is turned down in proportion to how much longer it is, scaled by Width and eased as
    // Feedback rises: left at 1.5 times right, Width 1 and Feedback 0.4 give k = 0.3 and left gain
    // 1 - 0.5 * 0.3 = 0.85.
    if (unequal.load(std::memory_order_relaxed) && r != 0) {
        const float q = float(targetLeft.load(std::memory_order_relaxed)) / float(r);
        const float k = 0.5f * values[Width] * (1.0f - feedbackValue.load(std::memory_order_relaxed));
        if (q >= 1.0f)
            left = 1.0f - (q - 1.0f) * k;
        else
            right = 1.0f - (1.0f / q - 1.0f) * k;
    }
    leftGain.store(left, std::memory_order_relaxed);
    rightGain.store(right, std::memory_order_relaxed);
}

const qxParameterDescriptor* FinalDelay::getParameterDescriptor(int32_t index)
{
    if (index == Time && sync.load(std::memory_order_relaxed))
        return &syncedDescriptor;
    return qxDSP::getParameterDescriptor(index);
}

void FinalDelay::transportChanged(uint32_t, double)
{
    // Only synced times depend on the tempo; recomputing them also starts a crossfade.
    if (sync.load(std::memory_order_relaxed))
        applyTimes();
}

bool FinalDelay::setProperty(uint32_t id, const void*, uint32_t)
{
    if (id != kClearProperty)
        return false;
    // The request is consumed at the start of the next process call.
    clearRequest.store(true, std::memory_order_release);
    return true;
}

bool FinalDelay::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    // Matches status 0xB0 with controller 0x78. The call returns true for every message, matched
    // or not.
    if (bytes && bytes[0] == 0xB0 && bytes[1] == 0x78)
        clearRequest.store(true, std::memory_order_release);
    return true;
}

// kUnequal picks the loop body at compile time: false writes each channel's own filtered echo
// back, true feeds the longer tap into both channels. w is the crossfade step per sample, and fade
// says whether incoming read positions are mixed in.
template <bool kUnequal>
void FinalDelay::run(float** inputs, float** outputs, int32_t n, int32_t offset, float w, bool fade)
{
    // Increments are computed once from targets loaded here, so target changes made during the
    // block wait for the next one.
    const float s = smoothingStep;
    const float incWidth = smoothIncrement(width, widthTarget.load(std::memory_order_relaxed), s);
    const float incDry = smoothIncrement(dry, dryTarget.load(std::memory_order_relaxed), s);
    const float incWet = smoothIncrement(wet, wetTarget.load(std::memory_order_relaxed), s);
    const float incFeedback = smoothIncrement(
        feedbackGain,
        compensation.load(std::memory_order_relaxed) * feedbackValue.load(std::memory_order_relaxed), s);
    const float incInput = smoothIncrement(inputGain, 1.0f, s);

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* buffer = line.data;
    const int32_t length = lineLength;
    const float damp = dampCoefficient.load(std::memory_order_relaxed);
    const float lc = lowCoefficient.load(std::memory_order_relaxed);
    const float gainL = leftGain.load(std::memory_order_relaxed);
    const float gainR = rightGain.load(std::memory_order_relaxed);
    // With the ratio centred, the right read index sits one slot further on in the interleaved
    // line than its offset alone gives.
    const int32_t shift = kUnequal ? 0 : 1;
    int32_t oL = wrapLinePosition(writeIndex - outgoingLeft, length), oR = wrapLinePosition(writeIndex - outgoingRight + shift, length);
    int32_t iL = wrapLinePosition(writeIndex - incomingLeft, length), iR = wrapLinePosition(writeIndex - incomingRight + shift, length);
    // Old and new offsets are compared separately, so in the unequal body the fed-back tap can
    // move from one side to the other during a fade.
    const bool outRightLonger = outgoingRight >= outgoingLeft;
    const bool inRightLonger = incomingRight >= incomingLeft;
    // Coefficients are copied into locals, and only the states are written back after the loop, so
    // coefficients change only where process copies in a new design.
    PeakingBiquad fl = resonance[0], fr = resonance[1];
    float dL = dampState[0], dR = dampState[1], lL = lowState[0], lR = lowState[1];
    float env = limiter;
    float pos = position;
    int32_t wi = writeIndex;

    for (int32_t i = 0; i < n; ++i) {
        float xL = buffer[oL];
        float xR = buffer[oR];
        // pos climbs toward 1 across the fade, blending each read from the outgoing offset to the
        // incoming one.
        if (fade) {
            pos += w;
            xL = xL + (buffer[iL] - xL) * pos;
            xR = xR + (buffer[iR] - xR) * pos;
        }
        // One-pole damping low-pass, then the resonant peak in direct form II using the copied
        // states.
        dL += (xL - dL) * damp;
        dR += (xR - dR) * damp;
        const float wL = dL - fl.a1 * fl.state1 - fl.a2 * fl.state2;
        float yL = fl.b0 * wL + fl.b1 * fl.state1 + fl.b2 * fl.state2;
        fl.state2 = fl.state1;
        fl.state1 = wL;
        const float wR = dR - fr.a1 * fr.state1 - fr.a2 * fr.state2;
        float yR = fr.b0 * wR + fr.b1 * fr.state1 + fr.b2 * fr.state2;
        fr.state2 = fr.state1;
        fr.state1 = wR;
        // The envelope rises fast toward the louder channel and otherwise relaxes toward 0.99.
        // Gain is cut only above 1: an envelope of 2 halves both channels before they are fed back
        // and output.
        const float peak = std::fmax(std::fabs(yL) + 0.01f, std::fabs(yR));
        if (peak > env)
            env += (peak - env) * attack;
        else
            env += (0.99f - env) * release;
        if (env > 1.0f) {
            const float g = 1.0f / env;
            yL *= g;
            yR *= g;
        }

        const float l = inL[i];
        const float r = inR[i];
        // The tap from the longer side is summed into both channels, crossfaded from the old
        // longer side to the new one while fading.
        if (kUnequal) {
            float tap = outRightLonger ? yR : yL;
            if (fade)
                tap = tap + ((inRightLonger ? yR : yL) - tap) * pos;
            const float fbs = tap * feedbackGain;
            buffer[wi] = (fbs + l) * inputGain + kFinalDelayDenormalGuard;
            buffer[wi + 1] = (fbs + r) * inputGain + kFinalDelayDenormalGuard;
        } else {
            buffer[wi] = (yL * feedbackGain + l) * inputGain + kFinalDelayDenormalGuard;
            buffer[wi + 1] = (yR * feedbackGain + r) * inputGain + kFinalDelayDenormalGuard;
        }
        // m pulls each side toward the mid by width. The low-cut state tracks the widened signal
        // and is subtracted from it, so the wet part is high-passed, and leftGain and rightGain
        // scale only that part.
        const float m = (yL - yR) * width;
        lL += ((yL - m) - lL) * lc;
        lR += ((yR + m) - lR) * lc;
        outL[i] = wet * gainL * (yL - m - lL) + dry * l;
        outR[i] = wet * gainR * (yR + m - lR) + dry * r;
        width += incWidth;
        dry += incDry;
        wet += incWet;
        feedbackGain += incFeedback;
        inputGain += incInput;

        // Write and read indices advance together, so the spacing between them stays the delay.
        wi = nextFramePosition(wi, length);
        oL = nextFramePosition(oL, length);
        oR = nextFramePosition(oR, length);
        if (fade) {
            iL = nextFramePosition(iL, length);
            iR = nextFramePosition(iR, length);
        }
    }
    // Only filter states go back into the members; the coefficients copied at block start stay in
    // place.
    resonance[0].state1 = fl.state1;
    resonance[0].state2 = fl.state2;
    resonance[1].state1 = fr.state1;
    resonance[1].state2 = fr.state2;
    dampState[0] = dL;
    dampState[1] = dR;
    lowState[0] = lL;
    lowState[1] = lR;
    limiter = env;
    writeIndex = wi;
    position = pos;
}

int64_t FinalDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Nothing runs before prepare has allocated the line, or when buffers or frames are missing.
    if (!line.data || frames <= 0 || !inputs || !outputs)
        return 0;
    uint32_t noFlags = 0;
    if (!flags)
        flags = &noFlags;
    // Taking the request at block start empties the line before this block reads from it.
    if (clearRequest.exchange(false, std::memory_order_acquire))
        std::memset(line.data, 0, sizeof(float) * size_t(line.size()));
    const int32_t changes = changeCount.load(std::memory_order_acquire);
    // A crossfade is due when a time change has not been latched yet or one is still under way.
    const bool fade = changes != seenChanges || position != 0.0f;
    // With silent input and the tail run out, the output is marked silent and the block is skipped
    // unless a fade must still finish. Otherwise the tail counts down by the block size, and any
    // non-silent block restarts the four-second tail.
    if (*flags & zelPlugin::kProcessInputSilent) {
        if (tailCounter < 1) {
            *flags |= zelPlugin::kProcessOutputSilent;
            if (!fade)
                return 0;
        } else {
            tailCounter -= frames;
            *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
        }
    } else {
        tailCounter = tailLength;
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    }
    // A newly published design replaces the coefficients of both channel filters and keeps their
    // states.
    if (resonanceDesign.take()) {
        const Resonance& d = resonanceDesign.read();
        for (PeakingBiquad& f : resonance) {
            f.b0 = d.b0;
            f.b1 = d.b1;
            f.b2 = d.b2;
            f.a1 = d.a1;
            f.a2 = d.a2;
        }
    }
    float w = 0.0f;
    if (fade) {
        // The step is clamped so position lands exactly on 1 at the block's end: from position
        // 0.9, a step of 0.001 over 256 frames would overshoot, so w becomes 0.1 / 256.
        w = smoothingStep;
        if (w * float(frames) + position > 1.0f)
            w = (1.0f - position) / float(frames);
        // New offsets are latched only when a fade begins. Later changes leave the count ahead of
        // seenChanges, which starts another fade after this one.
        if (position == 0.0f) {
            seenChanges = changes;
            incomingLeft = targetLeft.load(std::memory_order_relaxed);
            incomingRight = targetRight.load(std::memory_order_relaxed);
        }
    }
    if (unequal.load(std::memory_order_relaxed))
        run<true>(inputs, outputs, frames, offset, w, fade);
    else
        run<false>(inputs, outputs, frames, offset, w, fade);
    // The threshold tolerates rounding. The incoming offsets become the outgoing ones, ending the
    // fade.
    if (fade && position > 0.99f) {
        outgoingLeft = incomingLeft;
        outgoingRight = incomingRight;
        position = 0.0f;
    }
    keepTailWhileSounding(flags, outputs, offset, frames, tailCounter, tailLength);
    return 0;
}

} // namespace Zel::Q2
