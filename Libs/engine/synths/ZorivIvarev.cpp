/*
 * Renders each voice sample by sample from seven step events: a master oscillator and six detuned
 * ones, whose band-limited steps are added into a 32-slot ring and then integrated. controlStep
 * turns the voice's pitch, detune, shape and sub settings into its increment, spread and leak.
 * process hands controlStep to renderSpans as the control callback, then filters, pans and mixes
 * each voice. noteOn resets the ring, the integrator and the event schedule, so that the first
 * sample fires a master event.
 */
#include "ZorivIvarev.h"

#include "StepImpulse.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"

#include <cmath>

namespace Zel::Q2 {

float ZorivIvarevVoice::step(const float* impulse)
{
    masterTime += increment;
    // Each pass handles the earliest pending event, with time counted in master periods; several
    // events can fall within one sample.
    while (masterTime > nextTime) {
        const int32_t i = nextEvent;
        // This is the fraction of the sample that has passed since the event. For example,
        // masterTime 1.03, nextTime 1.0 and increment 0.1 give 0.3, which places the impulse
        // between taps.
        const float phase = (masterTime - nextTime) / increment;
        const float height = subSign[i] * subLevel + stepSign[i] + oneMinusShape;
        const float at = float(StepImpulse::kPhases) * phase - 1.0f;
        for (int32_t t = 0; t < StepImpulse::kTaps; ++t)
            ring[(readPosition + t) & 31] += height * StepImpulse::at(impulse, float(t * StepImpulse::kPhases) + at);
        // Step signs alternate on every event, but the sub sign flips only when the step turns
        // positive, so the sub square runs at half the rate.
        stepSign[i] = -stepSign[i];
        if (stepSign[i] > 0.0f)
            subSign[i] = -subSign[i];
        // On a master event the period wraps: times already scheduled at or past 1 move back by
        // one, and masterTime restarts below 1.
        if (i == kMaster) {
            for (float& p : eventTime)
                if (p >= 1.0f)
                    p -= 1.0f;
            masterTime -= 1.0f;
        }
        nextEvent = kMaster;
        nextTime = 1.0f;
        // Picks the detuned event with the smallest time below 1, or else the master at 1.
        for (int32_t j = 0; j < kDetuned; ++j) {
            if (eventTime[j] < nextTime) {
                nextTime = eventTime[j];
                nextEvent = j;
            }
        }
        // After this, eventTime holds the chosen oscillator's following event, one period of 1 +
        // offset × spread later, while nextTime keeps the pending one.
        if (nextEvent != kMaster)
            eventTime[nextEvent] += ZorivIvarev::kOffsets[nextEvent] * spread + 1.0f;
    }
    const float v = ring[readPosition];
    ring[readPosition] = 0.0f;
    readPosition = (readPosition + 1) & 31;
    // Leaky integrator whose pull toward -leak is scaled by increment, so its decay follows pitch.
    y = y + v - increment * (y + leak);
    return y;
}

const qxParameterDescriptor* ZorivIvarev::ownTable()
{
    using namespace EngineTypes;
    static const qxParameterDescriptor rows[4] = {
        {0, "Detune", 0, 0.5f, "Detune", &percent(), "Oscillator detune", 0},
        {1, "Shape", 0, 0.0f, "Shape", &percent(), "Saw to Square wave", 0},
        {2, "Sub", 0, 0.0f, "Sub", &percent(), "Sub-oscillator mix", 0},
        {3, "PrivateParameterPlaceholder", 0, 0.0f, nullptr, nullptr, nullptr, 0},
    };
    return rows;
}

ZorivIvarev::ZorivIvarev(qxDSP* parent, qxStreamInfo* info)
    : DetuneSynth(parent, info, ownTable()), impulse(StepImpulse::table())
{
}

ZorivIvarev::~ZorivIvarev() { releaseAllVoices(); }

qxDSP* ZorivIvarev::create(qxDSP* parent, qxStreamInfo* info) { return new ZorivIvarev(parent, info); }

void ZorivIvarev::noteOn(const NoteEvent& e, bool glide)
{
    ZorivIvarevVoice* v = allocateVoiceAs<ZorivIvarevVoice>(0);
    if (!v)
        return;
    startVoice(*v, e, glide);
    startDetune(*v);
    for (float& r : v->ring)
        r = 0.0f;
    v->readPosition = 0;
    v->y = -3.0f;
    v->masterTime = 1.0f;
    v->nextEvent = ZorivIvarevVoice::kMaster;
    v->nextTime = 1.0f;
    for (int32_t j = 0; j < ZorivIvarevVoice::kDetuned; ++j) {
        // Scaled by 1/32768 to stagger the first events of the detuned oscillators.
        v->eventTime[j] = float(random.next()) * (1.0f / 32768.0f);
        // Detuned steps are weighted 0.707, against 1.0 for the master.
        v->stepSign[j] = v->subSign[j] = 0.707f;
    }
    v->stepSign[ZorivIvarevVoice::kMaster] = v->subSign[ZorivIvarevVoice::kMaster] = 1.0f;
    v->filter.clear();
}

void ZorivIvarev::controlStep(ZorivIvarevVoice& v) const
{
    // For example, pitch 1 at 48000 Hz gives 523.25 / 48000 ≈ 0.0109 per sample. The clamp at 0.4
    // keeps at least 2.5 samples per master period.
    float inc = v.pitch * kEventsAtRatio1 * inverseSampleRate;
    v.increment = inc < kMaxIncrement ? inc : kMaxIncrement;
    // Detune is squared and quartered, so 0.5 gives 0.0625; values at or below zero give 0, and
    // the result is capped at 2.
    float d = v.modulatedDetune > 0.0f ? v.modulatedDetune * v.modulatedDetune * 0.25f : 0.0f;
    v.spread = d < 2.0f ? d : 2.0f;
    v.oneMinusShape = 1.0f - shape;
    v.subLevel = sub;
    v.leak = (v.spread * 0.2243f * v.spread + 7.0f) * v.oneMinusShape;
    v.filter.setCutoff(v.cutoff, v.resonance);
}

int64_t ZorivIvarev::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    Q2Synth::process(context, channels, frames, flags, offset);
    bool sounded = false;
    // The next voice is taken before rendering, so the walk can continue after v is killed.
    for (auto* v = static_cast<ZorivIvarevVoice*>(firstVoice()); v;) {
        auto* after = static_cast<ZorivIvarevVoice*>(nextVoice(v));
        renderSpans(
            *v, frames, offset, [this](ZorivIvarevVoice& voice) { controlStep(voice); },
            [&](ZorivIvarevVoice& voice, int32_t at, int32_t count) {
                // Renders nothing while the increment is zero, negative or NaN.
                if (!(voice.increment > 0.0f))
                    return;
                for (int32_t i = at; i < at + count; ++i) {
                    const float out = voice.filter.process(voice.step(impulse) * 0.5f);
                    channels[0][i] += out * voice.leftGain;
                    channels[1][i] += out * voice.rightGain;
                    voice.leftGain += voice.leftGainStep;
                    voice.rightGain += voice.rightGainStep;
                }
            });
        v->level = std::fabs(v->leftGain) + std::fabs(v->rightGain);
        if (v->finished())
            Q2VoiceUser::killVoice(v, nullptr);
        else
            sounded = true;
        v = after;
    }
    // Clears the silent flag only when some voice survived this block.
    if (sounded && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    return 0;
}

} // namespace Zel::Q2
