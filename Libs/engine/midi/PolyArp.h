#pragma once
#include "ArpNoteList.h"
#include "MidiRecords.h"
#include "Q2MidiPart.h"
#include "zelRandom.h"

#include <cstdint>

namespace Zel::Q2 {

namespace PolyArpParameters {

constexpr int32_t kCount = 20;
enum Index : int32_t {
    Active = 0, Rate, Mode, PolyMode, Scale, Swing, Gate, Add2, Add3, Add4, Add5, Add6, Add7, AddOctave1, AddOctave2,
    AddOctave3, AccentEvery, BreakEvery, CombineEvery, ResetEvery
};
enum Pattern : int32_t { Up = 0, Down, UpDown, UpAlt, DownAlt, Random };

const qxParameterDescriptor* table();

// The (A, B) step counts of a cycle option; Accent has its own table.
struct CyclePair {
    int32_t a, b;
};
CyclePair cyclePair(int32_t option, bool accent);
int32_t resetLength(int32_t option);
// A key moved onto the major or minor scale of a Scale option.
int32_t snapToScale(int32_t key, int32_t scaleOption);

} // namespace PolyArpParameters

// Turns held keys into arpeggios with six pattern engines: in poly mode each
// key gets an engine playing a chord built on it (joining the step grid of
// an engine already running), in mono mode one engine plays every held key.
// Accent, break, combine and reset cycles count steps; swing lengthens and
// shortens alternate steps; the children render in pieces cut at the half
// steps, with the stream position set to each.
//
// Threads: midiEvent, process and transportChanged on the audio thread,
// allocating nothing; setParameter from the parameter paths; prepare from
// the patch.
class PolyArp : public Q2MidiPart {
public:
    static constexpr int32_t kEngines = 6;
    static constexpr int32_t kNever = 999999999;

    class ComplexArp {
    public:
        enum State : int32_t { Idle = 0, Armed = 1, Running = 2 };
        enum Kind : int32_t { NoteStart = 0, NoteEnd = 1, Break = 3 };

        void fillChord(int32_t key);
        void start(bool swingToggle, int32_t time, double swing, double gate);
        void stop();
        void step(int32_t time);
        void resetPattern();
        void advance();
        void takeTempo(const qxStreamInfo* info);

        PolyArp* part = nullptr;
        int32_t root = 0;
        State state = Idle;
        bool heldByPedal = false;
        bool stopPending = false;
        HeldNotes list;
        int32_t counter = 0; // half steps: even note starts, odd note ends
        int32_t kind = NoteStart;
        int32_t nextKey = -1;
        int32_t nextVelocity = 90;
        int32_t soundingKey = -1;
        int32_t samplesToNext = 99999999;
        double carry = 0.0;
        int32_t countdown[3] = {};  // break, combine, accent
        bool toggle[3] = {};        // set: the next reload takes B
        bool resetRequest = false;
        int32_t combineHold = 0;
        int32_t stepOffset = 0;
        bool swingToggle = false;
        double swingAmount = 0.0;
        double gateFraction = 0.5;
        double stepLength = 0.25; // quarter notes
        double quartersPerSample = 2.0 / 44100.0;
        double samplesPerQuarter = 22050.0;
        double age = 0.0; // quarter notes since armed or started
    };

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);

    PolyArp(qxDSP* owner, qxStreamInfo* streamInfo);

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void* getProperty(uint32_t id, int32_t* size) override;

    const ComplexArp& engine(int32_t i) const { return engines[i]; }
    zel::Random15& random() { return rng; }

private:
    enum Cycle : int32_t { BreakCycle = 0, CombineCycle, AccentCycle };

    void forward(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }
    void noteOff(int32_t key);
    void playNote(int32_t key, int32_t velocity);
    void noteOn(const NoteRecord& note);
    void monoList(ComplexArp& e);
    void startAt(ComplexArp& e, bool swingToggle, int32_t time);
    int32_t nextDue() const;

    Relaxed<bool> active{true};
    Relaxed<bool> poly{true};
    Relaxed<double> rateStep{0.25};
    Relaxed<int32_t> mode{PolyArpParameters::Up};
    Relaxed<int32_t> scale{0};
    Relaxed<double> swingAmount{0.0};
    Relaxed<double> gateFraction{0.52};
    Relaxed<bool> adds[9];
    Relaxed<int32_t> pairA[3];
    Relaxed<int32_t> pairB[3];
    Relaxed<int32_t> resetSteps{2};
    Relaxed<bool> restart{false};
    Relaxed<bool> cyclesChanged{false};
    Relaxed<bool> resetChanged{false};

    // Audio thread.
    ComplexArp engines[kEngines];
    ArpNoteList list;
    bool latch = false;
    bool hold = false;
    int32_t sounding[MidiRecord::kKeys] = {};
    // Display: set on the audio thread, read and cleared by the editor.
    Relaxed<bool> notePlayed{false};
    Relaxed<bool> anySounding{false};
    float activity = 0.0f;
    float propertyFloat = 0.0f;
    zel::Random15 rng;
};

} // namespace Zel::Q2
