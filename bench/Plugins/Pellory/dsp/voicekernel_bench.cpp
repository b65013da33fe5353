// One 32-frame block of each reader and writer family: read (fast or
// checked) and write (Block32 or Count), per kind, route (Sends with two
// sends), channel count and increment; the filter families on the fast
// stereo and mono Segment block at the sample's pitch. Counters: time per voice-frame and
// voice-frames per second. frames_total counts every frame rendered by
// runKernelBlock, for scripts/bench-instructions.
#include "FrameReaders.h"
#include "FrameWriters.h"
#include "RenderFixtures.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace Pellory;
using namespace Pellory::test;

namespace {

// Shared by every benchmark registered here and never reset, so frames_total grows across the
// whole run.
uint64_t gFramesRendered = 0;

// A voice, three segment readers filled with random values, and output buses, all set up once per
// benchmark so that the timed block only reads and writes.
template <Kind K, Route R, int N, class Family = F0>
struct KernelRig {
    explicit KernelRig(double inc, int32_t mode = 0) : increment(fixedFromDouble(inc))
    {
        startFilters<Family>(voice, mode, 0.1f, 0.5f);
        voice._ladder.cutoffTarget = 0.2f;
        zel::Random15 random(3);
        // All three readers are filled whatever kind reads them, so the crossfade kinds also find
        // data in in and third.
        for (SegmentReader* r : {&out, &in, &third}) {
            for (float& v : r->buffer)
                v = float(random.next() * 2 - 32767);
            r->validEnd = SegmentReader::kCapacityFrames - SegmentReader::kSpareFrames;
        }
        voice._gainL = 0.7f;
        voice._gainR = 0.6f;
        voice._level = 0.5f;
        if (R == Route::Sends)
            buses.feedSends(voice, {0.5f, 0.25f});
        // The context is taken last, after the voice's gains, level and any sends are set.
        context = buses.context(voice);
    }

    // The kind's record; Silence reads nothing.
    auto args()
    {
        // if constexpr lets each kind return its own record type, so auto deduces a different
        // return type for each K.
        if constexpr (K == Kind::Segment)
            return SegmentReadArgs{out};
        else if constexpr (K == Kind::SegmentGain)
            return SegmentGainReadArgs{out, 0.8f};
        else if constexpr (K == Kind::LoopXFade)
            return LoopXFadeReadArgs{out, in, 0.25f, 0.001f, 1.0f};
        else if constexpr (K == Kind::XFade)
            return XFadeReadArgs{out, in, 0.25f, 0.001f, 1.0f, 0.9f};
        else if constexpr (K == Kind::XFade3)
            return XFade3ReadArgs{out, in, 0.25f, 0.001f, 1.0f, third, 0.9f, 0.5f, 0.002f};
        else
            return 0;
    }

    FixedPos increment;
    SegmentReader out, in, third;
    TestVoice voice;
    Buses buses{kBlockFrames};
    VoiceRenderContext context{};
};

template <Kind K, Route R, int N, bool Checked, class Family = F0>
[[gnu::noinline]] void runKernelBlock(KernelRig<K, R, N, Family>& rig)
{
    using Writer = FrameWriter<Family, R, N>;
    FrameBlock<N> block;
    int32_t n = kBlockFrames;
    // Silence reads nothing: the block is zeroed and the writer still runs.
    if constexpr (K == Kind::Silence) {
        std::fill(std::begin(block.samples), std::end(block.samples), 0.0f);
    } else {
        // Every block starts at the window's first frame, so 32 frames at an
        // increment up to 2.5 stay below the valid end of 80.
        rig.out.phase = rig.in.phase = rig.third.phase = 0;
        ReadArgs<K> args = rig.args();
        // The checked reader returns a frame count, which becomes n for the count writer and for
        // the frame total; the fast pair always handles a whole block.
        if constexpr (Checked)
            n = FrameReader<K, N>::checked(block, rig.increment, kBlockFrames, args);
        else
            FrameReader<K, N>::fast(block, rig.increment, kBlockFrames, args);
    }
    if constexpr (Checked)
        Writer::count(block, rig.context, 0, n);
    else
        Writer::block32(block, rig.context, 0);
    // Adds n, so a checked block counts the frames the reader returned rather than a fixed 32.
    gFramesRendered += uint64_t(n);
}

template <Kind K, Route R, int N, bool Checked, class Family = F0>
void kernelBench(benchmark::State& state, double increment, int32_t mode = 0)
{
    KernelRig<K, R, N, Family> rig(increment, mode);
    for (auto _ : state) {
        runKernelBlock<K, R, N, Checked, Family>(rig);
        benchmark::DoNotOptimize(rig.buses.main(0)[kBlockFrames - 1]);
    }
    const double frames = double(kBlockFrames);
    // kIsIterationInvariantRate multiplies the 32 frames by the iterations and divides by the
    // time, and kInvert turns that into time per frame: 10 million blocks in 1 s is 320 million
    // frames/s, about 3.1 ns per frame.
    state.counters["per_voice_frame"] =
        benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["voice_frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frames_total"] = double(gFramesRendered);
}

template <Kind K, Route R, int N, bool Checked>
void registerKernel(const char* kind)
{
    // Names read like Kernel/Segment/Sends/Ch2/Checked/inc:1.5.
    const std::string name = std::string("Kernel/") + kind + (R == Route::Main ? "/Main" : "/Sends") + "/Ch" +
                             std::to_string(N) + (Checked ? "/Checked" : "/Fast");
    if constexpr (K == Kind::Silence) {
        // Silence reads no samples, so only increment 1.0 is registered for it.
        benchmark::RegisterBenchmark(name.c_str(), kernelBench<K, R, N, Checked>, 1.0, 0);
    } else {
        // std::to_string prints six decimals, so substr(0, 3) keeps 1.0, 1.5 and 2.5.
        for (double increment : {1.0, 1.5, 2.5})
            benchmark::RegisterBenchmark((name + "/inc:" + std::to_string(increment).substr(0, 3)).c_str(),
                                         kernelBench<K, R, N, Checked>, increment, 0);
    }
}

template <Kind K, Route R, int N>
void registerForms(const char* kind)
{
    registerKernel<K, R, N, false>(kind);
    registerKernel<K, R, N, true>(kind);
}

template <Kind K, int N>
void registerRoutes(const char* kind)
{
    registerForms<K, Route::Main, N>(kind);
    registerForms<K, Route::Sends, N>(kind);
}

template <Kind K>
void registerKind(const char* kind)
{
    // Each kind gets 1, 2 and 8 channels, two routes and two forms, making 12 names, each with 3
    // increments except for Silence.
    registerRoutes<K, 1>(kind);
    registerRoutes<K, 2>(kind);
    registerRoutes<K, 8>(kind);
}

// Kernel/Segment/<family>/<route>/Ch<N>/Fast, in a typical mode of the
// family (F1 and FV as 24 dB low-pass).
template <class Family, Route R, int N>
void registerFiltered(const char* family, int32_t mode)
{
    const std::string name = std::string("Kernel/Segment/") + family + (R == Route::Main ? "/Main" : "/Sends") +
                             "/Ch" + std::to_string(N) + "/Fast";
    // Filter families run only the fast Segment read at increment 1.0, with the family's mode
    // passed through to startFilters.
    benchmark::RegisterBenchmark(name.c_str(), kernelBench<Kind::Segment, R, N, false, Family>, 1.0, mode);
}

template <class Family>
void registerFamily(const char* family, int32_t mode)
{
    registerFiltered<Family, Route::Main, 1>(family, mode);
    registerFiltered<Family, Route::Main, 2>(family, mode);
    // Mono runs only on the main route; the sends route is run in stereo only.
    registerFiltered<Family, Route::Sends, 2>(family, mode);
}

// The initialiser of this namespace-scope constant does all the registration; the value itself is
// never read.
const bool kRegistered = [] {
    registerFamily<F1>("F1", 0);
    registerFamily<F2>("F2", 3);
    registerFamily<F3>("F3", 3);
    registerFamily<F4>("F4", 1);
    registerFamily<F5>("F5", 0);
    registerFamily<FV>("FV", 0);
    registerKind<Kind::Segment>("Segment");
    registerKind<Kind::SegmentGain>("SegmentGain");
    registerKind<Kind::LoopXFade>("LoopXFade");
    registerKind<Kind::XFade3>("XFade3");
    registerKind<Kind::Silence>("Silence");
    return true;
}();

} // namespace
