#pragma once
// The note operations of the phrase sequencer on one record, shared by the
// editor side (pattern models) and the audio side (recording, erasing).
// Plain functions on fixed records: no allocation, no lock.

#include "PhraseRecord.h"

#include <cstdint>

namespace Zel::Q2::PhraseEditing {

// Exchange sort by start; answers the tracked index after the exchanges.
int32_t sortNotes(PhraseRecord& r, int32_t tracked);
// Removes note n (valid); the count never falls below 0.
void removeNote(PhraseRecord& r, int32_t n);
// Overlap clean-up of notes of one key; notes with flag 2 or 7 and note b
// are kept. Ends are limited to 16 and flag 7 is cleared. Answers b as moved.
int32_t removeOverlapping(PhraseRecord& r, int32_t b);
// The first note at or after loopStart that starts before loopEnd − 0.05, or −1.
int32_t loopStartNote(const PhraseRecord& r);
// Appends a note (the count must be below 1024); answers its index.
int32_t appendNote(PhraseRecord& r, int32_t key, float start, float velocity, float length);
// Every note 12 keys up or down where the result stays within 0..79.
void transposeOctave(PhraseRecord& r, bool down);
// Moves every note onto the root, third or fifth over the lowest key.
void voiceToTriad(PhraseRecord& r, bool major);
// The loop repeated to fill 16 quarters; false (unchanged) when it would
// not fit 1024 notes. Sorts and cleans up.
bool fillLoop(PhraseRecord& r);
// Empties the record to the loop [0, 4).
void clear(PhraseRecord& r, float loopEnd = 4.0f);
// The length of a loop whose last note event is at a (quarters): a
// multiple of 4 within 1..16.
float loopEndFor(float lastEvent);

// The key correction of a scale: r = key + transpose is moved off the
// notes outside type 1 (major) or 2 (minor) on root; m names the letter.
int32_t scaleCorrect(int32_t m, int32_t r, int32_t type, int32_t root);

} // namespace Zel::Q2::PhraseEditing
