#pragma once
// The REX loop player in an engine instance: a patch of the player and a
// child that logs each engine note record with its transposition, plus
// variation and stand-in REX loop fixtures.

#include "PlayerFixtures.h"
#include "RexPlayer.h"
#include "q2RexLibrary.h"
#include "zelByteOrder.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace rexrig {

using namespace playerfixtures;
namespace RP = Zel::Q2::RexPlayerParameters;

// One engine note record the child received.
struct Sounded {
    int64_t frame;
    int32_t key;
    int32_t velocity;
    float shift; // semitones, float at 8
    bool operator==(const Sounded&) const = default;
};

inline std::vector<Sounded>*& soundedLog()
{
    static std::vector<Sounded>* log = nullptr;
    return log;
}

class RexTap : public StampRecorder {
public:
    using StampRecorder::StampRecorder;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override
    {
        if (bytes[0] == 0x10 && soundedLog()) {
            float shift = 0.0f;
            std::memcpy(&shift, bytes + 8, 4);
            soundedLog()->push_back({shared()->blockStart + shared()->rendered, bytes[1], bytes[2], shift});
        }
        return StampRecorder::midiEvent(bytes, bus, flag);
    }
};

// Steps as (position, slice).
struct StepAt {
    float position;
    int32_t slice;
};

inline std::vector<uint8_t> compactVariation(const std::vector<StepAt>& steps, float length)
{
    std::vector<uint8_t> out(8 + steps.size() * sizeof(RexStep));
    const auto count = int32_t(steps.size());
    std::memcpy(out.data(), &count, 4);
    std::memcpy(out.data() + 4, &length, 4);
    for (size_t i = 0; i < steps.size(); ++i) {
        const RexStep s = RexStep::ofSlice(steps[i].slice, steps[i].position);
        std::memcpy(out.data() + 8 + i * sizeof s, &s, sizeof s);
    }
    return out;
}

// n steps a quarter apart, slice i at i / 4 beats… or at `spacing`.
inline std::vector<StepAt> evenSteps(int32_t n, float spacing)
{
    std::vector<StepAt> s;
    for (int32_t i = 0; i < n; ++i)
        s.push_back({float(i) * spacing, i});
    return s;
}

// A loop in the stand-in's test format: one slice of sliceFrames (1000)
// frames at each pulse position (15360 a quarter); the end is a bar of
// num/den, doubled until it holds the last slice start.
inline std::vector<uint8_t> standInLoop(const std::vector<int32_t>& pulses, int32_t numerator = 4, int32_t denominator = 4,
                                        uint32_t sliceFrames = 1000)
{
    zel::ByteWriter w;
    w.text("ZRXL");
    for (int32_t v : {1, 44100, 120000, 120000, numerator, denominator, 16, int32_t(pulses.size()), 1, 1, -1, 0, 0})
        w.le32(uint32_t(v));
    for (int32_t p : pulses) {
        w.le32(uint32_t(p));
        w.le32(sliceFrames);
    }
    return w.bytes();
}

struct Rex {
    Harness h;
    RexPlayer* part = nullptr;
    std::vector<Sounded> notes;

    explicit Rex(float rate = 8000.0f, double bpm = 120.0) : h(rate, bpm)
    {
        registerSequencers();
        Q2Factory::registerClass("RexTap", &make<RexTap>, Q2Factory::Instrument);
        const std::string xml = "<Q2Patch><Q2Part Type=\"RexPlayer\" Children=\"1\"/><Q2Part Type=\"RexTap\"/></Q2Patch>";
        Q2Patch* patch = h.instance->createPatch(xml.data(), uint32_t(xml.size()));
        if (!patch)
            throw std::runtime_error("no RexPlayer");
        h.instance->removePatch(h.patch, true);
        h.instance->addPatch(patch);
        h.patch = patch;
        part = dynamic_cast<RexPlayer*>(patch->getPart(0));
        if (!part)
            throw std::runtime_error("not a RexPlayer");
        notes.reserve(1 << 16);
        soundedLog() = &notes;
        h.block(0);
        h.state.steps.clear();
    }
    ~Rex() { soundedLog() = nullptr; }

    bool variation(int32_t v, const std::vector<StepAt>& steps, float length)
    {
        const std::vector<uint8_t> bytes = compactVariation(steps, length);
        return part->setProperty(uint32_t(RP::Variation1 + v), bytes.data(), uint32_t(bytes.size()));
    }
    void send(uint8_t status, uint8_t key, uint8_t velocity)
    {
        const uint8_t m[3] = {status, key, velocity};
        h.instance->midiEvent(m, 0, 0);
    }
    // Keys of the sounded records.
    std::vector<int32_t> keys() const
    {
        std::vector<int32_t> k;
        for (const Sounded& s : notes)
            k.push_back(s.key);
        return k;
    }
};

// A temporary folder for loop files, removed at the end of the test.
struct LoopFolder {
    std::filesystem::path dir;
    LoopFolder()
    {
        dir = std::filesystem::temp_directory_path() / ("rexplayer-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        Zel::Q2::RexLibrary::setFolder(std::string(ZEL_REX_STANDIN_FOLDER) + "/current");
    }
    ~LoopFolder() { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const std::filesystem::path p = dir / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p.string();
    }
};

} // namespace rexrig
