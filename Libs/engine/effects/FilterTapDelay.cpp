/*
 * Implements a tempo-syncable multi-tap stereo delay. setParameter stores a normalized value, and
 * apply turns it into sample counts and coefficients held in relaxed atomics; process reads these
 * targets once per block and glides toward them. For each sample, the left-right sum plus scaled
 * feedback passes through an optional modulation stage over modBuffer (a swept delay or a two-head
 * pitch shifter) and a one-pole high-cut/low-cut pair, then goes into one mono line. After the
 * block, each FilterTapState reads that line at its own delay, filters it, and adds it panned onto
 * the dry signal already in the outputs. prepare must allocate the buffers first; until then
 * process returns at once.
 */
#include "FilterTapDelay.h"

#include "DelayCurves.h"
#include "DelayTimeTypes.h"
#include "MultiTapEngine.h"
#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Zel::Q2 {

// In the top 1% of its travel the feedback delay shows "Linked", which is where applyFeedbackDelay
// uses the master delay instead of a time of its own.
void qxParameterTypeFbkDel::getValueText(char* out, size_t size, float x) const
{
    if (x > 0.99f) {
        if (out && size > 0)
            std::snprintf(out, size, "Linked");
        return;
    }
    qxParameterTypeExp::getValueText(out, size, x);
}

// In the Linked range the unit text is emptied, so no "s" follows the word.
void qxParameterTypeFbkDel::getUnitText(char* out, size_t size, float x) const
{
    if (x > 0.99f) {
        if (out && size > 0)
            out[0] = 0;
        return;
    }
    qxParameterTypeExp::getUnitText(out, size, x);
}

namespace {

// This is ln 80, so 0.05 s × e^(kLn80·x) spans 0.05 s at x = 0 up to 4 s at x = 1. The MasterDelay
// default of 0.567 gives about 0.6 s.
constexpr float kLn80 = 4.3820267f;

// Each accessor below builds its type once, on first call, and then returns that same object, so
// descriptors can keep pointers to it.
const qxParameterTypeExp& masterTime()
{
    static const qxParameterTypeExp t(0.05f, 4.0f, "s", nullptr);
    return t;
}
const qxParameterTypeFbkDel& feedbackTime()
{
    static const qxParameterTypeFbkDel t(0.05f, 4.0f, "s", nullptr);
    return t;
}
const qxParameterTypeString& feedbackNotes()
{
    // The list has eighteen entries, and index 17 is Linked, which matches optionIndex(x, 17) in
    // applyFeedbackDelay.
    static const qxParameterTypeString t("16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4|Linked");
    return t;
}
const qxParameterTypeExp& lowCutType()
{
    static const qxParameterTypeExp t(20.0f, 1000.0f, "Hz", nullptr);
    return t;
}
const qxParameterTypeExp& highCutType()
{
    static const qxParameterTypeExp t(1000.0f, 20000.0f, "Hz", nullptr);
    return t;
}
const qxParameterTypeString& modOptions()
{
    static const qxParameterTypeString t("Off|Sine|Square|S&H|Saw|Pitch");
    return t;
}
const qxParameterTypePower& modRate()
{
    static const qxParameterTypePower t("%.3f", "Hz", 0.0f, 50.0f, 4.0f);
    return t;
}
const qxParameterTypeFloat& pitchSemitones()
{
    static const qxParameterTypeFloat t("%+.2f", nullptr, -12.0f, 12.0f);
    return t;
}
const qxParameterTypeFloat& tapShare()
{
    static const qxParameterTypeFloat t("%.2f", "%", 0.0f, 100.0f);
    return t;
}
const qxParameterTypeString& phaseOptions()
{
    static const qxParameterTypeString t("+|-");
    return t;
}
const qxParameterTypeString& filterOptions()
{
    static const qxParameterTypeString t("Off|Lowpass|Bandpass|Highpass");
    return t;
}
const qxParameterTypeExp& tapCutoff()
{
    static const qxParameterTypeExp t(40.0f, 16000.0f, "Hz", nullptr);
    return t;
}

// Defaults for each tap, in the order: delay share of the master delay, pan, cutoff, resonance.
// With these values tap 1 sits at 1/8 of the master delay, hard left, and tap 5 at 5/8, hard
// right.
constexpr float kTapDefaults[FilterTapDelay::kTaps][4] = {
    {0.125f, 0.0f, 0.2f, 0.7f},  {0.25f, 0.25f, 0.3f, 0.5f}, {0.375f, 0.5f, 0.4f, 0.5f}, {0.5f, 0.75f, 0.5f, 0.5f},
    {0.625f, 1.0f, 0.6f, 0.5f},  {0.75f, 0.75f, 0.7f, 0.5f}, {0.875f, 0.5f, 0.8f, 0.5f}, {1.0f, 0.25f, 0.9f, 0.5f},
};

struct TapNames {
    // Fixed-size text for every tap and field. The descriptors point into this static storage, so
    // the names stay alive for the whole program.
    char ids[FilterTapDelay::kTaps][8][16];
    char labels[FilterTapDelay::kTaps][8][24];
};

const TapNames& tapNames()
{
    static const TapNames names = [] {
        static const char* const idSuffix[8] = {"", "Delay", "Level", "Phase", "Pan", "Filter", "Cutoff", "Reso"};
        static const char* const labelSuffix[8] = {"",     " Delay",  " Level",  " Phase",
                                                   " Pan", " Filter", " Cutoff", " Resonance"};
        TapNames n{};
        for (int32_t t = 0; t < FilterTapDelay::kTaps; ++t)
            for (int32_t f = 0; f < 8; ++f) {
                // Field 0 has an empty suffix, so tap 1's on switch is named "Tap1" with label
                // "Tap 1". The other fields give names such as "Tap1Cutoff" and "Tap 1 Resonance".
                std::snprintf(n.ids[t][f], sizeof n.ids[t][f], "Tap%d%s", int(t + 1), idSuffix[f]);
                std::snprintf(n.labels[t][f], sizeof n.labels[t][f], "Tap %d%s", int(t + 1), labelSuffix[f]);
            }
        return n;
    }();
    return names;
}

const qxParameterDescriptor* buildFilterTapTable()
{
    // Built once in a static initializer and shared by every instance; each constructor copies it
    // into its own rows.
    static const qxParameterDescriptor* const table = [] {
        static qxParameterDescriptor t[FilterTapDelay::kParameterCount];
        const qxParameterType* percent = &EffectTypes::percent();
        const qxParameterType* bipolar = &EffectTypes::bipolarPercent();
        const qxParameterDescriptor head[FilterTapDelay::Tap1] = {
            {0, "Sync", 0, 1.0f, "Sync", &EffectTypes::onOff(), nullptr, 0},
            {1, "MasterDelay", 0, 0.567f, "Delay", &masterTime(), nullptr, 0},
            {2, "Feedback", 0, 0.5f, "Feedback", percent, nullptr, 0},
            {3, "FeedbackDelay", 0, 1.0f, "Feedback Delay", &feedbackTime(), nullptr, 0},
            {4, "LowCut", 0, 0.0f, "Low Cut", &lowCutType(), nullptr, 0},
            {5, "HighCut", 0, 1.0f, "High Cut", &highCutType(), nullptr, 0},
            {6, "ModMode", 0, 0.0f, "Delay Mod", &modOptions(), nullptr, 2},
            {7, "ModRate", 0, 0.5f, "Mod Rate", &modRate(), nullptr, 0},
            {8, "ModDepth", 0, 0.5f, "Mod Depth", bipolar, nullptr, 0},
            {9, "MasterCutoff", 0, 0.5f, "Cutoff", bipolar, nullptr, 0},
            {10, "CutoffRate", 0, 0.5f, "Cutoff Rate", &RateTypes::effectRate(), nullptr, 0},
            {11, "CutoffDepth", 0, 0.0f, "Cutoff Depth", percent, nullptr, 0},
            {12, "MasterReso", 0, 0.5f, "Resonance", bipolar, nullptr, 0},
            {13, "Mix", 0, 0.33f, "Mix", percent, nullptr, 0},
        };
        // The fixed head fills the rows before Tap1, and the tap rows follow, written through
        // tapRow.
        std::copy(std::begin(head), std::end(head), t);
        const TapNames& names = tapNames();
        const qxParameterType* types[8] = {&EffectTypes::onOff(), &tapShare(),     &EffectTypes::levelTo12dB(),
                                           &phaseOptions(),       &EffectTypes::pan(), &filterOptions(),
                                           &tapCutoff(),          percent};
        for (int32_t tap = 0; tap < FilterTapDelay::kTaps; ++tap) {
            const float* d = kTapDefaults[tap];
            // The order matches idSuffix: on, delay share, level, phase, pan, filter, cutoff,
            // resonance. Every tap starts switched on, at level 0.5 and phase 0.
            const float defaults[8] = {1.0f, d[0], 0.5f, 0.0f, d[1], 0.67f, d[2], d[3]};
            for (int32_t f = 0; f < 8; ++f) {
                // apply's default branch decodes an index as Tap1 + tap × 8 + field, so tapRow
                // must lay out rows the same way, or changes land on the wrong tap.
                const int32_t i = FilterTapDelay::tapRow(tap, f);
                t[i] = {i, names.ids[tap][f], 0, defaults[f], names.labels[tap][f], types[f], nullptr,
                        f == FilterTapDelay::Filter ? 2 : 0};
            }
        }
        return t;
    }();
    return table;
}

// Forces the table to be built during static initialization rather than on the first
// parameterTable or constructor call.
[[maybe_unused]] const qxParameterDescriptor* const filterTapTableAtLoad = buildFilterTapTable();

// Rounds x × steps to the nearest option and caps the result at steps: x = 0.5 with 17 steps gives
// 9, and x = 1 gives 17.
inline int32_t optionIndex(float x, int32_t steps) { return std::min(int32_t(x * float(steps) + 0.5f), steps); }

// Largest delay the line holds.
inline bool fitDelay(float& d, float limit)
{
    // An infinite or non-positive delay, such as one from a tempo of 0, is refused, so the caller
    // keeps its previous delay.
    if (!std::isfinite(d) || !(d > 0.0f))
        return false;
    // Halving keeps the rhythm: 300000 samples with a limit of 192000 (4 s at 48 kHz) becomes
    // 150000.
    while (d > limit)
        d *= 0.5f;
    return true;
}

} // namespace

const qxParameterDescriptor* FilterTapDelay::parameterTable() { return buildFilterTapTable(); }

qxDSP* FilterTapDelay::create(qxDSP* parent, qxStreamInfo* streamInfo)
{
    return new FilterTapDelay(parent, streamInfo);
}

// Each instance holds its own copy of the table so it can keep variant descriptors: the synced
// rows show note values instead of seconds, and pitchDepth shows semitones. getParameterDescriptor
// chooses among them.
FilterTapDelay::FilterTapDelay(qxDSP* parent, qxStreamInfo* streamInfo) : Q2Effect(parent, streamInfo)
{
    std::memcpy(rows, buildFilterTapTable(), sizeof rows);
    syncedMaster = rows[MasterDelay];
    syncedMaster.type = &DelayTypes::delayNotes();
    syncedFeedback = rows[FeedbackDelay];
    syncedFeedback.type = &feedbackNotes();
    pitchDepth = rows[ModDepth];
    pitchDepth.type = &pitchSemitones();
    // render reads the owner's cutoffFactor and smoothingStep, so every tap needs this back
    // pointer before any processing.
    for (FilterTapState& t : taps)
        t.owner = this;
    bindParameterTable(rows, kParameterCount, kParameterCount);
    // Sync is mirrored into an atomic because applyMaster, applyFeedbackDelay and
    // getParameterDescriptor all branch on it.
    sync.store(values[Sync] >= 0.5f, std::memory_order_relaxed);
}

FilterTapDelay::~FilterTapDelay() = default;

bool FilterTapDelay::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    // Holds one second of modulation history, at least 2 samples. The two extra cells are guards
    // that keep the interpolating reads at i + 1, and the wrap copies in process, in bounds.
    modLength = std::max(int32_t(sampleRate), 2);
    modBuffer.resize(modLength + 2, 1);
    if (modBuffer.data)
        std::memset(modBuffer.data, 0, sizeof(float) * size_t(modBuffer.size()));
    modWrite = 0;
    lfoValue = holdPrevious = holdCurrent = lfoPhase = 0.0f;
    highState = lowState = 0.0f;
    cutoffPhase = 0.0f;
    cutoffFactor = 1.0f;
    const int32_t block = info ? std::max(info->getBlockSize(), 1) : 512;
    // The line holds the 4 s limit used by fitDelay plus one block, because taps read it only
    // after process has written the whole block. Without stream info a block of 512 is assumed.
    lineLength = block + int32_t(4.0f * sampleRate);
    line.resize(lineLength, 1);
    if (line.data)
        std::memset(line.data, 0, sizeof(float) * size_t(line.size()));
    // The tail runs one second longer than the line itself.
    tailLength = lineLength + int32_t(sampleRate);
    // The pitch-shift window has two heads half a window apart, where half is 33 ms and at least 1
    // sample. At 48 kHz, half = 1584 and window = 3168.
    half = std::max(int32_t(0.033f * sampleRate), 1);
    window = 2.0f * float(half);
    invHalf = 1.0f / float(half);
    lineWrite = 0;
    accumulator = 0.0f;
    // Every parameter is applied again because the coefficients and sample counts depend on
    // sampleRate. The smoothed values are then snapped to their targets so the first block does
    // not glide.
    for (int32_t i = 0; i < kParameterCount; ++i)
        apply(i);
    fbDelay = fbDelayPrevious = fbDelayTarget.load(std::memory_order_relaxed);
    feedback = feedbackTarget.load(std::memory_order_relaxed);
    fbPosition = 1.0f;
    depth = depthTarget.load(std::memory_order_relaxed);
    // inputGain starts at 0 and ramps toward 1 in process, which fades the input into the line.
    inputGain = 0.0f;
    const float m = mixValue.load(std::memory_order_relaxed);
    // The dry gain is 1 − mix², so the default mix of 0.33 gives 0.891.
    dry = 1.0f - m * m;
    for (FilterTapState& t : taps)
        t.settle();
    return true;
}

void FilterTapState::settle()
{
    // Snaps every tap value to its target except level, which stays at 0 so that each tap fades
    // in.
    type = typeTarget.load(std::memory_order_relaxed);
    delayTo = delayFrom = delayTarget.load(std::memory_order_relaxed);
    pan = panTarget.load(std::memory_order_relaxed);
    level = low = band = previous = 0.0f;
    position = 1.0f;
    restart = false;
}

void FilterTapDelay::setParameter(int32_t index, float value)
{
    // Out-of-range indices and NaN are dropped. Other values are clamped to 0..1 before they are
    // stored, and apply then recomputes whatever depends on that index.
    if (index < 0 || index >= kParameterCount || std::isnan(value))
        return;
    qxDSP::setParameter(index, zel::clamp01(value));
    apply(index);
}

float FilterTapDelay::samplesPerQuarter() const
{
    // At 48 kHz and 120 BPM one quarter note is 24000 samples. A tempo of 0, or no stream info,
    // divides by zero and yields infinity, which fitDelay refuses.
    const double tempo = streamInfo ? streamInfo->getTempo() : 0.0;
    return float(double(sampleRate) * 60.0 / tempo);
}

// Turns one parameter's stored value into the targets that process and render read, and recomputes
// any targets derived from it.
void FilterTapDelay::apply(int32_t index)
{
    const float x = values[index];
    // y centres the value on 0, giving −0.5..0.5 for the bipolar controls.
    const float y = x - 0.5f;
    switch (index) {
    case Sync:
        sync.store(x >= 0.5f, std::memory_order_relaxed);
        applyMaster();
        return;
    case MasterDelay: applyMaster(); return;
    case Feedback: feedbackTarget.store(x, std::memory_order_relaxed); return;
    case FeedbackDelay: applyFeedbackDelay(); return;
    case LowCut:
        lowCutCoefficient.store(onePoleCoefficient(lowCutType().getPlainValue(x) / sampleRate),
                                std::memory_order_relaxed);
        return;
    case HighCut:
        highCutCoefficient.store(x > 0.99f ? 1.0f : onePoleCoefficient(highCutType().getPlainValue(x) / sampleRate),
                                 std::memory_order_relaxed);
        return;
    case ModMode:
        modMode.store(modOptions().getIndex(x), std::memory_order_relaxed);
        // ModDepth is stored again with its current value; in ModPitch mode its descriptor becomes
        // pitchDepth.
        qxDSP::setParameter(ModDepth, values[ModDepth]);
        return;
    case ModRate: lfoIncrement.store(modRate().getPlainValue(x) / sampleRate, std::memory_order_relaxed); return;
    case ModDepth: {
        // p = 4^(−y) runs from 2 at x = 0, through 1 at x = 0.5, to 0.5 at x = 1. At x = 0.5 both
        // pitchA and pitchB are 0, so the pitch accumulator stands still.
        const float p = std::exp(y * -1.3862944f);
        pitchA.store(1.0f - p, std::memory_order_relaxed);
        pitchB.store(p - 1.0f / p, std::memory_order_relaxed);
        // This is the signed fourth power of 1 − 2x, in samples. x = 0 gives +sampleRate, x = 0.25
        // gives 0.0625 × 48000 = 3000 at 48 kHz, and x = 0.5 gives 0. Above 0.5 the value turns
        // negative, which process uses to mirror the waveform.
        const float s = 1.0f - 2.0f * x;
        const float s2 = s * s;
        depthTarget.store(std::copysign(s2 * s2, s) * sampleRate, std::memory_order_relaxed);
        return;
    }
    case MasterCutoff:
        // A bipolar offset of 4·y·|y|, in the range −1..1, added to every tap's cutoff value
        // before its exponential mapping.
        cutoffOffset.store(4.0f * y * std::fabs(y), std::memory_order_relaxed);
        for (int32_t t = 0; t < kTaps; ++t)
            applyCutoff(t);
        return;
    case CutoffRate:
        // The cutoff LFO phase runs over 0..2 per cycle, hence the factor of 2.
        cutoffIncrement.store(2.0f * RateTypes::effectRate().getPlainValue(x) / sampleRate, std::memory_order_relaxed);
        return;
    // The depth acts as an exponent: at full depth, cutoffFactor swings between e^−3.45 ≈ 0.032
    // and e^3.45 ≈ 31.5.
    case CutoffDepth: cutoffDepth.store(3.45f * x * x, std::memory_order_relaxed); return;
    case MasterReso:
        // The damping 1 − 4·y·|y| runs from 2 down to 0, and each tap subtracts its own resonance
        // from it.
        masterDamping.store(1.0f - 4.0f * y * std::fabs(y), std::memory_order_relaxed);
        for (int32_t t = 0; t < kTaps; ++t)
            applyTap(t, Reso);
        return;
    case Mix:
        mixValue.store(x, std::memory_order_relaxed);
        // The wet gain (2x − x²) × 4 rises from 0 to 4, and the default of 0.33 gives about 2.2.
        // Tap levels include this gain, so every tap is recomputed.
        wetFactor.store((2.0f * x - x * x) * 4.0f, std::memory_order_relaxed);
        for (int32_t t = 0; t < kTaps; ++t)
            applyLevel(t);
        return;
    // For tap rows, the tap number and field come from the offset past Tap1, at eight fields per
    // tap.
    default: applyTap((index - Tap1) / 8, (index - Tap1) % 8); return;
    }
}

void FilterTapDelay::applyMaster()
{
    float d;
    if (sync.load(std::memory_order_relaxed)) {
        const DelayNoteList& notes = DelayNotes::quarters();
        // When synced, the note value in quarters is multiplied by the samples per quarter, then
        // halved by fitDelay until it fits within 4 s.
        d = samplesPerQuarter() * notes.values[notes.index(values[MasterDelay])];
        if (!fitDelay(d, 4.0f * sampleRate))
            return; // no usable tempo: the delay stays
    } else {
        // When free, the delay is 0.05 × 80^x seconds, converted to samples.
        d = 0.05f * std::exp(kLn80 * values[MasterDelay]) * sampleRate;
    }
    base.store(d, std::memory_order_relaxed);
    // Tap delays are shares of base, and a linked feedback delay equals base, so both are
    // recomputed after base changes.
    for (int32_t t = 0; t < kTaps; ++t)
        applyTap(t, Delay);
    applyFeedbackDelay();
}

void FilterTapDelay::applyFeedbackDelay()
{
    const float x = values[FeedbackDelay];
    float d;
    if (sync.load(std::memory_order_relaxed)) {
        // When synced, indices 0..16 select a note from DelayNotes::quarters, and index 17 is
        // Linked, which reuses base.
        const int32_t i = optionIndex(x, 17);
        if (i == 17) {
            d = base.load(std::memory_order_relaxed);
        } else {
            d = samplesPerQuarter() * DelayNotes::quarters().values[i];
            if (!fitDelay(d, 4.0f * sampleRate))
                return;
        }
    } else {
        d = x > 0.99f ? base.load(std::memory_order_relaxed) : 0.05f * std::exp(kLn80 * x) * sampleRate;
    }
    // Truncated to whole samples; process clamps it to the line length.
    fbDelayTarget.store(int32_t(d), std::memory_order_relaxed);
}

void FilterTapDelay::applyTap(int32_t tap, int32_t field)
{
    FilterTapState& t = taps[tap];
    const float x = values[tapRow(tap, field)];
    switch (field) {
    // The tap delay is its share of base: 0.125 × 28800 samples (0.6 s at 48 kHz) gives 3600.
    case Delay: t.delayTarget.store(int32_t(x * base.load(std::memory_order_relaxed)), std::memory_order_relaxed); return;
    case On:
    case Level:
    case Phase: applyLevel(tap); return;
    case Pan:
        t.panTarget.store(x, std::memory_order_relaxed);
        applyLevel(tap);
        return;
    case Filter: t.typeTarget.store(filterOptions().getIndex(x), std::memory_order_relaxed); return;
    case Cutoff: applyCutoff(tap); return;
    case Reso:
        // q is a damping: the master damping minus 0.95 × the tap's resonance, kept within
        // 0.05..1. With both at their default of 0.5 it is 1 − 0.475 = 0.525. A lower q damps the
        // band state less, so the filter rings more. k depends on q, so the cutoff is recomputed.
        t.q.store(std::clamp(masterDamping.load(std::memory_order_relaxed) - 0.95f * x, 0.05f, 1.0f),
                  std::memory_order_relaxed);
        applyCutoff(tap);
        return;
    default: return;
    }
}

void FilterTapDelay::applyLevel(int32_t tap)
{
    const float v = values[tapRow(tap, Level)];
    const float p = values[tapRow(tap, Pan)];
    // The gain is level² × wetFactor, or 0 when the tap is off.
    const float g = values[tapRow(tap, On)] < 0.5f ? 0.0f : v * v * wetFactor.load(std::memory_order_relaxed);
    // Pan correction: at p = 0.5, m = 0 and render gives each side g × 0.5. At a hard pan, m =
    // 0.2929·g, which leaves 0.7071·g on one side.
    const float m = 1.1716f * g * (p - 0.5f) * (p - 0.5f);
    // A phase value below 0.5 keeps the sign; otherwise the tap is inverted.
    taps[tap].levelTarget.store(values[tapRow(tap, Phase)] < 0.5f ? g - m : m - g, std::memory_order_relaxed);
}

void FilterTapDelay::applyCutoff(int32_t tap)
{
    FilterTapState& t = taps[tap];
    const float x = values[tapRow(tap, Cutoff)] + cutoffOffset.load(std::memory_order_relaxed);
    // The normalized frequency comes from the tap value plus the master offset, capped at 0.4 of
    // the sample rate. x = 0 with no offset gives 40 Hz.
    const float f = std::min(40.0f * std::exp(tapCutoff().lnRatio * x) / sampleRate, 0.4f);
    const float u = 1.0f - std::cos(6.2831855f * f);
    const float r = 0.5f * t.q.load(std::memory_order_relaxed) * u;
    // k solves k² + q·u·k = 2u, where u = 1 − cos(2πf), so it depends on both cutoff and q. render
    // scales k by cutoffFactor.
    t.k.store(std::sqrt(r * r + 2.0f * u) - r, std::memory_order_relaxed);
}

const qxParameterDescriptor* FilterTapDelay::getParameterDescriptor(int32_t index)
{
    // The synced delay rows and the depth row in pitch mode return this instance's variant
    // descriptors; all other rows come from the bound table.
    const bool synced = sync.load(std::memory_order_relaxed);
    if (index == MasterDelay && synced)
        return &syncedMaster;
    if (index == FeedbackDelay && synced)
        return &syncedFeedback;
    if (index == ModDepth && modMode.load(std::memory_order_relaxed) == ModPitch)
        return &pitchDepth;
    return qxDSP::getParameterDescriptor(index);
}

void FilterTapDelay::transportChanged(uint32_t flags, double)
{
    // Any transport change while synced recomputes the delays, so a new tempo takes effect.
    if (flags != 0 && sync.load(std::memory_order_relaxed))
        applyMaster();
}

bool FilterTapDelay::setProperty(uint32_t id, const void*, uint32_t)
{
    // Only "Q2zz" is handled: it caps the feedback target at 0.9 and ignores the data.
    if (id != zel::fourCC("Q2zz"))
        return false;
    feedbackTarget.store(std::min(feedbackTarget.load(std::memory_order_relaxed), 0.9f), std::memory_order_relaxed);
    return true;
}

int64_t FilterTapDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Nothing runs until prepare has allocated both buffers.
    if (!line.data || !modBuffer.data || frames <= 0 || !inputs || !outputs)
        return 0;
    uint32_t noFlags = 0;
    if (!flags)
        flags = &noFlags;
    // When runTail returns false, process returns before changing any of its own state.
    if (!runTail(flags, frames))
        return 0;

    const float step = smoothingStep;
    // The cutoff LFO advances once per block, not once per sample. a = |phase − 1| runs 1→0→1, and
    // (6 − 4a)a² − 1 maps it smoothly from −1 at a = 0, through 0 at a = 0.5, to 1 at a = 1.
    cutoffPhase = std::fmod(cutoffPhase + float(frames) * cutoffIncrement.load(std::memory_order_relaxed), 2.0f);
    const float a = std::fabs(cutoffPhase - 1.0f);
    cutoffFactor = std::exp(((6.0f - 4.0f * a) * a * a - 1.0f) * cutoffDepth.load(std::memory_order_relaxed));

    const int32_t fbTarget = std::clamp(fbDelayTarget.load(std::memory_order_relaxed), 0, lineLength - 1);
    // A new feedback delay starts a crossfade only after the previous one has finished, which
    // requires fbPosition to be exactly 1.
    if (fbPosition == 1.0f && fbDelay != fbTarget) {
        fbDelayPrevious = fbDelay;
        fbDelay = fbTarget;
        fbPosition = 0.0f;
    }
    const float fadeInc = smoothIncrement(fbPosition, 1.0f, step);
    const float mix = mixValue.load(std::memory_order_relaxed);
    const float dryInc = smoothIncrement(dry, 1.0f - mix * mix, step);
    const float fbInc = smoothIncrement(feedback, feedbackTarget.load(std::memory_order_relaxed), step);
    const float inputInc = smoothIncrement(inputGain, 1.0f, step);
    const float depthInc = smoothIncrement(depth, depthTarget.load(std::memory_order_relaxed), step);
    const float lfoInc = lfoIncrement.load(std::memory_order_relaxed);
    // At rate 0 the LFO is parked at mid-phase, where the triangle t is 1.
    if (lfoInc == 0.0f)
        lfoPhase = 0.5f;

    const int32_t mode = modMode.load(std::memory_order_relaxed);
    const float lc = lowCutCoefficient.load(std::memory_order_relaxed);
    const float hc = highCutCoefficient.load(std::memory_order_relaxed);
    const float pA = pitchA.load(std::memory_order_relaxed), pB = pitchB.load(std::memory_order_relaxed);
    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    float* buf = modBuffer.data;
    float* ln = line.data;
    const int32_t start = lineWrite;

    for (int32_t k = 0; k < frames; ++k) {
        const float l = in0[k], r = in1[k];
        // The outputs start as the scaled dry input, and the taps add onto them after the loop.
        out0[k] = dry * l;
        out1[k] = dry * r;
        dry += dryInc;
        // modBuffer is written backwards. On wrap, the first two cells are mirrored into the guard
        // cells, so reads at i + 1 near the end interpolate across the seam.
        if (--modWrite < 0) {
            modWrite = modLength - 1;
            buf[modLength] = buf[0];
            buf[modLength + 1] = buf[1];
        }
        const float p0 = ln[tapIndex(lineWrite, fbDelayPrevious, lineLength)];
        const float p1 = ln[tapIndex(lineWrite, fbDelay, lineLength)];
        // Feedback is read from the line at both the old and the new delay and crossfaded by
        // fbPosition.
        const float fb = p0 + (p1 - p0) * fbPosition;
        // With modulation off, modBuffer still receives the dry sum, so it holds recent input when
        // a mode is switched on.
        if (mode == ModOff) {
            buf[modWrite] = l + r;
            const float x = (fb * feedback + l + r) * inputGain;
            // A one-pole high cut followed by a one-pole low cut. hc = 1 passes the signal
            // straight through, and the 1e-8 offsets keep the states out of the denormal range.
            lowState += (x + 1e-8f - lowState) * hc;
            highState += (lowState - highState) * lc;
            ln[lineWrite] = lowState - highState + 1e-8f;
        } else {
            buf[modWrite] = (fb * feedback + l + r) * inputGain;
            lfoPhase += lfoInc;
            if (lfoPhase >= 1.0f) {
                lfoPhase -= 1.0f;
                // In hold mode a new random target is drawn at each cycle wrap, and lfoValue
                // glides to it across the next cycle.
                if (mode == ModHold) {
                    holdPrevious = holdCurrent;
                    holdCurrent = random.nextUnit();
                }
            }
            // t is a triangle that goes 0→1→0 over one LFO cycle.
            const float t = lfoPhase > 0.5f ? 2.0f - 2.0f * lfoPhase : 2.0f * lfoPhase;
            float s;
            if (mode == ModPitch) {
                // The read offset moves by pA + v·pB per sample and wraps within one window. The
                // two heads, half a window apart, are crossfaded so that the head jumping at the
                // wrap has no weight: w = 1 at accumulator 0 or at window, and w = 0 at half.
                const float v = (3.0f - 2.0f * t) * t * t;
                accumulator += pA + v * pB;
                while (accumulator >= window)
                    accumulator -= window;
                while (accumulator < 0.0f)
                    accumulator += window;
                const int32_t whole = int32_t(accumulator);
                const float frac = accumulator - float(whole);
                const int32_t other = whole >= half ? whole - half : whole + half;
                // Offsets are limited to modLength − 1, so a window longer than the buffer cannot
                // read past it.
                const int32_t i1 = tapIndex(modWrite, std::min(whole, modLength - 1), modLength);
                const int32_t i2 = tapIndex(modWrite, std::min(other, modLength - 1), modLength);
                const float h1 = buf[i1] + (buf[i1 + 1] - buf[i1]) * frac;
                const float h2 = buf[i2] + (buf[i2 + 1] - buf[i2]) * frac;
                const float w = std::fabs(accumulator * invHalf - 1.0f);
                s = h1 + (h2 - h1) * (3.0f - 2.0f * w) * w * w;
            } else {
                switch (mode) {
                case ModSine: lfoValue = (3.0f - 2.0f * t) * t * t; break;
                case ModSquare: lfoValue = t; break;
                case ModHold: lfoValue = holdPrevious + (holdCurrent - holdPrevious) * lfoPhase; break;
                // In the remaining mode, 4(φ² − φ) + 1 is 1 at the cycle edges and 0 at mid-cycle.
                default: lfoValue = 4.0f * (lfoPhase * lfoPhase - lfoPhase) + 1.0f; break;
                }
                depth += depthInc;
                // Positive depth reads lfoValue × depth samples back. Negative depth uses
                // (lfoValue − 1) × depth, which mirrors the waveform when lfoValue is in 0..1. The
                // result is clamped to the buffer.
                const float at = std::clamp((depth < 0.0f ? lfoValue - 1.0f : lfoValue) * depth, 0.0f,
                                            float(modLength - 1));
                const int32_t whole = int32_t(at);
                const int32_t i = tapIndex(modWrite, whole, modLength);
                s = buf[i] + (buf[i + 1] - buf[i]) * (at - float(whole));
            }
            lowState += (s + 1e-8f - lowState) * hc;
            highState += (lowState - highState) * lc;
            ln[lineWrite] = highState - lowState + 1e-8f;
        }
        inputGain += inputInc;
        // Like modBuffer, the line is written downwards, one cell per sample.
        lineWrite = lineWrite == 0 ? lineLength - 1 : lineWrite - 1;
        fbPosition += fadeInc;
        feedback += fbInc;
    }
    // Snapping to exactly 1 ends the fade, and the test that starts the next fade compares against
    // 1.0f.
    if (fbPosition > 0.999999f)
        fbPosition = 1.0f;

    // Taps render after the whole block is in the line, and each one reads from the block's first
    // write position, start.
    for (FilterTapState& t : taps)
        t.render(ln, start, lineLength, out0, out1, frames);

    // With silent input, any audible output resets tailCounter to tailLength, so the tail keeps
    // running.
    if (*flags & zelPlugin::kProcessInputSilent) {
        for (int32_t k = 0; k < frames; ++k)
            if (std::fabs(out0[k]) > 1e-6f || std::fabs(out1[k]) > 1e-6f) {
                tailCounter = tailLength;
                break;
            }
    }
    return 0;
}

// Adds this tap's filtered, panned signal from the finished block onto out0 and out1.
void FilterTapState::render(const float* line, int32_t start, int32_t length, float* out0, float* out1, int32_t frames)
{
    const float target = levelTarget.load(std::memory_order_relaxed);
    // A tap with no level and no target does nothing. restart makes it begin afresh, without
    // glides, once it becomes audible again.
    if (std::fabs(target) + std::fabs(level) < 1e-8f) {
        restart = true;
        return;
    }
    const int32_t newDelay = std::clamp(delayTarget.load(std::memory_order_relaxed), 0, length - 1);
    const int32_t newType = typeTarget.load(std::memory_order_relaxed);
    if (restart) {
        delayTo = delayFrom = newDelay;
        level = 0.0f;
        pan = panTarget.load(std::memory_order_relaxed);
        low = band = previous = 0.0f;
        type = newType;
        position = 1.0f;
        restart = false;
    }
    // A filter type change waits until the level has faded below 0.01. Meanwhile levelGoal is 0,
    // so the tap fades out, switches type, then fades back in.
    if (newType != type && std::fabs(level) < 0.01f)
        type = newType;
    const float qv = q.load(std::memory_order_relaxed);
    // The coefficient is k × the block's cutoff LFO factor, capped at 1.9 − 0.8q: 1.1 at q = 1 and
    // 1.86 at q = 0.05.
    const float f = std::min(owner->cutoffFactor * k.load(std::memory_order_relaxed), 1.9f - 0.8f * qv);
    float levelGoal = target;
    // Filtered taps are scaled by (0.8q + 0.2), and also by 0.5 for types 1 and 2 or by 1 − 0.2f²
    // for type 3.
    if (type != 0)
        levelGoal *= (0.8f * qv + 0.2f) * (type == 3 ? 1.0f - 0.2f * f * f : 0.5f);
    if (newType != type)
        levelGoal = 0.0f;
    // As with the feedback delay, a new tap delay starts a crossfade only once the previous one
    // has ended.
    if (position == 1.0f && newDelay != delayTo) {
        delayFrom = delayTo;
        delayTo = newDelay;
        position = 0.0f;
    }
    const float panGoal = panTarget.load(std::memory_order_relaxed);

    auto filter = [&](float s) {
        switch (type) {
        case 1:
        case 2: {
            // Types 1 and 2 feed the sum of this input and the previous one into the
            // state-variable filter, then return its low or band output.
            const float x = s + previous;
            previous = s;
            band += ((x - low) - band * qv) * f;
            low += band * f;
            return type == 1 ? low : band;
        }
        case 3: {
            // Type 3 returns the filter's high output h and does not use previous.
            const float h = s - (band * qv + low);
            band += h * f;
            low += band * f;
            return h;
        }
        default: return s;
        }
    };

    // Fast path: nothing is gliding, so the tap reads one delay at fixed gains.
    if (level == levelGoal && pan == panGoal && position == 1.0f && newType == type) {
        int32_t at = tapIndex(start, delayTo, length);
        const float gl = level * (1.0f - pan), gr = level * pan;
        for (int32_t i = 0; i < frames; ++i) {
            const float y = filter(line[at]);
            out0[i] += y * gl;
            out1[i] += y * gr;
            at = at == 0 ? length - 1 : at - 1;
        }
        // States the current type does not use are cleared, so a later switch to a type that uses
        // them starts from zero.
        if (type == 0)
            low = band = previous = 0.0f;
        else if (type == 3)
            previous = 0.0f;
        return;
    }

    const float step = owner->smoothingStep;
    // Glide path: both delays are read and crossfaded by position, while level and pan move toward
    // their goals at the owner's smoothing step.
    const float posInc = smoothIncrement(position, 1.0f, step);
    const float levelInc = smoothIncrement(level, levelGoal, step);
    const float panInc = smoothIncrement(pan, panGoal, step);
    int32_t to = tapIndex(start, delayTo, length);
    int32_t from = tapIndex(start, delayFrom, length);
    for (int32_t i = 0; i < frames; ++i) {
        const float a = line[from];
        const float y = filter(a + (line[to] - a) * position) * level;
        out0[i] += y * (1.0f - pan);
        out1[i] += y * pan;
        position += posInc;
        level += levelInc;
        pan += panInc;
        to = to == 0 ? length - 1 : to - 1;
        from = from == 0 ? length - 1 : from - 1;
    }
    // Snapping ends the delay crossfade, so the fast path and the next delay change can both
    // trigger.
    if (position > 0.999999f)
        position = 1.0f;
}

} // namespace Zel::Q2
