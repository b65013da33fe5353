/*
 * Times voice and pitch modules on 512-frame blocks at 44.1 kHz. Each Rig builds one effect, puts
 * a decaying sine burst that restarts every 245 samples on the left input and seeded noise on the
 * right, and run prepares the effect before timing in-place process calls. perFrame turns the
 * loop's time into seconds per frame. The harmonizer case builds a whole instance instead, loads a
 * one-part patch and holds eight notes in it, so its time includes the patch's own stages.
 */
#include "AutoTune.h"
#include "Harmonizer.h"
#include "PitchDetector.h"
#include "VocalHarmonizer.h"
#include "PitchShifter.h"
#include "Q2Instance.h"
#include "Q2Patch.h"
#include "Q2ModuleFactory.h"
#include "TalkBox.h"
#include "VocalDoubler.h"
#include "VoicePitchRhythmEffects.h"
#include "Vocoder.h"
#include "zelRandom.h"
#include "zelStreamInfo.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Zel::Q2;

namespace {

constexpr int32_t kFrames = 512;

// The value is 512 frames per iteration. kIsIterationInvariantRate multiplies it by the iteration
// count and divides by elapsed time, giving frames per second, and kInvert flips that to seconds
// per frame. For example, 5 µs per block / 512 ≈ 9.77 ns.
void perFrame(benchmark::State& state)
{
    // Seconds per frame, shown with an SI prefix ("9.84n" is 9.84 ns).
    state.counters["per_frame"] = benchmark::Counter(
        double(kFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A module at 44.1 kHz on a voice-like input (pulses every 245 samples) and
// noise, blocks of 512 frames.
template <class E>
struct Rig {
    Rig()
    {
        info.setSampleRate(44100.0f);
        info.setBlockSize(kFrames);
        fx = std::make_unique<E>(nullptr, &info);
        zel::Random15 random(3);
        for (int32_t i = 0; i < kFrames; ++i) {
            // The decay restarts at each multiple of 245: i = 244 gives exp(-12.2) ≈ 5e-6 and i =
            // 245 jumps back to 1. The sine advances 0.14 rad per sample.
            voice[size_t(i)] = float(std::exp(-double(i % 245) / 20.0) * std::sin(0.14 * double(i)));
            noise[size_t(i)] = 0.25f * random.nextBipolar();
        }
    }
    void run(benchmark::State& state)
    {
        // prepare runs here and not in the constructor, so it comes after each benchmark's
        // setParameter calls.
        fx->prepare(&info);
        for (auto _ : state) {
            // process writes into the same arrays it reads, so both inputs are copied back before
            // every block and each iteration starts from identical audio.
            left = voice;
            right = noise;
            float* channels[2] = {left.data(), right.data()};
            uint32_t flags = 0;
            fx->process(channels, channels, kFrames, &flags, 0);
            benchmark::DoNotOptimize(left[0]);
        }
        perFrame(state);
    }
    qxStreamInfo info;
    std::unique_ptr<E> fx;
    std::vector<float> voice = std::vector<float>(kFrames), noise = std::vector<float>(kFrames);
    std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
};

void talkBox(benchmark::State& state)
{
    Rig<TalkBox> rig;
    rig.fx->setParameter(TalkBoxParameters::LfoDepth, 1.0f);
    rig.fx->setParameter(TalkBoxParameters::EnvDepth, 1.0f);
    rig.run(state);
}
BENCHMARK(talkBox);

// Mode 0 Digital, 1 Analog; 24 bands.
void vocoder(benchmark::State& state)
{
    Rig<Vocoder> rig;
    // Mode gets the raw argument, 0 or 1, and is not scaled.
    rig.fx->setParameter(VocoderParameters::Mode, float(state.range(0)));
    rig.fx->setParameter(VocoderParameters::Bands, 1.0f);
    rig.fx->setParameter(VocoderParameters::Formant, 0.25f);
    rig.run(state);
}
BENCHMARK(vocoder)->Arg(0)->Arg(1);

void pitchShifter(benchmark::State& state)
{
    Rig<PitchShifter> rig;
    rig.fx->setParameter(PitchShifterParameters::Shift, 0.625f); // +12
    rig.fx->setParameter(PitchShifterParameters::Mode, 1.0f);    // FSU: the longest history
    rig.run(state);
}
BENCHMARK(pitchShifter);

void vocalDoubler(benchmark::State& state)
{
    Rig<VocalDoubler> rig;
    rig.fx->setParameter(VocalDoublerParameters::VoiceNum, 1.0f); // 32 voices
    rig.fx->setParameter(VocalDoublerParameters::Pitch, 1.0f);
    rig.run(state);
}
BENCHMARK(vocalDoubler);

// Eight voices inside a real instance's patch (the patch's own stages included).
void harmonizer(benchmark::State& state)
{
    registerVoicePitchRhythmEffects();
    Q2Factory::registerAll();
    qxStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setBlockSize(kFrames);
    info.setNumInputs(2);
    info.setNumOutputs(2);
    Q2Instance instance(nullptr, &info);
    instance.prepare(nullptr);
    // The patch has a single Harmonizer part with Thru set to 1.
    const std::string xml = "<Q2Patch><Q2Part Type=\"Harmonizer\"><Thru>1</Thru></Q2Part></Q2Patch>";
    Q2Patch* patch = instance.createPatch(xml.data(), uint32_t(xml.size()));
    instance.addPatch(patch);
    // These are note-ons with status 0x90 and velocity 100. No note-offs are sent, so all eight
    // keys stay held for the whole timed loop.
    for (uint8_t key : {48, 52, 55, 60, 64, 67, 72, 76}) {
        const uint8_t note[3] = {0x90, key, 100};
        patch->midiEvent(note, 0, 0);
    }
    std::vector<float> left(kFrames), right(kFrames);
    float* channels[2] = {left.data(), right.data()};
    for (auto _ : state) {
        uint32_t flags = 0;
        // There is no input buffer, and the output goes into left and right.
        instance.process(nullptr, channels, kFrames, &flags, 0);
        benchmark::DoNotOptimize(left[0]);
    }
    perFrame(state);
    // The patch is removed only after timing and counter setup, with the second argument true.
    instance.removePatch(patch, true);
}
BENCHMARK(harmonizer);

void autoTune(benchmark::State& state)
{
    Rig<AutoTune> rig;
    rig.fx->setParameter(AutoTuneParameters::Scale, 9.0f / 13.0f); // Chromatic
    rig.run(state);
}
BENCHMARK(autoTune);

// Four voices in four modes, delays and the EQ on.
void vocalHarmonizer(benchmark::State& state)
{
    using namespace VocalHarmonizerParameters;
    Rig<VocalHarmonizer> rig;
    for (int32_t v = 0; v < 4; ++v) {
        // The four voices get modes 0, 0.2, 0.4 and 0.6, and delays 0.5, 0.6, 0.7 and 0.8.
        rig.fx->setParameter(Mode1 + v, float(v) / 5.0f);
        rig.fx->setParameter(Delay1 + v, 0.5f + 0.1f * float(v));
    }
    rig.fx->setParameter(EQOn, 1.0f);
    rig.fx->setParameter(EQMid, 0.8f);
    rig.run(state);
}
BENCHMARK(vocalHarmonizer);

void pitchDetector(benchmark::State& state)
{
    Rig<PitchDetector> rig;
    rig.run(state);
}
BENCHMARK(pitchDetector);

} // namespace
