// Note generators and routers in a real patch: ns per frame of each
// arpeggiator with 16 held keys and of a transformer chain, at 64 and 512
// frames per block; ns per take and return of the realtime buffer cache.

#include "MidiPartsLibrary.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "Q2StreamManager.h"
#include "Q2VoiceManager.h"
#include "RealtimeBufferCache.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

using namespace Zel::Q2;

namespace {

// This sizes every buffer and the stream manager. block(frames) must not be asked for more, and
// the benchmarks use 64 or 512.
constexpr int32_t kMaxBlock = 512;

// Counts what reaches it; renders nothing.
class Sink : public qxDSP {
public:
    using qxDSP::qxDSP;
    bool midiEvent(const uint8_t*, int32_t, uint8_t) override
    {
        ++events;
        return true;
    }
    int64_t events = 0;
};

// Registered as "BenchSink" so that patch XML can name it as the final child.
qxDSP* makeSink(qxDSP* parent, qxStreamInfo* info) { return new Sink(parent, info); }

struct BenchPatch {
    explicit BenchPatch(const std::string& parts)
    {
        // All types are registered before setState parses XML naming them, including BenchSink.
        Q2Factory::registerAll();
        registerMidiModules();
        Q2Factory::registerClass("BenchSink", &makeSink, Q2Factory::Instrument);
        info.setSampleRate(44100.0f);
        info.setBlockSize(kMaxBlock);
        streams.configure(kMaxBlock, 2, 2);
        owner = std::make_unique<qxDSP>(nullptr, &info);
        // The patch's parent is the owner qxDSP. The patch itself is released in the destructor.
        patch = new Q2Patch(owner.get(), &info, nullptr, &voices, &streams);
        const std::string xml = "<Q2Patch>" + parts + "</Q2Patch>";
        patch->setState(xml.data(), int32_t(xml.size()), false, false);
        patch->prepare(&info);
        for (int c = 0; c < 8; ++c) {
            buffers[c].assign(kMaxBlock, 0.0f);
            channels[c] = buffers[c].data();
        }
        for (auto& h : host)
            h.assign(kMaxBlock, 0.0f);
        // One untimed full block runs before timing starts.
        block(kMaxBlock);
    }
    ~BenchPatch() { patch->release(); }
    void midi(uint8_t a, uint8_t b, uint8_t c)
    {
        const uint8_t m[3] = {a, b, c};
        patch->midiEvent(m, 0, 0);
    }
    void block(int32_t frames)
    {
        float* hostChannels[2] = {host[0].data(), host[1].data()};
        // Every process call is bracketed by beginBlock and endBlock on the same frame count, with
        // the two host buffers as host channels.
        streams.beginBlock(nullptr, hostChannels, frames, 0);
        // The flag is reset each block, so process may change it without affecting the next call.
        uint32_t flags = zelPlugin::kProcessClearOutputs;
        patch->process(nullptr, channels, frames, &flags, 0);
        streams.endBlock(frames, 0);
    }

    qxStreamInfo info;
    Q2VoiceManager voices;
    Q2StreamManager streams;
    std::unique_ptr<qxDSP> owner;
    Q2Patch* patch = nullptr;
    std::vector<float> buffers[8];
    std::vector<float> host[2];
    float* channels[8] = {};
};

void runBlocks(benchmark::State& state, BenchPatch& p)
{
    // The first argument is the block size, so items are frames.
    const int32_t frames = int32_t(state.range(0));
    for (auto _ : state)
        p.block(frames);
    state.SetItemsProcessed(state.iterations() * frames); // items: frames
}

// The sixteen keys 48, 51, ... held (fast rate: a step every ~690 frames).
void holdSixteen(BenchPatch& p)
{
    for (int k = 0; k < 16; ++k)
        p.midi(0x90, uint8_t(48 + 3 * k), 100);
}

void BM_ArpeggiatorPerFrame(benchmark::State& state)
{
    BenchPatch p("<Q2Part Type=\"Arpeggiator\" Children=\"1\"><Rate>1/32 note</Rate><Octaves>4</Octaves>"
                 "<Mode>Up and Down</Mode></Q2Part><Q2Part Type=\"BenchSink\"/>");
    holdSixteen(p);
    runBlocks(state, p);
}
BENCHMARK(BM_ArpeggiatorPerFrame)->Arg(64)->Arg(512);

void BM_PolyArpPerFrame(benchmark::State& state)
{
    // The second argument picks PolyMode 1 or 0 in the XML.
    BenchPatch p("<Q2Part Type=\"PolyArp\" Children=\"1\"><Rate>1/32 note</Rate><PolyMode>" +
                 std::string(state.range(1) ? "1" : "0") +
                 "</PolyMode><AccentEvery>3/5</AccentEvery><Swing>0.3</Swing></Q2Part><Q2Part Type=\"BenchSink\"/>");
    holdSixteen(p);
    runBlocks(state, p);
}
// Second argument: 1 poly (six engines busy), 0 mono (one engine, 16 keys).
BENCHMARK(BM_PolyArpPerFrame)->Args({64, 0})->Args({512, 0})->Args({64, 1})->Args({512, 1});

// A chain of transformer, chord, tuning and thru with a smoothed wheel and
// a note every block.
void BM_TransformerChainPerFrame(benchmark::State& state)
{
    BenchPatch p("<Q2Part Type=\"MidiTransformer\" Children=\"4\"><Input>Mod Wheel</Input><Smooth>0.2</Smooth>"
                 "</Q2Part><Q2Part Type=\"MidiChord\" Children=\"3\"/><Q2Part Type=\"TuningScales\" Children=\"2\"/>"
                 "<Q2Part Type=\"Thru\" Children=\"1\"/><Q2Part Type=\"BenchSink\"/>");
    const int32_t frames = int32_t(state.range(0));
    uint8_t wheel = 0;
    uint8_t key = 40;
    for (auto _ : state) {
        // The wheel steps by 37 modulo 128: 0, 37, 74, 111, 20 and so on.
        p.midi(0xB0, 1, wheel = uint8_t((wheel + 37) & 127));
        p.midi(0x90, key, 100);
        p.block(frames);
        p.midi(0x80, key, 0);
        // The note-off is sent after the block, so each block sees a held note. Key stays within
        // 40 to 87: 40 goes to 87, and 87 goes to 40 + 94 % 48 = 86.
        key = uint8_t(40 + (key + 7) % 48);
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_TransformerChainPerFrame)->Arg(64)->Arg(512);

// One take and one return.
void BM_BufferTakeAndReturn(benchmark::State& state)
{
    RealtimeBufferCache cache;
    cache.configure(2205, 8);
    for (auto _ : state) {
        RealtimeBufferCache::Buffer* b = cache.take();
        benchmark::DoNotOptimize(b);
        // Each buffer is returned right after it is taken, so only one is out at a time in the
        // loop.
        cache.giveBack(b);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BufferTakeAndReturn);

} // namespace
