#pragma once
// Note operations of the mono piano roll on one phrase, shared by the
// editor side (commands, imports, the generator) and the audio side
// (recording, overdub erase). Plain functions on fixed records: no
// allocation, no lock. Notes stay sorted by start and free of overlaps.

#include "PianoRollRecords.h"

namespace Zel::Q2::PianoRoll {

// A new note: start 0, length `grid`, key 0, velocity 1, pan 0, filter and
// decay 1, no flags.
PianoRollNote noteTemplate(float grid);

// Exchange sort by start; answers the tracked index after the exchanges.
int32_t sortNotes(PianoRollPhrase& p, int32_t tracked);
// Removes note i (ignored out of range).
void deleteNote(PianoRollPhrase& p, int32_t i);
// Deletes the notes that start inside note i and cuts (or, shorter than
// `grid`, deletes) those running into its start; answers i as moved.
int32_t removeOverlaps(PianoRollPhrase& p, int32_t i, float grid);
// Appends the note, sorts it in and removes the overlaps around it; its
// index, or -1 when the phrase is full.
int32_t addNote(PianoRollPhrase& p, const PianoRollNote& note, float grid);
// The first note at or after loopStart that starts before length - 0.05, or -1.
int32_t loopStartNote(const PianoRollPhrase& p);

// The key played for stored key k: k + transpose corrected into a major
// (type 1) or minor (type 2) scale on root. A negative k looks its degrees
// up at its non-negative remainder.
int32_t mapKey(int32_t k, int32_t transpose, int32_t scaleType, int32_t scaleRoot);

// A span in beats rounded to whole bars of 4: up when more than half a
// beat into a bar, within 4..16.
float wholeBars(float span);

// Moves every key onto the nearest root, third (3 minor, 4 major) or fifth
// over the phrase's lowest key.
void snapToTriad(PianoRollPhrase& p, int32_t third);

// Limits a phrase from outside to what playback handles: count 0..64,
// finite fields, keys within -128..127. False when a field is not finite.
bool isPlayable(const PianoRollPhrase& p);

} // namespace Zel::Q2::PianoRoll
