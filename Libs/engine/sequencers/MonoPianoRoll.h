#pragma once
#include "PianoRollGenerator.h"
#include "PianoRollRecords.h"
#include "Q2MidiPartArp.h"
#include "UndoPatternModels.h"
#include "base/DoubleTriggerGuard.h"
#include "base/MidiFileWriter.h"
#include "base/PatternUndoHistory.h"
#include "base/RandomizerHistory.h"
#include "base/SnapshotHandover.h"
#include "realtime/RelaxedAtomic.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zel::Q2 {

namespace MonoPianoRollParameters {
constexpr int32_t kCount = 64;
constexpr int32_t kPublic = 9;
enum Index : int32_t {
    Active = 0, Latch, Speed, Sync, GrooveDepth, GrooveMode, HumanizeVelo, HumanizeTime, Scale, Dummy1, Dummy2,
    Grid, KeyFollow, PosFollow, ViewPhrase, ViewKey, ViewBar, ViewPage, NoteRange, EditTool, RandDepth,
    RandReorder, RandLevel, RandFilter, RandDecay, RandPan, RandGlide, Phrase1, PhraseName1 = 39,
    FillMode1 = 51, ResetNonSaveable = 63
};
const qxParameterDescriptor* table();
} // namespace MonoPianoRollParameters

// The monophonic piano roll: 12 phrases of at most 64 notes, each note with
// its own velocity, pan, filter, decay and glide. Keys 36-47 select and
// start a phrase; keys from 48 transpose it, restart it or pass through
// (Note Range); recording writes played keys into the playing phrase.
// Playback follows the host with groove, humanized velocity, a major or
// minor scale for transposed notes, and portamento into gliding notes.
//
// Threads: process, midiEvent, onQueuedEvent and transportChanged on the
// audio thread, allocating nothing; setParameter from any thread (it
// stores and raises flags); properties, idle and every PianoRollHost call
// on the editor thread. The editor edits its own phrases and publishes each
// through a handover taken at the next block; recording, overdub erase and
// a growing recorded note change the audio side's phrase, which comes back
// in idle. Presses, releases, auditions, stop and record switches are
// atomic requests serviced at the next block.
class MonoPianoRoll : public Q2MidiPartArp, public PianoRollHost {
public:
    static constexpr int32_t kPhrases = 12;
    static constexpr int32_t kTriggerKey = 36;
    static constexpr int32_t kNameSize = 128;
    static constexpr int32_t kMaxNameLength = 125;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    MonoPianoRoll(qxDSP* owner, qxStreamInfo* streamInfo);
    ~MonoPianoRoll() override;

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void idle() override;

    // PianoRollHost (editor thread); the pattern is the view phrase.
    int32_t getCurrentPattern() const override { return viewPhrase.load(std::memory_order_relaxed); }
    PatternUndoHistory& undoHistory(int32_t p) override { return *histories[p]; }
    uint8_t* patternBytes(int32_t p) override { return phrases[p].bytes(); }
    void clearRandomizeBaseline() override { generatorFresh = true; }
    void findNextNote() override;
    bool isPlaying() const override { return shownRunning.load(std::memory_order_relaxed); }
    void resyncPlayPosition() override { resyncRequest.store(true); }
    void publishPhrase() override;

    // Editor thread: phrase p as the editor holds it; an edit command of property 78.
    const PianoRollPhrase& phrase(int32_t p) const { return phrases[p]; }
    void editCommand(int32_t command, int32_t a, int32_t b, int32_t c);
    MonoPianoRollPatternModel& patternModel() { return *model; }
    const PianoRollDisplay& display() const { return *displayRecord; }
    PianoRollGenerator& generator() { return *phraseGenerator; }
    zel::Random15& editorRandom() { return editorRng; }
    // Rebuilds the histories over the clock (tests that step time).
    void setEditorClock(SecondsClock clock);

    // Audio thread (tests).
    bool isRunning() const { return running; }
    bool isRecording() const { return recording; }
    int32_t currentPhraseIndex() const { return currentPhrase; }
    double playPosition() const { return position; }
    int32_t transposition() const { return transpose; }
    zel::Random15& random() { return rng; }

protected:
    void onQueuedEvent(const QueuedMidiEvent& event, int32_t offset) override;

private:
    struct TakenPhrase {
        int32_t phrase;
        PianoRollPhrase record;
    };

    // Audio thread.
    void toChildren(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }
    void send3(uint8_t a, uint8_t b, uint8_t c);
    void queueControl(uint8_t code, uint8_t k = 0);
    void takeEdits();
    void takeTiming();
    bool handleMidi(const uint8_t* m);
    void noteOn(const uint8_t* m, int32_t k, int32_t v);
    void noteOff(int32_t k);
    void serviceRequests(bool reset);
    void stopPlayback();
    float syncedPosition(bool fromStart, bool keep) const;
    void resync();
    void scheduleNextNote();
    float grooveOffset(float x);
    float loopLength() const { return live[currentPhrase].length - live[currentPhrase].loopStart; }
    int32_t framesUntil(double t) const;
    void playNote(const QueuedMidiEvent& event, int32_t offset);
    void recordNote(int32_t k, int32_t v);
    void recordSwitch(bool on);
    float recordPosition() const;
    void growRecordedNote(float q);
    void handBack();
    void updateButtonState();
    void tellInstance(uint32_t id, const void* data, uint32_t size);
    void mirror();
    void sendNoteRecord(int32_t key, int32_t velocity, const PianoRollNote& sound, float late);

    // Editor thread.
    void publish(int32_t p);
    void refreshDisplay();
    void pushOnce(int32_t p);
    void pushEdit(int32_t p);
    bool loadBlob(int32_t p, const uint8_t* data, uint32_t size);
    void importMidi(int32_t p, uint8_t* bytes, int32_t size, bool fromPath);
    void importAll(uint8_t* bytes, int32_t size, bool fromPath);
    const uint8_t* exportMidi(int32_t* size);
    void buildSoundList();
    void setLoopPoint(bool end, float value);
    void resetPhrases(const void* data, uint32_t size);
    void phraseOperation(int32_t p, int32_t operation);
    void pageValue(PianoRollNote& n, int32_t page, float value, bool reset);
    float pageOf(const PianoRollNote& n, int32_t page) const;
    void generate();
    void stepGenerator(bool forward);
    float editGrid() const { return grid; }
    void setViewPhraseParameter(int32_t p);
    void notifyNow(uint32_t id);
    void takeRecorded();

    // Editor side.
    PianoRollPhrase phrases[kPhrases];
    PianoRollPhrase stored[kPhrases];
    PianoRollPhrase clipboard;
    PianoRollPhrase editBuffer;
    PianoRollPhrase exportScratch;
    char names[kPhrases][kNameSize] = {};
    int32_t editLoopStart[kPhrases] = {};
    bool phraseStarted[kPhrases] = {};
    bool dragging = false;
    bool restoreFromBuffer = true;
    int32_t lastTouchedNote = -1;
    int32_t lastAddedNote = -1;
    int32_t lastPageValue = 50;
    int32_t recordPass = 0;
    bool generatorFresh = true;
    std::unique_ptr<PatternUndoHistory> histories[kPhrases];
    std::unique_ptr<RandomizerHistory> randomizerHistory;
    std::unique_ptr<PianoRollDisplay> displayRecord;
    std::unique_ptr<PianoRollGenerator> phraseGenerator;
    std::unique_ptr<MonoPianoRollPatternModel> model;
    std::vector<NoteSoundRecord> soundList;
    std::vector<NoteSoundRecord> soundListOut;
    MidiFileWriter writer{1 << 16};
    zel::Random15 editorRng{1};
    int32_t transportOut[7] = {-1, -1, -1, -1, -1, -1, -1};
    float answerFloat = 0.0f;
    float answerFloats[2] = {};
    int32_t answerInt = 0;
    int32_t answerInts[2] = {};
    int32_t answerBeat = 0;
    int32_t keyRange = 127;
    float grooveDisplay[16] = {};
    std::atomic<bool> grooveMarked{false};
    uint8_t resetAnswer = 1;

    // Handover.
    SnapshotHandover<PianoRollPhrase> toAudio[kPhrases];
    std::atomic<bool> published[kPhrases] = {};
    SnapshotHandover<TakenPhrase> toEditor;
    std::atomic<bool> recordedBack{false};

    // Parameter copies (any thread writes, the audio thread reads).
    zel::RelaxedAtomic<bool> active{true};
    zel::RelaxedAtomic<bool> latch{false};
    zel::RelaxedAtomic<float> speedFactor{1.0f};
    zel::RelaxedAtomic<int32_t> syncMode{0};
    zel::RelaxedAtomic<float> grooveDepth{1.0f};
    zel::RelaxedAtomic<int32_t> grooveMode{0};
    zel::RelaxedAtomic<float> swingStep{0.0f};
    zel::RelaxedAtomic<float> humanizeVelocity{0.0f};
    zel::RelaxedAtomic<int32_t> scaleType{0};
    zel::RelaxedAtomic<int32_t> scaleRoot{0};
    zel::RelaxedAtomic<float> grid{0.25f};
    zel::RelaxedAtomic<bool> keyFollow{true};
    zel::RelaxedAtomic<bool> positionFollow{true};
    zel::RelaxedAtomic<int32_t> noteRange{0};
    zel::RelaxedAtomic<int32_t> viewPage{0};
    zel::RelaxedAtomic<float> viewBarOffset{0.0f};
    zel::RelaxedAtomic<int32_t> fillMode[kPhrases];
    std::atomic<int32_t> viewPhrase{0};
    bool scaleFromReceived = false; // setting thread

    // Requests serviced at the next block.
    std::atomic<int32_t> pendingPress{-1};
    std::atomic<int32_t> pendingRelease{-1};
    std::atomic<int32_t> pendingAudition{-1};
    std::atomic<bool> pendingAuditionRelease{false};
    std::atomic<int32_t> pressedByRequest{-1};
    std::atomic<bool> playButtonRequest{false};
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> q2zzRequest{false};
    std::atomic<bool> resetRequest{false};
    std::atomic<bool> clearHeldRequest{false};
    std::atomic<bool> resyncRequest{false};
    std::atomic<int32_t> recordRequest{-1};
    std::atomic<bool> timingRefresh{false};
    std::atomic<bool> latchReleased{false};
    std::atomic<bool> playNotesChosen{false};
    std::atomic<bool> transposeReset{false}; // Note Range left Transpose Phrase
    std::atomic<bool> bakedTranspose{false};  // the keys took the transposition over
    std::atomic<int32_t> viewBarRequest{-1};
    std::atomic<bool> generatorFreshRequest{false}; // a phrase was triggered

    // Notices to the editor (audio thread sets, idle reads).
    std::atomic<bool> phraseChanged{false};
    std::atomic<bool> tranChanged{false};
    std::atomic<bool> pattChanged{false};
    std::atomic<bool> crevChanged{false};
    std::atomic<bool> viewReset{false};
    std::atomic<bool> blockedLine{false};
    std::atomic<int32_t> blockedPhrase{0};
    std::atomic<int32_t> blockedNote{0};
    std::atomic<int32_t> followPhrase{-1};
    // Mirrors of the audio state for the editor's reads.
    std::atomic<bool> shownRunning{false};
    std::atomic<bool> shownRecording{false};
    std::atomic<bool> shownPlayButton{false};
    std::atomic<float> shownPosition{0.0f};
    std::atomic<float> shownLoopStart{0.0f};
    std::atomic<float> shownLength{8.0f};
    std::atomic<float> shownSamplesPerBeat{22050.0f};
    std::atomic<int32_t> shownPhrase{0};
    std::atomic<int32_t> shownTranspose{0};
    std::atomic<int32_t> shownLastTriggered{-1};
    std::atomic<int32_t> shownFirstSounding{-1};
    std::atomic<int32_t> shownRecordedNote{-1};
    std::atomic<float> shownGroove[16] = {};

    // Audio side.
    PianoRollPhrase live[kPhrases];
    int32_t liveLoopStart[kPhrases] = {};
    bool running = false;
    bool playButton = false;
    bool hostPlaying = false;
    bool stopPending = false;
    bool stopOnRelease = false;
    bool waitingForNote = false;
    bool shortPhrase = false;
    bool keepPositionOnce = false;
    bool sendingStart = false;
    double position = 0.0; // beats within the current phrase
    int32_t currentPhrase = 0;
    int32_t nextNote = -1;
    int32_t scheduledNote = -1;
    int32_t lastTriggeredNote = -1;
    float lateness = 0.0f;
    int32_t transpose = 0;
    bool recording = false;
    int32_t recordActive = 0;
    int32_t recordedNote = -1; // the note being recorded
    int32_t lastRecorded = -1; // shown as property 81
    int32_t recordedKey = -1;
    int32_t passKey = -1;
    uint8_t lastVelocity = 100;
    int32_t auditionKey = 0;
    HeldNotes heldKeys;
    HeldNotes soundingKeys;
    int32_t soundingNote[128];
    DoubleTriggerGuard guard{0.05f};
    uint8_t lastSound[48] = {};
    float sampleRate = 44100.0f;
    float secondsPerSample = 1.0f / 44100.0f;
    double beatsPerSample = 0.5 / 44100.0;
    double samplesPerBeat = 22050.0;
    float barLength = 4.0f;
    float masterGroove[16] = {};
    bool haveMasterGroove = false;
    zel::Random15 rng{1};
};

} // namespace Zel::Q2
