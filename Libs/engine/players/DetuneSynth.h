#pragma once
// Base of the instruments with the three own parameters Detune, Shape and
// Sub in front of the synthesizer base's records and a "Detune" matrix
// destination in their voices (the sampler and the seven-oscillator
// synthesizer).

#include "Q2Synth.h"

namespace Zel::Q2 {

class DetuneVoice : public Q2SynthVoice {
public:
    float detune = 0.0f;          // the module's Detune as the voice last took it
    float modulatedDetune = 0.0f; // written by the "Detune" destination
};

class DetuneSynth : public Q2Synth {
public:
    // Control thread. ownTable: rows 0 to 2 and the row at 195.
    DetuneSynth(qxDSP* parent, qxStreamInfo* streamInfo, const qxParameterDescriptor* ownTable);

    // The base's prepare, the cutoff base of 523.25116 Hz (angular, over
    // the rate) and every public parameter again.
    bool prepare(qxStreamInfo* streamInfo) override;
    // Values are clamped to 0..1 (no number: 0); 3 to 194 go to the base;
    // 0, 1, 2 set Detune, Shape and Sub²; every change raises the change counter.
    void setParameter(int32_t index, float value) override;
    const qxParameterType* getParameterTypeFor(int32_t n) override;
    float* getExtraModDestination(Q2SynthVoice* voice, int32_t destination) override;

    float getDetune() const { return detune; }
    float getShape() const { return shape; }
    float getSub() const { return sub; }

protected:
    // Audio thread, before a control step of the voice: takes the module's
    // Detune when the settings moved, then resets the modulated value.
    void beginControlStep(DetuneVoice& voice) const;
    void startDetune(DetuneVoice& voice) const { voice.detune = voice.modulatedDetune = detune; }

    // Audio thread: one block of a voice in control spans. onControl(voice)
    // after each control step, onFrames(voice, first frame, count) for the
    // frames that sound (the note-on delay skipped).
    template <class V, class OnControl, class OnFrames>
    void renderSpans(V& voice, int32_t frames, int32_t offset, OnControl onControl, OnFrames onFrames)
    {
        int32_t at = offset;
        while (frames > 0) {
            const bool steps = voice.delaySamples <= 0 && voice.controlCountdown <= 0;
            if (steps)
                beginControlStep(voice);
            const ControlSpan span = nextControlSpan(voice, frames);
            if (steps && span.render > 0)
                onControl(voice);
            at += span.skip;
            frames -= span.skip + span.render;
            onFrames(voice, at, span.render);
            at += span.render;
        }
    }

    float detune = 0.5f;
    float shape = 0.0f;
    float sub = 0.0f;
};

} // namespace Zel::Q2
