#pragma once
#include "Q2MidiPartArp.h"
#include "base/DoubleTriggerGuard.h"
#include "base/MidiFileWriter.h"
#include "base/PatternUndoHistory.h"
#include "base/SnapshotHandover.h"
#include "PhraseRecord.h"
#include "PhraseSeqHost.h"
#include "realtime/RelaxedAtomic.h"
#include "zelRandom.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zel::Q2 {

class PolyPhraseSeqPatternModel;
class PolyPhraseSeqMultiPatternModel;
class PolyPhraseRandomize;

namespace PolyPhraseSeqParameters {
constexpr int32_t kCount = 63;
constexpr int32_t kPublic = 9;
enum Index : int32_t {
    Active = 0, Latch, Speed, Sync, GrooveDepth, GrooveMode, HumanizeVelo, HumanizeTime, Scale, Dummy1, Dummy2,
    Grid, NoteRange, RandDepth, RandReorder, RandLevel, RandFilter, RandDecay, RandPan, Phrase1,
    PhraseName1 = 31, FillMode1 = 43, MaxNoteLength = 55, NoteRepeat, NoteRepeatMode, NoteRepeatDepth,
    VeloOffset, Dynamics, Accentuate, AccentuateMode
};
const qxParameterDescriptor* table();
} // namespace PolyPhraseSeqParameters

// A key table entry: the key, its pitch class, octave and scale code. The
// editor reaches the table through property 84 while the audio thread plays
// from it: both sides access the fields through std::atomic_ref (relaxed),
// see `keyField`.
struct KeyInfo {
    int32_t key;
    int32_t pitchClass;
    int32_t octave;
    int32_t scaleCode;
};
static_assert(sizeof(KeyInfo) == 16, "a key table entry is 16 bytes");

// Reads a key table field shared with the editor.
inline int32_t keyField(const int32_t& field)
{
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(field)).load(std::memory_order_relaxed);
}

// The polyphonic phrase sequencer: 12 phrases of up to 1024 notes, started
// by the 12 trigger keys from baseKey, transposed or passed through by the
// keys above, played in step with the host with groove, dynamics, accents,
// a scale, note repeat and a maximum note length; keys can be recorded
// into the playing phrase.
//
// Threads: process, midiEvent, onQueuedEvent, transportChanged and
// setParameter on the audio thread (setParameter also from the editor:
// it only stores); setProperty, getProperty, idle and every PhraseSeqHost
// call on the editor thread. The editor edits its own phrases and
// publishes each through a handover taken at the next block; phrases the
// audio thread changes while recording come back the other way in idle.
// Editor requests are atomics serviced at the next block.
class PolyPhraseSeq : public Q2MidiPartArp, public PhraseSeqHost {
public:
    static constexpr int32_t kBaseKey = 36;
    static constexpr int32_t kKeys = 80;
    static constexpr int32_t kNameSize = 128;
    static constexpr int32_t kMaxNameLength = 125;

    static qxDSP* create(qxDSP* parent, qxStreamInfo* streamInfo);
    PolyPhraseSeq(qxDSP* owner, qxStreamInfo* streamInfo);
    ~PolyPhraseSeq() override;

    bool prepare(qxStreamInfo* streamInfo) override;
    void setParameter(int32_t index, float value) override;
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    void* getProperty(uint32_t id, int32_t* size) override;
    void transportChanged(uint32_t flags, double amount) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;
    void idle() override;

    // PhraseSeqHost (editor thread).
    PhraseRecord& phrase(int32_t p) override { return phrases[p]; }
    PhraseRecord& savedPhrase(int32_t p) override { return saved[p]; }
    PhraseRecord& editScratch() override { return scratch; }
    PhraseRecord& clipboard() override { return clip; }
    int32_t getCurrentPattern() const override { return shownPattern.load(); }
    void setCurrentPattern(int32_t p) override;
    bool isPlaying() const override { return shownRunning.load(); }
    float getPlayPosition() const override { return shownPosition.load(); }
    const PhraseRecord& getPlayingPhrase() const override { return phrases[shownPattern.load()]; }
    float getEditGrid() const override { return editGrid; }
    int32_t getTransposition() const override { return shownTranspose.load(); }
    void setTransposition(int32_t semitones) override { transposeRequest.store(semitones); }
    bool isLatched() const override { return latch; }
    int32_t getMarkedKeys(int32_t* keys, int32_t capacity) const override;
    int32_t scaleKey(int32_t key) const override;
    using qxDSP::getParameter;
    float getParameter(int32_t index) const override
    {
        return const_cast<PolyPhraseSeq*>(this)->qxDSP::getParameter(index);
    }
    const char* getPatternName(int32_t p) const override { return names[p]; }
    void setPatternName(int32_t p, const char* text, int32_t length) override;
    int32_t askHostLink(uint32_t id, void* answer, int32_t capacity) override;
    PolyPhraseRandomize& getRandomizer() override { return *randomizer; }
    void requestPreviewNoteOn(int32_t key) override { pendingAudition.store(key); }
    void requestPreviewNoteOff(int32_t key) override { pendingAuditionOff.store(key); }
    void requestPatternTrigger(int32_t p) override;
    void requestPatternRelease() override;
    void clearHeldNotes() override { clearHeld.store(true); }
    void setPatternLoaded(int32_t p) override { publishPhrase(p); }
    void publishPhrase(int32_t p) override;
    int32_t sortPhraseNotes(PhraseRecord& phrase, int32_t tracked) override;
    void findNextNote(int32_t p) override;
    void resyncPlayPosition() override { resyncRequest.store(true); }
    int32_t removeOverlappingNotes(int32_t p, int32_t tracked) override;
    void notifyPatternChanged() override;
    void deleteNote(int32_t p, int32_t index) override;
    int32_t insertNote(int32_t p, int32_t key, float start, float velocity, bool sorted, float length,
                       bool notify) override;
    void transposeOctave(int32_t p, bool down) override;
    void rearrangeOctaves(int32_t p, bool major) override;
    void snapNotesToScale(PhraseRecord& phrase, int32_t amount, bool useScale) override;
    void quantizePhrase(int32_t p) override;
    void purgeDeletedNotes(int32_t p) override;
    void importMidiPhrase(int32_t p, const uint8_t* bytes, int32_t size) override;
    void setLengthFromMidi(PhraseRecord& phrase, const MidiFileReader& reader) override;
    const uint8_t* exportMidiFile(int32_t p, int32_t* size) override;
    void countNotesInLoop(int32_t p) override;
    const uint8_t* getNoteSnapshot(int32_t* count) const override;
    void setNoteSnapshot(const uint8_t* records, int32_t count) override;
    void stopPlayback() override { stopRequest.store(true); }

    PolyPhraseSeqPatternModel& patternModel() { return *model; }
    PolyPhraseSeqMultiPatternModel& multiPatternModel() { return *multiModel; }
    int32_t loopStartNoteOf(int32_t p) const { return editLoopStart[p]; }
    // Audio side, for tests on the audio thread.
    const PhraseRecord& audioPhrase(int32_t p) const { return live[p]; }
    const PhraseRecord& processed() const { return processedPhrase; }
    zel::Random15& random() { return rng; }

    // Editor thread: the models again, with another clock for their edit
    // history (tests).
    void setEditorClock(SecondsClock clock);

protected:
    void onQueuedEvent(const QueuedMidiEvent& event, int32_t offset) override;

    // Mirrors of the audio state for the editor's reads; the position is
    // the raw phrase position.
    std::atomic<bool> shownRunning{false};
    std::atomic<float> shownPosition{0.0f};

private:
    // Audio thread.
    void toChildren(const uint8_t* bytes) { Q2MidiPart::midiEvent(bytes, 0, 0); }
    void send3(uint8_t a, uint8_t b, uint8_t c);
    void queueControl(uint8_t code, uint8_t k = 0);
    bool handleMidi(const uint8_t* m);
    void noteOn(const uint8_t* m, int32_t k, int32_t v);
    void noteOff(int32_t k);
    void takeEdits();
    void serviceRequests(bool reset);
    void stopNow();
    void resync();
    void scheduleNextNote();
    float syncedStartPosition(bool fromStart, bool keep) const;
    // Frames from the block start to phrase time t.
    int32_t framesUntil(double t) const;
    float grooveOffset(float t);
    float loopLength() const { return playing->loopEnd - playing->loopStart; }
    void choosePlaying();
    void buildProcessedPhrase();
    void setActiveScale(int32_t keyIndex);
    void updateButtonState();
    void updateTransposeText();
    void publishPhraseName();
    void takeTiming();
    void tellInstance(uint32_t id, const void* data, uint32_t size);
    void recordNote(int32_t k, int32_t v);
    void growRecordedNotes(int32_t frames);
    void recordOn(bool on);
    float recordPosition() const;
    void audioChanged();
    void mirror();
    int32_t scaleKeyAudio(int32_t m) const;
    void playQueuedNote(const QueuedMidiEvent& event, int32_t offset);
    void fillKey(int32_t n);

    // Editor thread.
    void settle(int32_t p);
    bool loadPhrase(int32_t p, const uint8_t* data, int32_t size);

    // Editor side.
    PhraseRecord phrases[kPatternCount];
    PhraseRecord saved[kPatternCount];
    PhraseRecord scratch;
    PhraseRecord clip;
    PhraseRecord exportBuffer;
    int32_t editLoopStart[kPatternCount] = {};
    char names[kPatternCount][kNameSize] = {};
    KeyInfo keyTable[kKeys];
    zel::RelaxedAtomic<float> editGrid{0.25f};
    std::vector<uint8_t> snapshot;
    MidiFileWriter writer{1 << 16};
    std::unique_ptr<PolyPhraseRandomize> randomizer;
    std::unique_ptr<PolyPhraseSeqPatternModel> model;
    std::unique_ptr<PolyPhraseSeqMultiPatternModel> multiModel;
    char phraseNameText[16] = "Pattern 1";
    char transposeText[16] = "C";
    float grooveDisplay[16] = {};
    int32_t transportBlock[7] = {-1, -1, -1, -1, -1, -1, -1};
    // Per-instance answers of the property reads.
    float answerFloat = 0.0f;
    int32_t answerInts[2] = {};
    int32_t answerCells[52] = {};
    int32_t answerInt = 0;
    int32_t answerBeat = 0;
    int32_t keyRange = 127;

    // Handover.
    struct TakenPhrase {
        int32_t pattern;
        PhraseRecord record;
    };
    SnapshotHandover<PhraseRecord> toAudio[kPatternCount];
    std::atomic<bool> published[kPatternCount] = {};
    SnapshotHandover<TakenPhrase> toEditor;
    std::atomic<bool> recordedBack{false};

    // Parameter copies (any thread writes, the audio thread reads).
    zel::RelaxedAtomic<bool> active{true};
    zel::RelaxedAtomic<bool> latch{false};
    zel::RelaxedAtomic<float> speedFactor{1.0f};
    zel::RelaxedAtomic<int32_t> syncMode{0};
    zel::RelaxedAtomic<float> grooveDepth{1.0f};
    zel::RelaxedAtomic<int32_t> grooveMode{0};
    zel::RelaxedAtomic<float> swingUnit{0.0f};
    zel::RelaxedAtomic<float> humanizeVelocity{0.0f};
    zel::RelaxedAtomic<int32_t> scaleType{0};
    zel::RelaxedAtomic<int32_t> scaleRoot{0};
    zel::RelaxedAtomic<int32_t> keyMode{1};
    zel::RelaxedAtomic<int32_t> fillMode[kPatternCount];
    zel::RelaxedAtomic<float> maxNoteLength{0.125f};
    zel::RelaxedAtomic<float> repeatLength{0.125f};
    zel::RelaxedAtomic<int32_t> repeatMode{1};
    zel::RelaxedAtomic<float> repeatDepth{0.0f};
    zel::RelaxedAtomic<float> velocityOffset{0.0f};
    zel::RelaxedAtomic<float> dynamics{1.0f};
    zel::RelaxedAtomic<float> accentAmount{0.0f};
    zel::RelaxedAtomic<float> accentUnit{4.0f};
    zel::RelaxedAtomic<bool> accentAlternate{false};
    std::atomic<bool> processedOutdated{false};
    std::atomic<bool> timingRefresh{false};
    std::atomic<bool> latchReleased{false};
    std::atomic<bool> activeOff{false};
    std::atomic<bool> playNotesChosen{false};
    std::atomic<bool> scaleFromReceived{false};
    std::atomic<bool> grooveChanged{true};

    // Requests from the editor side.
    std::atomic<int32_t> pendingPress{-1};
    std::atomic<int32_t> pendingRelease{-1};
    std::atomic<int32_t> pendingAudition{-1};
    std::atomic<int32_t> pendingAuditionOff{-1};
    std::atomic<int32_t> transposeRequest{INT32_MIN};
    std::atomic<bool> resyncRequest{false};
    std::atomic<bool> stopRequest{false};
    std::atomic<bool> resetRequest{false};
    std::atomic<bool> playRequest{false};
    std::atomic<bool> stopPropertyRequest{false};
    std::atomic<bool> q2zzRequest{false};
    std::atomic<int32_t> recordRequest{-1};
    std::atomic<bool> clearHeld{false};
    std::atomic<int32_t> selectRequest{-1};
    std::atomic<int32_t> pressedByRequest{0}; // the last pattern a request pressed

    // Notices to the editor (set on the audio thread, read in idle).
    std::atomic<bool> stateChanged{false};
    std::atomic<bool> patternChanged{false};
    std::atomic<bool> patternSwitched{false};
    std::atomic<bool> scaleAnnounce{false};
    std::atomic<bool> nameChanged{false};
    std::atomic<bool> transposeChanged{false};
    std::atomic<bool> blockedLine{false};
    std::atomic<int32_t> blockedPattern{0};
    std::atomic<int32_t> blockedNote{0};
    // Mirrors of the audio state for the editor's reads.
    std::atomic<bool> shownRecording{false};
    std::atomic<bool> shownSustained{false};
    std::atomic<float> shownLoopStart{0.0f};
    std::atomic<float> shownLoopEnd{8.0f};
    std::atomic<float> shownSamplesPerBeat{0.0f};
    std::atomic<int32_t> shownPattern{0};
    std::atomic<int32_t> shownTranspose{0};
    std::atomic<int32_t> shownTransposeKey{0};
    std::atomic<int32_t> shownLastPlayed{-1};
    std::atomic<int32_t> shownBeat{0};
    std::atomic<uint32_t> shownSounding[4] = {};
    std::atomic<int32_t> shownActiveScale{0};
    std::atomic<float> shownGroove[16] = {};

    // Audio side.
    PhraseRecord live[kPatternCount];
    PhraseRecord processedPhrase;
    int32_t liveLoopStart[kPatternCount] = {};
    PhraseRecord* playing = nullptr;
    bool running = false;
    double position = 0.0; // phrase quarters; double so that any block size lands on the same frames
    int32_t currentPattern = 0;
    int32_t nextNote = 0;
    int32_t lastScheduledNote = -1;
    int32_t lastPlayedNote = -1;
    bool noNextNote = false;
    float lateness = 0.0f;
    bool shortPhrase = false;
    bool keepSounding = false;
    bool stopPending = false;
    bool sustained = false;
    bool stopOnRelease = false;
    bool sendingPlay = false;
    uint8_t lastTriggerVelocity = 100;
    bool hostPlaying = false;
    int32_t transpose = 0;
    int32_t transposeKey = 0;
    int32_t activeScaleType = 0;
    int32_t activeScaleRoot = 0;
    int32_t fillState = 0;
    int32_t fillPattern = 0;
    int32_t returnPattern = 0;
    bool recording = false;
    bool eraseHeld = false;
    float recordGrid = 1.0f / 64.0f;
    float recordGrowthLimit = 0.0f;
    int32_t lastInsertedNote = -1;
    bool servicingPress = false;
    bool servicingRelease = false;
    float sampleRate = 44100.0f;
    float secondsPerSample = 1.0f / 44100.0f;
    double beatsPerSample = 0.0;
    float samplesPerBeat = 22050.0f;
    float barLength = 4.0f;
    HeldNotes heldKeys;
    HeldNotes soundingKeys;
    int32_t soundingNoteIndex[128] = {};
    int32_t auditionKey = 0;
    DoubleTriggerGuard guard{0.05f};
    zel::Random15 rng;
    float masterGroove[16] = {};
    bool haveMasterGroove = false;
};

} // namespace Zel::Q2
