#pragma once
#include "Q2ModSlot.h"
#include "Q2RampSegment.h"
#include "Q2Voice.h"
#include "zelEnvelope.h"
#include "zelCurves.h"

#include <cstdint>

namespace Zel::Q2 {

class Q2Synth;
class Sample;

// The voice record of the synthesizer base. An instrument keeps it (or a
// class derived from it) in a slot of the voice manager; the base starts,
// moves, releases and modulates it, the instrument renders it.
class Q2SynthVoice : public Q2Voice {
public:
    // Values of the state field.
    enum State : int32_t {
        Stopping = 0,      // stopping at once
        Released = 1,
        SustainHeld = 2,   // key up, held by the sustain pedal
        SostenutoHeld = 3, // key up, held by the sostenuto pedal
        KeyHeld = 4,
    };
    static constexpr int kSlotCapacity = 18; // the patch's two LFO routings, then 16 matrix rows

    int32_t note = 0; // the note number of the event that started or last moved the voice

    Q2Synth* synth = nullptr;
    int32_t seenSettingsVersion = 0;
    int32_t seenMatrixVersion = 0; // 0 forces a slot rebuild
    int32_t active = 0;
    int32_t controlBlockLength = 32;
    float controlBlockInverse = 1.0f / float(zel::kControlTickFrames);
    int32_t delaySamples = 0;        // note-on delay left
    int32_t controlCountdown = 0;    // frames left in the current control block
    int32_t lfoSeenChange[4] = {};   // settings change counters the LFO states last took

    RampSegment lfo1, lfo2, lfo3, lfo4; // the patch's LFO 1 and 2, the instrument's LFO 3 and 4
    EnvelopeGenerator filterEnvelope;
    EnvelopeGenerator ampEnvelope;
    bool oneShot = false;

    float leftGain = 0.0f;
    float rightGain = 0.0f;
    float leftGainStep = 0.0f;
    float rightGainStep = 0.0f;
    // Control values of the current block. After a control step pitch is a
    // frequency ratio and cutoff exp(ln of the normalised angular frequency).
    float pitch = 0.0f;
    float cutoff = 0.0f;
    float resonance = 0.0f;
    float amplitude = 0.0f;
    float pan = 0.5f;
    float pitchExtra = 0.0f; // added to the pitch at the end of a step (unison detune and the like)
    float targetPitch = 0.0f;
    float currentPitch = 0.0f;
    float velocityCutoff = 0.0f;
    float resonanceOffset = 0.0f;
    float gain = 1.0f;
    float panCentre = 0.5f;

    // The instrument's settings as the last update took them.
    float pitchOffsetCopy = 0.0f;
    float cutoffCopy = 0.0f;
    float resonanceCopy = 0.0f;
    float ampGainCopy = 0.0f;
    float panCopy = 0.0f;
    float filterEnvelopeDepthCopy = 0.0f;
    float filterKeytrackCopy = 0.0f;
    float glideCoefficientCopy = 1.0f;

    int32_t slotCount = 0;
    ModSlot slots[kSlotCapacity];

    // Modulation sources, destinations and buses.
    float legatoSource = 0.0f;
    float velocity = 0.0f;
    float releaseVelocity = 0.5f;
    float key = 0.0f;
    float filterEnvelopeValue = 0.0f;
    float ampEnvelopeValue = 0.0f;
    float lfo1Value = 0.0f;
    float lfo2Value = 0.0f;
    float lfo3Value = 0.0f;
    float lfo4Value = 0.0f;
    float zero = 0.0f;
    float one = 1.0f;
    float randomValue = 0.0f;
    float alternate = 0.0f;
    float sink = 0.0f;
    float delayInput = 0.0f;
    float busA = 0.0f;
    float busB = 0.0f;
    float lfo3RateInput = 0.0f;
    float lfo4RateInput = 0.0f;
    float polyPressure = 0.0f;

    // The voice still sounds while its amplifier envelope has not ended.
    bool finished() const { return ampEnvelope.finished(); }
};

// A sample playhead: reads one sample from its start, with linear
// interpolation between the previous and current frame.
struct SamplePlayhead {
    const Sample* sample = nullptr;
    int32_t position = 0;      // frame
    int32_t end = 0;           // the loop end when the sample loops, else its frame count
    int32_t loopLength = 0;    // 0: no loop
    float fraction = 0.0f;
    float increment = 0.0f;    // sample frames per output frame
    float previousLeft = 0.0f;
    float currentLeft = 0.0f;
    float previousRight = 0.0f;
    float currentRight = 0.0f;
};

} // namespace Zel::Q2
