// A block of each sequencer part while it plays: the mono step sequencer
// with 8 lanes of "1/32" chords, the phrase player with two keys on a
// phrase of sixteenths, and the drum player with four phrases running.

#include "DrumPlayer.h"
#include "MonoStepSequencer.h"
#include "PhrasePlayer.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

using namespace Zel::Q2;

namespace {

// Common stream settings for the three parts: 44.1 kHz, 512-frame blocks, 120 BPM and the
// transport running.
void setUp(qxStreamInfo& info)
{
    info.setSampleRate(44100.0f);
    info.setBlockSize(512);
    info.setTempo(120.0);
    info.setPlaying(true);
}

// A format-0 file of sixteenth notes of key 36 + (i mod 12) over one bar.
std::vector<uint8_t> sixteenths()
{
    std::vector<uint8_t> track;
    for (int i = 0; i < 16; ++i) {
        // Delta time 0, then a note-on on channel 1 at velocity 100. The notes cycle through keys
        // 36 to 47 and wrap after 12.
        track.insert(track.end(), {0x00, 0x90, uint8_t(36 + i % 12), 100});
        track.insert(track.end(), {0x78, 0x80, uint8_t(36 + i % 12), 0}); // 120 ticks later
    }
    // End-of-track meta event with delta 0.
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    // Header chunk of length 6: format 0, one track, division 0x01E0 = 480 ticks per quarter, so
    // 120 ticks are a sixteenth. Only the last byte of the track length is filled in. The track
    // here is 16 × 8 + 4 = 132 bytes, which fits, and it must stay under 256 bytes.
    const uint8_t head[22] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0,
                              uint8_t(track.size())};
    std::vector<uint8_t> file;
    file.reserve(sizeof head + track.size());
    for (uint8_t b : head)
        file.push_back(b);
    for (uint8_t b : track)
        file.push_back(b);
    return file;
}

// Shared timing loop: one process call of `frames` per pass, counted as ns per frame.
template <class Part>
void run(benchmark::State& state, Part& part)
{
    const int32_t frames = int32_t(state.range(0));
    uint32_t flags = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(part.process(nullptr, nullptr, frames, &flags, 0));
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()) * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MonoStepEightChordLanes(benchmark::State& state)
{
    qxStreamInfo info;
    setUp(info);
    auto part = std::make_unique<MonoStepSequencer>(nullptr, &info);
    part->prepare(&info);
    MonoPattern p{};
    for (int l = 0; l < 8; ++l) {
        p.lanes[l] = {1, 0, 0, 0, 0, 64, {}};
        for (MonoStep& s : p.lanes[l].steps)
            s = {1, 0, 100, 1 + l, 0, 0.0f};
    }
    part->setProperty(MonoStepParameters::Patt1, &p, sizeof p);
    const uint8_t on[3] = {0x90, 36, 100};
    // A note-on for key 36 is sent before the timed loop.
    part->midiEvent(on, 0, 0);
    run(state, *part);
}
BENCHMARK(BM_MonoStepEightChordLanes)->Arg(64)->Arg(512);

void BM_PhrasePlayerTwoKeys(benchmark::State& state)
{
    qxStreamInfo info;
    setUp(info);
    auto part = std::make_unique<PhrasePlayer>(nullptr, &info);
    part->prepare(&info);
    const std::vector<uint8_t> file = sixteenths();
    part->setProperty(PhrasePlayerParameters::Phrase1, file.data(), uint32_t(file.size()));
    // Two keys, 36 and 43, are both sent before timing and never released.
    const uint8_t on[3] = {0x90, 36, 100}, on2[3] = {0x90, 43, 100};
    part->midiEvent(on, 0, 0);
    part->midiEvent(on2, 0, 0);
    run(state, *part);
}
BENCHMARK(BM_PhrasePlayerTwoKeys)->Arg(64)->Arg(512);

void BM_DrumPlayerFourPhrases(benchmark::State& state)
{
    qxStreamInfo info;
    setUp(info);
    auto part = std::make_unique<DrumPlayer>(nullptr, &info);
    part->prepare(&info);
    const std::vector<uint8_t> file = sixteenths();
    for (int p = 0; p < 4; ++p) {
        // Phrase p is loaded into Phrase1 + p and key 36 + p is pressed with it, keys 36 to 39 in
        // all.
        part->setProperty(uint32_t(DrumPlayerParameters::Phrase1 + p), file.data(), uint32_t(file.size()));
        const uint8_t on[3] = {0x90, uint8_t(36 + p), 100};
        part->midiEvent(on, 0, 0);
    }
    run(state, *part);
}
BENCHMARK(BM_DrumPlayerFourPhrases)->Arg(64)->Arg(512);

} // namespace
