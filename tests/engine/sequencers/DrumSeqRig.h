#pragma once
// The drum step sequencer in the harness at 8 kHz and 120 bpm (a step of
// 1000 frames), with helpers for its keys, notes and pattern blobs.

#include "PlayerFixtures.h"
#include "SimpleDrumSequencer.h"

#include <tuple>
#include <vector>

namespace drumrig {

using namespace playerfixtures;
namespace SP = Zel::Q2::SimpleDrumSeqParameters;

constexpr int64_t kStep = 1000; // a sixteenth in frames

// A sequenced note the child received: frame, key, velocity.
using Note = std::tuple<int64_t, int32_t, int32_t>;

struct Drum {
    Harness h{8000.0f, 120.0};
    SimpleDrumSequencer* part = nullptr;

    Drum()
    {
        part = static_cast<SimpleDrumSequencer*>(hostPart(h, "SimpleDrumSequencer"));
        if (!part)
            throw std::runtime_error("no SimpleDrumSequencer");
        h.info.setPlaying(false);
    }
    void key(int64_t frame, uint8_t status, uint8_t k, uint8_t v) { h.at(midi(frame, status, k, v)); }
    void set(int32_t index, int32_t choice)
    {
        part->setParameter(index, part->getParameterDescriptor(index)->type->getValueFromIndex(choice));
    }
    // Messages of one status the child received, as (frame, first data byte, second data byte).
    std::vector<Note> received(int32_t status) const
    {
        std::vector<Note> out;
        for (const Step& s : h.state.steps)
            if (s.kind == Step::Receive && s.value == status)
                out.emplace_back(s.frame, s.owner, s.data2);
        return out;
    }
    std::vector<Note> notes() const { return received(0x60); }
    std::vector<Note> notesOf(int32_t key) const
    {
        std::vector<Note> out;
        for (const Note& n : notes())
            if (std::get<1>(n) == key)
                out.push_back(n);
        return out;
    }
    std::vector<uint8_t> blob(int32_t p)
    {
        int32_t size = 0;
        const auto* data = static_cast<const uint8_t*>(part->getProperty(uint32_t(SP::Patt1 + p), &size));
        return std::vector<uint8_t>(data, data + size);
    }
    bool setBlob(int32_t p, const std::vector<uint8_t>& b)
    {
        return part->setProperty(uint32_t(SP::Patt1 + p), b.data(), uint32_t(b.size()));
    }
};

// A pattern with only the listed steps of one lane on, at level 2.
inline DrumPattern onlySteps(int32_t lane, std::initializer_list<int32_t> steps)
{
    DrumPattern p{};
    for (int32_t s : steps)
        p.lanes[lane].steps[s] = {DrumStep::kOn, 2};
    p.lanes[lane].hasSteps = 1;
    return p;
}

inline std::vector<uint8_t> blobOf(const DrumPattern& p)
{
    std::vector<uint8_t> b(static_cast<size_t>(DrumPatternBlob::kMaxSize));
    b.resize(size_t(DrumPatternBlob::write(p, b.data())));
    return b;
}

} // namespace drumrig
