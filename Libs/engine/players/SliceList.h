#pragma once
#include "MidiFileWriter.h"
#include "realtime/PublishExchange.h"
#include "zelTextBuffer.h"

#include <atomic>

#include <cstdint>
#include <memory>
#include <string>

namespace Zel::Q2 {

class Sample;

// One slice of a loop (64 bytes). A list holds count slices in time order
// and an end entry whose beat is the loop length.
struct SliceEntry {
    float beat = 0.0f; // quarter notes from the loop start
    int32_t cue = 0;   // start as first set; applying settings resets start to it
    int32_t start = 0; // first frame played
    int32_t end = 0;   // frame after the slice
    int32_t rev = 0;   // frame at which an extended slice turns back
    float tail = 0.0f; // extension beyond end, a factor of the length
    int32_t tag = 0;   // 0 low, 1 mid, 2 high
    uint8_t mute = 0;
    uint8_t flag = 0;
    float pitch = 0.5f;
    float cutoff = 1.0f;
    float resonance = 0.0f;
    float decay = 1.0f;
    float lev = 0.5f; // gain 4 x lev^2
    float pan = 0.5f;
    Sample* sample = nullptr; // the module's current sample
};
static_assert(sizeof(SliceEntry) == 64);

// One installed list: count slices and the end entry, with the span of the
// sample they cover. Never changed once published.
struct SliceSnapshot {
    std::unique_ptr<SliceEntry[]> entries; // count + 1
    int32_t count = 0;
    float spanStart = 0.0f; // start of slice 0 / frames
    float spanEnd = 1.0f;   // end of the last slice / frames
    SliceSnapshot* nextRetired = nullptr;
};

// The slicing of the loop a slice player holds: built from the beat
// analysis of new content, edited by the editor's commands, stored as text
// and exported as a MIDI file. Every change installs a fresh snapshot
// (entries and count together); the audio thread adopts the newest at the
// start of a block and the one it used before is freed by a later install.
// Threads: everything on the editor thread, except adopt (audio thread).
class SliceList {
public:
    SliceList();
    ~SliceList();
    SliceList(const SliceList&) = delete;
    SliceList& operator=(const SliceList&) = delete;

    // New content (null removes it): the list is built from its beat
    // analysis (made when missing), then a pending text is read.
    void setContent(Sample* sample);
    // The same slicing on another sample (a renamed file): a fresh list whose
    // entries refer to it, clamped into its frames. Null empties the list.
    void rebind(Sample* sample);
    // While content could not be found yet, texts are kept until it arrives.
    void setWaitingForContent(bool waiting) { waitingForContent = waiting; }

    // Reads a slice text of size bytes (its zero included, not required).
    // False, list unchanged: size < 8, no content, version outside 30..39,
    // count outside 1..1000, a row without its nine numbers.
    bool readText(const char* text, int32_t size);
    // The slice text (size = length + 1), the pending text, or null and 0.
    const char* writeText(int32_t* size);

    // Edits; each answers false for a position at or past the loop end or
    // one it cannot use, true otherwise (also on an empty list).
    bool split(double f);
    // deleted: the slice whose start went away, or -1 when nothing changed.
    bool merge(double f, int32_t* deleted);
    bool recomputeTail(int32_t index);
    // Settings of `settings` for the slice lastPlayed and every entry on its
    // beat; its frames and floats are clamped, its sample is ignored.
    bool applySettings(const SliceEntry& settings, int32_t lastPlayed);
    bool crop(double a, double b);
    // Scales the beats to originalTempo x 1000 bpm. Always false;
    // loopSixteenths gets the new loop length when the beats changed.
    bool rescaleTempo(double originalTempo, int32_t* loopSixteenths);

    // A format 0 file, one note per slice from key 48 (channel = note / 128).
    // upTo127: stop at note 127, which lasts to the loop end.
    const uint8_t* exportMidi(bool upTo127, int32_t* size);

    // Editor thread: the list as last installed (null entries when none).
    const SliceEntry* entries() const { return current ? current->entries.get() : nullptr; }
    int32_t count() const { return current ? current->count : 0; }
    float spanStart() const { return current ? current->spanStart : 0.0f; }
    float spanEnd() const { return current ? current->spanEnd : 1.0f; }
    Sample* content() const { return sample; }
    float tempo() const { return currentTempo; }
    // Incremented by every install; any thread.
    uint32_t changeCount() const { return changes.load(std::memory_order_acquire); }

    // Audio thread, once per block: the newest installed list, or null
    // before the first. Never locks, allocates or frees.
    const SliceSnapshot* adopt()
    {
        exchange.adopt();
        return exchange.getCurrent();
    }

    static constexpr int32_t kMaxTextSlices = 1000;

private:
    void install(std::unique_ptr<SliceEntry[]> list, int32_t count);
    void clear();
    bool parseText(const char* text, size_t length);
    void fitToSample(SliceEntry& e) const;
    void recompute(SliceEntry& e) const;
    std::unique_ptr<SliceEntry[]> copyList() const;

    zel::PublishExchange<SliceSnapshot> exchange;
    const SliceSnapshot* current = nullptr; // the newest, editor side
    std::atomic<uint32_t> changes{0};
    Sample* sample = nullptr;
    float currentTempo = 0.0f;
    bool waitingForContent = false;
    std::unique_ptr<std::string> pending;
    TextBuffer text;
    std::unique_ptr<MidiFileWriter> midi;
};

} // namespace Zel::Q2
