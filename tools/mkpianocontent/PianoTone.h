#pragma once
#include "PianoSamples.h"

#include <vector>

// The synthesised sound of one sample, mono at kSampleRate, s.frames()
// long. A struck string: a short hammer transient, partials stretched as a
// stiff string's (more so towards the treble), each decaying in two stages
// (a prompt drop, then a slow tail) and the higher ones faster; a harder
// layer is louder and has more upper partials. Equal samples give equal
// values on every run.
namespace piano {

std::vector<float> pianoTone(const PianoSample& s);

} // namespace piano
