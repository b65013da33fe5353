#pragma once
// Cell-oscillator fixtures: stream segments over synthesised float samples
// written as WAV files, with the regions set directly and the data loaded
// only up to a chosen frame; a voice on output buses that records what the
// oscillator renders. No test framework here, so the benchmarks share it.
#include "CellOscillator.h"
#include "RenderFixtures.h"

#include "DeferredDeletionQueue.h"
#include "FileFixtures.h"
#include "OldQ2File.h"
#include "StreamCache.h"
#include "StreamSegment.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Pellory::test {

// Interleaved frames of a synthesised sample: frame f, channel c = value(f, c).
inline std::vector<float> sampleData(int channels, int32_t frames, const std::function<float(int32_t, int)>& value)
{
    std::vector<float> out(size_t(frames) * size_t(channels));
    for (int32_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            out[size_t(f) * size_t(channels) + size_t(c)] = value(f, c);
    return out;
}

// Frame f of channel c is f + 100000 c: every value names its frame.
inline float rampAt(int32_t f, int c)
{
    return float(f + 100000 * c);
}

// Holds a deferred-deletion ring's lock on a thread of its own from
// construction to release (or destruction): every push meanwhile finds the
// ring busy.
class BusyRing {
public:
    explicit BusyRing(DeferredDeletionQueue& ring)
        : _holder([this, &ring] {
              std::lock_guard<std::mutex> lock(ring.mutex());
              _locked.set_value();
              _done.get_future().wait();
          })
    {
        _locked.get_future().wait();
    }
    ~BusyRing() { release(); }
    BusyRing(const BusyRing&) = delete;
    BusyRing& operator=(const BusyRing&) = delete;

    void release()
    {
        if (!_holder.joinable())
            return;
        _done.set_value();
        _holder.join();
    }

private:
    std::promise<void> _locked;
    std::promise<void> _done;
    std::thread _holder;
};

// Segments of the oscillator's tests: each a 32-bit float WAV file in a
// temporary folder, opened as a stream segment on a cache of its own.
// loaded < 0 preloads every frame; otherwise only frames [0, loaded) are
// in memory and the rest read as not yet loaded (nothing fetches them).
class SegmentRig {
public:
    SegmentRig() { _cache.resize(int64_t(16) << 20); }
    ~SegmentRig() { _files.clear(); }

    ref_ptr<StreamSegment> segment(int channels, const std::vector<float>& interleaved, const SegmentRanges& ranges,
                                   int32_t loaded = -1, int rate = 44100)
    {
        using namespace fixtures;
        const int32_t frames = int32_t(interleaved.size() / size_t(channels));
        Bytes data(interleaved.size() * 4);
        std::memcpy(data.data(), interleaved.data(), data.size());
        const std::string path = _folder.write("s" + std::to_string(_files.size()) + ".wav",
                                               riff({{"fmt ", fmt(3, channels, rate, 32)}, {"data", data}}));
        auto file = std::make_unique<OldQ2File>(QByteArray::fromStdString(path));
        if (file->_open(nullptr) != 0)
            return nullptr;
        ref_ptr<StreamSegment> s(new StreamSegment(&_cache));
        // Regions after opening, so that the head starts at frame 0.
        if (s->open(file.get(), 0, frames, loaded < 0 ? frames : loaded) != 0)
            return nullptr;
        s->setRegions(ranges);
        _files.push_back(std::move(file));
        return s;
    }

    StreamCache& cache() { return _cache; }

private:
    fixtures::TempFolder _folder;
    StreamCache _cache;
    std::vector<std::unique_ptr<OldQ2File>> _files;
};

// Regions in frames; loop bounds as the oscillator sees them (no left
// crossfade part), crossfade length after the loop end.
struct Ranges {
    double attack[2] = {0, 0};
    double sustain[2] = {0, 0};
    double release[2] = {0, 0};
    double loop[2] = {0, 0};
    double loopXFade = 0;
    int32_t baseKey = 64;

    operator SegmentRanges() const
    {
        SegmentRanges r;
        r.attackStart = attack[0];
        r.attackLength = attack[1] - attack[0];
        r.sustainStart = sustain[0];
        r.sustainLength = sustain[1] - sustain[0];
        r.releaseStart = release[0];
        r.releaseLength = release[1] - release[0];
        r.loopStart = loop[0];
        r.loopLength = loop[1] - loop[0];
        r.loopXFadeRight = loopXFade;
        r.baseKey = baseKey;
        return r;
    }
};

// A voice at unity gain on eight output channels, its oscillator and what
// one render call of family F and route R writes.
struct OscillatorRig {
    explicit OscillatorRig(int32_t frames = 4096) : buses(frames), context(buses.context(voice))
    {
        voice._level = 1.0f;
        voice._gainL = 1.0f;
        voice._gainR = 1.0f;
    }

    bool start(ref_ptr<StreamSegment> s, bool loopOn = true, float equalPower = 1.0f, int32_t rate = 44100,
               const CellReleaseParams& release = {})
    {
        osc.resetReaders();
        osc._deletionQueue = nullptr;
        if (!osc.setupStream(std::move(s), rate, loopOn, equalPower, release))
            return false;
        osc.startAt(0);
        return true;
    }

    template <class Family = F0, Route R = Route::Main>
    int32_t render(int32_t start, int32_t count)
    {
        return osc.render<Family, R, TestVoice>(context, start, count);
    }

    float out(int c, int32_t frame) { return buses.main(c)[frame]; }

    TestVoice voice;
    Buses buses;
    VoiceRenderContext context;
    CellOscillator osc;
};

inline FixedPos framesAt(double x)
{
    return fixedFromDouble(x);
}

} // namespace Pellory::test
