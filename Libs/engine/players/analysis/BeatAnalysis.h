#pragma once
#include "q2Sample.h"

#include <cstdint>
#include <memory>

namespace Zel::Q2 {

// Band energies of one analysis block (13 words).
struct BandBlock {
    float peak;      // largest |value + 1e-8| in the block
    float bands[9];  // octave bands 63 Hz .. 16 kHz, lowest first
    float Env;       // ln of bands 2..8 summed
    float Att;       // rise of Env
    int32_t onsetFrame; // refined onset of a picked block, else 0
};

// One slice (15 words); the record after the last slice ends the list.
struct SliceAnalysis {
    float beatPos; // beats from the sample's slice list, -1 when detected
    int32_t Pos;   // onset frame
    int32_t start; // frame the slice starts at
    float bands[9];
    float Peak;
    int32_t soundClass; // 0..15, index into classTable
    int32_t kind;       // 1 low, 2 mid, 4 high, 8 long; 0 silent
};

enum SliceKind : int32_t { eSliceLow = 1, eSliceMid = 2, eSliceHigh = 4, eSliceLong = 8 };

// Mono signal of interleaved data: per frame the sum of the channels, float
// as is, integers scaled to full scale 1 (16-bit by 1/32768).
std::unique_ptr<float[]> reduceWaveform(const void* data, int bits, int channels, int32_t frames);

// Refined onset near `centre` by the step and level of the signal; 0 when
// the window starts before frame 1. Reads frames centre - span ..
// centre + span - 1, limited to the signal.
int32_t findOnsetFrame(const float* values, int32_t frames, int32_t centre, int32_t span);

// Moves `end` to where the signal is most even-symmetric over a window near
// it and answers the release fraction min(0.2 x rate / (end - start), 0.35);
// 0 with the end kept when the slice is shorter than 3 windows. signal:
// the sample's mono signal, or null to read the sample's data.
float findSliceEnd(const float* signal, const Sample& sample, float rate, int32_t start, int32_t& end,
                   int32_t window);

// The beat analysis of a sample ('B3ta'): band-energy blocks, slices with
// sound classes and prototypes, and a tempo. Computed completely by the
// constructor on the preparing thread (allocates); read-only afterwards.
class BeatAnalysis : public Sample::Metadata {
public:
    // From a sample: its mono signal (sample.frames values), its own slice
    // list and tempo. The caller makes the record the chain's head.
    BeatAnalysis(const float* values, const Sample& sample, Metadata* following);
    // From a signal alone (no slice list, no tempo of its own).
    BeatAnalysis(const float* values, int32_t frameCount, float sampleRate, Metadata* following);

    // 'B3ta', 4 bytes, the tempo in beats per minute.
    const void* getData(int* tag, int* size) const override;

    int32_t lowPrototype = 0;
    int32_t midPrototype = 0;
    int32_t shortHighPrototype = -1;
    int32_t longHighPrototype = -1;
    int32_t classTable[16];
    std::unique_ptr<BandBlock[]> blocks;
    float maxPeak = 0.0f;
    float maxAttack = 0.0f;
    int32_t blockCount = 0;
    int32_t frames = 0;
    int32_t blockSize = 1;
    std::unique_ptr<SliceAnalysis[]> slices; // sliceCount + 1 records
    int32_t sliceCount = 1;
    float tempo = 0.0f;
    float lengthTempo = 0.0f;

private:
    void measureBands(const float* values, double rate);
    void computeAttack();
    void findOnsets(const float* values, double rate);
    void pickOnsets(const float* values, double rate);
    bool trackOnsets(const float* values, double rate);
    void slicesFromList(const Sample& sample, double rate);
    void setSlices(const int32_t* positions, const int32_t* starts, int32_t count);
    void guessTempoFromLength(double rate);
    void classifySlices();
};

// The sample's beat analysis, made and put at the head of its chain when it
// has none (from its data in place when it is one channel of float).
BeatAnalysis* findOrMakeBeatAnalysis(Sample& sample);

} // namespace Zel::Q2
