#pragma once
#include "ChordSeqHost.h"
#include "ChordVocabulary.h"
#include "PhraseEvents.h"
#include "Q2MidiPartArp.h"
#include "base/MidiFileWriter.h"
#include "base/PatternUndoHistory.h"
#include "base/SnapshotHandover.h"
#include "realtime/RelaxedAtomic.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Zel::Q2 {

class ChordSeqPatternModel;
class ChordSeqMultiPatternModel;

namespace ChordProcessorParameters {
constexpr int32_t kCount = 39;
constexpr int32_t kPublic = 20;
enum Index : int32_t {
    Active = 0, Latch, Speed, Sync, ChordMode, Scale, Root, Add76, Add9, ChordLayout, Transpose, Mode, ChordTime,
    GrooveMode, GrooveDepth, HumanizeDepth, HumanizeMode, CorrectMode, BassLimit, AutoInversion, Dummy1, Dummy2,
    Phrase1, RandDepth = 34, RandParamReorder, RandParamVelo, RandParamType, Grid
};
enum ChordModes : int32_t { Detect = 0, Create = 1, DetectCorrect = 2 };
enum CorrectModes : int32_t { Kept = 0, Choked = 1, Retuned = 2 };
const qxParameterDescriptor* table();
} // namespace ChordProcessorParameters

// The chord sequencer: turns held keys into a chord (recognised, created
// in a key, or recognised and corrected into the key), voices it with
// voice leading against a remembered reference and plays it at once
// ("Manual") or through one of twelve patterns of chord commands
// ("Arpeggio") in time with the host. Keys 36 to 47 select the pattern;
// chords are played from key 48.
//
// Threads: process, midiEvent, transportChanged and onQueuedEvent on the
// audio thread, allocating nothing; setParameter from any thread (it
// stores and raises flags); properties, idle and every ChordSeqHost call
// on the editor thread. The editor edits its own patterns and publishes
// each through a handover that the audio thread takes at the next block;
// editor presses, re-voice and speed changes are atomics taken there too.
class ChordProcessor : public Q2MidiPartArp, public ChordSeqHost {
public:
    static constexpr int32_t kKeyThreshold = 36;
    static constexpr int32_t kSlotKeys = 127;
    static constexpr int32_t kSlotNotes = 10;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    ChordProcessor(qxDSP* owner, qxStreamInfo* streamInfo);
    ~ChordProcessor() override;

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void idle() override;

    // ChordSeqHost (editor thread).
    ChordRecord& pattern(int32_t index) override { return patterns[index]; }
    ChordRecord& savedPattern(int32_t index) override { return saved[index]; }
    ChordRecord& editScratch() override { return scratch; }
    ChordRecord& clipboard() override { return clip; }
    ChordBarClipboard& barClipboard() override { return bars; }
    int32_t getCurrentPattern() const override { return shownPattern.load(std::memory_order_relaxed); }
    bool isPlaying() const override { return shownPlaying.load(std::memory_order_relaxed); }
    float getPlayPosition() const override { return shownPosition.load(std::memory_order_relaxed); }
    bool isLatched() const override { return latch; }
    int32_t getMarkedKeys(int8_t* keys, int32_t capacity) const override;
    float getParameter(int32_t index) const override
    {
        return const_cast<ChordProcessor*>(this)->qxDSP::getParameter(index);
    }
    using qxDSP::getParameter;
    void requestPatternTrigger(int32_t index) override { pendingPress.store(index); }
    void requestPatternRelease() override { pendingRelease.store(true); }
    void setEditorTrigger() override { editorTrigger.store(true); }
    void publishPattern(int32_t index) override;
    void resyncPlayPosition() override { resyncRequest.store(true); }
    void notifyPatternChanged() override;
    int32_t sortEvents(int32_t index, int32_t selected) override;
    int32_t findOverlap(int32_t index, float position, int32_t key) override;
    void deleteNote(int32_t index, int32_t ordinal) override;
    void collectNotes(int32_t index, int32_t ordinal, float position, int32_t key) override;
    void fillLoopTo16(int32_t index) override;
    void pasteBar(int32_t index, int32_t bar) override;
    ChordSeqRandomize& getRandomizer() override { return *randomizer; }
    const uint8_t* exportMidiFile(int32_t index, int32_t* size) override;

    // One note of the edit buffer.
    struct EditNote {
        float start, length;
        int32_t key, velocity, mode, flags;
    };
    // Removes overlaps of same-key notes (selected: the note being moved, or -1); answers the new count.
    static int32_t removeOverlaps(EditNote* notes, int32_t count, int32_t selected);
    // Loads a Standard MIDI File into the current pattern (editor thread).
    bool importMidiFile(const uint8_t* bytes, int32_t size);

    ChordSeqPatternModel& patternModel() { return *model; }
    // Rebuilds both models over the clock (tests that step time).
    void setEditorClock(SecondsClock clock);
    ChordSeqMultiPatternModel& multiPatternModel() { return *multiModel; }

    // Audio thread (tests).
    Chords::Chord chord() const { return {chordType, chordRoot}; }
    bool isRunning() const { return playing; }
    int32_t voice(int32_t v) const { return voices[v]; }
    int32_t referenceVoice(int32_t v) const { return referenceVoices[v]; }
    int32_t startDelay() const { return delay; }
    int32_t stoppedStartDelay() const { return stoppedDelay; }
    int32_t noteCount() const { return noteCountSorted; }
    int32_t sortedNote(int32_t i) const { return sorted[i].key; }
    double playPosition() const { return clock.at(0, quartersPerSample); }
    zel::Random15& random() { return rng; }
    // Runs a pattern command on the current notes as a step (tests).
    void playStepForTest(int32_t key, int32_t velocity, int32_t mode) { playStep(key, velocity, mode, 0); }
    // Replaces the chord's notes (tests; the audio thread's).
    void setNotesForTest(const int32_t* keys, int32_t count)
    {
        clearNoteList();
        maxVelocity = 90;
        for (int32_t i = 0; i < count; ++i)
            addToNoteList(keys[i], 90);
    }

protected:
    void onQueuedEvent(const QueuedMidiEvent& event, int32_t offset) override;

    // What the editor is shown of the transport (the audio thread writes).
    std::atomic<bool> shownPlaying{false};
    std::atomic<float> shownPosition{0.0f};

private:
    struct Note {
        int32_t key, velocity;
    };

    // Audio thread.
    void forward(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }
    void send3(uint8_t a, uint8_t b, uint8_t c);
    void queueControl(uint8_t code, uint8_t k);
    void preRender(int32_t flag);
    void readTiming();
    void takePatterns();
    const ChordRecord& live(int32_t index) const { return toAudio[index].readable(); }
    const ChordRecord& current() const { return live(currentPattern); }
    // A chord or pattern key; registered: entered into the held keys.
    void noteOn(int32_t key, int32_t velocity, bool registered);
    void noteOff(int32_t key);
    void defineChord();
    void detectChord();
    void createChord(bool fromMemory);
    void correctChord();
    void announceChord();
    void onsetNoteOn();
    void recomputeOnsetValues();
    void startChord();
    void releaseChord();
    void addToNoteList(int32_t key, int32_t velocity);
    void clearNoteList();
    void mirrorNotes();
    void startPlayback();
    void stop();
    double computePlayPosition(bool starting) const;
    int32_t firstPlayableEvent(const ChordRecord& r) const;
    void resync();
    void scheduleEvent(int32_t index);
    float grooveOffset(float x);
    void playStep(int32_t key, int32_t velocity, int32_t mode, int32_t offset);
    void playNote(int32_t slot, int32_t note, int32_t velocity, int32_t offset);
    void registerNote(int32_t slot, int32_t note);
    void releaseSlot(int32_t key);
    void strum(int32_t key, int32_t velocity, int32_t mode, int32_t from, int32_t offset);
    int32_t stepVelocity(int32_t vp);
    int32_t nextRegister(int32_t table, int32_t column, int32_t counter);
    // Entry `step` (0-3) of register table R0 (table 0) or R1 (1), column, for n = 1 … 10 notes.
    static int32_t registerEntry(int32_t table, int32_t n, int32_t column, int32_t step);
    void correctWrongNotes();
    void listActiveNotes();
    void updateIndicator();
    void tellInstance(uint32_t id, const void* data, uint32_t size);
    float speed() const { return speedFactor; }

    // Editor thread.
    int32_t nthNoteOn(const ChordRecord& r, int32_t ordinal) const;
    int32_t noteOffOf(const ChordRecord& r, int32_t start) const;
    int32_t gatherNotes(const ChordRecord& r, EditNote* out) const;
    void rebuild(ChordRecord& r, const EditNote* notes, int32_t count);
    void settle(int32_t index);

    // Editor side.
    ChordRecord patterns[kPatternCount];
    ChordRecord saved[kPatternCount];
    ChordRecord scratch;
    ChordRecord clip;
    ChordBarClipboard bars;
    EditNote editBuffer[ChordRecord::kMaxEvents];
    MidiFileWriter writer{1 << 16};
    std::unique_ptr<ChordSeqRandomize> randomizer;
    std::unique_ptr<ChordSeqPatternModel> model;
    std::unique_ptr<ChordSeqMultiPatternModel> multiModel;
    char nameOut[16] = {};
    char patternNameOut[16] = {};
    char spreadText[64] = {};
    int32_t displayRecord[2] = {};
    int32_t transportOut[7] = {};
    float positionOut = 0.0f;
    int32_t framesOut = 0;
    int32_t patternOut = 0;
    uint8_t editorRecord[64] = {};

    // Handover of the patterns.
    SnapshotHandover<ChordRecord> toAudio[kPatternCount];

    // Parameter copies (any thread writes, the audio thread reads).
    zel::RelaxedAtomic<bool> active{true};
    zel::RelaxedAtomic<bool> latch{false};
    zel::RelaxedAtomic<float> speedFactor{1.0f};
    zel::RelaxedAtomic<int32_t> syncMode{0};
    zel::RelaxedAtomic<int32_t> chordMode{0};
    zel::RelaxedAtomic<int32_t> scaleType{1};
    zel::RelaxedAtomic<int32_t> keyRoot{0};
    zel::RelaxedAtomic<int32_t> createColumn{0};
    zel::RelaxedAtomic<int32_t> layout{0};
    zel::RelaxedAtomic<int32_t> transposition{24};
    zel::RelaxedAtomic<bool> arpeggio{true};
    zel::RelaxedAtomic<float> strumTime{0.002f};
    zel::RelaxedAtomic<int32_t> grooveMode{0};
    zel::RelaxedAtomic<float> swingGrid{0.0f};
    zel::RelaxedAtomic<float> grooveDepth{1.0f};
    zel::RelaxedAtomic<float> humanizeVelocity{0.0f};
    zel::RelaxedAtomic<float> humanizeTiming{0.0f};
    zel::RelaxedAtomic<int32_t> correctMode{1};
    zel::RelaxedAtomic<int32_t> bassLimit{29};
    zel::RelaxedAtomic<bool> autoInversion{true};
    zel::RelaxedAtomic<float> sampleRate{44100.0f};
    bool scaleFromReceived = false; // setting thread

    // Requests taken by the pre-render step.
    std::atomic<int32_t> pendingPress{-1};
    std::atomic<bool> pendingRelease{false};
    std::atomic<bool> editorTrigger{false};
    std::atomic<bool> revoiceRequest{false};
    std::atomic<bool> speedChanged{false};
    std::atomic<bool> resyncRequest{false};
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> latchChanged{false};
    std::atomic<bool> onsetValuesChanged{false};
    std::atomic<bool> editorStartRequest{false};
    std::atomic<int32_t> prerRequest{-1};

    // Notices and mirrors for the editor.
    std::atomic<bool> transportChangedFlag{false};
    std::atomic<bool> chordNameChanged{false};
    std::atomic<bool> patternNameChanged{false};
    std::atomic<bool> patternChangedFlag{false};
    std::atomic<bool> modelChangedFlag{false};
    std::atomic<bool> setChangedFlag{false};
    std::atomic<bool> shownJustStarted{false};
    std::atomic<float> shownStart{0.0f};
    std::atomic<int32_t> shownPattern{0};
    std::atomic<int32_t> shownChord{-1};    // type × 16 + root
    std::atomic<int32_t> shownIndicator{0};
    std::atomic<int32_t> shownSpread{0};
    std::atomic<int32_t> shownLoopFrames{-1};
    std::atomic<float> shownCurp{-1.0f};
    std::atomic<int32_t> shownNotes[Chords::kVoices] = {};
    // The active-note list: ordinals of the pattern notes sounding now.
    static constexpr int32_t kActiveCapacity = 128;
    std::atomic<int8_t> activeNotes[kActiveCapacity] = {};
    std::atomic<int32_t> activeCount{0};
    std::atomic<int32_t> shownNoteCount{0};
    std::atomic<int32_t> shownMaxVelocity{0};
    std::atomic<double> shownSamplesPerQuarter{22050.0};
    zel::Random15 editorRng{7};

    // Audio side.
    HeldNotes held;
    Note arrival[Chords::kVoices] = {};
    Note sorted[Chords::kVoices] = {};
    int32_t noteCountArrival = 0;
    int32_t noteCountSorted = 0;
    int32_t chordType = -1;
    int32_t chordRoot = -1;
    int32_t createdType = -1;
    int32_t createdRoot = -1;
    int32_t createdKey = -1;
    int32_t voices[Chords::kVoices] = {};
    int32_t sequencedVoices[Chords::kVoices];
    int32_t referenceVoices[Chords::kVoices];
    int32_t stopTimer = -1;
    int32_t captureTimer = -1;
    int32_t forgetTimer = -1;
    int32_t onsetCounter = -1;
    int32_t spread = 0;
    int32_t furtherNoteOns = 0;
    int32_t spreads[3] = {};
    int32_t spreadIndex = 0;
    int32_t delay = 0;
    int32_t stoppedDelay = 0;
    int32_t maxVelocity = 0;
    bool velocityReset = false;
    int32_t editorVelocity = 100;
    bool editorStarted = false;
    bool skipRegistration = false;
    bool playing = false;
    bool justStarted = false;
    bool pendingStart = false;
    bool sentPlay = false;
    int32_t currentPattern = 0;
    int32_t nextEvent = -1;
    int32_t lastSlot = -1;
    int8_t slots[kSlotKeys][kSlotNotes];
    int32_t arpIndex = 0;
    int32_t octaveShift = 0;
    int32_t counters[4] = {};
    bool upward = true;
    int32_t strumRunning = 0;
    PlayClock clock;
    double quartersPerSample = 0.5 / 44100.0;
    double samplesPerQuarter = 22050.0;
    zel::RelaxedAtomic<float> barLength{4.0f};
    float masterGroove[16] = {};
    bool haveMasterGroove = false;
    int32_t pressedKey = -1;
    zel::Random15 rng;
};

} // namespace Zel::Q2
