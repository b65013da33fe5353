/*
 * Sets up the slice player module and turns its parameter values into the derived values the
 * voices read. The constructor binds the parameter table, joins the patch's voice handling when it
 * can and prepares without stream info. prepare resets the audio-side state and replays every
 * stored parameter through setParameter, which clamps and stores each value and hands it to apply.
 * apply derives pitch, filter, envelope, level and band settings, with recomputeDamping combining
 * filter mode and resonance.
 */
#include "SlicePlayer.h"
#include "StretcherDetail.h"

#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "Sampler.h"
#include "zelCurves.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstdlib>

namespace Zel::Q2 {

using StretcherDetail::stepsOf;

SlicePlayer::SlicePlayer(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    using namespace SlicePlayerParameters;
    bindParameterTable(table(), kPublicCount, Count);
    // Outside a patch there is no owner, and the content items get a null pool.
    if (Q2Factory::attachVoiceUser(this, parent)) {
        ownerPatch = static_cast<Q2Patch*>(patch);
        pool = contentPoolOf(ownerPatch);
    }
    contentItems.setPool(pool);
    prepare(nullptr);
}

SlicePlayer::~SlicePlayer()
{
    Q2VoiceUser::releaseAllVoices();
    // The list is emptied before the content it refers to is released.
    list.setContent(nullptr);
    contentItems.releaseAll();
}

qxDSP* SlicePlayer::create(qxDSP* parent, qxStreamInfo* info) { return new SlicePlayer(parent, info); }

Sample* SlicePlayer::currentSample() const { return static_cast<Sample*>(contentItems.held()); }

bool SlicePlayer::prepare(qxStreamInfo* info)
{
    using namespace SlicePlayerParameters;
    Q2VoiceUser::releaseAllVoices();
    qxDSP::prepare(info);
    engineRate = sampleRateOf(streamInfo);
    inverseRate = 1.0f / engineRate;
    // Without stream info or a block size, the scratch buffers hold 4096 frames per channel.
    const int32_t block = streamInfo && streamInfo->getBlockSize() > 0 ? streamInfo->getBlockSize() : 4096;
    for (auto& s : scratch)
        s.assign(size_t(block), 0.0f);
    // Envelopes tick once every 32 frames.
    filterEnvelope._tickRate = engineRate / 32.0f;
    ampEnvelope._tickRate = engineRate / 32.0f;
    filterEnvelope._velCurve = EnvelopeParams::VelNormal;
    ampEnvelope._velCurve = EnvelopeParams::VelSquared;
    ampEnvelope._stages[EnvelopeParams::Fadeout].time = 0.05f;
    ampEnvelope.touch();
    filterEnvelope.touch();
    sequenceIndex = sequenceCountdown = -1;
    bendAmount = 0.0f;
    reverseMode = false;
    auditionRequest = 0;
    sequenceRequest = 0;
    // Replaying the stored values rebuilds everything derived from the rate, such as the cutoff
    // target, which depends on engineRate.
    for (int32_t i = 0; i < Count; ++i)
        if (qxDSP::table[i].type)
            setParameter(i, values[i]);
    // Starts the smoothed cutoff at its target so the first block does not glide towards it.
    smoothedCutoff = cutoffTarget;
    for (auto& m : meters)
        m.store(0, std::memory_order_relaxed);
    return true;
}

void SlicePlayer::setParameter(int32_t index, float value)
{
    using namespace SlicePlayerParameters;
    if (index < 0 || index >= Count)
        return;
    if (std::isnan(value))
        value = values[index];
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    apply(index, value);
    // Bumped after the value is applied, with release ordering.
    changeCounter.fetch_add(1, std::memory_order_release);
}

float SlicePlayer::pitchFactor() const
{
    // Semitones to a rate factor: a total of +12 doubles the rate.
    return std::exp2((bendAmount * float(bendRange.load()) + semitones.load() + bendOffset) / 12.0f);
}

void SlicePlayer::recomputeDamping()
{
    using namespace SlicePlayerParameters;
    const float reso = values[Reso];
    // Higher resonance lowers damping: outside EQ, resonance 0 gives 1.503 and 1 gives 0.003; EQ
    // keeps r between 0.8 and 0.35.
    const float r = filterMode == EQ ? 0.8f - 0.45f * reso : 1.0f - reso;
    damping = r * r * 1.5f + 0.003f;
}

void SlicePlayer::apply(int32_t index, float x)
{
    using namespace SlicePlayerParameters;
    switch (index) {
    case Pitch:
    // Pitch and Fine feed one value, so either change recomputes it: pitch steps less 24 plus a
    // fine offset from -1 to +1.
    case Fine: semitones = float(stepsOf(values[Pitch], 48) - 24) + 2.0f * values[Fine] - 1.0f; break;
    case BendRange: bendRange = stepsOf(x, 12); break;
    // Signed square around the centre: 0.5 gives 0, while 0 and 1 give -3.4657 and +3.4657.
    case PitchEnvDepth: pitchEnvDepth = std::fabs(x - 0.5f) * (x - 0.5f) * 13.8629f; break;
    case Polyphony: setMaxVoices(1 + stepsOf(x, 15)); break;
    case Start: startValue = x; break;
    case FiltOn: filterOn = x > 0.5f; break;
    case FiltMode:
        filterMode = stepsOf(x, 3);
        recomputeDamping();
        break;
    case Reso: recomputeDamping(); break;
    case Cutoff: cutoffTarget = std::log(125.66371f / engineRate) + 7.6009f * x; break;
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
        // Both envelope groups list their parameters in the same order, so the offset from each
        // group's first gives the row; row 5 (FiltEnvDepth, Level) is handled by its own case.
        const bool filter = index <= FiltEnvVel;
        const int32_t row = filter ? index - FiltAttack : index - Attack;
        setEnvelopeRow(filter ? filterEnvelope : ampEnvelope, row, x, 0.35356f * x);
        break;
    }
    case FiltEnvDepth: {
        const float d = x - 0.5f;
        // Signed curve, steeper at the ends: 1 gives 6.0375 + 3.45 = 9.4875.
        filterEnvDepth = std::fabs(d) * d * 24.15f + 6.9f * d;
        break;
    }
    // Square law: 0.5 gives 0.5, 1 gives 2.
    case Level: levelGain = 2.0f * x * x; break;
    case Low:
    case Mid:
    case High: bandOn[index - Low] = x >= 0.5f; break;
    case PreviewInSync: previewSync = x >= 0.5f; break;
    case PreviewLooped: previewLooped = x >= 0.5f; break;
    case UseRootNote: useRootNote = x >= 0.5f; break;
    default: break; // Extension is read by the voices; the rest is stored only
    }
}

} // namespace Zel::Q2
