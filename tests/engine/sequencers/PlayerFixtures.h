#pragma once
// Phrase files from timed messages, and the sequencer harness with a patch
// of one built-in sequencer part and the recording child.

#include "MidiFileFixtures.h"
#include "SequencerHarness.h"
#include "SequencerRegistry.h"

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace playerfixtures {

using namespace seqharness;
using midifixtures::Bytes;

// One channel message at a time in quarters.
struct Timed {
    double quarter;
    uint8_t status, data1, data2;
};

inline void appendVarLen(Bytes& out, uint32_t v)
{
    uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n--)
        out.push_back(uint8_t(tmp[n] | (n ? 0x80 : 0)));
}

// A format-0 file at 480 ticks per quarter with the messages in order.
inline Bytes phraseFile(const std::vector<Timed>& messages)
{
    Bytes track;
    uint32_t last = 0;
    for (const Timed& m : messages) {
        const auto tick = uint32_t(std::lround(m.quarter * 480.0));
        appendVarLen(track, tick - last);
        last = tick;
        track.insert(track.end(), {m.status, m.data1, m.data2});
    }
    const Bytes end = midifixtures::endOfTrack();
    track.insert(track.end(), end.begin(), end.end());
    return midifixtures::file({track}, 0);
}

// Replaces the harness's patch by one of `type` with the recorder as its child.
inline qxDSP* hostPart(Harness& h, const char* type)
{
    registerSequencers();
    const std::string xml = std::string("<Q2Patch><Q2Part Type=\"") + type +
                            "\" Children=\"1\"/><Q2Part Type=\"SeqRecorder\"/></Q2Patch>";
    Q2Patch* patch = h.instance->createPatch(xml.data(), uint32_t(xml.size()));
    EXPECT_NE(patch, nullptr);
    h.instance->removePatch(h.patch, true);
    h.instance->addPatch(patch);
    h.patch = patch;
    h.block(0);
    h.state.steps.clear();
    return patch ? patch->getPart(0) : nullptr;
}

// What the child received: (frame, status, first data byte).
using Received = std::vector<std::tuple<int64_t, int32_t, int32_t>>;

inline Received received(const Harness& h)
{
    Received out;
    for (const Step& s : h.state.steps)
        if (s.kind == Step::Receive)
            out.emplace_back(s.frame, s.value, s.owner);
    return out;
}

// The received messages of one status (high nibble) as (frame, key).
inline std::vector<std::pair<int64_t, int32_t>> of(const Received& r, int32_t kind)
{
    std::vector<std::pair<int64_t, int32_t>> out;
    for (const auto& [frame, status, key] : r)
        if ((status & 0xF0) == kind)
            out.emplace_back(frame, key);
    return out;
}

inline HostEvent midi(int64_t frame, uint8_t s, uint8_t d1, uint8_t d2) { return {HostEvent::Midi, frame, 0.0, {s, d1, d2}}; }

} // namespace playerfixtures
