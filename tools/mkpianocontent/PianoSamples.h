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

// What a sample holds: a struck string, the hammer's knock alone, or the
// soft ring of a string left free by the sustain pedal.
enum class Sound { Struck, Knock, Ring };

struct PianoSample {
    std::string part;
    int layer = 0, root = 0;
    int keyLow = 0, keyHigh = 0;         // keys the cell covers
    int velocityLow = 0, velocityHigh = 0; // the layer's share of 1..127
    // The sample file's stem: the part whose samples the cell plays, layer,
    // root and note name ("C7 normal 8 69 A4"). "C7 undamped" plays the
    // struck strings of "C7 normal", "C7 Xtra Reso" the ring of
    // "C7 note on sustain".
    std::string name() const;
    Sound sound() const;
    // Frames of the sample: a struck string rings longest in the bass.
    int frames() const;
};

// The sampler programs of a model, in the patch's part order.
std::vector<ProgramSpec> programsOf(int model);
// The cells of one program: every layer times every root.
std::vector<PianoSample> samplesOf(const ProgramSpec& spec);
// Every sample file once, sorted by name.
std::vector<PianoSample> allSamples();
// Note name of a key: 60 is "C4", 61 "C#4".
std::string noteName(int key);
// The stretched tuning's offset of a root, in whole cents (0 at C4).
int stretchCents(int root);
// Peak level of a layer's tone, 0..1.
double layerLevel(int layer);
// Hammer hardness of a layer, 0 (softest struck layer) .. 1 (layer 14).
double layerHardness(int layer);
// Decay rates of a struck string's fundamental at a key, in dB per second:
// the prompt first drop and the slow tail after it.
double promptDecay(int key);
double tailDecay(int key);

} // namespace piano
