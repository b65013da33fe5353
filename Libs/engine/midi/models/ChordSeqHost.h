#pragma once
// The chord sequencer's pattern record, and what its pattern models need of
// the sequencer. The sequencer implements the host and owns the models;
// every call comes from the editor's thread. After a model changed a record
// itself it calls publishPattern, where the sequencer hands the complete
// record to its audio thread; the sequencer's own edit steps publish what
// they change.

#include <cstdint>

namespace Zel::Q2 {

class ChordSeqRandomize;

struct ChordEvent {
    static constexpr uint8_t kStart = 0x90;
    static constexpr uint8_t kEnd = 0x80;
    static constexpr uint8_t kMuted = 1;

    uint8_t status = 0;   // kStart or kEnd
    uint8_t key = 0;      // the chord type code, 0..22
    uint8_t velocity = 0; // 0..127
    uint8_t mode = 0;     // play style: 0, 1 or 2
    float position = 0.0f; // beats
    uint8_t flags = 0;    // bit 0: muted
    uint8_t unused[3] = {};
};
static_assert(sizeof(ChordEvent) == 12, "a chord event is 12 bytes");

struct ChordRecord {
    static constexpr int32_t kMaxEvents = 512;

    int32_t count = 0;
    float loopStart = 0.0f; // beats
    float loopEnd = 0.0f;   // beats
    ChordEvent events[kMaxEvents];

    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(this); }
};
static_assert(sizeof(ChordRecord) == 6156, "a chord record is 6,156 bytes");

// One chord of the bar clipboard, relative to its bar.
struct ChordClipNote {
    float start = 0.0f; // beats from the bar start
    float length = 0.0f;
    int32_t key = 0;
    int32_t velocity = 0;
    int32_t mode = 0;
    int32_t flags = 0;
};

struct ChordBarClipboard {
    static constexpr int32_t kCapacity = 128;

    int32_t count = 0;
    ChordClipNote notes[kCapacity];
};

class ChordSeqHost {
public:
    static constexpr int32_t kPatternCount = 12;

    virtual ChordRecord& pattern(int32_t index) = 0;
    virtual ChordRecord& savedPattern(int32_t index) = 0;
    virtual ChordRecord& editScratch() = 0;
    virtual ChordRecord& clipboard() = 0;
    virtual ChordBarClipboard& barClipboard() = 0;
    virtual int32_t getCurrentPattern() const = 0;
    virtual bool isPlaying() const = 0;
    // Beats.
    virtual float getPlayPosition() const = 0;
    virtual bool isLatched() const = 0;
    // Fills at most capacity marked keys; answers their count.
    virtual int32_t getMarkedKeys(int8_t* keys, int32_t capacity) const = 0;
    virtual float getParameter(int32_t index) const = 0;
    virtual void setParameter(int32_t index, float value) = 0;

    virtual void requestPatternTrigger(int32_t index) = 0;
    virtual void requestPatternRelease() = 0;
    // The one-shot flag that tells the sequencer the trigger came from the editor.
    virtual void setEditorTrigger() = 0;

    virtual void publishPattern(int32_t index) = 0;
    virtual void resyncPlayPosition() = 0;
    virtual void notifyPatternChanged() = 0;
    // Orders the events by position; answers where the selected one went.
    virtual int32_t sortEvents(int32_t index, int32_t selected) = 0;
    // Inserts a chord unless one of the type sounds there: its ordinal or -1.
    virtual int32_t findOverlap(int32_t index, float position, int32_t key) = 0;
    virtual void deleteNote(int32_t index, int32_t ordinal) = 0;
    // Moves chord `ordinal` to the position with the type code.
    virtual void collectNotes(int32_t index, int32_t ordinal, float position, int32_t key) = 0;
    virtual void fillLoopTo16(int32_t index) = 0;
    virtual void pasteBar(int32_t index, int32_t bar) = 0;
    virtual ChordSeqRandomize& getRandomizer() = 0;
    virtual const uint8_t* exportMidiFile(int32_t index, int32_t* size) = 0;

protected:
    ~ChordSeqHost() = default;
};

} // namespace Zel::Q2
