#pragma once
#include "ArpNoteList.h"
#include "MidiRecords.h"
#include "Q2MidiPart.h"
#include "zelRandom.h"

#include <cstdint>

namespace Zel::Q2 {

namespace ArpeggiatorParameters {

constexpr int32_t kCount = 6;
enum Index : int32_t { Active = 0, Rate, Latch, Retrig, Mode, Octaves };
enum Retrigger : int32_t { RetrigOff = 0, FirstNote, EachNote };
enum Pattern : int32_t { Up = 0, Down, UpAndDown, UpThenDown, PlayOrder, Random, Chord };

const qxParameterDescriptor* table();
// Step length in quarter notes of each Rate option (shared with PolyArp).
double stepQuarters(int32_t rateIndex);
// The Rate option list (shared with PolyArp).
const qxParameterTypeString& rateType();

} // namespace ArpeggiatorParameters

// Plays the held notes one after another (or as a chord) at a rate in
// quarter notes of the host tempo, over one to four octaves; each note
// sounds for half its step. The children render in pieces cut at the step
// times, with the stream position set to each step's time.
//
// Threads: midiEvent and process on the audio thread, allocating nothing;
// setParameter from the parameter paths; prepare from the patch.
class Arpeggiator : public Q2MidiPart {
public:
    enum RunState : int32_t { Idle = 0, Running, Stopping };
    static constexpr int32_t kStepCounterProperty = 17;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    Arpeggiator(qxDSP* owner, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    // Read by tests.
    RunState runState() const { return run; }
    const ArpNoteList& notes() const { return list; }
    int32_t samplesToStep() const { return untilStep; }
    zel::Random15& random() { return rng; }

private:
    void forward(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }
    void noteOn(const NoteRecord& note);
    void start();
    void stepCall();
    void playPattern();
    void play(const NoteRecord& note, int32_t octave);
    void stopWhenEmpty();
    void publish();

    Relaxed<bool> active{true};
    Relaxed<bool> latchParameter{false};
    Relaxed<double> stepLength{0.25};
    Relaxed<int32_t> retrigger{ArpeggiatorParameters::FirstNote};
    Relaxed<int32_t> mode{ArpeggiatorParameters::Up};
    Relaxed<int32_t> octaves{1};

    // Audio thread.
    ArpNoteList list;
    RunState run = Idle;
    bool activeSeen = true;
    bool latch = false; // the Latch switch or the sustain pedal
    bool latchSeen = false;
    bool latchParameterSeen = false;
    bool pedal = false;
    bool retriggerPending = false;
    int32_t stepCounter = 0;
    int32_t position = 0;
    int32_t direction = 1;
    int32_t octave = 0;
    int32_t untilStep = 0;
    double remainder = 0.0;
    uint8_t sounding[ArpNoteList::kCapacity] = {};
    int32_t soundingCount = 0;
    // Display: set on the audio thread, read and cleared by the editor.
    Relaxed<bool> stepped{false};
    Relaxed<bool> sounds{false};    // running with a key sounding
    Relaxed<int32_t> shownStep{-1}; // the step counter while not idle
    float activity = 0.0f;
    int32_t propertyInt = 0;
    float propertyFloat = 0.0f;
    zel::Random15 rng;
};

// Mirrors the keyboard: key k becomes 127 - k; no parameters.
class TestArp : public Q2MidiPart {
public:
    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    using Q2MidiPart::Q2MidiPart;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
};

} // namespace Zel::Q2
