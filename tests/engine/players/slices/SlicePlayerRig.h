#pragma once
// A SlicePlayer in an engine instance, with the four-hit loop as a WAV file
// and helpers for its note records, slice texts and measurements.

#include "../../InstrumentRig.h"
#include "SliceFixtures.h"

#include "PlayersLibrary.h"
#include "SlicePlayer.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace sliceplayerrig {

using namespace Zel::Q2;
namespace SP = Zel::Q2::SlicePlayerParameters;

// Four slices a beat apart on the 4-hit loop at 120 bpm and `rate`.
inline std::string fourBeatText(double rate, int tail = 100, std::vector<int> tags = {0, 1, 2, 1},
                                std::vector<int> mutes = {0, 0, 0, 0})
{
    const int beat = int(rate * 0.5);
    std::vector<std::vector<int>> rows;
    for (int n = 0; n < 4; ++n)
        rows.push_back({n * 1000000, n * beat, n * beat, (n + 1) * beat, (n + 1) * beat, tail, tags[size_t(n)], 500,
                        mutes[size_t(n)]});
    return slicetest::sliceText(rows, 4000000);
}

struct SlicePlayerRig : instrumentrig::InstrumentRig {
    explicit SlicePlayerRig(float rate = 44100.0f, int32_t block = 512)
        : InstrumentRig(&registerPlayers, "SlicePlayer", rate, block)
    {
        player = dynamic_cast<SlicePlayer*>(part);
    }

    bool load(const std::string& path) { return setText(SP::Content, path); }
    bool slices(const std::string& text) { return setText(SP::SliceInfo, text); }
    void set(int32_t index, float value) { part->setParameter(index, value); }

    // The 4-hit loop (44.1 kHz file) loaded and sliced on its beats.
    std::string loadLoop(int tail = 100, std::vector<int> tags = {0, 1, 2, 1}, std::vector<int> mutes = {0, 0, 0, 0})
    {
        const std::string path = instrumentrig::writeFloatWav(folder, "loop.wav", slicetest::fourHitLoop(44100.0));
        if (!load(path) || !slices(fourBeatText(44100.0, tail, tags, mutes)))
            return {};
        return path;
    }

    // Engine note record 0x10, or a 0x60 step record with its four floats.
    bool record(int key, int velocity = 100, bool choke = false, int32_t slice = 0,
                const StretcherStepExtras* step = nullptr, float pitch = 0.0f)
    {
        uint8_t bytes[52] = {};
        MonoNoteStack::Note n{};
        n.status = step ? 0x60 : 0x10;
        n.key = uint8_t(key);
        n.velocity = uint8_t(velocity);
        n.gain = 1.0f;
        n.pitchOffset = pitch;
        n.choke = choke ? 1 : 0;
        n.slice = slice;
        std::memcpy(bytes, &n, sizeof n);
        if (step)
            std::memcpy(bytes + sizeof n, step, sizeof *step);
        return part->midiEvent(bytes, 0, 0);
    }

    SliceView view()
    {
        int32_t n = 0;
        SliceView v;
        if (const void* p = part->getProperty(44, &n); p && n == int32_t(sizeof v))
            std::memcpy(&v, p, sizeof v);
        return v;
    }

    SlicePlayer* player = nullptr;
};

inline double peakOf(const std::vector<float>& s, size_t from = 0, size_t to = SIZE_MAX)
{
    double p = 0.0;
    for (size_t i = from; i < std::min(to, s.size()); ++i)
        p = std::max(p, double(std::fabs(s[i])));
    return p;
}

// Frames from `from` on until the signal first exceeds the threshold (size when never).
inline size_t firstAbove(const std::vector<float>& s, double threshold, size_t from = 0)
{
    for (size_t i = from; i < s.size(); ++i)
        if (std::fabs(s[i]) > threshold)
            return i;
    return s.size();
}

} // namespace sliceplayerrig
