/*
 * Derives the piano's sample list from small tables. programsOf gives a model's programs with
 * their key ranges and velocity layers, and samplesOf turns a program into one cell per layer and
 * root. allSamples merges every model's cells under their file stem, so each file appears once.
 * The remaining functions are formulas on a key or layer for length, tuning, level, hardness and
 * decay.
 */
#include "PianoSamples.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace piano {
namespace {

// Inclusive range with 14 appended on request: range(7, 12, true) gives 7..12 and 14.
std::vector<int> range(int a, int b, bool with14)
{
    std::vector<int> out;
    for (int i = a; i <= b; ++i)
        out.push_back(i);
    if (with14)
        out.push_back(14);
    return out;
}

// Roots on every third key from A0 to C8; a root's cell covers the key
// below and the key above it, so no key is played more than a semitone
// away from its sample.
constexpr int kFirstRoot = 21, kLastRoot = 108, kRootStep = 3;

// Where the cells of a part find their samples.
const char* samplePart(const std::string& part)
{
    if (part == "C7 undamped")
        return "C7 normal";
    if (part == "C7 Xtra Reso")
        return "C7 note on sustain";
    return part.c_str();
}

} // namespace

const char* modelName(int model)
{
    static const char* names[kModels] = {"Atmo", "Soft", "Ballad", "Real", "Bright", "Hard", "Dance"};
    return model >= 0 && model < kModels ? names[model] : "";
}

std::vector<ProgramSpec> programsOf(int model)
{
    struct Layers { int normalLo, normalHi; bool normal14; int undampedLo, undampedHi; bool undamped14; };
    static const Layers table[kModels] = {
        {5, 10, false, 6, 10, false}, {5, 11, false, 6, 11, false}, {5, 12, false, 6, 11, false},
        {5, 12, true, 5, 11, true},   {6, 12, true, 6, 11, true},   {7, 12, true, 7, 11, true},
        {8, 12, true, 8, 11, true}};
    // The model must be 0..kModels-1; it is not checked here.
    const Layers& l = table[model];
    std::vector<ProgramSpec> out;
    out.push_back({"C7 normal", 21, 108, range(l.normalLo, l.normalHi, l.normal14), 2});
    out.push_back({"C7 undamped", 96, 108, range(l.undampedLo, l.undampedHi, l.undamped14), 2});
    if (model == 0)
        out.push_back({"C7 Xtra Reso", 28, 108, {2, 3}, 3});
    if (model >= 5)
        out.push_back({"Attack", 28, 91, range(7, 12, true), 2});
    out.push_back({"C7 note on sustain", 21, 108, {2, 3}, 2});
    return out;
}

std::vector<PianoSample> samplesOf(const ProgramSpec& spec)
{
    std::vector<int> roots;
    for (int r = kFirstRoot; r <= kLastRoot; r += kRootStep)
        if (r + 1 >= spec.keyLow && r - 1 <= spec.keyHigh)
            roots.push_back(r);
    std::vector<PianoSample> out;
    const int n = int(spec.layers.size());
    for (int i = 0; i < n; ++i) {
        for (size_t k = 0; k < roots.size(); ++k) {
            PianoSample s;
            s.part = spec.part;
            s.layer = spec.layers[size_t(i)];
            s.root = roots[k];
            // The first cell reaches down to keyLow and the last up to keyHigh.
            s.keyLow = k == 0 ? spec.keyLow : roots[k] - 1;
            s.keyHigh = k + 1 == roots.size() ? spec.keyHigh : roots[k] + 1;
            // Velocities split evenly: with six layers, layer 0 gets 1..21, layer 1 gets 22..42
            // and layer 5 gets 106..127.
            s.velocityLow = 1 + 127 * i / n;
            s.velocityHigh = 127 * (i + 1) / n;
            out.push_back(s);
        }
    }
    return out;
}

std::vector<PianoSample> allSamples()
{
    std::map<std::string, PianoSample> byName;
    for (int m = 0; m < kModels; ++m)
        for (const ProgramSpec& spec : programsOf(m))
            for (const PianoSample& s : samplesOf(spec))
                byName.emplace(s.name(), s);
    std::vector<PianoSample> out;
    for (auto& [name, s] : byName)
        out.push_back(s);
    return out;
}

std::string noteName(int key)
{
    static const char* names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // 69 gives "A" and 69 / 12 - 1 = 4, so "A4".
    return std::string(names[key % 12]) + std::to_string(key / 12 - 1);
}

std::string PianoSample::name() const
{
    return std::string(samplePart(part)) + " " + std::to_string(layer) + " " + std::to_string(root) + " " +
           noteName(root);
}

Sound PianoSample::sound() const
{
    const std::string source = samplePart(part);
    if (source == "Attack")
        return Sound::Knock;
    if (source == "C7 note on sustain")
        return Sound::Ring;
    return Sound::Struck;
}

int PianoSample::frames() const
{
    switch (sound()) {
    case Sound::Knock: return kSampleRate * 2 / 5;
    case Sound::Ring: return kSampleRate * 2;
    case Sound::Struck: break;
    }
    // Until the tail is about 40 dB down: 6.5 s in the bass, 4.5 s at the top.
    const double seconds = std::clamp(32.0 / tailDecay(root), 4.5, 6.5);
    // Rounded to tenths of a second: 4.86 s becomes 49 × 4800 = 235200 frames.
    return int(std::lround(seconds * 10.0)) * kSampleRate / 10;
}

int stretchCents(int root)
{
    // Root 108 gives 16 cents and root 21 gives -13.
    return int(std::lround((root - 60) / 3.0));
}

double layerLevel(int layer)
{
    // Layer 2 gives 0.21 and layer 14 gives 0.87.
    return std::min(0.9, 0.1 + 0.055 * layer);
}

double layerHardness(int layer)
{
    // 0 up to layer 5, 1 at layer 14.
    return std::clamp((layer - 5) / 9.0, 0.0, 1.0);
}

double promptDecay(int key)
{
    // 14 dB/s at key 21, rising linearly to 50 at key 108.
    return 14.0 + 36.0 * (key - 21) / 87.0;
}

double tailDecay(int key)
{
    // 3 dB/s at key 21, rising linearly to 11 at key 108.
    return 3.0 + 8.0 * (key - 21) / 87.0;
}

} // namespace piano
