// Nanoseconds per frame of the utility and analysis modules at 64 and 1536
// frames per block, inside a real engine instance at 44.1 kHz.
#include "AudioRecorder.h"
#include "ConvolutionLeslie.h"
#include "EffectsLibrary.h"
#include "Q2ContentPool.h"
#include "Q2Instance.h"
#include "Q2Patch.h"
#include "q2File.h"
#include "zelByteOrder.h"
#include "zelRandom.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Zel::Q2;

namespace {

// Block size announced to the engine, and the larger of the two registered block lengths.
constexpr int32_t kMaxBlock = 1536;

// Opens content paths under a folder.
class FolderHandler : public Q2PathHandler {
public:
    explicit FolderHandler(std::string folder) : root(std::move(folder)) {}
    bool resolvePath(char*, int) override { return false; }
    Q2File* open(const char* path) override { return Q2File_stdio::open((root + "/" + path).c_str(), false); }
    const char* getNamedPath(const char*) override { return nullptr; }
    std::string root;
};

// A mono float WAV of 8 impulses of k frames with a loop of k frames.
void writeImpulses(const std::string& path, int k)
{
    std::vector<uint8_t> b;
    // Each helper appends its value in little-endian order to the byte buffer.
    auto le32 = [&](uint32_t v) { uint8_t x[4]; zel::storeLE32(x, v); b.insert(b.end(), x, x + 4); };
    auto le16 = [&](uint16_t v) { uint8_t x[2]; zel::storeLE16(x, v); b.insert(b.end(), x, x + 2); };
    // Exactly four characters are appended, which fits every chunk tag used here.
    auto text = [&](const char* s) { b.insert(b.end(), s, s + 4); };
    // For example, k = 64 gives 512 frames and 2048 bytes of sample data.
    const int frames = 8 * k;
    text("RIFF");
    // The RIFF size is 4 for "WAVE", 24 for the fmt chunk, 8 for the data header, the samples, 8
    // for the smpl header and 60 for its body; for k = 64 that is 2152.
    le32(uint32_t(4 + 24 + 8 + 4 * frames + 8 + 60));
    text("WAVE");
    text("fmt ");
    le32(16);
    // WAV format code 3 is IEEE float; the lines below declare one channel at 44100 Hz, 4 bytes
    // per frame and 32 bits per sample.
    le16(3);
    le16(1);
    le32(44100);
    le32(44100 * 4);
    le16(4);
    le16(32);
    text("data");
    le32(uint32_t(4 * frames));
    zel::Random15 random(9);
    for (int i = 0; i < frames; ++i) {
        // Each impulse is noise under a decaying envelope that restarts every k frames; for k = 64
        // the divisor is 17, so the last frame of each impulse is scaled by exp(-63/17) ≈ 0.025.
        const float v = 0.1f * random.nextBipolar() * std::exp(-float(i % k) / float(k / 4 + 1));
        uint32_t bits;
        // The float's bits are copied unchanged so they can be written as a little-endian word.
        std::memcpy(&bits, &v, 4);
        le32(bits);
    }
    text("smpl");
    le32(60);
    // Fifteen 32-bit words fill the 60-byte body declared above; only the k - 1 entry depends on
    // k.
    for (uint32_t v : {0u, 0u, 22676u, 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, 0u, uint32_t(k - 1), 0u, 0u})
        le32(v);
    // The content path may include subfolders, so the parent directories are created first; if
    // fopen fails, no file is written and nothing is reported.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    }
}

struct Rig {
    Rig(const char* module, const std::string& body, int32_t impulseLength = 0)
    {
        // Called before the patch is created from XML that names the module by its type string.
        registerEffectModules();
        info.setSampleRate(44100.0f);
        info.setBlockSize(kMaxBlock);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        info.setTempo(120.0);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        if (impulseLength > 0) {
            // mkdtemp replaces the X characters in name in place; if it fails, the folder falls
            // back to "/tmp".
            char name[] = "/tmp/zel-bench-XXXXXX";
            folder = mkdtemp(name) ? name : "/tmp";
            writeImpulses(folder + "/" + ConvolutionLeslie::kContentPath, impulseLength);
            // The content pool then opens content paths inside the temporary folder that holds the
            // generated WAV.
            instance->getContentPool()->setPathHandler(new FolderHandler(folder));
        }
        // For example, "Metronome" with "<On>1</On>" yields <Q2Patch><Q2Part
        // Type="Metronome"><On>1</On></Q2Part></Q2Patch>.
        const std::string xml = std::string("<Q2Patch><Q2Part Type=\"") + module + "\">" + body + "</Q2Part></Q2Patch>";
        patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
        part = patch ? patch->getPart(0) : nullptr;
        // transportChanged is given 0 and 0.0 before any processing.
        part->transportChanged(0, 0.0);
        zel::Random15 random(1);
        for (int c = 0; c < 8; ++c) {
            buffers[c].resize(kMaxBlock);
            host[c].resize(kMaxBlock);
            for (int32_t i = 0; i < kMaxBlock; ++i) {
                // A sine with a period of about 2π / 0.0627 ≈ 100 samples goes into the part's own
                // buffers, while the host buffers get noise.
                const float tone = 0.2f * std::sin(float(i) * 0.0627f);
                buffers[c][size_t(i)] = tone;
                host[c][size_t(i)] = 0.1f * random.nextBipolar();
            }
            channels[c] = buffers[c].data();
            hostChannels[c] = host[c].data();
        }
        Q2StreamManager* streams = instance->getStreamManager();
        // The noise buffers are reached through the stream manager's context rather than through
        // the part's channel pointers.
        streams->context = hostChannels;
    }
    ~Rig()
    {
        // The context is cleared first so the stream manager no longer points into this rig's
        // arrays while the patch and instance are torn down.
        instance->getStreamManager()->context = nullptr;
        if (patch)
            patch->release();
        // The patch is released before the instance that created it is destroyed.
        instance.reset();
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }
    void block(int32_t frames)
    {
        uint32_t flags = 0;
        // The buffers are not refilled, so each block takes the previous block's output as its
        // input.
        part->process(channels, channels, frames, &flags, 0);
        // The stream position moves forward by the frames just processed.
        info.advance(frames);
        benchmark::DoNotOptimize(buffers[0][0]);
    }

    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
    qxDSP* part = nullptr;
    std::string folder;
    std::vector<float> buffers[8], host[8];
    float* channels[8];
    float* hostChannels[8];
};

void perFrame(benchmark::State& state, int32_t frames)
{
    // Gives seconds per frame: frames times iterations over the elapsed time, inverted.
    state.counters["per_frame"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A nonzero impulseLength makes the rig write and install the generated WAV before the patch is
// built.
void runModule(benchmark::State& state, const char* module, const std::string& body, int32_t impulseLength = 0)
{
    const int32_t frames = int32_t(state.range(0));
    Rig rig(module, body, impulseLength);
    for (auto _ : state)
        rig.block(frames);
    perFrame(state, frames);
}

void BM_RecorderRecording(benchmark::State& state) { runModule(state, "AudioRecorder", ""); }
void BM_RecorderPlaying(benchmark::State& state)
{
    const int32_t frames = int32_t(state.range(0));
    Rig rig("AudioRecorder", "");
    // 300 blocks of 1536 frames (460800 frames, about 10.4 s at 44.1 kHz) are recorded before Mode
    // is switched, and 200 more blocks run untimed after the switch.
    for (int i = 0; i < 300; ++i)
        rig.block(kMaxBlock);
    rig.part->setParameter(AudioRecorderParameters::Mode, 1.0f);
    for (int i = 0; i < 200; ++i)
        rig.block(kMaxBlock);
    for (auto _ : state)
        rig.block(frames);
    perFrame(state, frames);
}
void BM_AudioInput(benchmark::State& state) { runModule(state, "AudioInput", ""); }
void BM_Metronome(benchmark::State& state) { runModule(state, "Metronome", "<On>1</On>"); }
void BM_TuningReference(benchmark::State& state) { runModule(state, "TuningReference", "<On>1</On>"); }
// The generated file holds 8 × 64 = 512 frames here and 8 × 1024 = 8192 frames in the K1024 case.
void BM_ConvolutionLeslieK64(benchmark::State& state) { runModule(state, "ConvolutionLeslie", "", 64); }
void BM_ConvolutionLeslieK1024(benchmark::State& state) { runModule(state, "ConvolutionLeslie", "", 1024); }
void BM_Oscilloscope(benchmark::State& state) { runModule(state, "Oscilloscope", ""); }
void BM_ChordDisplay(benchmark::State& state) { runModule(state, "ChordDisplay", ""); }

} // namespace

// Each argument is the frame count passed to every timed block; the Rig always announces
// kMaxBlock.
BENCHMARK(BM_RecorderRecording)->Arg(64)->Arg(kMaxBlock);
BENCHMARK(BM_RecorderPlaying)->Arg(64)->Arg(kMaxBlock);
BENCHMARK(BM_AudioInput)->Arg(64)->Arg(kMaxBlock);
BENCHMARK(BM_Metronome)->Arg(64)->Arg(kMaxBlock);
BENCHMARK(BM_TuningReference)->Arg(64)->Arg(kMaxBlock);
BENCHMARK(BM_ConvolutionLeslieK64)->Arg(64)->Arg(kMaxBlock);
BENCHMARK(BM_ConvolutionLeslieK1024)->Arg(64)->Arg(kMaxBlock);
BENCHMARK(BM_Oscilloscope)->Arg(64)->Arg(kMaxBlock);
BENCHMARK(BM_ChordDisplay)->Arg(64)->Arg(kMaxBlock);
