#pragma once
#include "MidiRecords.h"
#include "Q2MidiPart.h"
#include "zelRandom.h"

#include <cstdint>

namespace Zel::Q2 {

namespace MidiTransformerParameters {

constexpr int32_t kCount = 13;
enum Index : int32_t { Input = 0, Random, Smooth, Convert, Output, X0, Y0, X1, Y1, X2, Y2, X3, Y3 };
enum Kind : int32_t { NotePitch = 0, NoteVelocity, PitchBend, Pressure, ModWheel, Expression, Sustain, Sostenuto, Soft };
enum ConvertMode : int32_t { ConvertOff = 0, ConvertOn, Replace, Offset };

const qxParameterDescriptor* table();

} // namespace MidiTransformerParameters

// Maps one kind of event through a four-point curve (with a random offset
// and smoothing) and rewrites it, turns it into another kind, or uses it to
// rewrite the events of another kind.
//
// Threads: midiEvent and process on the audio thread, allocating nothing;
// setParameter from the parameter paths; getProperty (display) from the UI.
class MidiTransformer : public Q2MidiPart {
public:
    static constexpr uint32_t kValuesProperty = 14;
    static constexpr uint32_t kEventTextProperty = 15;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    MidiTransformer(qxDSP* owner, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    zel::Random15& random() { return rng; }
    float currentValue() const { return current; }

private:
    void forward(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }
    void remember(const uint8_t* bytes);
    void generate(int32_t kind, float v);
    void rewrite(const uint8_t* bytes, int32_t kind, float f);

    Relaxed<int32_t> input{MidiTransformerParameters::NoteVelocity};
    Relaxed<int32_t> output{MidiTransformerParameters::ModWheel};
    Relaxed<int32_t> convert{MidiTransformerParameters::ConvertOff};
    Relaxed<float> randomAmount{0.0f};
    Relaxed<float> smoothing{0.0f}; // normalised Smooth
    Relaxed<float> points[8];       // X0, Y0 .. X3, Y3

    // Audio thread.
    float target = 0.0f;
    float current = 0.0f;
    float sampleRate = 44100.0f;
    uint8_t bendUp = 2, bendDown = 2;
    float bendFine = 0.0f;
    zel::Random15 rng;

    // Display: written on the audio thread, read by the editor.
    Relaxed<float> lastInput{0.0f};
    Relaxed<float> lastOutput{0.0f};
    Relaxed<uint64_t> lastEvent{0}; // shown kind << 56 | 32-bit a << 16 | 16-bit b
    float valuesOut[2] = {};
    char text[64] = {};
};

} // namespace Zel::Q2
