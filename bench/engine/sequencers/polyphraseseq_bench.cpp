// The phrase sequencer's audio thread: ns per frame while a 1024-note
// phrase plays with note repeat on, and µs per recorded note once the
// phrase holds about 1000 notes (each insertion sorts and cleans up).

#include "PolyPhraseSeq.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>
#include <memory>

using namespace Zel::Q2;
namespace PP = PolyPhraseSeqParameters;

namespace {

// Owns a phrase sequencer at 48 kHz and 120 BPM with the transport running. block() processes and
// then advances the stream info; midi() sends one three-byte message at offset 0.
struct Bench {
    Bench()
    {
        info.setSampleRate(48000.0f);
        info.setTempo(120.0);
        info.setPlaying(true);
        seq = std::make_unique<PolyPhraseSeq>(nullptr, &info);
    }
    void block(int32_t frames)
    {
        uint32_t flags = 0;
        seq->process(nullptr, nullptr, frames, &flags, 0);
        info.advance(frames);
    }
    void midi(uint8_t status, uint8_t key, uint8_t velocity)
    {
        const uint8_t m[3] = {status, key, velocity};
        seq->midiEvent(m, 0, 0);
    }
    qxStreamInfo info;
    std::unique_ptr<PolyPhraseSeq> seq;
};

void BM_PlayFullPhraseWithNoteRepeat(benchmark::State& state)
{
    const int32_t frames = int32_t(state.range(0));
    Bench b;
    PhraseRecord& r = b.seq->phrase(0);
    r.count = 0;
    r.loopStart = 0.0f;
    r.loopEnd = 16.0f;
    // Note i starts at i / 64 beats and lasts half a beat, so up to 32 notes overlap; keys cycle
    // through 0 to 79.
    for (int32_t i = 0; i < PhraseRecord::kMaxNotes; ++i)
        r.notes[r.count++] = PhraseNote{float(i) / 64.0f, 0.5f, i % 80, 0.8f, 0.5f, 1.0f, 1.0f, 0};
    // The edits to r are made on phrase(0) directly, and publishPhrase(0) follows them.
    b.seq->publishPhrase(0);
    b.seq->setParameter(PP::NoteRepeat, 1.0f / 8.0f); // 1/8 quarter
    b.seq->setParameter(PP::Latch, 1.0f);
    b.block(64);
    b.midi(0x90, 36, 100);
    for (auto _ : state)
        b.block(frames);
    state.counters["ns_per_frame"] =
        benchmark::Counter(double(state.iterations()) * frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlayFullPhraseWithNoteRepeat)->Arg(64)->Arg(512);

void BM_RecordNoteInto1000(benchmark::State& state)
{
    Bench b;
    PhraseRecord& r = b.seq->phrase(0);
    int64_t notes = 0;
    for (auto _ : state) {
        // Each pass rebuilds the 1000-note phrase untimed, so every timed note goes into about
        // 1000 and the count does not grow across iterations.
        state.PauseTiming();
        r.count = 0;
        r.loopStart = 0.0f;
        r.loopEnd = 16.0f;
        for (int32_t i = 0; i < 1000; ++i)
            r.notes[r.count++] = PhraseNote{float(i) / 64.0f, 0.01f, i % 80, 0.8f, 0.5f, 1.0f, 1.0f, 0};
        b.seq->publishPhrase(0);
        // Property "reco" with byte 1 turns recording on; byte 0 below turns it off, and "stop"
        // follows.
        b.seq->setProperty(zel::fourCC("reco"), "\x01", 1);
        b.block(16);
        state.ResumeTiming();
        // Sixteen notes with keys 48 + (n × 7) mod 80, e.g. 48, 55, 62. Each is held for one
        // 16-frame block and released in the next.
        for (int32_t n = 0; n < 16; ++n) {
            const uint8_t key = uint8_t(48 + (n * 7) % 80);
            b.midi(0x90, key, 100);
            b.block(16);
            b.midi(0x80, key, 0);
            b.block(16);
        }
        notes += 16;
        state.PauseTiming();
        b.seq->setProperty(zel::fourCC("reco"), "\x00", 1);
        b.seq->setProperty(zel::fourCC("stop"), nullptr, 0);
        b.block(16);
        state.ResumeTiming();
    }
    // Divides the time by notes × 1e-6, giving µs per recorded note; notes grows by 16 per pass.
    state.counters["us_per_note"] =
        benchmark::Counter(double(notes) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecordNoteInto1000)->Unit(benchmark::kMillisecond);

} // namespace
