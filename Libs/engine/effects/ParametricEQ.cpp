/*
 * Equaliser for a stereo pair or five channels, with low and high cuts, low and high shelf-or-bell
 * bands, two bells and an output gain. setParameter stores a value and marks its group; process
 * first applies the marked groups to the band filters, then runs gain and bands over the block in
 * place. The low and high gain and Q rows have shelf and bell descriptors, chosen by the band's
 * type value. Editor properties give a magnitude curve in dB, a curve from the patch's unmodulated
 * values computed in a lazily created second instance, and left and right peak meters. The audio
 * thread raises those peaks and each read halves them.
 */
#include "ParametricEQ.h"

#include "FilterDynamicsTypes.h"
#include "Q2Patch.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

using namespace EqParameters;
namespace T = FilterDynamicsTypes;

namespace {

constexpr float kCutDamping = 1.414f;

// The table of both equalisers; the four type rows carry typeFlags.
struct EqTable {
    // Holds Count descriptors; the four type rows take typeFlags, 2 for stereo and 0 for surround.
    qxParameterDescriptor rows[Count];
    explicit EqTable(int32_t typeFlags)
    {
        const qxParameterDescriptor table[Count] = {
            {LowCutFreq, "LowCutFreq", 0, 0.0f, "Low Cut Freq", &T::lowCutFrequency(), nullptr, 0},
            {LowCutType, "LowCutType", 0, 0.4f, "Low Cut Type", &T::cutSlope(), nullptr, typeFlags},
            {LowCutIn, "LowCutIn", 0, 0.0f, "Low Cut", &T::bandSwitch(), nullptr, 0},
            {LowFreq, "LowFreq", 0, 0.4114f, "Low Freq", &T::lowFrequency(), nullptr, 0},
            {LowGain, "LowGain", 0, 0.5f, "Low Gain", &T::shelfGain(), nullptr, 0},
            {LowQ, "LowQ", 0, 0.57f, "Low Q", &T::shelfQ(), nullptr, 0},
            {LowType, "LowType", 0, 0.0f, "Low Type", &T::bandType(), nullptr, typeFlags},
            {LowIn, "LowIn", 0, 1.0f, "Low", &T::bandSwitch(), nullptr, 0},
            {LowMidFreq, "LowMidFreq", 0, 0.3038f, "Low Mid Freq", &T::lowMidFrequency(), nullptr, 0},
            {LowMidGain, "LowMidGain", 0, 0.5f, "Low Mid Gain", &T::bellGain(), nullptr, 0},
            {LowMidQ, "LowMidQ", 0, 0.2839f, "Low Mid Q", &T::bellQ(), nullptr, 0},
            {LowMidIn, "LowMidIn", 0, 1.0f, "Low Mid", &T::bandSwitch(), nullptr, 0},
            {HighMidFreq, "HighMidFreq", 0, 0.575f, "High Mid Freq", &T::highMidFrequency(), nullptr, 0},
            {HighMidGain, "HighMidGain", 0, 0.5f, "High Mid Gain", &T::bellGain(), nullptr, 0},
            {HighMidQ, "HighMidQ", 0, 0.2839f, "High Mid Q", &T::bellQ(), nullptr, 0},
            {HighMidIn, "HighMidIn", 0, 1.0f, "High Mid", &T::bandSwitch(), nullptr, 0},
            {HighFreq, "HighFreq", 0, 0.5721f, "High Freq", &T::highFrequency(), nullptr, 0},
            {HighGain, "HighGain", 0, 0.5f, "High Gain", &T::shelfGain(), nullptr, 0},
            {HighQ, "HighQ", 0, 0.57f, "High Q", &T::shelfQ(), nullptr, 0},
            {HighType, "HighType", 0, 0.0f, "High Type", &T::bandType(), nullptr, typeFlags},
            {HighIn, "HighIn", 0, 1.0f, "High", &T::bandSwitch(), nullptr, 0},
            {HighCutFreq, "HighCutFreq", 0, 1.0f, "High Cut Freq", &T::highCutFrequency(), nullptr, 0},
            {HighCutType, "HighCutType", 0, 0.4f, "High Cut Type", &T::cutSlope(), nullptr, typeFlags},
            {HighCutIn, "HighCutIn", 0, 0.0f, "High Cut", &T::bandSwitch(), nullptr, 0},
            {Gain, "Gain", 0, 0.5f, "Output", &EffectTypes::outputGain(), nullptr, 0},
        };
        std::copy(table, table + Count, rows);
    }
};

const qxParameterDescriptor* stereoTable()
{
    // A function-local static, built on first call and shared by every instance with that channel
    // layout.
    static const EqTable table(2);
    return table.rows;
}

const qxParameterDescriptor* surroundTable()
{
    static const EqTable table(0);
    return table.rows;
}

// The rows with an instance copy, in switchedRows order.
constexpr int32_t kSwitchedIndex[4] = {LowGain, LowQ, HighGain, HighQ};

int32_t switchedSlot(int32_t index)
{
    // Slots 0 and 1 belong to the low band and 2 and 3 to the high band; a row without variants
    // gives −1.
    for (int32_t s = 0; s < 4; ++s)
        if (kSwitchedIndex[s] == index)
            return s;
    return -1;
}

// Frequencies, gains and Qs: the copy takes the patch's unmodulated value.
bool takesBaseValue(int32_t index)
{
    // Types, switches and the output gain fall to default and keep this module's current value.
    switch (index) {
    case LowCutFreq:
    case LowFreq:
    case LowGain:
    case LowQ:
    case LowMidFreq:
    case LowMidGain:
    case LowMidQ:
    case HighMidFreq:
    case HighMidGain:
    case HighMidQ:
    case HighFreq:
    case HighGain:
    case HighQ:
    case HighCutFreq:
        return true;
    default:
        return false;
    }
}

// Switch rows are on from 0.5 up.
bool switchIn(float x) { return x >= 0.5f; }

// The band groups a parameter belongs to (bit n of the pending changes):
// low cut, low, low mid, high mid, high, high cut, output gain.
constexpr int32_t kGainGroup = 6;
// The low cut owns bands 0 and 1, the next four groups one band each, and the high cut 6 up to
// kBands. The gain group owns no band.
constexpr int32_t kFirstBandOfGroup[kGainGroup + 1] = {0, 2, 3, 4, 5, 6, ParametricEQ::kBands};

int32_t groupOf(int32_t index)
{
    // Relies on the parameter order: each group's rows end with its In row. For example, LowMidQ
    // falls in group 2, and Gain, past HighCutIn, falls in group 6.
    constexpr int32_t kLastOfGroup[kGainGroup] = {LowCutIn, LowIn, LowMidIn, HighMidIn, HighIn, HighCutIn};
    for (int32_t g = 0; g < kGainGroup; ++g)
        if (index <= kLastOfGroup[g])
            return g;
    return kGainGroup;
}

// max(held, v) without losing a concurrent reader's halving.
void raisePeak(std::atomic<float>& held, float v)
{
    float old = held.load(std::memory_order_relaxed);
    // A failed exchange reloads old. The loop stops once the held value is at least v, so a
    // halving by readMeter in between is compared afresh.
    while (v > old && !held.compare_exchange_weak(old, v, std::memory_order_relaxed))
        ;
}

} // namespace

ParametricEQ::ParametricEQ(qxDSP* parent, qxStreamInfo* info) : ParametricEQ(parent, info, 2) {}

ParametricEQ::ParametricEQ(qxDSP* parent, qxStreamInfo* info, int32_t channels)
    : Q2Effect(parent, info), channelCount(channels)
{
    // Defaults for 44100 Hz; the prepare call at the end resets them for the stream's rate.
    gain.reset(44100.0f);
    gain.fade.coefficient = 0.002026667f;
    for (EQBandFilter& b : bands)
        b.init(44100.0f);
    const qxParameterDescriptor* table = channels == 2 ? stereoTable() : surroundTable();
    // Each switched row is copied twice and differs only in type: variant 0 takes the shelf type
    // and variant 1 the bell type, the Q types for slots 1 and 3.
    for (int32_t s = 0; s < 4; ++s) {
        const bool gainRow = kSwitchedIndex[s] == LowGain || kSwitchedIndex[s] == HighGain;
        switchedRows[s][0] = switchedRows[s][1] = table[kSwitchedIndex[s]];
        const qxParameterType* shelf = gainRow ? static_cast<const qxParameterType*>(&T::shelfGain()) : &T::shelfQ();
        const qxParameterType* bell = gainRow ? static_cast<const qxParameterType*>(&T::bellGain()) : &T::bellQ();
        switchedRows[s][0].type = shelf;
        switchedRows[s][1].type = bell;
    }
    bindParameterTable(table, Count, Count);
    pointCount = kMaxCurvePoints;
    ParametricEQ::prepare(info);
}

// The base copy, if one was created, belongs to this instance.
ParametricEQ::~ParametricEQ() { delete baseCopy.exchange(nullptr, std::memory_order_acq_rel); }

qxDSP* ParametricEQ::create(qxDSP* parent, qxStreamInfo* info) { return new ParametricEQ(parent, info); }

SurroundParametricEQ::SurroundParametricEQ(qxDSP* parent, qxStreamInfo* info) : ParametricEQ(parent, info, 5) {}

qxDSP* SurroundParametricEQ::create(qxDSP* parent, qxStreamInfo* info)
{
    return new SurroundParametricEQ(parent, info);
}

bool ParametricEQ::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    gain.reset(sampleRate);
    for (EQBandFilter& b : bands)
        b.init(sampleRate);
    // Every parameter again (reported), applied at once.
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    // The marks are dropped because every group is applied directly below.
    changes.take();
    // With initialised false, each setup takes effect at once, so a prepared instance starts at
    // its settings instead of fading to them. Setting it back to true sends later changes through
    // the pending path.
    gain.initialised = false;
    for (EQBandFilter& b : bands)
        b.initialised = false;
    for (int32_t g = 0; g <= kGainGroup; ++g)
        applyGroup(g);
    gain.initialised = true;
    for (EQBandFilter& b : bands)
        b.initialised = true;

    std::memset(curvePoints, 0, sizeof curvePoints);
    for (int32_t side = 0; side < 2; ++side) {
        heldPeaks[side].store(0.0f, std::memory_order_relaxed);
        lastReadPeaks[side] = 0.0f;
    }
    // The base copy follows this instance's rate.
    if (ParametricEQ* copy = baseCopy.load(std::memory_order_acquire))
        copy->prepare(info);
    return true;
}

int32_t ParametricEQ::switchedVariant(int32_t slot) const
{
    // Returns 1 (bell) when the band's type index is 1, otherwise 0 (shelf). Slots 0 and 1 read
    // LowType, 2 and 3 HighType.
    return T::bandType().getIndex(values[slot < 2 ? LowType : HighType]) == 1 ? 1 : 0;
}

const qxParameterDescriptor* ParametricEQ::getParameterDescriptor(int32_t index)
{
    const int32_t s = switchedSlot(index);
    if (s >= 0 && table)
        return &switchedRows[s][switchedVariant(s)];
    return qxDSP::getParameterDescriptor(index);
}

const qxParameterType* ParametricEQ::typeOf(int32_t index) const
{
    const int32_t s = switchedSlot(index);
    if (s >= 0)
        return switchedRows[s][switchedVariant(s)].type;
    // With no type, plainValue falls back to the raw stored value.
    return table && index >= 0 && index < totalCount ? table[index].type : nullptr;
}

float ParametricEQ::plainValue(int32_t index) const
{
    const qxParameterType* type = typeOf(index);
    return type ? type->getPlainValue(values[index]) : values[index].load();
}

float ParametricEQ::normalisedFrequency(int32_t index) const
{
    // The frequency as a fraction of Nyquist: 1000 Hz at 48000 Hz gives about 0.0417, and 24000 Hz
    // gives 1.
    return 2.0f * plainValue(index) / sampleRate;
}

// Band `second` of a cut pair; the cut's rows are Freq, Type and In.
EQBandFilter::Settings ParametricEQ::cutSettings(bool second, int32_t freqIndex, bool lowCut) const
{
    struct Half {
        int32_t type;
        float damping;
        bool in;
    };
    const bool in = switchIn(values[freqIndex + 2]);
    const int32_t firstOrder = lowCut ? EQBandFilter::HighPass1 : EQBandFilter::LowPass1;
    const int32_t secondOrder = lowCut ? EQBandFilter::HighPass2 : EQBandFilter::LowPass2;
    Half one, two;
    // 6 dB and 12 dB use a single first- or second-order stage with the second stage off. 18 dB
    // cascades a first- and a second-order stage, and 24 dB two second-order stages. Every cut
    // stage has 0 dB gain.
    switch (T::cutSlope().getIndex(values[freqIndex + 1])) {
    case 0: // 6 dB
        one = {firstOrder, kCutDamping, in};
        two = {secondOrder, kCutDamping, false};
        break;
    case 1: // 12 dB
        one = {secondOrder, kCutDamping, in};
        two = {secondOrder, kCutDamping, false};
        break;
    case 2: // 18 dB
        one = {firstOrder, kCutDamping, in};
        two = {secondOrder, 1.111f, in};
        break;
    default: // 24 dB: the Butterworth pair
        one = {secondOrder, 1.847759f, in};
        two = {secondOrder, 0.765367f, in};
        break;
    }
    const Half& h = second ? two : one;
    return EQBandFilter::limited(normalisedFrequency(freqIndex), h.damping, 0.0f, h.type, h.in);
}

// Bands 2 and 5: firstIndex is the band's Freq row, followed by Gain, Q,
// Type and In; gain and Q read through the type's records.
EQBandFilter::Settings ParametricEQ::shelfOrBellSettings(int32_t first, int32_t shelfType) const
{
    // Rows follow Freq with Gain, Q, Type and In. Damping is 1/Q, so a Q of 0.7 gives about 1.43.
    const bool bell = T::bandType().getIndex(values[first + 3]) == 1;
    return EQBandFilter::limited(normalisedFrequency(first), 1.0f / plainValue(first + 2), plainValue(first + 1),
                                 bell ? EQBandFilter::Peak : shelfType, switchIn(values[first + 4]));
}

EQBandFilter::Settings ParametricEQ::settings(int32_t n) const
{
    // Bands 0 and 1 are the low cut, 2 the low band, 3 and 4 the bells, 5 the high band and 6 and
    // 7 the high cut. Any other number gives the high cut's first stage.
    switch (n) {
    case 0:
    case 1:
        return cutSettings(n == 1, LowCutFreq, true);
    case 2:
        return shelfOrBellSettings(LowFreq, EQBandFilter::LowShelf);
    case 3:
        return EQBandFilter::limited(normalisedFrequency(LowMidFreq), 1.0f / plainValue(LowMidQ),
                                     plainValue(LowMidGain), EQBandFilter::Peak, switchIn(values[LowMidIn]));
    case 4:
        return EQBandFilter::limited(normalisedFrequency(HighMidFreq), 1.0f / plainValue(HighMidQ),
                                     plainValue(HighMidGain), EQBandFilter::Peak, switchIn(values[HighMidIn]));
    case 5:
        return shelfOrBellSettings(HighFreq, EQBandFilter::HighShelf);
    default:
        return cutSettings(n == 7, HighCutFreq, false);
    }
}

// Audio thread (or prepare): the group's bands take their settings, at once
// while they are not initialised, otherwise as their pending change.
void ParametricEQ::applyGroup(int32_t group)
{
    if (group == kGainGroup) {
        gain.setGainDb(plainValue(Gain));
        return;
    }
    for (int32_t b = kFirstBandOfGroup[group]; b < kFirstBandOfGroup[group + 1]; ++b) {
        const EQBandFilter::Settings s = settings(b);
        bands[b].setup(s.frequency, s.damping, s.gainDb, s.type, s.active);
    }
}

void ParametricEQ::applyChanges()
{
    // Marked groups apply in group order; unmarked groups keep their filters as they are.
    const uint32_t groups = changes.take();
    for (int32_t g = 0; g <= kGainGroup; ++g)
        if (groups & (1u << g))
            applyGroup(g);
}

void ParametricEQ::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    qxDSP::setParameter(index, value);
    // Only a mark is made here; the filters change when process next calls applyChanges.
    changes.mark(1u << groupOf(index));
}

bool ParametricEQ::setProperty(uint32_t id, const void* data, uint32_t size)
{
    // The first four bytes are read, and anything beyond them is ignored.
    if (id != kPointCountProperty || !data || size < sizeof(int32_t))
        return false;
    int32_t n = 0;
    std::memcpy(&n, data, sizeof n);
    if (n < 1 || n > kMaxCurvePoints)
        return false;
    pointCount = n;
    return true;
}

void* ParametricEQ::getProperty(uint32_t id, int32_t* size)
{
    int32_t ignored = 0;
    // A null size is redirected to a local, so callers may pass none.
    if (!size)
        size = &ignored;
    *size = 0;
    if (id == kPointCountProperty) {
        *size = int32_t(sizeof pointCount);
        return &pointCount;
    }
    if (id == kCurveProperty)
        return curve(size);
    // The base curve and the meters exist only for the stereo layout.
    if (channelCount != 2)
        return nullptr;
    if (id == kBaseCurveProperty)
        return baseValueCurve(size);
    if (id == zel::fourCC("omtl") || id == zel::fourCC("omtr")) {
        // The result lives in a member, so the returned pointer stays valid after the call. "omtl"
        // reads the left side and "omtr" the right.
        meterResult = readMeter(id == zel::fourCC("omtl") ? 0 : 1);
        *size = int32_t(sizeof meterResult);
        return &meterResult;
    }
    return nullptr;
}

void* ParametricEQ::curve(int32_t* size)
{
    // Computes n + 1 points, at least 11.
    const int32_t n = std::clamp(pointCount - 1, 10, kMaxCurvePoints - 1);
    // The top is 20 kHz or just below Nyquist, whichever is lower, e.g. 15984 Hz at 32000 Hz. The
    // bottom is 20 Hz unless that exceeds the top.
    const double fMax = std::min(0.4995 * double(sampleRate), 20000.0);
    const double fMin = std::min(fMax, 20.0);
    // Geometric spacing: at 48000 Hz with n = 100, each point is about 1.0715 times the last.
    const double ratio = std::pow(fMax / fMin, 1.0 / double(n));
    for (int32_t i = 0; i <= n; ++i) {
        curveFrequencies[i] = float(2.0 * fMin * std::pow(ratio, double(i)) / double(sampleRate));
        curvePoints[i] = 1.0f;
    }
    for (int32_t b = 0; b < kBands; ++b) {
        const EQBandFilter::Settings s = settings(b);
        if (!s.active)
            continue;
        EQBandFilter::magnitudes(s, sampleRate, curveFrequencies, bandMagnitudes, n);
        for (int32_t i = 0; i <= n; ++i)
            curvePoints[i] *= bandMagnitudes[i];
    }
    for (int32_t i = 0; i <= n; ++i)
        curvePoints[i] = 20.0f * std::log10(std::max(curvePoints[i], 1e-15f));
    *size = int32_t(sizeof(float)) * (pointCount - 1);
    return curvePoints;
}

void* ParametricEQ::baseValueCurve(int32_t* size)
{
    auto* patch = dynamic_cast<Q2Patch*>(owner);
    // Outside a patch base values are the current values.
    if (!patch)
        return curve(size);
    ParametricEQ* copy = baseCopy.load(std::memory_order_acquire);
    // Created on the first request and kept; prepare forwards to it and the destructor deletes it.
    if (!copy) {
        copy = new ParametricEQ(nullptr, streamInfo);
        baseCopy.store(copy, std::memory_order_release);
    }
    // The copy takes the patch's unmodulated frequencies, gains and Qs and
    // this module's other values here, on the editor thread: setParameter
    // also runs on the audio thread (assignments), where the patch's part
    // list must not be walked.
    copy->pointCount = pointCount;
    // A slot of −1 makes every row take this module's own value.
    const int32_t slot = patch->getPartIndex(this);
    for (int32_t i = 0; i < Count; ++i)
        copy->setParameter(i, takesBaseValue(i) && slot >= 0 ? patch->getPartParameter(slot, uint32_t(i)) : values[i].load());
    return copy->getProperty(kCurveProperty, size);
}

float ParametricEQ::readMeter(int32_t side)
{
    // The audio thread measures peaks only after the first meter read.
    meterEnabled.store(true, std::memory_order_relaxed);
    float held = heldPeaks[side].load(std::memory_order_relaxed);
    // The halving is an exchange, so a raise from the audio thread between load and store is not
    // lost. The value from before the halving is returned.
    while (!heldPeaks[side].compare_exchange_weak(held, held * 0.5f, std::memory_order_relaxed))
        ;
    lastReadPeaks[side] = held;
    // A held value of 5 reads 0 dB, and 0.5 reads −20 dB, mapped to 0.8. A held 0 gives −∞,
    // clamped at −100 dB to 0.
    const float dB = 20.0f * std::log10(0.2f * held);
    return 1.0f + 0.01f * std::max(dB, -100.0f);
}

bool ParametricEQ::anyChanging() const
{
    if (gain.isChanging())
        return true;
    for (const EQBandFilter& b : bands)
        if (b.isChanging())
            return true;
    return false;
}

int64_t ParametricEQ::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || frames <= 0 || offset < 0)
        return 0;
    for (int32_t c = 0; c < channelCount; ++c)
        if (!inputs[c] || !outputs[c])
            return 0;
    // Changes apply before the tail check, so a value set during silence is already in the filters
    // when audio returns.
    applyChanges();
    // When runTail answers false, the meters drop to zero and the block is skipped unless a filter
    // is still changing. If it is, the block runs and its output is no longer flagged silent.
    if (!runTail(flags, frames)) {
        heldPeaks[0].store(0.0f, std::memory_order_relaxed);
        heldPeaks[1].store(0.0f, std::memory_order_relaxed);
        // A waiting change or a running fade still gets its block.
        if (!anyChanging())
            return 0;
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    }
    const float* in[EQBandFilter::kChannels] = {};
    float* out[EQBandFilter::kChannels] = {};
    for (int32_t c = 0; c < channelCount; ++c) {
        in[c] = inputs[c] + offset;
        out[c] = outputs[c] + offset;
    }
    if (channelCount == 2) {
        // Gain writes the input into out, then each band filters out in place, in band order.
        gain.process(in[0], in[1], out[0], out[1], frames);
        for (EQBandFilter& b : bands)
            b.process(out[0], out[1], frames);
    } else {
        gain.processSurround(in, out, frames);
        for (EQBandFilter& b : bands)
            b.processSurround(out, frames);
        // Surround returns here with two extra channel flags when the input is silent; metering is
        // stereo only.
        if (flags && (*flags & zelPlugin::kProcessInputSilent))
            *flags |= kProcessChannels4 | kProcessChannels5;
        return 0;
    }
    // Each block's largest filtered sample per side can only raise the held peak.
    if (meterEnabled.load(std::memory_order_relaxed)) {
        for (int32_t side = 0; side < 2; ++side) {
            float peak = 0.0f;
            for (int32_t i = 0; i < frames; ++i)
                peak = std::max(peak, std::fabs(out[side][i]));
            raisePeak(heldPeaks[side], peak);
        }
    }
    return 0;
}

} // namespace Zel::Q2
