#pragma once
// Sampler voices of a "ProSampler" part in a patch of an engine instance,
// each over a one-cell program: the cell's segment plays a synthesised
// stream segment held in memory. Voices render straight into eight output
// channels of the rig; the instance's main bus and send buses are mapped to
// channels of the rig as well. No test framework here, so the benchmarks
// share it.
#include "SamplerPartRig.h"

#include "OscillatorFixtures.h"
#include "ProSamplerVoice.h"

#include "DeferredDeletionQueue.h"
#include "MergedSegment.h"
#include "Q2StreamManager.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/SegmentDoc.h"

#include <cmath>
#include <vector>

namespace Pellory::test {

// A sine of `hz` at `rate`, `seconds` long, on every channel.
inline std::vector<float> sine(int channels, double hz, int rate, double seconds)
{
    const auto frames = int32_t(seconds * rate);
    return sampleData(channels, frames,
                      [&](int32_t f, int) { return float(std::sin(2.0 * M_PI * hz * double(f) / double(rate))); });
}

// Channel c holds c + 1 at every frame.
inline std::vector<float> channelDC(int channels, int32_t frames)
{
    return sampleData(channels, frames, [](int32_t, int c) { return float(c + 1); });
}

// Sign changes of a channel over [from, from + frames).
inline int zeroCrossings(const float* x, int32_t from, int32_t frames)
{
    int n = 0;
    for (int32_t i = from + 1; i < from + frames; ++i)
        n += (x[i - 1] < 0.0f) != (x[i] < 0.0f);
    return n;
}

struct SamplerVoiceRig {
    static constexpr int32_t kMaxFrames = 96000;

    explicit SamplerVoiceRig(float rate = 48000.0f, int32_t block = 1024) : sampler(rate, block)
    {
        fillSamplerCellDefaults();
        program = sampler.installProgram();
        for (int c = 0; c < kMaxChannels; ++c) {
            mixData[c].assign(kMaxFrames, 0.0f);
            mix[c] = mixData[c].data();
            hostData[c].assign(kMaxFrames, 0.0f);
            host[c] = hostData[c].data();
        }
        part().setParameter(SamplerParameters::PitchKeytrack, 0.5f);
        part().setParameter(SamplerParameters::Cents, 0.5f);
        part().setParameter(SamplerParameters::FilterMode, 0.0f);
        part().setParameter(SamplerParameters::FilterVersion, 0.0f);
    }

    ~SamplerVoiceRig()
    {
        for (ProSamplerVoice* v : voices)
            v->stop();
        // What stopped voices handed over goes while the stream registry exists.
        deferredDeletionQueue().drain();
        for (auto& s : segmentDocs)
            s->setMergedSegment(nullptr);
    }

    ProSamplerPart& part() { return *sampler.part; }
    Zel::Q2::Q2StreamManager& streams() { return *part()._streams; }

    // A cell whose segment plays `interleaved`; defaults otherwise, and the
    // amplitude envelope starting at full level so the first frame sounds.
    // loaded: the frames in memory from the start (the rest streams), or
    // every frame when negative.
    ref_ptr<CellDoc> cell(int channels, const std::vector<float>& interleaved, int rate = 48000, int rootKey = 60,
                          Ranges ranges = {}, int32_t loaded = -1)
    {
        const int32_t frames = int32_t(interleaved.size() / size_t(channels));
        if (ranges.attack[1] == 0 && ranges.sustain[1] == 0 && ranges.release[1] == 0)
            ranges.attack[1] = frames - 16;
        ref_ptr<StreamSegment> stream = segments.segment(channels, interleaved, ranges, loaded, rate);
        ref_ptr<SegmentDoc> segment(new SegmentDoc);
        segment->setBaseKey(rootKey);
        ref_ptr<MergedSegmentDoc> merged(new MergedSegmentDoc);
        merged->setStream(stream.get());
        segment->setMergedSegment(merged);
        segmentDocs.push_back(segment);
        ref_ptr<CellDoc> c(new CellDoc);
        c->setSegment(segment);
        c->setParam(SamplerParameters::AmpAttack - 1, 1.0f); // AmpInitLevel
        return c;
    }

    // Starts a voice on the cell for key (velocity 100); null when the part
    // gives no voice or the start fails.
    ProSamplerVoice* start(const ref_ptr<CellDoc>& cell, int32_t key = 60, NoteContext note = {})
    {
        event = NoteEventRecord{};
        event.status = 0x10;
        event.key = uint8_t(key);
        event.velocity = 100;
        event.gain = 1.0f;
        note.event = &event;
        note.key = key;
        note.velocity = 100;
        ProSamplerVoice* v = part().allocateVoiceAs<ProSamplerVoice>(0);
        if (!v)
            return nullptr;
        if (!v->start(&part(), program, cell, note)) {
            v->stop();
            return nullptr;
        }
        voices.push_back(v);
        return v;
    }

    // A block of the instance's buses (at most the rig's block size):
    // send buses cleared, the main bus on the rig's host channels.
    void mapBuses(int32_t frames) { streams().beginBlock(nullptr, host, frames, 0); }

    // Renders [from, from + count) into the rig's mix channels.
    bool render(ProSamplerVoice& v, int32_t from, int32_t count) { return v.render(mix, from, count); }

    // Renders in consecutive slices of the given sizes from frame 0.
    int32_t renderSlices(ProSamplerVoice& v, std::initializer_list<int32_t> sizes)
    {
        int32_t at = 0;
        for (int32_t n : sizes) {
            render(v, at, n);
            at += n;
        }
        return at;
    }

    samplerrig::SamplerRig sampler;
    ref_ptr<QeltProgramDoc> program;
    SegmentRig segments;
    std::vector<ref_ptr<SegmentDoc>> segmentDocs;
    std::vector<ProSamplerVoice*> voices;
    NoteEventRecord event{};
    std::vector<float> mixData[kMaxChannels];
    std::vector<float> hostData[kMaxChannels];
    float* mix[kMaxChannels] = {};
    float* host[kMaxChannels] = {};
};

} // namespace Pellory::test
