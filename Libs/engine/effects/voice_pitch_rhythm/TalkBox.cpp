/*
 * Imposes a moving vowel on stereo audio by running each channel through its own lattice filter.
 * Once every control interval, the coefficients are steered toward a row of a vowel table.
 * applyParameter turns normalised values into atomics: the LFO increment, envelope coefficients,
 * stretch, depth and mix. process reads those atomics on the audio thread and counts samples down
 * to each controlUpdate, which advances the envelope follower and the LFO, picks a dithered table
 * row and glides gain and coefficients toward it. prepare must run before process: it sizes the
 * lattices from the sample rate, replays the stored values and loads the starting row.
 */
#include "TalkBox.h"

#include "Q2EffectParameterTypes.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Zel::Q2 {

namespace {

// The first and last entries are equal, so both ends of the 0..1 range show the same name;
// getValueText indexes it with x * 12.9, clamped to 0..12.
const char* const kVowelNames[13] = {"OO", "OU", "AU", "AH", "AA", "AE", "EA", "EE", "EH", "ER", "UH", "OH", "OO"};

// The function-local static is built on first use; the namespace-scope reference below makes that
// first use happen at load time.
const qxParameterTypeVowel& talkBoxVowel()
{
    static const qxParameterTypeVowel object;
    return object;
}
[[maybe_unused]] const qxParameterTypeVowel& talkBoxVowelAtLoad = talkBoxVowel();
ZEL_SHARED_TYPE(qxParameterTypeFloat, talkBoxFormant, "%.2f", nullptr, -12.0f, 12.0f)
ZEL_SHARED_TYPE(qxParameterTypeString, talkBoxWave, "Sine|Tri|Saw|Square|S&H|Random")

// Cycles per quarter note of the synced rate options.
constexpr float kSyncedRates[16] = {0.125f, 1.0f / 6.0f, 0.2f,  0.25f, 1.0f / 3.0f, 0.375f,       0.5f, 2.0f / 3.0f,
                                    0.75f,  1.0f,        4.0f / 3.0f, 1.5f, 2.0f,        8.0f / 3.0f, 3.0f, 4.0f};

// Rows are in TalkBoxParameters order and built once; the constructor binds them and reads the
// Vowel default from them.
const qxParameterDescriptor* talkBoxTable()
{
    using namespace TalkBoxParameters;
    static const qxParameterDescriptor rows[Count] = {
        {Vowel, "Vowel", 0, 0.3f, "Vowel", &talkBoxVowel(), nullptr, 0},
        {Formant, "Formant", 0, 0.5f, "Formant Shift", &talkBoxFormant(), nullptr, 0},
        {LfoSync, "LfoSync", 0, 0.0f, "LFO Sync", &EffectTypes::onOff(), nullptr, 0},
        {LfoRate, "LfoRate", 0, 0.5f, "LFO Rate", &RateTypes::effectRate(), nullptr, 0},
        {LfoWave, "LfoWave", 0, 0.0f, "LFO Wave", &talkBoxWave(), nullptr, 0},
        {LfoDepth, "LfoDepth", 0, 0.5f, "LFO Depth", &EffectTypes::bipolarPercent(), nullptr, 0},
        {EnvThresh, "EnvThresh", 0, 0.5f, "Env Thresh", &ModuleTypes::talkBoxEnvThreshold(), nullptr, 0},
        {EnvAttack, "EnvAttack", 0, 0.33f, "Env Attack", &ModuleTypes::talkBoxEnvTime(), nullptr, 0},
        {EnvRelease, "EnvRelease", 0, 0.33f, "Env Release", &ModuleTypes::talkBoxEnvTime(), nullptr, 0},
        {EnvDepth, "EnvDepth", 0, 0.5f, "Env Depth", &EffectTypes::bipolarPercent(), nullptr, 0},
        {Mix, "Mix", 0, 1.0f, "Mix", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

// Row 3 while LFO Sync is on: the same record with the synced option type.
const qxParameterDescriptor* syncedRateRow()
{
    using namespace TalkBoxParameters;
    static const qxParameterDescriptor row = {
        LfoRate, "LfoRate", 0, 0.5f, "LFO Rate", &ModuleTypes::talkBoxLfoRateSynced(), nullptr, 0};
    return &row;
}

// Wraps into [0, 1): fraction(-0.25) is 0.75, and fraction(1.25) is 0.25.
inline float fraction(float x) { return x - std::floor(x); }

} // namespace

void qxParameterTypeVowel::getValueText(char* out, size_t size, float x) const
{
    if (!out || size == 0)
        return;
    // Example: x = 0.5 gives int(6.45) = 6, the name "EA"; x = 1 gives 12.9, truncated to 12.
    const int32_t i = std::clamp(int32_t(std::clamp(x, 0.0f, 1.0f) * 12.9f), 0, 12);
    std::snprintf(out, size, "%s", kVowelNames[i]);
}

TalkBox::TalkBox(qxDSP* parent, qxStreamInfo* info) : ModulationEffect(parent, info)
{
    using namespace TalkBoxParameters;
    bindParameterTable(talkBoxTable(), Count, Count);
    // Seeds the reported position from the table default, so getProperty has an answer before the
    // first control update.
    vowelPosition = talkBoxTable()[Vowel].defaultValue;
    // Explicitly qualified, so this class's prepare runs and the lattices are ready as soon as the
    // object exists.
    TalkBox::prepare(info);
}

qxDSP* TalkBox::create(qxDSP* parent, qxStreamInfo* info) { return new TalkBox(parent, info); }

const qxParameterDescriptor* TalkBox::getParameterDescriptor(int32_t index)
{
    using namespace TalkBoxParameters;
    // The synced option row is returned only when a table is bound and LFO Sync is on.
    if (index == LfoRate && table && synced)
        return syncedRateRow();
    return ModulationEffect::getParameterDescriptor(index);
}

void TalkBox::applyRate(float x)
{
    using namespace TalkBoxParameters;
    // Rounds x onto 16 options: x = 0.5 gives int(8.0) = 8, which is 0.75 cycles per quarter; x
    // below 0 clamps to option 0 and x above 1 to option 15.
    const int32_t option = std::min(int32_t(15.0f * x + 0.5f), 15);
    syncedRate = kSyncedRates[std::max(option, 0)];
    float perSample;
    // Synced cycles per sample are quarters per sample times cycles per quarter; without stream
    // info this is 0 and the LFO stands still.
    if (synced) {
        const double quarters = streamInfo ? streamInfo->getQuartersPerSample() : 0.0;
        perSample = float(quarters) * syncedRate;
    } else {
        perSample = RateTypes::effectRate().getPlainValue(x) * inverseSampleRate;
    }
    const int32_t w = wave;
    // Phase advances only once per control interval, so the per-sample rate is multiplied by the
    // interval length; the two random waves run at twice the rate.
    increment = float(interval) * perSample * (w == SampleHold || w == Random ? 2.0f : 1.0f);
}

void TalkBox::applyParameter(int32_t index, float x)
{
    using namespace TalkBoxParameters;
    // Offset from centre (-0.5..0.5), used by the bipolar parameters below.
    const float a = x - 0.5f;
    switch (index) {
    case Vowel:
        vowel = x;
        // The reported position jumps to the new base at once; the next controlUpdate replaces it
        // with the modulated value.
        vowelPosition = x;
        break;
    case Formant:
        // highRateFlag is set by prepare from the halved sample rate; the resulting stretch scales
        // coefficient indices in controlUpdate.
        stretch = highRateFlag ? 0.60637504f * x + 0.6155625f : 0.66f * x + 0.67f;
        break;
    case LfoSync:
        synced = x >= 0.5f;
        // Sync changes how the stored rate value is read, so the increment is rebuilt from the
        // current LfoRate value.
        applyRate(values[LfoRate]);
        break;
    case LfoRate:
        applyRate(x);
        break;
    case LfoWave:
        wave = std::clamp(talkBoxTable()[LfoWave].type->getIndex(x), 0, int32_t(WaveCount) - 1);
        // The wave choice decides the 2x factor in applyRate, so the increment is rebuilt.
        applyRate(values[LfoRate]);
        break;
    case LfoDepth:
        // Signed square curve: x = 1 gives 4 * 0.5 * 0.5 = 1, x = 0.75 gives 0.25, and x = 0 gives
        // -1.
        depth = 4.0f * a * std::fabs(a);
        break;
    case EnvThresh:
        // x = 1 gives a threshold of 1; x = 0 gives exp(-6.9), about 0.001.
        threshold = std::exp((x - 1.0f) * 6.9f);
        break;
    case EnvAttack:
        // This is a one-pole coefficient, 1 - exp(-rate / sampleRate) with rate = exp(10 - 9x), so
        // a larger x gives a smaller coefficient and a slower follower.
        attack = 1.0f - std::exp(-std::exp(10.0f - 9.0f * x) * inverseSampleRate);
        break;
    case EnvRelease:
        release = 1.0f - std::exp(-std::exp(10.0f - 9.0f * x) * inverseSampleRate);
        break;
    case EnvDepth:
        // Kept away from exactly zero; the centre position gives 1e-8.
        envelopeDepth = std::fabs(a) < 1e-8f ? 1e-8f : a;
        break;
    case Mix:
        // 2x - x² bends upward: x = 0.5 gives 0.75 wet, and x = 1 gives fully wet.
        mixTarget = 2.0f * x - x * x;
        break;
    }
}

void TalkBox::transportChanged(uint32_t, double)
{
    using namespace TalkBoxParameters;
    // A free-running LFO doesn't depend on tempo, so transport changes are ignored.
    if (!synced)
        return;
    // Tells the observer the rate row's value changed, then rebuilds the increment at the new
    // tempo.
    if (observer && totalCount > LfoRate)
        observer->notify(this, qxObserver::kValueChanged, LfoRate, values[LfoRate], nullptr, 0);
    applyRate(values[LfoRate]);
}

void* TalkBox::getProperty(uint32_t id, int32_t* size)
{
    if (id == 12) {
        // The atomic is copied into a member so that a pointer can be returned; the next call
        // overwrites it.
        propertyAnswer = vowelPosition;
        if (size)
            *size = int32_t(sizeof propertyAnswer);
        return &propertyAnswer;
    }
    if (size)
        *size = 0;
    return nullptr;
}

bool TalkBox::prepare(qxStreamInfo* info)
{
    using namespace TalkBoxParameters;
    ModulationEffect::prepare(info);
    rows = 3;
    float r = sampleRate;
    // Halves the rate above 64 kHz and doubles the rows each time: 96 kHz gives r = 48000 and 6
    // rows, while 192 kHz gives 48000 and 12 rows.
    while (r > 64000.0f) {
        r *= 0.5f;
        rows *= 2;
    }
    // Tested on the halved rate, so 48 kHz and 96 kHz set the flag but 44.1 kHz and 88.2 kHz
    // don't.
    highRateFlag = r > 46000.0f;
    lcg = 9999;
    counter = 1;
    peak = envelope = 0.0f;
    // Control interval of about 0.73 ms, at least one sample: 44.1 kHz gives int(32.19) = 32.
    interval = std::max(int32_t(sampleRate * 0.00073f), 1);
    // Per-update glide coefficient, 1000 / sampleRate, about 0.0227 at 44.1 kHz.
    sigma = 1000.0f * inverseSampleRate;
    // Replays every stored value through setParameter after interval and the sample rate have been
    // set.
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    // The starting row comes from the base vowel without dither; out-of-range indices fall back to
    // row 0.
    int32_t n = int32_t(vowel * float(kVowelRows));
    if (n >= kVowelRows || n < 0)
        n = 0;
    gain = kVowelTable[n][0];
    // Element 0 of a row is the gain; the entries after it are the coefficients.
    std::copy(kVowelTable[n] + 1, kVowelTable[n] + kVowelRowLength, k);
    for (LatticeFilter& l : lattice) {
        // Both lattices receive k, the address of gain and the row count computed above, then
        // start from cleared state.
        l.resize(k, kVowelOrder, &gain, rows);
        l.clear();
    }
    // Mix starts at its target, so the first block doesn't glide.
    mix = mixTarget;
    return true;
}

void TalkBox::controlUpdate()
{
    using namespace TalkBoxParameters;
    // Above the threshold, the envelope is pulled toward 1e-8 at 4 * peak * attack, capped at
    // attack; below it, release pulls it toward envelopeDepth.
    if (peak > threshold) {
        const float a = attack;
        envelope += std::min(4.0f * peak * a, a) * (1e-8f - envelope);
    } else {
        envelope += (envelopeDepth - envelope) * float(release);
    }
    // Peak loses 10% per control update; process raises it again from per-sample maxima.
    peak *= 0.9f;

    phase += increment;
    if (phase > 1.0f) {
        // Each wrap draws a new value; slope holds old minus new, so Random reads the old value
        // just after the wrap and reaches the new one as phase nears 1.
        const float previousHeld = held;
        phase -= 1.0f;
        held = random.nextUnit();
        slope = previousHeld - held;
    }
    float v;
    switch (int32_t(wave)) {
    case Sine:
        // Parabolic sine in 0..1: it is 1 at phase 0.25, 0 at 0.75, and 0.5 at both 0 and 0.5.
        v = phase < 0.5f ? 1.0f - 8.0f * (phase - 0.25f) * (phase - 0.25f) : 8.0f * (phase - 0.75f) * (phase - 0.75f);
        break;
    case Tri:
        v = phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
        break;
    case Saw:
        v = phase;
        break;
    case Square:
        v = phase < 0.5f ? 1.0f : 0.0f;
        break;
    case SampleHold:
        v = held;
        break;
    default:
        v = held + (1.0f - phase) * slope;
        break;
    }
    // The sum is wrapped into 0..1: -0.2 becomes 0.8, and 1.1 becomes 0.1.
    const float position = fraction(v * depth + vowel + envelope + 8.0f);
    vowelPosition = position;

    // 16-bit linear congruential step; its value divided by 65535 is the dither threshold.
    lcg = uint16_t(lcg * 13709u + 13849u);
    const float scaled = position * float(kVowelRows);
    int32_t j = int32_t(scaled);
    // Rounds up with probability equal to the fractional part, so a position 0.3 of the way
    // between rows picks the upper row about 30% of the time.
    if (scaled - float(j) > float(lcg) / 65535.0f)
        ++j;
    // Rounding up past the last row wraps to row 0.
    if (j >= kVowelRows || j < 0)
        j = 0;
    const float* row = kVowelTable[j];
    gain += (row[0] - gain) * sigma;
    const float s = stretch;
    // Coefficient i reads the row at i * stretch, interpolated linearly. For example, stretch 1.2
    // and i = 3 read 3.6, giving 0.4 of row[4] plus 0.6 of row[5]. Indices past the last pair take
    // the last coefficient, and each k glides toward its target by sigma.
    for (int32_t i = 0; i < kVowelOrder; ++i) {
        const float p = float(i) * s;
        const int32_t n = int32_t(p);
        const float target = n <= kVowelOrder - 2 ? row[1 + n] + (row[2 + n] - row[1 + n]) * (p - float(n))
                                                  : row[kVowelOrder];
        k[i] += (target - k[i]) * sigma;
    }
}

int64_t TalkBox::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    using namespace TalkBoxParameters;
    if (!usableBlock(inputs, outputs, frames, offset))
        return 0;
    const bool isSynced = synced;
    // Once the tail has ended, a free-running LFO still advances by the whole intervals in the
    // block (512 frames at interval 32 give 16 increments), and the follower is reset.
    if (!runTail(flags, frames)) {
        if (!isSynced)
            phase = fraction(phase + float(frames / interval) * increment);
        peak = envelope = 0.0f;
        return 0;
    }
    // Synced (except Random): phase comes from the bar position. If it lands more than 0.9 below
    // the old phase it is raised by 1, so the next controlUpdate sees phase > 1, wraps it and
    // draws a new held value.
    if (isSynced && wave != Random && streamInfo) {
        const double quarters = streamInfo->getPosition() - streamInfo->getBarStart();
        float p = fraction(float(quarters * double(syncedRate)) + 1.0f);
        if (p < phase - 0.9f)
            p += 1.0f;
        phase = p;
    }
    // Mix glides from where the last block ended toward the target; the reached value is stored
    // back after the loop.
    SmoothedValue wet{mix};
    wet.start(mixTarget, smoothingStep);

    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        // The 1e-8 offset also reaches the dry path, since the output is built from xl and xr.
        const float xl = in[0][i] + 1e-8f, xr = in[1][i] + 1e-8f;
        peak = std::max(peak, std::fabs(xl + xr));
        // Counts samples down; controlUpdate runs when the counter reaches zero, then every
        // interval samples.
        if (--counter <= 0) {
            counter = interval;
            controlUpdate();
        }
        const float yl = lattice[0].tick(xl), yr = lattice[1].tick(xr);
        wet.advance();
        out[0][i] = xl + (yl - xl) * wet.current;
        out[1][i] = xr + (yr - xr) * wet.current;
    }
    mix = wet.current;
    return 0;
}

} // namespace Zel::Q2
