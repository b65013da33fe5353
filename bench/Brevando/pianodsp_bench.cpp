// The piano DSP's real-time factor at 48 kHz: whole blocks of the loaded
// factory sound ("Real", Equal, the default room) with a number of keys
// kept sounding, at 64 and 512 frames; and what a new instance costs.
#include "ProSamplerPart.h"
#include "Q2Patch.h"
#include "Q2VoiceManager.h"

#include "BrevandoDSP.h"
#include "BrevandoRegistration.h"
#include "LoaderThread.h"
#include "zelStreamInfo.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 48000.0;
// The content's tones last 0.3 s: keys are struck again before they end.
constexpr double kRestrikeSeconds = 0.2;

// Sets up the process once, through a function-local static lambda: the XDG config and data homes
// point into a temporary folder before the application object exists, then resources and modules
// are registered.
void startProcess()
{
    static QTemporaryDir folders;
    static const bool started = [] {
        setenv("XDG_CONFIG_HOME", qPrintable(folders.filePath("config")), 1);
        setenv("XDG_DATA_HOME", qPrintable(folders.filePath("data")), 1);
        // QCoreApplication keeps references to argc and argv, so both are static in order to
        // outlive it.
        static int argc = 1;
        static char name[] = "pianodsp_bench";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Brisvale"));
        QCoreApplication::setApplicationName(QStringLiteral("Brevando"));
        registerBrevandoResources();
        return registerBrevandoModules();
    }();
    (void)started;
}

// One prepared DSP instance with its content loaded, plus a stereo output buffer pair sized to the
// block.
struct Piano {
    explicit Piano(int32_t frames)
    {
        startProcess();
        info.setSampleRate(float(kRate));
        info.setBlockSize(frames);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        dsp = new BrevandoDSP(nullptr, &info);
        dsp->prepare(&info);
        dsp->setMaxCpuUsage(1.0e6f);
        // ready starts from whether the content location was accepted; when it is false, both
        // waits below are skipped.
        ready = dsp->setContentLocation(QStringLiteral(BREVANDO_CONTENT_DIR));
        // One 120 s deadline covers both waits: first for the content to be ready, then for the
        // loader's queue to drain, with idle called between sleeps.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (ready && !dsp->isContentReady() && std::chrono::steady_clock::now() < until) {
            dsp->idle();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        LoaderThread* loader = loaderThreadInstance();
        while (loader && loader->waitingLoads() > 0 && std::chrono::steady_clock::now() < until) {
            dsp->idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < 4; ++i)
            dsp->idle();
        // If the content never became ready before the deadline, ready ends false and BM_PianoDSP
        // skips.
        ready = ready && dsp->isContentReady();
        left.assign(size_t(frames), 0.0f);
        right.assign(size_t(frames), 0.0f);
    }
    ~Piano() { dsp->release(); }

    void strike(const std::vector<int32_t>& keys, bool on)
    {
        for (int32_t key : keys) {
            // MIDI note-on (0x90) or note-off (0x80) on channel 1, with velocity 40 + key % 80
            // when on and 0 when off; key 67 strikes at 107.
            const uint8_t m[3] = {uint8_t(on ? 0x90 : 0x80), uint8_t(key), uint8_t(on ? 40 + key % 80 : 0)};
            dsp->processMidi(m, 0, false);
        }
    }
    int32_t voices() const
    {
        int32_t n = 0;
        // Counts the voices of the current piano patch by walking each ProSamplerPart's list from
        // head along nextInUser; other part types and a missing patch add nothing.
        Zel::Q2::Q2Patch* patch = dsp->getIndexedPatch(BrevandoDSP::kFirstPianoSlot + dsp->getCurrentPatch());
        for (int32_t i = 0; patch && i < patch->getPartCount(); ++i)
            if (auto* part = dynamic_cast<Pellory::ProSamplerPart*>(patch->getPart(i)))
                for (Zel::Q2::Q2Voice* v = part->head; v; v = v->nextInUser)
                    ++n;
        return n;
    }

    qxStreamInfo info;
    BrevandoDSP* dsp = nullptr;
    bool ready = false;
    std::vector<float> left, right;
};

void BM_PianoDSP(benchmark::State& state)
{
    const auto frames = int32_t(state.range(0));
    const auto keyCount = int32_t(state.range(1));
    Piano piano(frames);
    if (!piano.ready) {
        state.SkipWithError("the content did not load");
        return;
    }
    std::vector<int32_t> keys;
    for (int32_t k = 0; k < keyCount; ++k)
        keys.push_back(24 + (k * 67) % 72); // spread over the keyboard, below the undamped keys
    float* channels[] = {piano.left.data(), piano.right.data()};
    // Blocks between restrikes: 0.2 s is 9600 frames, which is 150 blocks of 64 frames or 18
    // blocks of 512, and never fewer than 1.
    const int64_t restrike = std::max<int64_t>(1, int64_t(kRestrikeSeconds * kRate) / frames);
    int64_t block = 0;
    int64_t voiceSum = 0;
    // The keys are struck before the loop, so the first timed block already sounds.
    piano.strike(keys, true);
    for (auto _ : state) {
        // block is incremented first, so the first restrike comes at block 150 for 64 frames,
        // never at block 0.
        if (++block % restrike == 0) {
            piano.strike(keys, false);
            piano.strike(keys, true);
        }
        // The flags are reset every block, since process gets them by pointer.
        uint32_t flags = zelPlugin::kProcessClearOutputs;
        benchmark::DoNotOptimize(piano.dsp->process(nullptr, channels, frames, &flags, 0));
        // Voices are sampled on every 16th block, which keeps the walk out of most timed blocks.
        if (block % 16 == 0)
            voiceSum += piano.voices();
    }
    piano.strike(keys, false);
    state.SetItemsProcessed(state.iterations() * frames);
    // Audio seconds rendered per second: the real-time factor.
    state.counters["realtime"] = benchmark::Counter(double(state.iterations()) * frames / kRate,
                                                    benchmark::Counter::kIsRate);
    // Average over the samples taken, block / 16 of them; the divisor is at least 1, so a run
    // shorter than 16 blocks divides by 1.
    state.counters["voices"] = double(voiceSum) / double(std::max<int64_t>(1, block / 16));
}
BENCHMARK(BM_PianoDSP)->Args({64, 16})->Args({64, 64})->Args({512, 16})->Args({512, 64})->Unit(benchmark::kMicrosecond);

// An instance from construction to prepared and back, without content: the
// fixed patches, the voice pool (1024 slots of the largest registered voice)
// and the buffers a host's first activation makes.
void BM_InstanceStartUp(benchmark::State& state)
{
    startProcess();
    qxStreamInfo info;
    info.setSampleRate(float(kRate));
    info.setBlockSize(512);
    info.setNumInputs(2);
    info.setNumOutputs(2);
    for (auto _ : state) {
        auto* dsp = new BrevandoDSP(nullptr, &info);
        dsp->prepare(&info);
        dsp->release();
    }
    // Reported once, after the loop: the size the voice manager gives for one voice slot.
    state.counters["voiceSlotBytes"] = double(Zel::Q2::Q2VoiceManager::voiceSize());
}
BENCHMARK(BM_InstanceStartUp)->Unit(benchmark::kMillisecond);

} // namespace
