#pragma once
#include <QString>

#include "File/RefCount.h"

class SegmentDoc;

// Foreign units into cell parameters and segment ranges, the same way for
// every program converter. No state; callable from any thread that owns the
// documents passed.

// The "AmpLevel" value of a linear gain: 0.50119 × √gain (0 for 0).
double gainToAmpLevel(double gain);
// out[0] "Detune", out[1] "PitchSemitone", out[2] "PitchOctave" for a
// transposition in semitones; 0.5 is neutral, nothing is clamped.
void semitonesToPitchParams(double semitones, double out[3]);
// The normalised envelope time of a time in ms on the 100-second envelope
// time curve; 0 for negative times, 1 from 100 s on.
double msToEnvelopeTime(double milliseconds);

// Loop range and an equal in/out crossfade (in frames), the crossfade set
// last so that it is checked against the new loop. A negative start changes
// nothing; refused values stay as they were.
void setSegmentLoop(ref_ptr<SegmentDoc> segment, double loopStart, double loopEnd, int crossfade);
// Sample and Sustain over start..end, an empty Attack at start and an empty
// Release at end. A negative start leaves the three starts; an end the
// sample does not reach leaves the Release range as it was. Refused values
// stay as they were.
void setSegmentPlayRange(ref_ptr<SegmentDoc> segment, double start, double end);

// A sample path from a program file as a path here: Windows-style absolute
// paths by their file name in folder, relative ones below folder (a path
// whose ".." steps leave it by its file name there), others as they are.
QString localSamplePath(const QString& path, const QString& folder);
