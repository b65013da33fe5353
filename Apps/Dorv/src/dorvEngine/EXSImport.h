#pragma once
#include <QString>
#include <cstdint>
#include <vector>

#include "EXSReader.h"
#include "File/RefCount.h"

class QeltProgramDoc;
class QeltProgramDocList;
class SegmentDoc;

// EXS instruments as engine patch text: one sample program per group (and
// per zone without a group), one cell and segment per zone, one sampler
// part per program with the program embedded. On the loading thread.

// The engine patch text, or an empty text on any failure; errorText (when
// given) gets the reader's message.
QString convertEXSToPatch(const QString& exsPath, QString* errorText);

// An EXS envelope value 0..127 in ms (0 above 127).
double exsEnvelopeTimeMs(uint16_t v);
// The "Detune" value of a fine tuning in semitones.
double exsFineTuneToDetune(double semitones);
// (T(high) - T(low) + 1) / 2 of the envelope-time values of two codes.
float exsVelocityTimeValue(int low, int high);

// The tag texts given to the segments and the programs (made empty).
struct EXSTagTexts {
    int16_t kind = 0;
    uint8_t flag = 0;
    QString texts[4];
    QString playstyle, dynamicLevel, instrument;
};

// A segment over the audio file (or its ".alg" placeholder, made long
// enough for the zone) tagged with the zone's root key and carrying its
// loop, in one command group "set segment tags"; null when neither opens.
ref_ptr<SegmentDoc> setEXSSegmentTags(const QString& audioPath, const EXSZone& zone, const EXSTagTexts& tags);
// The zone's loop (an empty one at the sample end when the loop is off)
// and crossfade in one command group "set segment ranges": 0, or the code
// of the first command that failed (logged; the group is cancelled).
int setEXSSegmentRanges(ref_ptr<SegmentDoc> segment, const EXSZone& zone);

// The amplitude envelope written into every sampler part.
struct EXSAmpEnvelope {
    double attack = 0.0, attackVelocity = 0.5, decay = 0.0, sustain = 0.0, release = 0.0;
};

// One program per group (named after it) and one per zone without a
// group, appended to programs; the amplitude envelope of the last zone.
EXSAmpEnvelope buildEXSPrograms(const EXSFile& exs, QeltProgramDocList& programs);
// The patch text of the programs (empty for none, or when a program writes
// no XML). groups: the EXS groups read, in program order.
QString writeEXSPatchText(const QeltProgramDocList& programs, const std::vector<EXSGroup>& groups,
                          const EXSParameters& P, const EXSAmpEnvelope& ampEnvelope, const QString& name);
// The normalised value of a free LFO rate code (35..127; 0 outside).
float exsLfoRateToValue(int rate);
// The depth value of a pitch modulation amount (0.5 for 0 and for the
// amounts too small for the curve).
double exsPitchDepthValue(double amount);
// The LFO shape blocks 0..6 (empty outside).
QByteArray exsLfoShape(int index);
