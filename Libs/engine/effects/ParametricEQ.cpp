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
    for (int32_t s = 0; s < 4; ++s)
        if (kSwitchedIndex[s] == index)
            return s;
    return -1;
}

// Frequencies, gains and Qs: the copy takes the patch's unmodulated value.
bool takesBaseValue(int32_t index)
{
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

bool switchIn(float x) { return x >= 0.5f; }

// max(held, v) without losing a concurrent reader's halving.
void raisePeak(std::atomic<float>& held, float v)
{
    float old = held.load(std::memory_order_relaxed);
    while (v > old && !held.compare_exchange_weak(old, v, std::memory_order_relaxed))
        ;
}

} // namespace

ParametricEQ::ParametricEQ(qxDSP* parent, qxStreamInfo* info) : ParametricEQ(parent, info, 2) {}

ParametricEQ::ParametricEQ(qxDSP* parent, qxStreamInfo* info, int32_t channels)
    : Q2Effect(parent, info), channelCount(channels)
{
    gain.reset(44100.0f);
    gain.fade.coefficient = 0.002026667f;
    for (EQBandFilter& b : bands)
        b.init(44100.0f);
    const qxParameterDescriptor* table = channels == 2 ? stereoTable() : surroundTable();
    for (int32_t s = 0; s < 4; ++s)
        switchedRows[s] = table[kSwitchedIndex[s]];
    bindParameterTable(table, Count, Count);
    pointCount = kMaxCurvePoints;
    ParametricEQ::prepare(info);
}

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
    // Every parameter again, applied at once.
    gain.initialised = false;
    for (EQBandFilter& b : bands)
        b.initialised = false;
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    gain.initialised = true;
    for (EQBandFilter& b : bands)
        b.initialised = true;

    std::memset(curvePoints, 0, sizeof curvePoints);
    for (int32_t side = 0; side < 2; ++side) {
        heldPeaks[side].store(0.0f, std::memory_order_relaxed);
        lastReadPeaks[side] = 0.0f;
    }
    if (ParametricEQ* copy = baseCopy.load(std::memory_order_acquire))
        copy->prepare(info);
    return true;
}

const qxParameterDescriptor* ParametricEQ::getParameterDescriptor(int32_t index)
{
    const int32_t s = switchedSlot(index);
    if (s >= 0 && table)
        return &switchedRows[s];
    return qxDSP::getParameterDescriptor(index);
}

float ParametricEQ::plainValue(int32_t index)
{
    const qxParameterDescriptor* row = getParameterDescriptor(index);
    return row && row->type ? row->type->getPlainValue(values[index]) : values[index].load();
}

float ParametricEQ::normalisedFrequency(int32_t index)
{
    return 2.0f * plainValue(index) / sampleRate;
}

void ParametricEQ::designCut(int32_t first, int32_t freqIndex, int32_t typeIndex, int32_t inIndex, bool lowCut)
{
    const float a = normalisedFrequency(freqIndex);
    const bool in = switchIn(values[inIndex]);
    const int32_t firstOrder = lowCut ? EQBandFilter::HighPass1 : EQBandFilter::LowPass1;
    const int32_t secondOrder = lowCut ? EQBandFilter::HighPass2 : EQBandFilter::LowPass2;
    EQBandFilter& one = bands[first];
    EQBandFilter& two = bands[first + 1];
    switch (T::cutSlope().getIndex(values[typeIndex])) {
    case 0: // 6 dB
        one.setup(a, kCutDamping, 0.0f, firstOrder, in);
        two.setup(a, kCutDamping, 0.0f, secondOrder, false);
        break;
    case 1: // 12 dB
        one.setup(a, kCutDamping, 0.0f, secondOrder, in);
        two.setup(a, kCutDamping, 0.0f, secondOrder, false);
        break;
    case 2: // 18 dB
        one.setup(a, kCutDamping, 0.0f, firstOrder, in);
        two.setup(a, 1.111f, 0.0f, secondOrder, in);
        break;
    default: // 24 dB: the Butterworth pair
        one.setup(a, 1.847759f, 0.0f, secondOrder, in);
        two.setup(a, 0.765367f, 0.0f, secondOrder, in);
        break;
    }
}

// Bands 3 and 6: firstIndex is the band's Freq row, followed by Gain, Q,
// Type and In.
void ParametricEQ::designShelfOrBell(int32_t bandIndex, int32_t first, int32_t shelfType)
{
    const bool bell = T::bandType().getIndex(values[first + 3]) == 1;
    qxParameterDescriptor& gainRow = switchedRows[switchedSlot(first + 1)];
    qxParameterDescriptor& qRow = switchedRows[switchedSlot(first + 2)];
    gainRow.type = bell ? &T::bellGain() : &T::shelfGain();
    qRow.type = bell ? &T::bellQ() : &T::shelfQ();
    bands[bandIndex].setup(normalisedFrequency(first), 1.0f / plainValue(first + 2), plainValue(first + 1),
                           bell ? EQBandFilter::Peak : shelfType, switchIn(values[first + 4]));
}

void ParametricEQ::designGroup(int32_t index)
{
    if (index <= LowCutIn) {
        designCut(0, LowCutFreq, LowCutType, LowCutIn, true);
    } else if (index <= LowIn) {
        designShelfOrBell(2, LowFreq, EQBandFilter::LowShelf);
    } else if (index <= LowMidIn) {
        bands[3].setup(normalisedFrequency(LowMidFreq), 1.0f / plainValue(LowMidQ), plainValue(LowMidGain),
                       EQBandFilter::Peak, switchIn(values[LowMidIn]));
    } else if (index <= HighMidIn) {
        bands[4].setup(normalisedFrequency(HighMidFreq), 1.0f / plainValue(HighMidQ), plainValue(HighMidGain),
                       EQBandFilter::Peak, switchIn(values[HighMidIn]));
    } else if (index <= HighIn) {
        designShelfOrBell(5, HighFreq, EQBandFilter::HighShelf);
    } else if (index <= HighCutIn) {
        designCut(6, HighCutFreq, HighCutType, HighCutIn, false);
    } else if (index == Gain) {
        gain.setGainDb(plainValue(Gain));
    }
}

void ParametricEQ::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    values[index] = value;
    designGroup(index);
    qxDSP::setParameter(index, value);
}

bool ParametricEQ::setProperty(uint32_t id, const void* data, uint32_t size)
{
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
    if (!size)
        size = &ignored;
    *size = 0;
    if (id == kPointCountProperty) {
        *size = int32_t(sizeof pointCount);
        return &pointCount;
    }
    if (id == kCurveProperty)
        return curve(size);
    if (channelCount != 2)
        return nullptr;
    if (id == kBaseCurveProperty)
        return baseValueCurve(size);
    if (id == zel::fourCC("omtl") || id == zel::fourCC("omtr")) {
        meterResult = readMeter(id == zel::fourCC("omtl") ? 0 : 1);
        *size = int32_t(sizeof meterResult);
        return &meterResult;
    }
    return nullptr;
}

void* ParametricEQ::curve(int32_t* size)
{
    const int32_t n = std::clamp(pointCount - 1, 10, kMaxCurvePoints - 1);
    const double fMax = std::min(0.4995 * double(sampleRate), 20000.0);
    const double fMin = std::min(fMax, 20.0);
    const double ratio = std::pow(fMax / fMin, 1.0 / double(n));
    for (int32_t i = 0; i <= n; ++i) {
        curveFrequencies[i] = float(2.0 * fMin * std::pow(ratio, double(i)) / double(sampleRate));
        curvePoints[i] = 1.0f;
    }
    for (const EQBandFilter& b : bands) {
        if (!b.latestActive)
            continue;
        b.getMagnitudes(curveFrequencies, bandMagnitudes, n);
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
    if (!copy) {
        copy = new ParametricEQ(nullptr, streamInfo);
        baseCopy.store(copy, std::memory_order_release);
    }
    // The copy takes the patch's unmodulated frequencies, gains and Qs and
    // this module's other values here, on the editor thread: setParameter
    // also runs on the audio thread (assignments), where the patch's part
    // list must not be walked.
    copy->pointCount = pointCount;
    const int32_t slot = patch->getPartIndex(this);
    for (int32_t i = 0; i < Count; ++i)
        copy->setParameter(i, takesBaseValue(i) && slot >= 0 ? patch->getPartParameter(slot, uint32_t(i)) : values[i].load());
    return copy->getProperty(kCurveProperty, size);
}

float ParametricEQ::readMeter(int32_t side)
{
    meterEnabled.store(true, std::memory_order_relaxed);
    float held = heldPeaks[side].load(std::memory_order_relaxed);
    while (!heldPeaks[side].compare_exchange_weak(held, held * 0.5f, std::memory_order_relaxed))
        ;
    lastReadPeaks[side] = held;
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
        gain.process(in[0], in[1], out[0], out[1], frames);
        for (EQBandFilter& b : bands)
            b.process(out[0], out[1], frames);
    } else {
        gain.processSurround(in, out, frames);
        for (EQBandFilter& b : bands)
            b.processSurround(out, frames);
        if (flags && (*flags & zelPlugin::kProcessInputSilent))
            *flags |= kProcessChannels4 | kProcessChannels5;
        return 0;
    }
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
