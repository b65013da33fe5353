#pragma once
// Fixtures of the drum synthesizer tests: the 44 noise samples (band-limited
// noise written with the engine's WAV writer), kit files, note records and a
// rig holding a "DrumSynth" part in an engine instance.

#include "../InstrumentRig.h"

#include "DrumSynth.h"
#include "SynthsLibrary.h"
#include "q2WavWriter.h"
#include "zelFourCC.h"
#include "zelMonoNoteStack.h"
#include "zelNumberText.h"
#include "zelRandom.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace drumfixtures {

using namespace Zel::Q2;

// 16-bit noise through a two-pole band-pass around centre Hz.
inline std::vector<int16_t> bandNoise(int32_t frames, int32_t channels, double centre, uint32_t seed)
{
    zel::Random15 random;
    random.seed(seed);
    std::vector<int16_t> out(size_t(frames) * size_t(channels));
    const double w = 2.0 * M_PI * centre / 44100.0, r = 0.995;
    for (int32_t c = 0; c < channels; ++c) {
        double y1 = 0.0, y2 = 0.0;
        for (int32_t i = 0; i < frames; ++i) {
            const double x = double(random.next()) / 16383.5 - 1.0;
            const double y = (1.0 - r) * x + 2.0 * r * std::cos(w) * y1 - r * r * y2;
            y2 = y1;
            y1 = y;
            out[size_t(i) * size_t(channels) + size_t(c)] = int16_t(std::clamp(y * 60000.0, -32767.0, 32767.0));
        }
    }
    return out;
}

inline bool writeWav16(const std::string& path, const std::vector<int16_t>& samples, int32_t channels)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WavWriter w;
    if (!w.open(path.c_str(), 44100, 16, channels))
        return false;
    const bool ok = w.writeChunk(zel::fourCC("data"), samples.data(), int(samples.size() * 2));
    return w.close() && ok;
}

// The 44 files under folder + "Noises/"; `skip` (a file name) is left out.
inline void writeNoiseSamples(const std::string& folder, const std::string& skip = "")
{
    auto put = [&](const std::string& name, int32_t frames, int32_t channels, double centre, uint32_t seed) {
        if (name != skip)
            writeWav16(folder + "Noises/" + name, bandNoise(frames, channels, centre, seed), channels);
    };
    put("NoiseBand100Hz.wav", 88200, 1, 100.0, 1);
    for (int i = 0; i < 12; ++i) {
        put(zel::formatC("NoiseBand%02d.wav", i), 88200, 2, 100.0 * std::pow(2.0, i * 0.66), 10 + uint32_t(i));
        put(zel::formatC("OP%02d.wav", i), 45061, 2, 4000.0 + 500.0 * i, 30 + uint32_t(i));
        put(zel::formatC("RD%02d.wav", i), 56623, 2, 3000.0 + 400.0 * i, 50 + uint32_t(i));
    }
    for (int i = 0; i < 7; ++i)
        put(zel::formatC("CY%02d.wav", i), 44100, 2, 6000.0 + 300.0 * i, 70 + uint32_t(i));
}

inline void writeText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The engine's note record for a key.
inline MonoNoteStack::Note noteRecord(int key, int velocity, float gain = 1.0f)
{
    MonoNoteStack::Note n{};
    n.status = 0x10;
    n.key = uint8_t(key);
    n.velocity = uint8_t(velocity);
    n.gain = gain;
    return n;
}

struct DrumRig : instrumentrig::InstrumentRig {
    explicit DrumRig(int32_t block = 512) : InstrumentRig(&registerSynths, "DrumSynth", 44100.0f, block)
    {
        drum = dynamic_cast<DrumSynth*>(part);
    }
    std::string root() const { return folder.path() + "/"; }
    // Writes the noise samples and hands the content folder over.
    bool loadNoise(const std::string& skip = "")
    {
        writeNoiseSamples(root(), skip);
        const std::string f = root();
        return part->setProperty(DrumSynth::kContentFolder, f.c_str(), uint32_t(f.size() + 1));
    }
    void writeKit(const char* instrument, const char* model, const std::string& sound, const std::string& macros)
    {
        if (drum->contentFolder().empty()) {
            const std::string f = root();
            part->setProperty(DrumSynth::kContentFolder, f.c_str(), uint32_t(f.size() + 1));
        }
        const std::string base = root() + "Content/" + instrument + "/" + model;
        if (!sound.empty())
            writeText(base + ".kvxs", sound);
        if (!macros.empty())
            writeText(base + ".kvxm", macros);
    }
    void play(int key, int velocity = 100)
    {
        const MonoNoteStack::Note n = noteRecord(key, velocity);
        part->midiEvent(reinterpret_cast<const uint8_t*>(&n), 0, 0);
    }
    // Only the Kick layer on (the Nine kick is not cacheable).
    void kickOnly()
    {
        part->setParameter(DrumParams::MK9On, 0.0f);
        part->setParameter(DrumParams::KOn, 1.0f);
    }
    float value(int32_t i) { return part->getParameter(i); }

    DrumSynth* drum = nullptr;
};

// Every parameter at its default, indexed like the module's values.
inline std::vector<float> defaultValues()
{
    std::vector<float> v(static_cast<size_t>(DrumParams::kCount));
    for (int32_t i = 0; i < DrumParams::kCount; ++i)
        v[size_t(i)] = DrumParams::table()[i].defaultValue;
    return v;
}

// The frequency of the strongest component within +-3 % of a guess (steps of
// 0.1 % of it), from `from` on.
inline double peakNear(const std::vector<float>& s, double guess, double rate, size_t from = 0)
{
    double best = guess, magnitude = -1.0;
    for (double f = guess * 0.97; f <= guess * 1.03; f += guess * 0.001) {
        const double m = instrumentrig::componentAt(s, f, rate, from);
        if (m > magnitude) {
            magnitude = m;
            best = f;
        }
    }
    return best;
}

// Largest magnitude in [from, from + count).
inline float peakIn(const std::vector<float>& s, size_t from, size_t count)
{
    float p = 0.0f;
    for (size_t i = from; i < from + count && i < s.size(); ++i)
        p = std::max(p, std::fabs(s[i]));
    return p;
}

// A 16-bit stereo sine, left at `frequency`, right at `rightFrequency`.
inline std::vector<int16_t> stereoSine(int32_t frames, double frequency, double rightFrequency, double amplitude = 0.5)
{
    std::vector<int16_t> out(size_t(frames) * 2);
    for (int32_t i = 0; i < frames; ++i) {
        out[size_t(i) * 2] = int16_t(std::lround(32767.0 * amplitude * std::sin(2.0 * M_PI * frequency * i / 44100.0)));
        out[size_t(i) * 2 + 1] =
            int16_t(std::lround(32767.0 * amplitude * std::sin(2.0 * M_PI * rightFrequency * i / 44100.0)));
    }
    return out;
}

// A drum voice outside a module, every noise sample the same 16-bit data;
// stepped a frame at a time in live mode.
struct LoneVoice {
    DrumVoiceContext context;
    DrumVoice voice;
    DrumSettings settings;
    std::vector<int16_t> sample;
    DrumNoiseSample noise[kDrumNoiseCount];
    LoneVoice(const std::vector<float>& values, std::vector<int16_t> samples, int32_t channels)
        : sample(std::move(samples))
    {
        for (DrumNoiseSample& n : noise)
            n = {nullptr, sample.data(), int32_t(sample.size()) / channels, channels};
        context.samplePeriod = 1.0f / 44100.0f;
        context.fastFade = std::exp(-328.98996f / 44100.0f);
        settings = deriveDrumSettings(values.data(), 44100.0f);
        voice.start(48, 100, 1.0f, settings, noise, &context, DrumVoice::kLive, 1.0f);
    }
    void step()
    {
        float l = 0.0f, r = 0.0f;
        voice.render(&l, &r, 1);
    }
};

} // namespace drumfixtures
