/*
 * Gates stereo audio in tempo-synced steps: each step's gain, pan and optional filter come from
 * the bytes of the selected pattern. On the control side, applyParameter converts values to
 * atomics, while setProperty and loadDefaults edit the pattern array and publish a copy through
 * shared. process takes the published copy, and render then clocks each sample through
 * clockSample, which calls startStep whenever phase passes 1. startStep copies the ending step
 * into previous, so it fades under the new one, then sizes the new step from bar position, groove
 * and swing and derives its filter coefficients. prepare must run before process.
 */
#include "TranceGate.h"

#include "StepMath.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace TGP = TranceGatePatterns;

namespace {

ZEL_SHARED_TYPE(qxParameterTypeInt, tranceGatePatternNumber, "%d", nullptr, 1, 31, 10)
ZEL_SHARED_TYPE(qxParameterTypeFloat, tranceGateSwing, "%.1f", "%", 50.0f, 66.6667f)

constexpr const char* kPatternIds[TGP::kPatterns] = {
    "Pattern1",  "Pattern2",  "Pattern3",  "Pattern4",  "Pattern5",  "Pattern6",  "Pattern7",  "Pattern8",
    "Pattern9",  "Pattern10", "Pattern11", "Pattern12", "Pattern13", "Pattern14", "Pattern15", "Pattern16",
    "Pattern17", "Pattern18", "Pattern19", "Pattern20", "Pattern21", "Pattern22", "Pattern23", "Pattern24",
    "Pattern25", "Pattern26", "Pattern27", "Pattern28", "Pattern29", "Pattern30", "Pattern31", "Pattern32"};

// Rows are built once by an immediately invoked lambda and filled by enum index; the pattern rows
// after the public ones get ids but no name or type.
const qxParameterDescriptor* gateTable()
{
    using namespace TranceGateParameters;
    static const auto rows = [] {
        std::array<qxParameterDescriptor, Count> r{};
        const qxParameterType* percent = &EffectTypes::percent();
        const qxParameterType* bipolar = &EffectTypes::bipolarPercent();
        r[Pattern] = {Pattern, "Pattern", 0, 0.0f, "Pattern", &tranceGatePatternNumber(), nullptr, 2};
        r[Rate] = {Rate, "Rate", 0, 0.58f, "Rate", &ModuleTypes::tranceGateRate(), nullptr, 2};
        r[Swing] = {Swing, "Swing", 0, 0.0f, "Swing", &tranceGateSwing(), nullptr, 0};
        r[Attack] = {Attack, "Attack", 0, 0.25f, "Attack", percent, nullptr, 0};
        r[Gate] = {Gate, "Gate", 0, 0.5f, "Hold", percent, nullptr, 0};
        r[Release] = {Release, "Release", 0, 0.25f, "Release", percent, nullptr, 0};
        r[FilterMode] = {FilterMode, "FilterMode", 0, 0.25f, "Filter Mode", &ModuleTypes::tranceGateFilterMode(),
                         nullptr, 2};
        r[Cutoff] = {Cutoff, "Cutoff", 0, 0.5f, "Cutoff", bipolar, nullptr, 0};
        r[Reso] = {Reso, "Reso", 0, 0.5f, "Resonance", bipolar, nullptr, 0};
        r[EnvMod] = {EnvMod, "EnvMod", 0, 0.5f, "Env Mod", bipolar, nullptr, 0};
        r[LfoMod] = {LfoMod, "LfoMod", 0, 0.0f, "LFO Mod", percent, nullptr, 0};
        r[LfoSteps] = {LfoSteps, "LfoSteps", 0, 0.0f, "LFO Wave", &ModuleTypes::tranceGateLfoSteps(), nullptr, 2};
        r[Mix] = {Mix, "Mix", 0, 1.0f, "Mix", percent, nullptr, 0};
        for (int32_t i = 0; i < TGP::kPatterns; ++i)
            r[size_t(Pattern1 + i)] = {Pattern1 + i, kPatternIds[i], 0, 0.0f, nullptr, nullptr, nullptr, 0};
        return r;
    }();
    return rows.data();
}

// Indexed by the rate option (0..14) in applyParameter; startStep divides the bar position into
// steps with it.
constexpr float kStepsPerQuarter[15] = {1.0f / 3.0f, 2.0f / 3.0f, 4.0f / 3.0f, 8.0f / 3.0f, 16.0f / 3.0f,
                                        0.5f,        1.0f,        2.0f,        4.0f,        8.0f,
                                        0.75f,       1.5f,        3.0f,        6.0f,        12.0f};
// Lengths in steps for the LFO Wave option; 0 selects a fresh random value per step in startStep.
constexpr int32_t kLfoLengths[21] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256};

enum GateFilter : int32_t { Off = 0, LowPass, BandPass, HighPass, Phaser };

} // namespace

void TranceGate::Slot::clearStates()
{
    band[0] = band[1] = low[0] = low[1] = 0.0f;
    std::memset(s, 0, sizeof s);
}

TranceGate::TranceGate(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace TranceGateParameters;
    // Every slot starts neutral, and that set is published before anything reads it.
    patterns.fill(TGP::neutral());
    shared.reset(patterns);
    bindParameterTable(gateTable(), PublicCount, Count);
    // patternRecords supplies the Pattern row, chosen by whether defaults have been loaded (see
    // getParameterDescriptor).
    patternRecords.init(gateTable()[Pattern], &ModuleTypes::tranceGatePattern());
    TranceGate::prepare(info);
}

qxDSP* TranceGate::create(qxDSP* parent, qxStreamInfo* info) { return new TranceGate(parent, info); }

void TranceGate::applyParameter(int32_t index, float x)
{
    using namespace TranceGateParameters;
    switch (index) {
    case Pattern: {
        // Only a different index stores the new value and calls changed().
        const int32_t next = StepMath::optionIndex(x, TGP::kPatterns - 1);
        if (next != patternIndex.load()) {
            patternIndex = next;
            changed();
        }
        break;
    }
    case Rate:
        stepsPerQuarter = kStepsPerQuarter[StepMath::optionIndex(x, 14)];
        break;
    case Swing:
        // Applied in startStep as 1 - swing on even grid steps and 1 + swing on odd ones.
        swing = x / 6.0f;
        break;
    case Attack:
        // Multiplies the ramp speed: x = 1 gives 1, so the attack spans the whole step, while x =
        // 0.5 gives exp(1.725) ≈ 5.6, about a fifth of the step.
        attackSpeed = std::exp(6.9f * (1.0f - x) * (1.0f - x));
        break;
    case Gate:
        // Maps hold to -1..1; startStep blends it with each step's gate byte.
        hold = 2.0f * x - 1.0f;
        break;
    case Release: {
        // Below 0.1 the curve steepens, so x = 0.05 gives y = -0.1. releaseFactor is a per-sample
        // gain multiplier.
        const float y = x >= 0.1f ? x : 4.0f * x - 0.3f;
        releaseFactor = std::exp(-std::exp(6.3f - 6.3f * y) / sampleRate);
        break;
    }
    case FilterMode:
        // Options 0..4 follow GateFilter: Off, LowPass, BandPass, HighPass, Phaser.
        mode = StepMath::optionIndex(x, 4);
        break;
    case Cutoff: {
        const float y = x - 0.5f;
        // Signed and steeper away from centre: x = 1 gives (12 + 4) * 0.5 = 8, and x = 0.75 gives
        // 2.5.
        cutoff = (24.0f * std::fabs(y) + 4.0f) * y;
        break;
    }
    case Reso:
        // Maps to 1..-1; startStep blends it with the step's resonance byte.
        reso = 1.0f - 2.0f * x;
        break;
    case EnvMod:
        envMod = 3.0f * (x - 0.5f);
        break;
    case LfoMod:
        // Quadratic: x = 0.5 gives 1, and x = 1 gives 4.
        lfoMod = 4.0f * x * x;
        break;
    case LfoSteps:
        lfoLength = kLfoLengths[StepMath::optionIndex(x, 20)];
        break;
    case Mix:
        mixTarget = x;
        break;
    default:
        break;
    }
}

const qxParameterDescriptor* TranceGate::getParameterDescriptor(int32_t index)
{
    using namespace TranceGateParameters;
    if (index == Pattern)
        return patternRecords.record(defaultsLoaded.load());
    return ModulationEffect::getParameterDescriptor(index);
}

void TranceGate::publishPatterns()
{
    // process takes the published copy and startStep reads only that copy, so the audio thread
    // never reads patterns itself.
    shared.write() = patterns;
    shared.publish();
}

void TranceGate::loadDefaults()
{
    // Switches the Pattern row record; clearing every user flag makes the Pattern1.. properties
    // return nothing.
    defaultsLoaded = true;
    for (int32_t i = 0; i < TGP::kPatterns; ++i) {
        userFlags[i] = 0;
        TGP::decode(TGP::kDefaults[i], patterns[size_t(i)]);
    }
    publishPatterns();
}

bool TranceGate::setProperty(uint32_t id, const void* data, uint32_t size)
{
    using namespace TranceGateParameters;
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (id >= uint32_t(Pattern1) && id < uint32_t(Count)) {
        const size_t n = id - uint32_t(Pattern1);
        // Size 0 or 1 resets the slot to neutral. Longer data needs a first byte (the step count)
        // in 1..kSteps and must fit in kBytes; shorter data overwrites only the start of the slot.
        if (size <= 1) {
            patterns[n] = TGP::neutral();
            userFlags[n] = 0;
        } else {
            if (!bytes || bytes[0] < 1 || bytes[0] > TGP::kSteps || size > uint32_t(TGP::kBytes))
                return false;
            std::memcpy(patterns[n].data(), bytes, size);
            userFlags[n] = 1;
        }
        publishPatterns();
        changed();
        return true;
    }
    // The remaining ids act on the pattern chosen by the Pattern parameter.
    const size_t chosen = size_t(patternIndex.load());
    switch (id) {
    case StepCount:
        // A count outside 1..32 would break the step arithmetic.
        if (!bytes || size < 1 || bytes[0] < 1 || bytes[0] > TGP::kSteps)
            return false;
        patterns[chosen][0] = bytes[0];
        userFlags[chosen] = 1;
        publishPatterns();
        changed();
        return true;
    // Only marks the selected pattern as user data and signals the change.
    case Edited:
        userFlags[chosen] = 1;
        changed();
        return true;
    // This id reloads the built-in patterns.
    case zel::fourCC("PTCC"):
        loadDefaults();
        return true;
    default:
        return false;
    }
}

void* TranceGate::getProperty(uint32_t id, int32_t* size)
{
    using namespace TranceGateParameters;
    void* out = nullptr;
    int32_t n = 0;
    if (id >= uint32_t(Pattern1) && id < uint32_t(Count)) {
        const size_t k = id - uint32_t(Pattern1);
        // Pattern1.. ids return data only for user-flagged slots (null and size 0 otherwise);
        // AnyPattern ids return any slot.
        if (userFlags[k]) {
            out = patterns[k].data();
            n = TGP::kBytes;
        }
    } else if (id >= uint32_t(AnyPattern) && id < uint32_t(AnyPattern) + TGP::kPatterns) {
        out = patterns[id - uint32_t(AnyPattern)].data();
        n = TGP::kBytes;
    } else if (id == StepIndex || id == ChangeCount || id == StepCount) {
        // StepIndex is the last step startStep chose, and StepCount is byte 0 of the selected
        // pattern; the value goes through a member so that a pointer can be returned.
        answer = id == StepIndex     ? shownStep.load()
                 : id == ChangeCount ? changeCount.load()
                                     : int32_t(patterns[size_t(patternIndex.load())][0]);
        out = &answer;
        n = int32_t(sizeof answer);
    }
    if (size)
        *size = n;
    return out;
}

void TranceGate::idle()
{
    ModulationEffect::idle();
    pollGroove(owner);
}

void TranceGate::transportChanged(uint32_t flags, double)
{
    // Only bar-length changes are handled here; position is read from streamInfo every block.
    if ((flags & zelPlugin::kTransportBarLengthChanged) && streamInfo)
        setBarLength(streamInfo->getBarLength());
}

bool TranceGate::prepare(qxStreamInfo* info)
{
    ModulationEffect::prepare(info);
    setBarLength(streamInfo ? streamInfo->getBarLength() : 4.0);
    // Starting at 1, phase passes 1 on the first clocked sample, so a step starts at once.
    phase = increment = ramp = 1.0f;
    current = Slot{};
    previous = Slot{};
    current.pan = previous.pan = 0.0f;
    lastInput[0] = lastInput[1] = 0.0f;
    energy = 1e-8f;
    // Sample-rate-dependent offset added to the phaser exponent in startStep.
    phaserConstant = std::log(628.31854f / sampleRate);
    applyAll();
    smoothedMix = mixTarget;
    playingStep = 0;
    shownStep = 0;
    return true;
}

void TranceGate::startStep(int32_t s, double blockPosition)
{
    // The ending step fades out underneath as the previous slot.
    previous = current;
    // The new step starts with empty filter memory.
    current.clearStates();

    // increment is the inverse step length, so v approximates the ending step's mean power. e =
    // ln(v) + 9.21034 is 0 at v = 0.0001 and grows as v rises; anything quieter gives 0.
    const double v = increment * double(energy);
    const float e = v > 0.0001 ? float(std::log(v) + 9.21034) : 0.0f;
    energy = 0.0f;

    const double quarters = streamInfo ? streamInfo->getQuartersPerSample() : 0.0;
    const double samplesPerQuarter = streamInfo ? streamInfo->getSamplesPerQuarter() : 22050.0;
    const double pos = double(s) * quarters + blockPosition;
    const double perQuarter = double(stepsPerQuarter.load());
    // Grid index of the position; positions up to 0.05 quarters early count as the next step. With
    // 4 steps per quarter, pos 0.97 gives floor(4.08) = 4.
    const int64_t g = int64_t(std::floor((pos + 0.05) * perQuarter));

    // h is the next boundary in quarters, moved by the groove offset. increment makes phase reach
    // 1 there, scaled by swing. Example: 2 steps per quarter, pos 0.5, no groove or swing and
    // 22050 samples per quarter give h = 1 and increment = 1/11025.
    const double h = double(g + 1) / perQuarter;
    const float o = grooveAt(h);
    const double sw = double(swing.load());
    const double factor = (g & 1) == 0 ? 1.0 - sw : 1.0 + sw;
    increment = factor / ((h + double(o) - pos) * samplesPerQuarter);
    // Negative, NaN or infinite increments fall back to a fixed 0.01.
    if (!(increment >= 0.0) || !std::isfinite(increment))
        increment = 0.01;
    phase = ramp = 0.0;

    const PatternData& pattern = shared.read()[size_t(patternIndex.load())];
    // Byte 0 gives the step count, clamped to 1..kSteps; the grid index wraps onto it, so the
    // pattern loops.
    const int32_t count = std::clamp(int32_t(pattern[0]), 1, TGP::kSteps);
    const int32_t u = StepMath::wrap(g, count);
    playingStep = u;
    shownStep = u;
    // A step's bytes, in order, are gate, cutoff, resonance, level and pan; level is divided by
    // 37.5 and the others by 150.
    const uint8_t* b = &pattern[size_t(1 + TGP::kStepBytes * u)];
    const float gate = float(b[0]) / 150.0f, cs = float(b[1]) / 150.0f, r = float(b[2]) / 150.0f;
    const float level = float(b[3]) / 37.5f, pan = float(b[4]) / 150.0f;

    const float rs = reso, hd = hold;
    // A positive knob moves the step value toward 1 and a negative one toward 0: gate 0.4 with
    // hold 0.5 gives 0.7, and with hold -0.5 gives 0.2.
    const float r2 = rs >= 0.0f ? (1.0f - r) * rs + r : (rs + 1.0f) * r;
    holdPoint = hd >= 0.0f ? (1.0f - gate) * hd + gate : (hd + 1.0f) * gate;
    // Level drops as pan leaves centre; pan 0 or 1 keeps 0.75 of it.
    current.gain = level * (1.0f - (pan - 0.5f) * (pan - 0.5f));
    current.pan = pan;

    const int32_t lfo = lfoLength;
    // A zero length draws a random value scaled to about -1..1; otherwise a cosine over lfo steps
    // gives -1 at step 0.
    const float wave = lfo == 0 ? float(random.next()) * 2.0f / 32767.0f - 1.0f
                                : -std::cos(6.2831853f * float(StepMath::wrap(g, lfo)) / float(lfo));
    // k sums the step's cutoff byte, the knob, the LFO and the energy term.
    const float k = 6.9f * cs + cutoff + wave * lfoMod + envMod * e;

    // The phaser coefficient is floored at -0.99. Feedback follows resonance and fades to 0 once k
    // is about 3.16 or more from 3.9; m weights dry against stage output.
    current.a = std::max(1.0f - std::exp(k + phaserConstant - 1.9f), -0.99f);
    const float t = 1.0f - 0.1f * (k - 3.9f) * (k - 3.9f);
    current.fb = (r2 - 1.0f) * 0.9f * std::max(t, 0.0f);
    current.m = 0.5f - 0.175f * current.fb;

    float q = 1.4f - 1.33f * (1.0f - r2 * r2);
    float w = std::exp(k);
    // Below w = 1 the frequency is pinned and the shortfall raises damping q.
    if (w < 1.0f) {
        q += 1.0f - w;
        w = 1.0f;
    }
    float f = 100.0f * w / sampleRate;
    const float limit = 1.95f - 0.8f * q;
    // Past the limit 1.95 - 0.8q, q is pulled toward 0.74 and f is clamped; high-pass also divides
    // gain by 1 + overshoot.
    if (f > limit) {
        float over = f - limit;
        if (mode == HighPass)
            current.gain /= 1.0f + over;
        over = std::min(over, 1.0f);
        q += over * (0.74f - q);
        f = std::min(f, 1.95f - 0.8f * q);
    }
    current.f = f;
    current.q = q;
}

bool TranceGate::clockSample(int32_t s, double blockPosition, float release)
{
    // A new step starts before the decays, so the fresh previous slot starts decaying on that same
    // sample. Previous always decays, and current decays only once phase passes holdPoint.
    phase += increment;
    ramp += increment * double(attack);
    const bool started = phase > 1.0;
    if (started)
        startStep(s, blockPosition);
    previous.gain = previous.gain * release + 1e-8f;
    if (phase > double(holdPoint))
        current.gain = current.gain * release + 1e-8f;
    return started;
}

template <int32_t M>
void TranceGate::render(float* left, float* right, int32_t frames, double blockPosition)
{
    const float release = releaseFactor;
    float* io[2] = {left, right};
    for (int32_t i = 0; i < frames; ++i) {
        clockSample(i, blockPosition, release);
        const float r = float(std::min(ramp, 1.0));
        // The previous slot also fades linearly with the remaining phase, reaching 0 as the new
        // step ends.
        const float fade = float(1.0 - phase) * previous.gain;
        smoothedMix += mixStep;
        const float mix = smoothedMix;
        const float xl = left[i], xr = right[i];
        // Accumulates input power for startStep's energy term.
        energy += xl * xl + xr * xr;
        if constexpr (M == Off) {
            const float cur = current.gain * r;
            // Left gets weight 1 - pan and right gets pan; the sum is blended with 1 by mix, so
            // mix 0 passes the input unchanged.
            left[i] = (((1.0f - current.pan) * cur + (1.0f - previous.pan) * fade - 1.0f) * mix + 1.0f) * xl;
            right[i] = ((current.pan * cur + previous.pan * fade - 1.0f) * mix + 1.0f) * xr;
        } else if constexpr (M == Phaser) {
            for (int32_t c = 0; c < 2; ++c) {
                const float x = io[c][i] + 1e-8f;
                float out[2];
                Slot* slots[2] = {&current, &previous};
                for (int32_t k = 0; k < 2; ++k) {
                    Slot& sl = *slots[k];
                    float* st = sl.s[c];
                    float y[7];
                    // Six all-pass stages with feedback from the last one; state is kept per slot
                    // and channel in s[c].
                    y[0] = x - sl.fb * st[6];
                    for (int32_t j = 1; j < 7; ++j)
                        y[j] = sl.a * (st[j] - y[j - 1]) + st[j - 1];
                    std::memcpy(st, y, sizeof y);
                    out[k] = (y[6] - x) * sl.m + x;
                }
                const float cur = out[0] * r * current.gain * (c == 0 ? 1.0f - current.pan : current.pan);
                const float prev = out[1] * fade * (c == 0 ? 1.0f - previous.pan : previous.pan);
                io[c][i] = x + mix * (cur + prev - x);
            }
        } else {
            for (int32_t c = 0; c < 2; ++c) {
                const float x = io[c][i];
                float out[2];
                Slot* slots[2] = {&current, &previous};
                for (int32_t k = 0; k < 2; ++k) {
                    Slot& sl = *slots[k];
                    // h combines the previous input with the damped band and low states; band
                    // integrates h + x, and low integrates band.
                    const float h = lastInput[c] - sl.q * sl.band[c] - sl.low[c];
                    sl.band[c] += sl.f * (h + x + 1e-8f);
                    sl.low[c] += sl.f * sl.band[c];
                    out[k] = M == LowPass ? sl.low[c] : (M == BandPass ? sl.band[c] : h + x);
                }
                lastInput[c] = x;
                const float cur = out[0] * r * current.gain * (c == 0 ? 1.0f - current.pan : current.pan);
                const float prev = out[1] * fade * (c == 0 ? 1.0f - previous.pan : previous.pan);
                // Filtered outputs are halved before mixing.
                io[c][i] = x + mix * (0.5f * (cur + prev) - x);
            }
        }
    }
}

void TranceGate::clearFilters(bool svf, bool phaser)
{
    for (Slot* sl : {&current, &previous}) {
        if (svf)
            sl->band[0] = sl->band[1] = sl->low[0] = sl->low[1] = 0.0f;
        if (phaser)
            std::memset(sl->s, 0, sizeof sl->s);
    }
    if (svf)
        lastInput[0] = lastInput[1] = 0.0f;
}

int64_t TranceGate::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    // Takes the newest published patterns before any startStep in this block reads them.
    adoptGroove();
    shared.take();
    attack = attackSpeed;
    const double quarters = streamInfo ? streamInfo->getQuartersPerSample() : 0.0;
    // Position of the block's first sample from the bar start, in quarters; startStep adds s
    // samples' worth of quarters.
    const double blockPosition = streamInfo ? streamInfo->getPosition() + double(offset) * quarters -
                                                  streamInfo->getBarStart()
                                            : 0.0;
    // Once the tail has ended, the step clock still runs so steps stay on the grid; mix snaps to
    // its target and all filter state clears.
    if (!runTail(flags, frames)) {
        smoothedMix = mixTarget;
        const float release = releaseFactor;
        for (int32_t i = 0; i < frames; ++i)
            clockSample(i, blockPosition, release);
        clearFilters(true, true);
        return 0;
    }
    const float target = mixTarget;
    // Per-sample mix step; very small steps snap straight to the target.
    mixStep = (target - smoothedMix) * smoothingStep;
    if (std::fabs(mixStep) < 1e-6f) {
        smoothedMix = target;
        mixStep = 0.0f;
    }
    // render works in place on the outputs, so inputs are copied over first when they differ.
    if (inputs[0] != outputs[0])
        std::memcpy(outputs[0] + offset, inputs[0] + offset, sizeof(float) * size_t(frames));
    if (inputs[1] != outputs[1])
        std::memcpy(outputs[1] + offset, inputs[1] + offset, sizeof(float) * size_t(frames));
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // Each mode clears the filter state it doesn't use, so switching modes later starts from zero.
    switch (mode.load()) {
    case Off:
        render<Off>(left, right, frames, blockPosition);
        clearFilters(true, true);
        break;
    case LowPass:
        render<LowPass>(left, right, frames, blockPosition);
        clearFilters(false, true);
        break;
    case BandPass:
        render<BandPass>(left, right, frames, blockPosition);
        clearFilters(false, true);
        break;
    case HighPass:
        render<HighPass>(left, right, frames, blockPosition);
        clearFilters(false, true);
        break;
    default:
        render<Phaser>(left, right, frames, blockPosition);
        clearFilters(true, false);
        break;
    }
    return 0;
}

} // namespace Zel::Q2
