/*
 * Starts, moves, releases and modulates the per-note voice records of the synthesizer base, and
 * handles sample playheads and held content lists. startVoice fills a voice from a note event and
 * binds its modulation slots through updateVoiceModulation and buildSlot, which turn source and
 * destination numbers into float addresses in the voice or the synth. nextControlSpan drives
 * rendering: it first uses up the note-on delay, then at each control block boundary refreshes the
 * voice if the settings version changed and calls tickVoiceModulation. That call steps the
 * envelopes, glide and LFOs, runs the slots and sets per-frame gain steps.
 */
#include "Q2SynthVoice.h"

#include "Q2Synth.h"
#include "q2Sample.h"
#include "zelStreamInfo.h"
#include "zelCurves.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

// Natural log of one semitone's frequency ratio: exp(semitones × this) is the ratio, e.g. exp(12 ×
// 0.0577) = 2.
constexpr float kVoiceLn2Over12 = 0.057762265f;
// Maps Random15 output 0..kMax onto -1..1 in the randomValue computation.
constexpr float kRandomScale = 2.0f / float(zel::Random15::kMax);

// Attack, hold, decay and release time inputs of an envelope state.
constexpr int kTimeInputStage[4] = {EnvelopeParams::Attack, EnvelopeParams::Hold, EnvelopeParams::Decay,
                                    EnvelopeParams::Release};

// Slots add into these offsets, so they must start at zero; clearing before start keeps a previous
// note's offsets out of the new envelope.
void clearTimeInputs(EnvelopeGenerator& envelope)
{
    for (float& offset : envelope._timeOffset)
        offset = 0.0f;
}


// Equal-power-like pan law: centre 0.5 each side, hard left 0.7071 left.
inline float panGain(float pan) { return 1.0f - std::fabs(pan - 0.5f) * 0.585786f; }

} // namespace

// Order matters: slot binding (10) reads velocity, key, envelope and LFO values set earlier, and
// the base values (11) must be in place before evaluateModSlots adds modulation onto them.
void Q2Synth::startVoice(Q2SynthVoice& v, const NoteEvent& e, bool glide)
{
    // 1. Identity and constants.
    v.synth = this;
    v.note = e.key;
    v.state = Q2SynthVoice::KeyHeld;
    v.controlBlockLength = controlBlockLength;
    v.controlBlockInverse = controlBlockInverse;
    v.controlCountdown = 0;
    v.active = 1;
    v.polyPressure = 0.0f;
    v.sink = 0.0f;
    v.zero = 0.0f;
    v.one = 1.0f;
    v.randomValue = float(modContext._random.next()) * kRandomScale - 1.0f;

    // 2. Alternate source.
    if (e.slice != 0) {
        // Slice 1 gives 0, slice 2 gives 1, slice 3 gives 0; without a slice a synth-wide counter
        // alternates between notes.
        v.alternate = float((e.slice - 1) & 1);
    } else {
        ++noteCounter;
        v.alternate = float(noteCounter & 1);
    }

    // 3.-6. Note values.
    const int32_t held = heldNotes.count();
    // 0 when heldNotes counts exactly one note, else 1.
    v.legatoSource = held == 1 ? 0.0f : 1.0f;
    v.releaseVelocity = 0.5f;
    // Velocity 1 gives 0 and 127 gives 1.
    v.velocity = float(int32_t(e.velocity) - 1) * (1.0f / 126.0f);
    const int32_t k = int32_t(e.key) + e.keyOffset;
    // Log-frequency distance from note 60, e.g. note 72 gives 0.693.
    v.key = float(k - 60) * kVoiceLn2Over12;
    v.targetPitch = (float(k - 60) + e.pitchOffset) * kVoiceLn2Over12 * zel::follow(pitchKeytrack);
    // With glide the voice starts at the previous note's pitch and tickVoiceModulation moves it
    // toward targetPitch.
    v.currentPitch = glide ? lastNotePitch : v.targetPitch;
    lastNotePitch = v.targetPitch;
    v.resonanceOffset = 0.0f;
    // 0 at full velocity and negative below it, added to the log-domain cutoff.
    v.velocityCutoff = (v.velocity - 1.0f) * zel::follow(filterVelocitySensitivity);
    v.gain = e.gain;
    v.panCentre = 0.5f;

    // 7.-8. Envelopes.
    clearTimeInputs(v.filterEnvelope);
    clearTimeInputs(v.ampEnvelope);
    v.filterEnvelopeValue = v.filterEnvelope.start(filterEnvelope, v.velocity, v.key);
    v.ampEnvelopeValue = v.ampEnvelope.start(ampEnvelope, v.velocity, v.key);
    // A one-shot amp envelope ignores an ordinary release in releaseVoice.
    v.oneShot = e.choke != 0 || oneShotKey < k;
    v.ampEnvelope._oneShot = v.oneShot;

    // 9. LFOs.
    const bool firstNote = held == 1;
    // LFO 1 and 2 come from the patch through pointers, LFO 3 and 4 from the instrument.
    ModulatorParams* settings[4] = {patchLfo1, patchLfo2, &lfo3, &lfo4};
    RampSegment* states[4] = {&v.lfo1, &v.lfo2, &v.lfo3, &v.lfo4};
    float* outputs[4] = {&v.lfo1Value, &v.lfo2Value, &v.lfo3Value, &v.lfo4Value};
    for (int i = 0; i < 4; ++i) {
        *outputs[i] = states[i]->start(*settings[i], firstNote);
        // Records the change counters so updateVoiceModulation reapplies settings only after a
        // later change.
        v.lfoSeenChange[i] = settings[i]->_changeCount;
    }

    // 10. Fresh slots.
    const int32_t rows = voiceMatrix._activeRows < ModMatrix::kRows ? voiceMatrix._activeRows : ModMatrix::kRows;
    for (int32_t r = 0; r < rows; ++r)
        v.slots[2 + r]._apply = nullptr;
    // 0 forces updateVoiceModulation to rebind every slot even if the matrix counter has not
    // moved.
    v.seenMatrixVersion = 0;
    updateVoiceModulation(v);

    // 11.-12. Start values, then every slot once.
    v.busA = 0.0f;
    v.busB = 0.0f;
    v.lfo3RateInput = 0.0f;
    v.lfo4RateInput = 0.0f;
    // Same bases as step 3 of tickVoiceModulation, so this one slot pass sees the values a control
    // step would.
    v.amplitude = v.ampGainCopy * v.gain;
    v.pitch = v.pitchOffsetCopy + v.currentPitch;
    v.pan = v.panCopy + v.panCentre;
    // Starts at the instrument's delay; a ModDstDelay slot adds to it before step 13 reads it.
    v.delayInput = delay;
    evaluateModSlots(v.slots, v.slotCount);

    // 13. Note-on delay.
    const float a = v.delayInput;
    v.delaySamples = 0;
    if (a > 0.0f) {
        const float amount = envelopeTimeSeconds(a, 100.0f); // seconds, or half notes when synced
        if (delaySync) {
            const double perQuarter = streamInfo ? streamInfo->getSamplesPerQuarter() : 0.0;
            // Synced: the amount counts half notes, e.g. 1 at 22050 samples per quarter gives
            // 44100; without stream info the delay is 0.
            v.delaySamples = int32_t(double(amount) * perQuarter * 2.0);
        } else {
            // Unsynced: 0.25 s at 48000 Hz gives 12000 frames.
            v.delaySamples = int32_t(double(amount) * double(sampleRate));
        }
    }

    // 14. Attack-time modulation applies from the first stage.
    if (v.filterEnvelope._timeOffset[EnvelopeParams::Attack] != 0.0f)
        v.filterEnvelopeValue = v.filterEnvelope.start(filterEnvelope, v.velocity, v.key);
    if (v.ampEnvelope._timeOffset[EnvelopeParams::Attack] != 0.0f) {
        v.ampEnvelopeValue = v.ampEnvelope.start(ampEnvelope, v.velocity, v.key);
        v.ampEnvelope._oneShot = v.oneShot;
    }

    // 15. Output gains.
    v.pan = zel::clamp01(v.pan);
    // Gains are set directly with zero steps, so the first block plays at them. Hard left: panGain
    // is 0.7071, left is 0.7071 × envelope × amplitude, right is 0.
    const float d = panGain(v.pan) * v.ampEnvelopeValue * v.amplitude;
    v.leftGain = d * (1.0f - v.pan);
    v.rightGain = d * v.pan;
    v.leftGainStep = 0.0f;
    v.rightGainStep = 0.0f;
}

// Moves a held voice to a new key without restarting envelopes or LFOs. key and targetPitch shift
// by the difference in key numbers only, e.g. 60 to 64 adds 4 × 0.0578 = 0.231 to key.
void Q2Synth::legatoVoice(Q2SynthVoice& v, const NoteEvent& e, bool glide)
{
    v.state = Q2SynthVoice::KeyHeld;
    const int32_t d = int32_t(e.key) - v.note;
    v.note = e.key;
    v.key += float(d) * kVoiceLn2Over12;
    v.targetPitch += float(d) * kVoiceLn2Over12 * zel::follow(pitchKeytrack);
    if (!glide)
        v.currentPitch = v.targetPitch;
}

// Stopping at once sends the amp envelope to Fadeout even for one-shot voices; otherwise a
// one-shot amp envelope keeps running its stages. The filter envelope releases unless its own
// _oneShot is set.
void Q2Synth::releaseVoice(Q2SynthVoice& v, bool stopAtOnce, int32_t releaseVelocity)
{
    if (stopAtOnce) {
        v.state = Q2SynthVoice::Stopping;
    } else {
        v.state = Q2SynthVoice::Released;
        // A negative release velocity already on the voice is kept; otherwise key-up velocity 0
        // gives 0 and 127 gives 1.
        if (!(v.releaseVelocity < 0.0f))
            v.releaseVelocity = releaseVelocity != 0 ? float(releaseVelocity - 1) / 126.0f : 0.0f;
    }
    if (!v.filterEnvelope._oneShot) {
        // tickVoiceModulation clears only the attack, hold, decay and release offsets, so the
        // Fadeout offset is cleared here.
        v.filterEnvelope._timeOffset[EnvelopeParams::Fadeout] = 0.0f;
        v.filterEnvelope.enterStage(EnvelopeParams::Release);
    }
    if (stopAtOnce || !v.oneShot) {
        v.ampEnvelope._timeOffset[EnvelopeParams::Fadeout] = 0.0f;
        v.ampEnvelope.enterStage(stopAtOnce ? EnvelopeParams::Fadeout : EnvelopeParams::Release);
    }
    v.lfo1.release();
    v.lfo2.release();
    v.lfo3.release();
    v.lfo4.release();
    // Stopped before its delay ran out: it never sounds. The envelope is
    // over, so the instrument frees the voice after its next block, and the
    // pool takes it first before then.
    if (stopAtOnce && v.delaySamples > 0) {
        v.ampEnvelope.enterStage(EnvelopeParams::Off);
        v.level = 0.0f;
    }
}

// Records the settings version first, so nextControlSpan calls this again only after it changes.
// Slots are rebound only when the matrix version changed; the settings copies, envelope rates and
// changed LFO settings are refreshed on every call.
void Q2Synth::updateVoiceModulation(Q2SynthVoice& v)
{
    v.seenSettingsVersion = settingsVersion.load(std::memory_order_relaxed);

    const int32_t matrixVersion = voiceMatrix._changeCount;
    if (v.seenMatrixVersion == 0 || v.seenMatrixVersion != matrixVersion) {
        v.seenMatrixVersion = matrixVersion;
        const PatchState& ps = record();
        buildSlot(v, 0, ps.lfo1Sources[0], ps.lfo1Sources[1], ps.lfo1SourceMix, ps.lfo1Destination, ps.lfo1Depth,
                  ps.lfo1AmpMode);
        buildSlot(v, 1, ps.lfo2Sources[0], ps.lfo2Sources[1], ps.lfo2SourceMix, ps.lfo2Destination, ps.lfo2Depth,
                  ps.lfo2AmpMode);
        const int32_t rows = voiceMatrix._activeRows < ModMatrix::kRows ? voiceMatrix._activeRows : ModMatrix::kRows;
        for (int32_t r = 0; r < rows; ++r) {
            const ModMatrixRow& row = voiceMatrix._rows[r];
            buildSlot(v, 2 + r, row._source, row._modifier, row._amount, row._destination, row._depth, row._kind);
        }
        // E.g. 3 active rows give slots 0 to 4, so 5 are evaluated.
        v.slotCount = rows + 2;
    }

    v.glideCoefficientCopy = glideCoefficient;
    v.pitchOffsetCopy = zel::follow(pitchOffset);
    v.cutoffCopy = smoothed[SmoothCutoff];
    v.resonanceCopy = resonance;
    v.ampGainCopy = smoothed[SmoothAmpGain];
    v.panCopy = smoothed[SmoothPan];
    v.filterKeytrackCopy = filterKeytrack;
    v.filterEnvelopeDepthCopy = smoothed[SmoothFilterEnvDepth];

    v.filterEnvelope.updateRates();
    v.ampEnvelope.updateRates();

    RampSegment* states[4] = {&v.lfo1, &v.lfo2, &v.lfo3, &v.lfo4};
    float* outputs[4] = {&v.lfo1Value, &v.lfo2Value, &v.lfo3Value, &v.lfo4Value};
    for (int i = 0; i < 4; ++i) {
        RampSegment& lfo = *states[i];
        // LFOs without settings, or whose settings have not changed, are skipped; a failed
        // applySettings zeroes the output.
        if (!lfo._params || lfo._params->_changeCount == v.lfoSeenChange[i])
            continue;
        v.lfoSeenChange[i] = lfo._params->_changeCount;
        if (!lfo.applySettings())
            *outputs[i] = 0.0f;
    }
}

void Q2Synth::buildSlot(Q2SynthVoice& v, int32_t slot, int32_t source, int32_t modifier, float amount,
                        int32_t destination, float depth, int32_t kind)
{
    // An unknown source resolves to the voice's zero, an unknown modifier to nullptr. The slot
    // keeps addresses, so its results land directly in voice or synth fields.
    setupModSlot(v.slots[slot], modContext, modSourceValue(v, source, false), modSourceValue(v, modifier, true),
                 amount, modDestination(v, destination), depth, kind);
}

// Runs once per control block from nextControlSpan. The LFOs tick after the slots, so slots in
// this block read the previous block's LFO values. Returns lfo4Value.
float Q2Synth::tickVoiceModulation(Q2SynthVoice& v)
{
    // 1. Envelopes.
    v.ampEnvelopeValue = v.ampEnvelope.tick();
    v.filterEnvelopeValue = v.filterEnvelope.tick();

    // 2. Glide.
    v.currentPitch += (v.targetPitch - v.currentPitch) * v.glideCoefficientCopy;
    v.pitch = v.currentPitch + v.pitchOffsetCopy;

    // 3. Unmodulated values.
    v.cutoff = v.cutoffCopy + v.velocityCutoff + v.filterEnvelopeValue * v.filterEnvelopeDepthCopy;
    v.amplitude = v.ampGainCopy * v.gain;
    v.resonance = v.resonanceCopy + v.resonanceOffset;
    v.pan = v.panCopy + v.panCentre;

    // 4. Modulation sums.
    for (int stage : kTimeInputStage) {
        v.filterEnvelope._timeOffset[stage] = 0.0f;
        v.ampEnvelope._timeOffset[stage] = 0.0f;
    }
    v.busA = 0.0f;
    v.busB = 0.0f;
    v.lfo3RateInput = 0.0f;
    v.lfo4RateInput = 0.0f;

    // 5. Slots.
    evaluateModSlots(v.slots, v.slotCount);

    // 6. Cutoff follows the played pitch; pitch becomes a frequency ratio.
    v.cutoff = std::exp(v.pitch * v.filterKeytrackCopy + v.cutoff);
    v.pitch = std::exp(v.pitch + v.pitchExtra);

    // 7. Gain ramps over the control block.
    v.resonance = zel::clamp01(v.resonance);
    v.pan = zel::clamp01(v.pan);
    const float d = panGain(v.pan) * v.ampEnvelopeValue * v.amplitude;
    // Per-frame step from the current gain to the new target, e.g. 0.2 to 0.6 with inverse 1/32
    // gives 0.0125.
    v.rightGainStep = (d * v.pan - v.rightGain) * v.controlBlockInverse;
    v.leftGainStep = (d * (1.0f - v.pan) - v.leftGain) * v.controlBlockInverse;

    // 8. LFOs.
    v.lfo1Value = v.lfo1.tick();
    v.lfo2Value = v.lfo2.tick();
    // A modulated rate uses tickScaled with exp(input), e.g. 0.693 gives factor 2; input 0 uses
    // plain tick.
    v.lfo3Value = v.lfo3RateInput != 0.0f ? v.lfo3.tickScaled(std::exp(v.lfo3RateInput)) : v.lfo3.tick();
    v.lfo4Value = v.lfo4RateInput != 0.0f ? v.lfo4.tickScaled(std::exp(v.lfo4RateInput)) : v.lfo4.tick();
    return v.lfo4Value;
}

// Returns frames to skip and frames to render, one of them 0. With countdown 32 and 20 frames it
// renders 20 and leaves 12; the next call renders 12, and the call after ticks again.
Q2Synth::ControlSpan Q2Synth::nextControlSpan(Q2SynthVoice& v, int32_t frames)
{
    if (frames <= 0)
        return {0, 0};
    if (v.delaySamples > 0) {
        // A voice stopped in its delay stays before its start.
        if (v.finished())
            return {frames, 0};
        const int32_t skip = v.delaySamples < frames ? v.delaySamples : frames;
        v.delaySamples -= skip;
        return {skip, 0};
    }
    if (v.controlCountdown <= 0) {
        if (v.seenSettingsVersion != settingsVersion.load(std::memory_order_relaxed))
            updateVoiceModulation(v);
        tickVoiceModulation(v);
        v.controlCountdown = v.controlBlockLength;
    }
    const int32_t render = v.controlCountdown < frames ? v.controlCountdown : frames;
    v.controlCountdown -= render;
    return {0, render};
}

// Controller, pressure, mod wheel and knob sources point into the synth, so all voices share them.
float* Q2Synth::modSourceValue(Q2SynthVoice& v, int32_t source, bool asModifier)
{
    switch (source) {
    case ModSrcLfo1: return &v.lfo1Value;
    case ModSrcLfo2: return &v.lfo2Value;
    case ModSrcLfo3: return &v.lfo3Value;
    case ModSrcLfo4: return &v.lfo4Value;
    case ModSrcFiltEnv: return &v.filterEnvelopeValue;
    case ModSrcAmpEnv: return &v.ampEnvelopeValue;
    case ModSrcPitchBend: return &controllers[CtlPitchBend];
    case ModSrcAftertouch: return &smoothed[SmoothPressure];
    case ModSrcPolyPress: return &v.polyPressure;
    case ModSrcModWheel: return &smoothed[SmoothModWheel];
    case ModSrcBreath: return &controllers[CtlBreath];
    case ModSrcWheel3: return &controllers[CtlThree];
    case ModSrcFoot: return &controllers[CtlFoot];
    case ModSrcSustain: return &controllers[CtlSustain];
    case ModSrcSoftPedal: return &controllers[CtlSoftPedal];
    case ModSrcKnob1:
    case ModSrcKnob2:
    case ModSrcKnob3:
    case ModSrcKnob4:
    case ModSrcKnob5:
    // Knobs 1 to 6 are contiguous, giving indices 0 to 5.
    case ModSrcKnob6: return &knobValues[source - ModSrcKnob1];
    case ModSrcBusA: return &v.busA;
    case ModSrcBusB: return &v.busB;
    case ModSrcGate: return &v.ampEnvelope._gate;
    case ModSrcLegato: return &v.legatoSource;
    case ModSrcVel: return &v.velocity;
    case ModSrcOffVel: return &v.releaseVelocity;
    case ModSrcKey: return &v.key;
    case ModSrcPitch: return &v.pitch;
    case ModSrcConstant: return &v.one;
    case ModSrcAlternate: return &v.alternate;
    case ModSrcRandom: return &v.randomValue;
    default: return asModifier ? nullptr : &v.zero;
    }
}

// Negative or unresolved numbers write into sink, which is read as no parameter; other unknown
// non-negative numbers go to getExtraModDestination.
float* Q2Synth::modDestination(Q2SynthVoice& v, int32_t destination)
{
    switch (destination) {
    case ModDstNone: return &v.sink;
    case ModDstDelay: return &v.delayInput;
    case ModDstPitch: return &v.pitch;
    case ModDstCutoff: return &v.cutoff;
    case ModDstReso: return &v.resonance;
    case ModDstAmp: return &v.amplitude;
    case ModDstPan: return &v.pan;
    case ModDstFiltAttack:
    case ModDstFiltHold:
    case ModDstFiltDecay:
    case ModDstFiltRelease:
        // Relies on the attack-to-release destinations being contiguous and in kTimeInputStage
        // order.
        return &v.filterEnvelope._timeOffset[kTimeInputStage[destination - ModDstFiltAttack]];
    case ModDstAmpAttack:
    case ModDstAmpHold:
    case ModDstAmpDecay:
    case ModDstAmpRelease: return &v.ampEnvelope._timeOffset[kTimeInputStage[destination - ModDstAmpAttack]];
    case ModDstLfo3Rate: return &v.lfo3RateInput;
    case ModDstLfo4Rate: return &v.lfo4RateInput;
    case ModDstBusA: return &v.busA;
    case ModDstBusB: return &v.busB;
    default: break;
    }
    if (destination < 0)
        return &v.sink;
    float* extra = getExtraModDestination(&v, destination);
    return extra ? extra : &v.sink;
}

// --- sample playheads and held content --------------------------------------------

bool Q2Synth::startSampleOscillator(SamplePlayhead& playhead, const Sample* sample, float semitones,
                                    float rateFactor)
{
    // The playhead is reset even for a null sample. Returns false for a null sample or a format
    // other than 16 or 32, and true for those formats even when the data is unreadable.
    playhead = SamplePlayhead{};
    playhead.sample = sample;
    playhead.position = -1;
    playhead.fraction = 1.0f;
    if (!sample)
        return false;
    playhead.loopLength = sample->loopLength;
    playhead.end = sample->loopLength != 0 ? sample->loopEnd : sample->frames;
    // Semitones become a ratio, scaled by the sample's rate and rateFactor, e.g. +12 semitones
    // doubles it.
    playhead.increment = std::exp(kVoiceLn2Over12 * semitones) * sample->sampleRate * rateFactor;

    const bool readable = sample->data && sample->frames > 0 && sample->channels > 0;
    if (sample->dataFormat == 16) {
        if (readable) {
            const auto* frames = static_cast<const int16_t*>(sample->data);
            // 16-bit values divide by 32768 into -1..1. Frame 0 primes both previous and current,
            // and stereo reads the second interleaved value.
            playhead.currentLeft = playhead.previousLeft = float(frames[0]) / 32768.0f;
            if (sample->channels == 2)
                playhead.currentRight = playhead.previousRight = float(frames[1]) / 32768.0f;
        }
        return true;
    }
    if (sample->dataFormat == 32) {
        if (readable) {
            const auto* frames = static_cast<const float*>(sample->data);
            playhead.currentLeft = playhead.previousLeft = frames[0];
            if (sample->channels == 2)
                playhead.currentRight = playhead.previousRight = frames[1];
        }
        return true;
    }
    return false;
}

// The tail is always an empty node. The item fills it and a new empty node becomes the tail; the
// first call creates the head. A null item is ignored.
void Q2Synth::holdContent(ContentList& list, Q2ContentItem* item)
{
    if (!item)
        return;
    if (!list.tail)
        list.head = list.tail = new ContentNode;
    ContentNode* empty = new ContentNode;
    list.tail->item = item;
    list.tail->next = empty;
    list.tail = empty;
}

void Q2Synth::freeContentList(ContentList& list)
{
    // Releases every item and deletes every node, the empty tail included, then empties the list
    // so holdContent starts afresh.
    for (ContentNode* node = list.head; node;) {
        ContentNode* next = node->next;
        if (node->item)
            node->item->release();
        delete node;
        node = next;
    }
    list.head = nullptr;
    list.tail = nullptr;
}

} // namespace Zel::Q2
