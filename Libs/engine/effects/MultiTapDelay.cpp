#include "MultiTapDelay.h"

#include "DelayCurves.h"
#include "qxSharedTypes.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

constexpr float kDenormalGuard = 1e-8f;
constexpr float kPanBow = 0.82843f; // 0.7071 per side at the centre
constexpr float kWetScale = 0.6675f;
const int32_t kNonNull = 1;

const qxParameterTypeString& sourceOptions()
{
    static const qxParameterTypeString t("Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
    return t;
}
const qxParameterTypeString& insertionOptions()
{
    static const qxParameterTypeString t("Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5");
    return t;
}
const qxParameterTypeString& presetOptions()
{
    static const qxParameterTypeString t("Init|One Tap|Ping Pong|Shuffle|L-C-R|Four Taps|Four-And Pan|Four Swing Pan|"
                                         "Four Autopan|Five Fade|Checkin' It Out|House Pattern|Gallop Cloud|"
                                         "Three Fast|Three Slow|Three Early|Three Swung");
    return t;
}
// A shared stand-in for the time rows; instances answer their own type.
const qxParameterTypeDelay& tableDelayType()
{
    static const qxParameterTypeDelay t;
    return t;
}

// For each tap: on, delay, level, pan (the values of rows 8 to 27).
constexpr float kPresetRows[MultiTapDelay::kPresets][20] = {
    {1, 0.25f, 1, 0.5f, 1, 0.375f, 1, 0.5f, 1, 0.625f, 1, 0, 1, 0.75f, 1, 1, 1, 1, 1, 0.5f},
    {1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.5f, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.667f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.333f, 1, 0, 1, 0.667f, 1, 0.5f, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.25f, 1, 0.5f, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.75f, 1, 0.3f, 1, 0.875f, 1, 0.7f, 1, 1, 1, 1},
    {1, 0.313f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.666f, 1, 0.3f, 1, 0.813f, 0.7f, 0.7f, 1, 1, 1, 1},
    {1, 0.25f, 1, 0, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 1, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 1, 0.375f, 0.7f, 0.7f, 1, 0.5f, 0.7f, 0.3f, 1, 1, 1, 0.5f},
    {1, 0.125f, 0.7f, 1, 1, 0.25f, 0.7f, 1, 1, 0.375f, 1, 0.5f, 1, 0.75f, 0.7f, 1, 1, 1, 0.7f, 0},
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0.7f, 1, 0.625f, 0.7f, 0.5f, 1, 0.875f, 1, 0.3f, 1, 1, 1, 1},
    {1, 0.438f, 0.7f, 0.5f, 1, 0.6f, 1, 0.7f, 1, 0.775f, 1, 0, 1, 0.888f, 0.7f, 1, 1, 1, 1, 0.2f},
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.25f, 1, 1, 1, 0.5f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.25f, 1, 1, 1, 0.75f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.313f, 1, 1, 1, 0.813f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
};

const qxParameterDescriptor* buildTable()
{
    const qxParameterType* delay = &tableDelayType();
    const qxParameterType* onOff = &EffectTypes::onOff();
    const qxParameterType* level = &EffectTypes::levelTo0dB();
    const qxParameterType* pan = &EffectTypes::pan();
    static const qxParameterDescriptor table[MultiTapDelay::kParameterCount] = {
        {0, "Sync", 0, 1.0f, "Sync", onOff, nullptr, 0},
        {1, "Delay", 0, 0.5f, "Delay", delay, nullptr, 0},
        {2, "Feedback", 0, 0.5f, "Feedback", &EffectTypes::percent(), nullptr, 0},
        {3, "From", 0, 1.0f, "From", &sourceOptions(), nullptr, 0},
        {4, "To", 0, 0.0f, "To", &insertionOptions(), nullptr, 0},
        {5, "LowCut", 0, 0.0f, "Low Cut", &EffectTypes::lowCut(), nullptr, 0},
        {6, "HighCut", 0, 1.0f, "High Cut", &EffectTypes::highCut(), nullptr, 0},
        {7, "Mix", 0, 0.25f, "Mix", &EffectTypes::percent(), nullptr, 0},
        {8, "Tap1", 0, 1.0f, "Tap 1", onOff, nullptr, 0},
        {9, "Tap1Delay", 0, 0.25f, "Tap 1 Delay", delay, nullptr, 0},
        {10, "Tap1Level", 0, 1.0f, "Tap 1 Level", level, nullptr, 0},
        {11, "Tap1Pan", 0, 0.5f, "Tap 1 Pan", pan, nullptr, 0},
        {12, "Tap2", 0, 1.0f, "Tap 2", onOff, nullptr, 0},
        {13, "Tap2Delay", 0, 0.375f, "Tap 2 Delay", delay, nullptr, 0},
        {14, "Tap2Level", 0, 1.0f, "Tap 2 Level", level, nullptr, 0},
        {15, "Tap2Pan", 0, 0.5f, "Tap 2 Pan", pan, nullptr, 0},
        {16, "Tap3", 0, 1.0f, "Tap 3", onOff, nullptr, 0},
        {17, "Tap3Delay", 0, 0.625f, "Tap 3 Delay", delay, nullptr, 0},
        {18, "Tap3Level", 0, 1.0f, "Tap 3 Level", level, nullptr, 0},
        {19, "Tap3Pan", 0, 0.0f, "Tap 3 Pan", pan, nullptr, 0},
        {20, "Tap4", 0, 1.0f, "Tap 4", onOff, nullptr, 0},
        {21, "Tap4Delay", 0, 0.75f, "Tap 4 Delay", delay, nullptr, 0},
        {22, "Tap4Level", 0, 1.0f, "Tap 4 Level", level, nullptr, 0},
        {23, "Tap4Pan", 0, 1.0f, "Tap 4 Pan", pan, nullptr, 0},
        {24, "Tap5", 0, 1.0f, "Tap 5", onOff, nullptr, 0},
        {25, "Tap5Delay", 0, 1.0f, "Tap 5 Delay", delay, nullptr, 0},
        {26, "Tap5Level", 0, 1.0f, "Tap 5 Level", level, nullptr, 0},
        {27, "Tap5Pan", 0, 0.5f, "Tap 5 Pan", pan, nullptr, 0},
        {28, "Preset", 0, 0.0f, "Preset", &presetOptions(), nullptr, 0},
    };
    return table;
}

[[maybe_unused]] const qxParameterDescriptor* const tableAtLoad = buildTable();

constexpr int32_t tapRow(int32_t tap, int32_t field) { return MultiTapDelay::Tap1 + 4 * tap + field; }
constexpr bool isTapDelayRow(int32_t index)
{
    return index >= MultiTapDelay::Tap1 && index < MultiTapDelay::Preset && (index - MultiTapDelay::Tap1) % 4 == 1;
}

} // namespace

const qxParameterDescriptor* MultiTapDelay::parameterTable() { return buildTable(); }

qxDSP* MultiTapDelay::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new MultiTapDelay(parent, streamInfo); }

MultiTapDelay::MultiTapDelay(qxDSP* parent, qxStreamInfo* streamInfo) : Q2Effect(parent, streamInfo)
{
    std::memcpy(rows, buildTable(), sizeof rows);
    masterType.squared = true;
    for (int32_t i = 0; i < kParameterCount; ++i)
        if (i == Delay)
            rows[i].type = &masterType;
        else if (isTapDelayRow(i))
            rows[i].type = &tapType;
    bindParameterTable(rows, Preset, kParameterCount);
}

MultiTapDelay::~MultiTapDelay() = default;

bool MultiTapDelay::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    fadeStep = smoothingStep;
    const int32_t block = info ? std::max(info->getBlockSize(), 1) : 512;
    length = block + int32_t(4.0f * sampleRate);
    for (AudioBuffer* line : {&feedbackLine, &cleanLine}) {
        line->resize(length, 0);
        if (line->data)
            std::memset(line->data, 0, sizeof(float) * size_t(line->size()));
    }
    writeIndex = 0;
    tailLength = length;
    inHigh = feedbackHigh = inLow = feedbackLow = 0.0f;
    for (int32_t i = 0; i < publicCount; ++i)
        setParameter(i, values[i]);
    settle();
    inputGain = 0.0f;
    return true;
}

// Every ramp and fade jumps to its target.
void MultiTapDelay::settle()
{
    fromCurrent = fromFade = fromTarget.load(std::memory_order_relaxed);
    toCurrent = toFade = toTarget.load(std::memory_order_relaxed);
    dry = dryTarget.load(std::memory_order_relaxed);
    feedbackGain = feedbackTarget.load(std::memory_order_relaxed);
    position = 0.0f;
    inputGain = 1.0f;
    for (TapVoice<2>& tap : taps)
        tap.reset(fadeStep);
}

void MultiTapDelay::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount || std::isnan(value))
        return;
    qxDSP::setParameter(index, zel::clamp01(value));
    apply(index);
}

void MultiTapDelay::apply(int32_t index)
{
    const float x = values[index];
    switch (index) {
    case Sync:
        sync.store(x >= 0.5f, std::memory_order_relaxed);
        applyDelay();
        break;
    case Delay: applyDelay(); break;
    case Feedback: feedbackTarget.store(x * 0.99f, std::memory_order_relaxed); break;
    case From: applyFrom(); break;
    case To: applyTo(); break;
    case LowCut:
        lowCutCoefficient.store(onePoleCoefficient(rows[LowCut].type->getPlainValue(x) / sampleRate),
                                std::memory_order_relaxed);
        break;
    case HighCut:
        highCutCoefficient.store(
            x > 0.99f ? 1.0f : onePoleCoefficient(rows[HighCut].type->getPlainValue(x) / sampleRate),
            std::memory_order_relaxed);
        break;
    case Mix:
        dryTarget.store(1.0f - x * x, std::memory_order_relaxed);
        wetFactor.store((2.0f * x - x * x) * kWetScale, std::memory_order_relaxed);
        for (int32_t t = 0; t < kTaps; ++t)
            updateTap(t);
        break;
    case Preset: break;
    default: {
        const int32_t tap = (index - Tap1) / 4;
        if (isTapDelayRow(index)) {
            applyFrom();
            applyTo();
        }
        updateTap(tap);
        break;
    }
    }
}

void MultiTapDelay::applyDelay()
{
    const float x = std::fmax(values[Delay], 0.01f);
    const float longest = 4.0f * sampleRate;
    bool fit = true;
    float v;
    if (sync.load(std::memory_order_relaxed)) {
        const double q = streamInfo ? streamInfo->getSamplesPerQuarter() : 0.0;
        v = float(double(x) * 4.0 * q);
        if (!std::isfinite(v) || !(v > 0.0f))
            v = base.load(std::memory_order_relaxed); // no usable tempo: the delay stays
        while (v > longest) {
            v *= 0.5f;
            fit = false;
        }
    } else {
        v = x * x * longest;
    }
    base.store(v, std::memory_order_relaxed);
    fits.store(fit, std::memory_order_relaxed);
    for (int32_t t = 0; t < kTaps; ++t) {
        applyFrom();
        applyTo();
        updateTap(t);
    }
}

int32_t MultiTapDelay::tapDelaySamples(int32_t tap) const
{
    return int32_t(values[tapRow(tap, 1)] * base.load(std::memory_order_relaxed));
}

void MultiTapDelay::applyFrom()
{
    const int32_t k = sourceOptions().getIndex(values[From]);
    fromTarget.store(tapDelaySamples(k), std::memory_order_relaxed);
}

void MultiTapDelay::applyTo()
{
    const int32_t k = insertionOptions().getIndex(values[To]);
    toTarget.store(k == 0 ? 0 : tapDelaySamples(k - 1), std::memory_order_relaxed);
}

void MultiTapDelay::updateTap(int32_t tap)
{
    const float level = values[tapRow(tap, 2)];
    const float g = (values[tapRow(tap, 0)] >= 0.5f ? wetFactor.load(std::memory_order_relaxed) : 0.0f) * level * level;
    const float p = values[tapRow(tap, 3)];
    const float bow = kPanBow * (p - p * p);
    const float gains[2] = {g * (1.0f - p + bow), g * (p + bow)};
    taps[tap].set(gains, tapDelaySamples(tap));
}

const qxParameterDescriptor* MultiTapDelay::getParameterDescriptor(int32_t index)
{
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

void MultiTapDelay::transportChanged(uint32_t, double)
{
    if (sync.load(std::memory_order_relaxed))
        applyDelay();
}

void* MultiTapDelay::getProperty(uint32_t id, int32_t* size)
{
    void* answer = nullptr;
    int32_t bytes = 0;
    if (id == kPresetProperty) {
        answer = const_cast<float*>(kPresetRows[presetOptions().getIndex(values[Preset])]);
        bytes = int32_t(sizeof kPresetRows[0]);
    } else if (id == kLoopProperty || id == kFitsProperty) {
        const bool yes = id == kLoopProperty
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

template <bool kFade>
void MultiTapDelay::runLine(float** inputs, float** outputs, int32_t n, int32_t offset, float dryInc, float gainInc,
                            float feedbackInc, float w)
{
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* fb = feedbackLine.data;
    float* clean = cleanLine.data;
    const int32_t len = length;
    const float hc = highCutCoefficient.load(std::memory_order_relaxed);
    const float lc = lowCutCoefficient.load(std::memory_order_relaxed);
    float d = dry, gain = inputGain, fbGain = feedbackGain, pos = position;
    float s1 = inLow, h1 = inHigh, s2 = feedbackLow, h2 = feedbackHigh;
    int32_t wi = writeIndex;
    for (int32_t k = 0; k < n; ++k) {
        const float l = inL[k], r = inR[k];
        d += dryInc;
        outL[k] = d * l;
        outR[k] = d * r;
        gain += gainInc;
        s1 += (l + r + kDenormalGuard - s1) * hc;
        const float y = s1 - h1;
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
        s2 += (source + kDenormalGuard - s2) * hc;
        h2 += (s2 - h2) * lc;
        if (kFade) {
            fbGain += feedbackInc;
            const float z = (s2 - h2) * fbGain;
            fb[tapIndex(wi, toCurrent, len)] += z * (1.0f - pos);
            fb[tapIndex(wi, toFade, len)] += z * pos;
        } else {
            fb[tapIndex(wi, toCurrent, len)] += (s2 - h2) * fbGain;
            fbGain += feedbackInc;
        }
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

int64_t MultiTapDelay::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!feedbackLine.data || frames <= 0 || !inputs || !outputs)
        return 0;
    uint32_t noFlags = 0;
    if (!flags)
        flags = &noFlags;
    if (!runTail(flags, frames)) {
        if (!idle) {
            settle();
            idle = true;
        }
        return 0;
    }
    idle = false;

    const float dryInc = smoothIncrement(dry, dryTarget.load(std::memory_order_relaxed), smoothingStep);
    const float feedbackInc = smoothIncrement(feedbackGain, feedbackTarget.load(std::memory_order_relaxed),
                                              smoothingStep);
    const float gainInc = smoothIncrement(inputGain, 1.0f, smoothingStep);
    const int32_t start = writeIndex;

    const int32_t from = fromTarget.load(std::memory_order_relaxed);
    const int32_t to = toTarget.load(std::memory_order_relaxed);
    if (position == 0.0f && from == fromCurrent && to == toCurrent) {
        runLine<false>(inputs, outputs, frames, offset, dryInc, gainInc, feedbackInc, 0.0f);
    } else {
        if (position == 0.0f) {
            fromFade = from;
            toFade = to;
        }
        float w = fadeStep;
        if (position + w * float(frames) > 1.0f)
            w = (1.0f - position) / float(frames);
        runLine<true>(inputs, outputs, frames, offset, dryInc, gainInc, feedbackInc, w);
        if (position > 0.99f) {
            fromCurrent = fromFade;
            toCurrent = toFade;
            position = 0.0f;
        }
    }

    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (TapVoice<2>& tap : taps) {
        const AudioBuffer& line = tap.delay > toCurrent ? feedbackLine : cleanLine;
        tap.render(line.data, start, length, out, frames);
    }

    if (*flags & zelPlugin::kProcessInputSilent)
        for (int32_t k = 0; k < frames; ++k)
            if (std::fabs(out[0][k]) > 1e-6f || std::fabs(out[1][k]) > 1e-6f) {
                tailCounter = tailLength;
                break;
            }
    return 0;
}

} // namespace Zel::Q2
