#pragma once
#include "MidiFileWriter.h"
#include "zelTextBuffer.h"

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

// The slicing of the loop a slice player holds: built from the beat
// analysis of new content, edited by the editor's commands, stored as text
// and exported as a MIDI file. Editor thread only; every change installs a
// fresh array, and the array it replaces stays valid until the next install
// (the owner may hand the current one to the audio thread in between).
class SliceList {
public:
    SliceList();
    ~SliceList();
    SliceList(const SliceList&) = delete;
    SliceList& operator=(const SliceList&) = delete;

    // New content (null removes it): the list is built from its beat
    // analysis (made when missing), then a pending text is read.
    void setContent(Sample* sample);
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

    const SliceEntry* entries() const { return current.get(); }
    int32_t count() const { return sliceCount; }
    Sample* content() const { return sample; }
    float tempo() const { return currentTempo; }
    float spanStart = 0.0f; // start of slice 0 / frames
    float spanEnd = 1.0f;   // end of the last slice / frames
    uint32_t changes = 0;   // incremented by every install

    static constexpr int32_t kMaxTextSlices = 1000;

private:
    void install(std::unique_ptr<SliceEntry[]> list, int32_t count);
    void clear();
    bool parseText(const char* text, size_t length);
    void fitToSample(SliceEntry& e) const;
    void recompute(SliceEntry& e) const;
    std::unique_ptr<SliceEntry[]> copyList() const;

    std::unique_ptr<SliceEntry[]> current;
    std::unique_ptr<SliceEntry[]> previous;
    int32_t sliceCount = 0;
    Sample* sample = nullptr;
    float currentTempo = 0.0f;
    bool waitingForContent = false;
    std::unique_ptr<std::string> pending;
    TextBuffer text;
    std::unique_ptr<MidiFileWriter> midi;
};

} // namespace Zel::Q2
