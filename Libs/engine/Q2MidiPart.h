#pragma once
#include "qxDSP.h"

#include <atomic>
#include <cstdint>

namespace Zel::Q2 {

class Q2Patch;
struct PartEntry;

// The keys held down, in the order they were pressed; each at most once.
// Changed only on the thread that feeds it notes. changeCount is a sequence
// count, odd while a change is under way, so another thread can take a
// consistent copy (copyTo) without the feeding thread ever waiting.
class HeldNotes {
public:
    HeldNotes() = default;

    // Any thread: copies the keys and their count as of one moment; answers
    // the change count they belong to.
    int32_t copyTo(int8_t* keys, int32_t* keyCount) const;

    // Appends a note not yet held.
    virtual void addNote(int32_t note);
    // Removes the note; answers the count after the call.
    virtual int32_t removeNote(int32_t note);
    virtual void clear();

    bool empty() const { return count == 0; }
    int32_t last() const { return notes[count - 1]; }

protected:
    void beginChange();
    void endChange();
    void storeNote(int32_t i, int8_t note) { std::atomic_ref<int8_t>(notes[i]).store(note, std::memory_order_relaxed); }
    void storeCount(int32_t n) { std::atomic_ref<int32_t>(count).store(n, std::memory_order_relaxed); }

public:

    int32_t changeCount = 0; // even between changes
    int32_t count = 0;
    int8_t notes[128] = {};
};
static_assert(sizeof(HeldNotes) == 144, "the held-note record is 144 bytes");

// Held notes that also name the chord being played, or the last one played.
class CurrentOrLastTriad : public HeldNotes {
public:
    static constexpr int32_t kChordNameSize = 16;

    void addNote(int32_t note) override;
    int32_t removeNote(int32_t note) override;
    void clear() override;

    // Copies the name of chordIndex into the buffer (when given, at least
    // 16 bytes); answers chordIndex.
    int32_t chordName(char* buffer) const;
    static const char* chordNameOf(int32_t index);

    int32_t chordType = 0; // 0 to 10
    int32_t root = 0;      // pitch class counted from A
    int32_t chordIndex = 0; // 3 × root + quality (0 major, 1 minor, 2 sus4)
    float classMemory[12] = {};
    bool lastChord[12] = {};

private:
    void analyse();
};

// Base of the MIDI parts: renders the parts that follow it in the patch's
// parts array as its children, with the patch's mute, solo and fade rules,
// and forwards MIDI events to them. Derived parts change events and pass
// them on through midiEvent.
class Q2MidiPart : public qxDSP {
public:
    Q2MidiPart(qxDSP* owner, qxStreamInfo* streamInfo);
    ~Q2MidiPart() override = default;

    // 'Q2pc': the address of this part's entry in the parts array.
    bool setProperty(uint32_t id, const void* data, uint32_t size) override;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override;
    // False until the patch sent 'Q2pc'.
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override;

    Q2Patch* getPatch() const { return patch; }
    const PartEntry* getOwnEntry() const { return ownEntry; }

protected:
    Q2Patch* patch = nullptr;
    PartEntry* ownEntry = nullptr;
    const std::atomic<bool>* soloActive = nullptr; // the patch's part solo
};

} // namespace Zel::Q2
