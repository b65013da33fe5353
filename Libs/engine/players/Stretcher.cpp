/*
 * Turns the Stretcher module's parameters into derived atomic values that its voices read on the
 * audio thread, and runs those voices each block. setParameter clamps and stores a value, then
 * apply converts it. prepare resets per-stream state and replays the public parameters through
 * setParameter. process slews the filter cutoff, releases content that no voice still uses,
 * renders and kills finished voices, and publishes the first voice's position.
 */
#include "Stretcher.h"
#include "StretcherDetail.h"

#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "Sampler.h"
#include "q2Sample.h"
#include "zelCurves.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstdlib>

namespace Zel::Q2 {

Stretcher::Stretcher(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    using namespace StretcherParameters;
    bindParameterTable(table(), kPublicCount, Count);
    // pool stays null when the attach fails and is still handed to contentItems.
    if (Q2Factory::attachVoiceUser(this, parent))
        pool = contentPoolOf(static_cast<Q2Patch*>(patch));
    contentItems.setPool(pool);
    levelCurve.reset();
    panCurve.reset();
    grooveTable.steps = GrooveOffset::kSteps;
    // With no stream info the scratch block defaults to 4096, and the bar length and tempo keep
    // their defaults.
    prepare(nullptr);
}

Stretcher::~Stretcher()
{
    Q2VoiceUser::releaseAllVoices();
    contentItems.releaseAll();
}

qxDSP* Stretcher::create(qxDSP* parent, qxStreamInfo* info) { return new Stretcher(parent, info); }

Sample* Stretcher::currentSample() const { return static_cast<Sample*>(contentItems.current()); }

bool Stretcher::prepare(qxStreamInfo* info)
{
    using namespace StretcherParameters;
    Q2VoiceUser::releaseAllVoices();
    qxDSP::prepare(info);
    nrpnSelector = -1;
    playPosition = -1.0;
    pedal = false;
    // 255 marks an NRPN slot that has received no value.
    for (uint8_t& b : nrpnValues)
        b = 255;
    nrpnChanged = 0;
    engineRate = sampleRateOf(streamInfo);
    const int32_t block = streamInfo && streamInfo->getBlockSize() > 0 ? streamInfo->getBlockSize() : 4096;
    if (streamInfo) {
        grooveTable.setBarLength(streamInfo->getBarLength());
        hostTempo = streamInfo->getTempo();
    }
    for (auto& s : scratch)
        s.assign(size_t(block), 0.0f);
    // The envelopes tick once every 32 samples.
    filterEnvelope._tickRate = engineRate / 32.0f;
    ampEnvelope._tickRate = engineRate / 32.0f;
    filterEnvelope._velCurve = EnvelopeParams::VelNormal;
    ampEnvelope._velCurve = EnvelopeParams::VelSquared;
    ampEnvelope._stages[EnvelopeParams::Fadeout].time = 0.05f;
    ampEnvelope.touch();
    bendAmount = 0.0f;
    alternatePan = 0.5f;
    // Only indices below kPublicCount are replayed, so LoopMode and Tempo keep their derived
    // values from earlier calls.
    for (int32_t i = 0; i < kPublicCount; ++i)
        setParameter(i, values[i]);
    // Snaps the slewed cutoff to its target so a fresh stream starts without a sweep.
    smoothedCutoff = cutoffTarget;
    setMaxVoices(algorithmValue == Varispeed ? 8 : 1);
    return true;
}

void Stretcher::setParameter(int32_t index, float value)
{
    using namespace StretcherParameters;
    using namespace StretcherDetail;
    if (index < 0 || index >= Count)
        return;
    // A NaN re-applies the stored value.
    if (std::isnan(value))
        value = values[index];
    value = zel::clamp01(value);
    const float before = values[index];
    qxDSP::setParameter(index, value);
    if (index == UserMode) {
        // Only a new choice moves the grain size, so restoring a patch keeps its own.
        const int32_t choice = stepsOf(value, 5);
        // before was read before storing, so only a move to choice 1 or 2 sets Window, to 0.78 or
        // 0.33.
        if (choice != stepsOf(before, 5) && owner && (choice == 1 || choice == 2))
            owner->childParameterChanged(this, Window, choice == 1 ? 0.78f : 0.33f);
    } else {
        apply(index, value);
    }
    changed();
}

void Stretcher::apply(int32_t index, float x)
{
    using namespace StretcherParameters;
    using namespace StretcherDetail;
    switch (index) {
    case Pitch:
    case Fine:
        // Both cases recompute from the stored values, so either control updates the total. Pitch
        // steps are centred by subtracting 24, and Fine adds -1 to +1 semitone.
        semitones = float(stepsOf(values[Pitch], 48) - 24) + 2.0f * values[Fine] - 1.0f;
        break;
    case BendRange: bendRange = stepsOf(x, 12); break;
    case Mode:
        algorithmValue = stepsOf(x, 4);
        // Polyphonic, Monophonic and Vocoder raise the request flag that idle serves.
        if (algorithmValue < Cyclic)
            analysisRequest.store(true, std::memory_order_release);
        break;
    case TempoSync:
        tempoSync = x >= 0.5f;
        recomputeSpeed();
        break;
    case SelfSync: selfSync = x >= 0.5f; break;
    case Speed: recomputeSpeed(); break;
    // The grain length is 1 + 96x² milliseconds, and grainRate is grains per sample. For example,
    // x = 0.5 gives 25 ms, which is 1102.5 samples at 44100.
    case Window: grainRate = 1.0f / ((1.0f + 96.0f * x * x) * 0.001f * engineRate); break;
    case Transients:
        transientAmount = 0.1f * x;
        transientLimit = 1.0f - x;
        break;
    case Random: randomAmount = 0.3465736f * x * x; break;
    case Formant: formantOffset = (2.0f * x - 1.0f) * kLn2; break;
    // The offset spans plus or minus kLn2. The key scale is a twelfth of that per key.
    case KeyFormant: formantKeyscale = (2.0f * x - 1.0f) * kLn2 / 12.0f; break;
    case Start: startValue = x; break;
    case FiltOn: filterOn = x >= 0.5f; break;
    case FiltMode:
        filterMode = stepsOf(x, 3);
        recomputeDamping();
        break;
    // Kept logarithmic so that process can slew it by a fixed amount per second.
    case Cutoff: cutoffTarget = std::log(125.66371f / engineRate) + 7.6009f * x; break;
    case Reso: recomputeDamping(); break;
    case FiltAttack:
    case FiltHold:
    case FiltDecay:
    case FiltSustain:
    case FiltRelease:
    case FiltEnvVel:
    case Attack:
    case Hold:
    case Decay:
    case Sustain:
    case Release:
    case VelSens: {
        // Filter rows skip FiltEnvDepth, so FiltEnvVel and VelSens both land on row 6.
        const bool filter = index <= FiltEnvVel;
        EnvelopeParams& p = filter ? filterEnvelope : ampEnvelope;
        const int32_t k = filter ? index - FiltAttack : index - Attack;
        // The amp attack also shapes its curve, from 0.4 to 0.6.
        if (k == 0 && !filter) {
            p._stages[EnvelopeParams::Attack].curve = 0.4f + 0.2f * x;
            p.touch();
        }
        setEnvelopeRow(p, k, x, k == 0 ? x : 0.35356f * x);
        break;
    }
    case FiltEnvDepth: {
        const float d = x - 0.5f;
        // Odd in d, with finer control near the centre. x = 1 gives about 9.49, and x = 0 gives
        // about -9.49.
        filterEnvDepth = 24.15f * d * std::fabs(d) + 6.9f * d;
        break;
    }
    case FiltKey: keytrack = 0.057762265f * x; break;
    // x = 0.5 gives unity level.
    case Level: level = 4.0f * x * x; break;
    case KeyPan: keyPanChoice = stepsOf(x, 12); break;
    case LoopMode: loopMode = stepsOf(x, 1); break;
    case Tempo: applyTempo(x); break;
    default: break; // Polyphony, GrooveDepth and Test are stored only
    }
}

void Stretcher::applyTempo(float x)
{
    // A near-zero tempo leaves the stored values as they are, but the speed is still recomputed.
    if (x > 0.001f) {
        tempoReciprocal = 0.001f / x;
        // beats is updated only while a sample with a positive rate is loaded.
        if (Sample* s = currentSample(); s && s->sampleRate > 0.0f)
            beats = float(s->frames) * (x * 16.666666f) / s->sampleRate;
        tempoCounter.fetch_add(1, std::memory_order_relaxed);
    }
    recomputeSpeed();
}

void Stretcher::recomputeSpeed()
{
    using namespace StretcherParameters;
    // Without sync, Speed 0 to 1 maps to a ratio of 0 to 2, so 0.5 plays at ratio 1.
    speedRatio = tempoSync ? float(hostTempo.load()) * tempoReciprocal.load() : 2.0f * values[Speed];
}

void Stretcher::recomputeDamping()
{
    using namespace StretcherParameters;
    const float reso = values[Reso];
    // EQ mode narrows r to 0.8 down to 0.35, while other modes span 1 to 0. The 0.003 term keeps
    // damping above zero at full resonance.
    const float r = filterMode == EQ ? 0.8f - 0.45f * reso : 1.0f - reso;
    damping = 1.5f * r * r + 0.003f;
}

void Stretcher::transportChanged(uint32_t flags, double amount)
{
    qxDSP::transportChanged(flags, amount);
    if ((flags & zelPlugin::kTransportTempoChanged) && streamInfo) {
        hostTempo = streamInfo->getTempo();
        recomputeSpeed();
        changed();
    }
    if ((flags & zelPlugin::kTransportBarLengthChanged) && streamInfo)
        grooveTable.setBarLength(streamInfo->getBarLength());
}

int64_t Stretcher::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    qxDSP::process(context, channels, frames, flags, offset);
    levelCurve.adopt();
    panCurve.adopt();
    // The slew moves 32 log units per second of audio, for example 0.341 for 512 frames at 48000.
    const float step = float(frames) * 32.0f / engineRate;
    const float target = cutoffTarget;
    if (smoothedCutoff < target)
        smoothedCutoff = std::fmin(target, smoothedCutoff + step);
    else
        smoothedCutoff = std::fmax(target, smoothedCutoff - step);
    // The predicate reports an item as used while any voice plays it.
    contentItems.releaseUnused([this](const Q2ContentItem* item) {
        for (Q2Voice* v = head; v; v = v->nextInUser)
            if (static_cast<Voice*>(v)->sample == item)
                return true;
        return false;
    });
    if (head && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    for (Q2Voice* raw = head; raw;) {
        // The next voice is taken before render because killVoice may unlink v.
        Q2Voice* after = raw->nextInUser;
        auto* v = static_cast<Voice*>(raw);
        if (!v->render(channels[0] + offset, channels[1] + offset, frames))
            Q2VoiceUser::killVoice(v, nullptr);
        raw = after;
    }
    // The first voice's place for the editor.
    double position = -1.0;
    if (head) {
        const auto* v = static_cast<const Voice*>(head);
        if (v->sample && v->sample->frames > 0)
            position = v->position() / double(v->sample->frames);
    }
    playPosition = position;
    return 0;
}

} // namespace Zel::Q2
