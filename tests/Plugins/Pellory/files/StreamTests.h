#pragma once
// Stream-segment fixtures: sample files of every layout written byte by
// byte, opened as the sampler's files, and read through a segment.
#include "ArchiveFixtures.h"
#include "CompressedFile.h"
#include "OldQ2File.h"
#include "StreamPrefetch.h"
#include "StreamSegment.h"
#include "StreamingThread.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fixtures {

// Sample bytes: random integers, or floats in [-1, 1) for 32 bits.
inline Bytes sampleBytes(int frames, int channels, int bits, bool bigEndian, uint32_t seed)
{
    zel::Random15 random(seed);
    const int bytes = bits / 8;
    Bytes out;
    for (int i = 0; i < frames * channels; ++i) {
        uint8_t b[4];
        if (bits == 32) {
            const float x = float(int(random.next()) - 16384) / 16384.0f;
            uint32_t u;
            std::memcpy(&u, &x, 4);
            zel::storeLE32(b, u);
        } else {
            for (int k = 0; k < bytes; ++k)
                b[k] = uint8_t(random.next());
        }
        for (int k = 0; k < bytes; ++k)
            out.push_back(bigEndian ? b[bytes - 1 - k] : b[k]);
    }
    return out;
}

// WAV (little-endian; 32 bits as float) with `pad` bytes of a "JUNK"
// chunk before the data, or AIFF / AIFC "fl32" (big-endian).
inline Bytes sampleFileBytes(int frames, int channels, int bits, bool bigEndian, uint32_t seed, int pad = 0,
                             int rate = 44100)
{
    const Bytes data = sampleBytes(frames, channels, bits, bigEndian, seed);
    if (!bigEndian) {
        std::vector<Chunk> chunks{{"fmt ", fmt(bits == 32 ? 3 : 1, channels, rate, bits)}};
        if (pad > 0)
            chunks.push_back({"JUNK", Bytes(size_t(pad), 0)});
        chunks.push_back({"data", data});
        return riff(chunks);
    }
    if (bits == 32)
        return form("AIFC", {{"FVER", be32(0xA2805140)}, {"COMM", comm(channels, frames, 32, rate, "fl32")},
                             {"SSND", ssnd(data)}});
    return form("AIFF", {{"COMM", comm(channels, frames, bits, rate)}, {"SSND", ssnd(data)}});
}

// Interleaved frames read through the file's own reader.
inline std::vector<float> fileFrames(AudioFile& f, int32_t start, int32_t count)
{
    const int channels = f.Channels();
    std::vector<std::vector<float>> data(size_t(channels), std::vector<float>(size_t(count), 0.0f));
    std::vector<float*> pointers;
    for (auto& d : data)
        pointers.push_back(d.data());
    f.read(start, count, pointers.data(), 0);
    std::vector<float> out;
    for (int32_t i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c)
            out.push_back(data[size_t(c)][size_t(i)]);
    return out;
}

// Reads [start, start + count) of a segment in pieces; delivered counts
// the frames that counted.
inline std::vector<float> segmentFrames(StreamSegment& s, int32_t start, int32_t count, int piece = 37,
                                        int32_t* delivered = nullptr)
{
    std::vector<float> out(size_t(count) * size_t(s.channels()), -9.0f);
    int32_t total = 0;
    for (int32_t at = 0; at < count; at += piece)
        total += s.read(out.data(), at, start + at, std::min(piece, count - at), s.channels());
    if (delivered)
        *delivered = total;
    return out;
}

// Regions of a plain sustained sample: sustain over all of its frames.
inline StreamRegionSource sustainOnly(int32_t frames)
{
    StreamRegionSource r;
    r.sustainLength = frames;
    return r;
}

// A voice as the streaming thread sees it: a segment, a playback state and
// a reader position, all that the audio side changes kept atomic.
struct TestVoice {
    ref_ptr<StreamSegment> segment;
    std::atomic<int32_t> position{0};
    std::atomic<int> state{1};
    std::atomic<int64_t> late{0};

    // Audio side: one block; advances over the block, counting frames that
    // were not there in time (they play silent).
    void play(float* out, int32_t frames)
    {
        const int32_t p = position.load(std::memory_order_relaxed);
        const int32_t got = segment->read(out, 0, p, frames, segment->channels());
        late.fetch_add(frames - got, std::memory_order_relaxed);
        position.store(p + frames, std::memory_order_relaxed);
    }
};

// The sampler part's refill walk over test voices, each voice fetching as
// the cell oscillator's prefetch does.
class TestVoices : public StreamingThreadClient {
public:
    void refill() override
    {
        for (auto& v : voices) {
            StreamSegment* s = v->segment.get();
            if (!s)
                continue;
            refillVoice(v->state.load(std::memory_order_relaxed), [&](int mode) {
                PrefetchVoice at;
                at.p = v->position.load(std::memory_order_relaxed);
                return prefetchFrames(s->regions(), s->preloadFrames(), mode, at,
                                      [&](int32_t start, int32_t count) { return s->fetch(start, count); });
            });
        }
        refills.fetch_add(1, std::memory_order_relaxed);
    }
    int64_t late() const
    {
        int64_t n = 0;
        for (auto& v : voices)
            n += v->late.load();
        return n;
    }

    std::vector<std::unique_ptr<TestVoice>> voices;
    std::atomic<int> refills{0};
};

} // namespace fixtures
