/*
 * Adds generated sound to a block: Metronome clicks in time with the host's song position, and
 * TuningReference plays a steady tone. Each constructor binds a static parameter table and calls
 * its own prepare, which re-sends every stored value through setParameter so that derived values
 * follow the current sample rate. setParameter publishes these values as relaxed atomics that
 * process reads. The running click and tone state belong to the audio side.
 */
#include "Metronome.h"

#include "EqDynamicsTypes.h"
#include "Q2Instance.h"
#include "UtilityEffects.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

namespace T {
ZEL_SHARED_TYPE(qxParameterTypeExp, clickPitch, 250.0f, 4000.0f, "Hz", nullptr)
ZEL_SHARED_TYPE(qxParameterTypeOff123, clickBus, "Patch", nullptr, 0, 16, 1)
ZEL_SHARED_TYPE(qxParameterTypeInt, referencePitch, "%d", "Hz", 400, 80, 10)
} // namespace T

const qxParameterDescriptor* metronomeTable()
{
    using namespace MetronomeParameters;
    static const qxParameterDescriptor rows[Count] = {
        {On, "On", 0, 0.0f, "On", &EffectTypes::onOff(), nullptr, 0},
        {Level, "Level", 0, 0.5f, "Level", &EffectTypes::levelTo0dB(), nullptr, 0},
        {Decay, "Decay", 0, 0.5f, "Decay", &EffectTypes::percent(), nullptr, 0},
        {Pitch, "Pitch", 0, 0.5f, "Pitch", &T::clickPitch(), nullptr, 0},
        {Accent, "Accent", 0, 0.2f, "Accent Level", &EffectTypes::percent(), nullptr, 0},
        {AccentPitch, "AccentPitch", 0, 0.5f, "Accent Pitch", &EffectTypes::percent(), nullptr, 0},
        {OutputBus, "OutputBus", 0, 0.0f, "Output Bus", &T::clickBus(), nullptr, 0},
    };
    return rows;
}

const qxParameterDescriptor* tuningReferenceTable()
{
    using namespace TuningReferenceParameters;
    static const qxParameterDescriptor rows[Count] = {
        {Reference, "Reference", 0, 0.5f, "Reference", &T::referencePitch(), nullptr, 0},
        {Note, "Note", 0, 69.0f / 127.0f, "Note", &EngineTypes::key(), nullptr, 0},
        {Level, "Level", 0, 0.5f, "Level", &EffectTypes::levelTo0dB(), nullptr, 0},
        {On, "On", 0, 0.0f, "Tone", &EffectTypes::onOff(), nullptr, 0},
    };
    return rows;
}

} // namespace

// Metronome

Metronome::Metronome(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    const PatchServices services = patchServicesOf(parent);
    instance = services.instance;
    streams = services.streams;
    bindParameterTable(metronomeTable(), MetronomeParameters::Count, MetronomeParameters::Count);
    Metronome::prepare(info);
}

qxDSP* Metronome::create(qxDSP* parent, qxStreamInfo* info) { return new Metronome(parent, info); }

bool Metronome::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    for (int32_t i = 0; i < MetronomeParameters::Count; ++i)
        setParameter(i, values[i]);
    reportedOn = false;
    a = 0.0f;
    return true;
}

void Metronome::setParameter(int32_t index, float x)
{
    using namespace MetronomeParameters;
    if (index < 0 || index >= Count || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    x = values[index];
    const auto relaxed = std::memory_order_relaxed;
    switch (index) {
    case On:
        // On falls through so that lambda follows the switch: lambda is Level squared (0.5 gives
        // 0.25) and 0 while off.
        on.store(x >= 0.5f, relaxed);
        [[fallthrough]];
    case Level: {
        const float level = values[Level];
        lambda.store(on.load(relaxed) ? level * level : 0.0f, relaxed);
        break;
    }
    case Decay:
        // The factor is exp(-r / sampleRate) per sample with r = exp(7 - 4.5x). At x 0.5, r is
        // near 115.6, a time constant near 8.7 ms; x 0 gives about 0.9 ms and x 1 about 82 ms.
        decay.store(float(std::exp(-std::exp(7.0 - 4.5 * x) / double(sampleRate))), relaxed);
        break;
    case Pitch:
        // This is the number of samples between sign flips for 250 * 16^x, so x 0.5 gives 48 at 48
        // kHz. It falls through because accentPeriod is derived from it.
        normalPeriod.store(sampleRate / (250.0f * std::exp(x * std::log(16.0f))), relaxed);
        [[fallthrough]];
    case AccentPitch:
        // 1.3863 is about ln 4, so AccentPitch 0.5 halves the period and 1 quarters it.
        accentPeriod.store(normalPeriod.load(relaxed) * std::exp(-1.3863f * values[AccentPitch]), relaxed);
        break;
    case Accent:
        accent.store(0.7f * x, relaxed);
        break;
    default:
        bus.store(std::min(16, int32_t(16.0f * x + 0.5f)), relaxed);
        break;
    }
}

void Metronome::render(float** target, int32_t frames, int32_t offset)
{
    // The sign of a flips whenever countdown drops below zero, and countdown then grows by period.
    // This gives a square wave that shrinks by the decay factor on every frame.
    const float d = decay.load(std::memory_order_relaxed);
    float* left = target[0];
    float* right = target[1];
    for (int32_t i = offset; i < offset + frames; ++i) {
        countdown -= 1.0f;
        if (countdown < 0.0f) {
            countdown += period;
            a = -a;
        }
        a *= d;
        left[i] += a;
        right[i] += a;
    }
}

int64_t Metronome::process(float**, float** outputs, int32_t n, uint32_t* flags, int32_t o)
{
    const auto relaxed = std::memory_order_relaxed;
    const bool isOn = on.load(relaxed);
    // The switch reaches the instance only when it changes and owner is set, as a one-byte 'play'
    // property.
    if (isOn != reportedOn && owner) {
        reportedOn = isOn;
        if (instance) {
            const uint8_t byte = isOn ? 1 : 0;
            instance->setProperty(zel::fourCC("play"), &byte, 1);
        }
    }
    const float level = lambda.load(relaxed);
    // Below 1e-4 nothing is written and any ringing click is dropped.
    if (level < 1e-4f) {
        a = 0.0f;
        return 0;
    }
    const int32_t outputBus = bus.load(relaxed);
    // Bus k above 0 writes to stream bus k - 1; otherwise, or without streams, the click goes to
    // the block outputs.
    float** target = outputBus >= 1 && streams ? streams->getBusBuffers(outputBus - 1, 2) : outputs;
    if (!target || !target[0] || !target[1] || n <= 0 || o < 0 || !streamInfo)
        return 0;

    const double barLength = streamInfo->getBarLength();
    const double samplesPerQuarter = streamInfo->getSamplesPerQuarter();
    const int32_t eighths = int32_t(2.0 * barLength + 0.5);
    // q counts eighths from the bar start, one sample before the block. An eighth on the block's
    // first frame therefore gives a fraction just under 1 and f = 1, rather than a whole eighth
    // away. j is the next eighth.
    const double q =
        2.0 * (streamInfo->getPosition() - streamInfo->getBarStart() - streamInfo->getQuartersPerSample());
    const double whole = std::floor(q);
    const int64_t j = int64_t(whole) + 1;
    // Frames to the next eighth. The guard keeps rounding error in the song
    // position from truncating a whole frame off (a click a frame early).
    int32_t f = int32_t((1.0 - (q - whole)) * samplesPerQuarter / 2.0 + 1e-4);
    // For example, with samplesPerQuarter 24000 and q 3.75, f = 0.25 * 12000 = 3000 and j = 4. A
    // bar of 8 eighths pushes odd j past the block, so only quarters click; a bar of 7 eighths
    // clicks on every eighth.
    if (eighths % 2 == 0 && j % 2 != 0)
        f = n + 1;
    // At most one click starts per block: the old one is rendered up to f, then a, period and
    // countdown restart.
    if (f <= n) {
        if (std::fabs(a) > 1e-4f && f > 0)
            render(target, f, o);
        // Eighth 0 of the bar is accented: level 0.25 with alpha 0.14 starts at 0.285, other beats
        // at 0.215. The eighths 0 case avoids a modulo by zero.
        const int64_t beat = eighths != 0 ? j % eighths : j;
        const float alpha = accent.load(relaxed);
        if (beat == 0) {
            a = (1.0f + alpha) * level;
            period = accentPeriod.load(relaxed);
        } else {
            a = (1.0f - alpha) * level;
            period = normalPeriod.load(relaxed);
        }
        countdown = period;
        n -= f;
        o += f;
    }
    if (std::fabs(a) > 1e-4f && n > 0)
        render(target, n, o);
    if (outputBus < 1 && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    return 0;
}

// TuningReference

TuningReference::TuningReference(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    bindParameterTable(tuningReferenceTable(), TuningReferenceParameters::Count, TuningReferenceParameters::Count);
    TuningReference::prepare(info);
}

qxDSP* TuningReference::create(qxDSP* parent, qxStreamInfo* info) { return new TuningReference(parent, info); }

bool TuningReference::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    for (int32_t i = 0; i < TuningReferenceParameters::Count; ++i)
        setParameter(i, values[i]);
    phase = 0.0f;
    amplitude = 0.0f;
    return true;
}

void TuningReference::setParameter(int32_t index, float x)
{
    using namespace TuningReferenceParameters;
    if (index < 0 || index >= Count || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    if (index == Reference || index == Note) {
        // 0.057762265 is ln 2 / 12, one semitone. delta steps a phase running from -1 to 1, hence
        // the factor 2: Reference 0.5 (440 Hz) and note 69 at 48 kHz give about 0.01833.
        const float reference = float(400 + int32_t(values[Reference] * 80.0f + 0.5f));
        const float note = float(int32_t(values[Note] * 127.0f + 0.5f));
        delta.store(2.0f * reference * std::exp((note - 69.0f) * 0.057762265f) / sampleRate,
                    std::memory_order_relaxed);
    } else {
        const float level = values[Level];
        target.store(values[On] >= 0.5f ? 1.3f * level * level : 0.0f, std::memory_order_relaxed);
    }
}

bool TuningReference::setProperty(uint32_t id, const void*, uint32_t)
{
    if (id != zel::fourCC("Q2zz"))
        return false;
    // This goes through setParameter, so the stored On becomes 0 and process fades the tone out.
    setParameter(TuningReferenceParameters::On, 0.0f);
    return true;
}

int64_t TuningReference::process(float**, float** outputs, int32_t n, uint32_t* flags, int32_t o)
{
    const float goal = target.load(std::memory_order_relaxed);
    // With nothing to add, output-silent is cleared only when input-silent is not set.
    if (goal + amplitude < 1e-8f) {
        if (flags && !(*flags & zelPlugin::kProcessInputSilent))
            *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
        return 0;
    }
    if (!outputs || !outputs[0] || !outputs[1] || n <= 0 || o < 0)
        return 0;
    const float d = delta.load(std::memory_order_relaxed);
    // From delta 0.02 the cubic blends toward a sine: k rises over 0.02..0.12, and k(2 - k) eases
    // the share in, e.g. delta 0.07 gives 0.75.
    const bool blend = d >= 0.02f;
    const float k = d > 0.12f ? 1.0f : (d - 0.02f) * 10.0f;
    const float sineShare = k * (2.0f - k);
    const float step = smoothingStep;
    for (int32_t i = o; i < o + n; ++i) {
        phase += d;
        if (phase > 1.0f)
            phase -= 2.0f;
        const float u = phase - phase * phase * phase;
        // 0.385 matches the peak of p - p^3, reached at p = ±1/√3.
        float v = blend ? sineShare * (0.385f * std::sin(3.14159265f * phase) - u) + u : u;
        v *= amplitude;
        // Amplitude moves toward goal by smoothingStep per sample, so switching off fades the tone
        // rather than cutting it.
        amplitude += (goal - amplitude) * step;
        outputs[0][i] += v;
        outputs[1][i] += v;
    }
    if (flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    return 0;
}

} // namespace Zel::Q2
