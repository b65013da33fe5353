#pragma once
// A Stretcher in an engine instance, with helpers for its note records, its
// view block and the fixture samples the tests synthesise.

#include "../../InstrumentRig.h"

#include "PlayersLibrary.h"
#include "Stretcher.h"
#include "q2Sample.h"
#include "zelFourCC.h"

#include <cstring>
#include <string>
#include <vector>

namespace stretcherrig {

using namespace Zel::Q2;
namespace SP = Zel::Q2::StretcherParameters;

struct StretcherRig : instrumentrig::InstrumentRig {
    explicit StretcherRig(float rate = 44100.0f, int32_t block = 512)
        : InstrumentRig(&registerPlayers, "Stretcher", rate, block)
    {
        stretcher = dynamic_cast<Stretcher*>(part);
    }

    bool load(const std::string& path) { return setText(SP::Content, path); }
    void set(int32_t index, float value) { part->setParameter(index, value); }

    // Varispeed at speed 1, no sync, no filter: the sample as it is.
    void plain(int32_t mode = SP::Varispeed)
    {
        set(SP::Mode, float(mode) / 4.0f);
        set(SP::TempoSync, 0.0f);
        set(SP::Speed, 0.5f);
        set(SP::FiltOn, 0.0f);
    }

    // Engine note record 0x10 (or a 0x60 step record with its four floats).
    bool noteRecord(int key, int velocity = 127, bool choke = false, const StretcherStepExtras* step = nullptr)
    {
        uint8_t bytes[48] = {};
        MonoNoteStack::Note n{};
        n.status = step ? 0x60 : 0x10;
        n.key = uint8_t(key);
        n.velocity = uint8_t(velocity);
        n.gain = 1.0f;
        n.choke = choke ? 1 : 0;
        std::memcpy(bytes, &n, sizeof n);
        if (step)
            std::memcpy(bytes + sizeof n, step, sizeof *step);
        return part->midiEvent(bytes, 0, 0);
    }

    bool setView(double start, double end, double loop, double endPoint, bool swap = false)
    {
        double d[13] = {1.0, start, end, loop, endPoint};
        if (swap)
            for (double& v : d) {
                uint64_t b;
                std::memcpy(&b, &v, 8);
                b = __builtin_bswap64(b);
                std::memcpy(&v, &b, 8);
            }
        return part->setProperty(SP::ViewData, d, sizeof d);
    }
    StretcherView view()
    {
        int32_t n = 0;
        StretcherView v;
        if (const void* p = part->getProperty(SP::ViewData, &n); p && n == int32_t(sizeof v))
            std::memcpy(&v, p, sizeof v);
        return v;
    }

    Stretcher* stretcher = nullptr;
};

// Mono float WAV of the frames; answers the path.
inline std::string wav(const fixtures::TempFolder& folder, const std::string& name, const std::vector<float>& frames,
                       int rate = 44100)
{
    return instrumentrig::writeFloatWav(folder, name, frames, rate);
}

// A voiced tone: the first six harmonics at 1/k, like a smoothed pulse train.
inline std::vector<float> pulses(double hz, double rate, int32_t frames, float amplitude = 0.2f)
{
    std::vector<float> v(size_t(frames), 0.0f);
    for (int32_t i = 0; i < frames; ++i) {
        double x = 0.0;
        for (int k = 1; k <= 6; ++k)
            x += std::cos(2.0 * M_PI * hz * k * i / rate) / k;
        v[size_t(i)] = amplitude * float(x);
    }
    return v;
}

} // namespace stretcherrig
