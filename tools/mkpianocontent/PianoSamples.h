#pragma once
#include <string>
#include <vector>

// The piano's sample list, shared by the content generator and the factory
// sounds: which sampler programs each model holds, their key ranges and
// velocity layers, and the samples (one per layer and root) they name.
namespace piano {

constexpr int kSampleRate = 48000;
constexpr int kModels = 7;
const char* modelName(int model); // "Atmo" .. "Dance"

struct ProgramSpec {
    std::string part;        // "C7 normal", ...
    int keyLow = 0, keyHigh = 127;
    std::vector<int> layers; // ascending
    int preload = 2;
};

struct PianoSample {
    std::string part;
    int layer = 0, root = 0;
    int keyLow = 0, keyHigh = 0;         // keys the cell covers
    int velocityLow = 0, velocityHigh = 0; // the layer's share of 1..127
    // part + " " + layer + " " + root + " " + note name ("C7 normal 8 69 A4").
    std::string name() const;
};

// The sampler programs of a model, in the patch's part order.
std::vector<ProgramSpec> programsOf(int model);
// The cells of one program: every layer times every root.
std::vector<PianoSample> samplesOf(const ProgramSpec& spec);
// Every sample of every model once, sorted by name.
std::vector<PianoSample> allSamples();
// Note name of a key: 60 is "C4", 61 "C#4".
std::string noteName(int key);
// The stretched tuning's offset of a root, in whole cents (0 at C4).
int stretchCents(int root);
// Peak level of a layer's tone, 0..1.
double layerLevel(int layer);

} // namespace piano
