// Rendering cost of the instruments: ns per voice-frame for the voice
// instruments at 16 and 64 sounding voices (the audio-input instrument at
// its limit of 8), ns per frame for the organ and the scratcher.
#include "../../../tests/engine/InstrumentRig.h"
#include "../../../tools/wheelset/WheelSetLayout.h"

#include "Q2VoiceManager.h"
#include "Q2VoiceUser.h"
#include "SynthsLibrary.h"
#include "zelMonoNoteStack.h"

#include <benchmark/benchmark.h>

namespace {

using instrumentrig::InstrumentRig;

// One second of a 441 Hz sine at 44.1 kHz, 441 whole cycles, written as a float WAV into the rig's
// folder. The function returns the path for setText.
std::string toneWav(InstrumentRig& rig)
{
    // A looped tone, so sampled voices keep sounding.
    return instrumentrig::writeFloatWav(rig.folder, "tone.wav", instrumentrig::sine(441.0, 44100.0, 44100), 44100,
                                        0, 44000);
}

// Gives a tone file to Sampler, PhysicalModel and Scratcher and a generated wheel set to the
// organ, and sets parameter 2 to 1 for the audio-input instrument. Every other type gets nothing.
void prepareContent(InstrumentRig& rig, const char* type)
{
    const std::string t = type;
    if (t == "Sampler")
        rig.setText(195, toneWav(rig));
    else if (t == "PhysicalModel")
        rig.setText(3, toneWav(rig));
    else if (t == "TonewheelOrgan")
        rig.setText(11, rig.folder.write("w.tws", wheelset::makeWheelSet(1.0)));
    else if (t == "Scratcher")
        rig.setText(5, toneWav(rig));
    else if (t == "AudioInputSynth")
        rig.part->setParameter(2, 1.0f);
}

void renderInstrument(benchmark::State& state, const char* type, int voices, bool perVoice)
{
    InstrumentRig rig(&Zel::Q2::registerSynths, type, 44100.0f, 256);
    prepareContent(rig, type);
    rig.instance->getVoiceManager()->setUserLimit(Zel::Q2::Q2VoiceManager::kSlotCount);
    rig.patch->maxPolyphony = 0; // no patch limit
    // (i*37)%17 - 8 spans -8..8, so the inputs lie in -0.8..0.8. For example, i = 1 gives 37%17 =
    // 3, hence -0.5.
    for (int i = 0; i < 256; ++i)
        rig.in[0][size_t(i)] = rig.in[1][size_t(i)] = 0.1f * float((i * 37) % 17 - 8);
    // Engine note records: every instrument starts a voice on them.
    for (int v = 0; v < voices; ++v) {
        // The struct is zeroed first, so every field not set below is zero.
        Zel::Q2::MonoNoteStack::Note e = {};
        e.status = 0x10;
        // A single voice plays key 60. Otherwise keys run 36..95 and wrap after 60 voices.
        e.key = uint8_t(voices == 1 ? 60 : 36 + v % 60);
        e.velocity = 100;
        e.gain = 1.0f;
        // The struct's own bytes are passed as the event.
        rig.part->midiEvent(reinterpret_cast<const uint8_t*>(&e), 0, 0);
    }
    // Four untimed blocks run after the notes and before measuring.
    for (int i = 0; i < 4; ++i)
        rig.render();
    for (auto _ : state) {
        rig.render();
        for (int v = 0; v < 8; ++v) // the physical model's voices may wait for buffers
            rig.part->idle();
        benchmark::DoNotOptimize(rig.out[0].data());
    }
    // Parts that are not Q2VoiceUser count as one sounding voice.
    const auto* user = dynamic_cast<const Zel::Q2::Q2VoiceUser*>(rig.part);
    const int sounding = user ? user->count : 1;
    state.counters["voices"] = sounding;
    // For example, 1000 iterations × 256 × 64 voices give 16,384,000 voice-frames. With perVoice
    // false the same run counts just 256,000 frames.
    const double units = double(state.iterations()) * 256.0 * (perVoice ? sounding : 1);
    state.counters[perVoice ? "ns_per_voice_frame" : "ns_per_frame"] =
        benchmark::Counter(units, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Sampler(benchmark::State& s) { renderInstrument(s, "Sampler", int(s.range(0)), true); }
void BM_ZorivIvarev(benchmark::State& s) { renderInstrument(s, "ZorivIvarev", int(s.range(0)), true); }
void BM_FMSynth(benchmark::State& s) { renderInstrument(s, "FMSynth", int(s.range(0)), true); }
void BM_TestSynth(benchmark::State& s) { renderInstrument(s, "TestSynth", int(s.range(0)), true); }
void BM_PhysicalModel(benchmark::State& s) { renderInstrument(s, "PhysicalModel", int(s.range(0)), true); }
// Always 8 voices, and registered without arguments.
void BM_AudioInputSynth(benchmark::State& s) { renderInstrument(s, "AudioInputSynth", 8, true); }
// The argument (1 or 10) is the number of notes, but the result is reported per frame, not per
// voice.
void BM_TonewheelOrgan(benchmark::State& s) { renderInstrument(s, "TonewheelOrgan", int(s.range(0)), false); }
void BM_Scratcher(benchmark::State& s) { renderInstrument(s, "Scratcher", 1, false); }

BENCHMARK(BM_Sampler)->Arg(16)->Arg(64);
BENCHMARK(BM_ZorivIvarev)->Arg(16)->Arg(64);
BENCHMARK(BM_FMSynth)->Arg(16)->Arg(64);
BENCHMARK(BM_TestSynth)->Arg(16)->Arg(64);
BENCHMARK(BM_PhysicalModel)->Arg(16)->Arg(64);
BENCHMARK(BM_AudioInputSynth);
BENCHMARK(BM_TonewheelOrgan)->Arg(1)->Arg(10);
BENCHMARK(BM_Scratcher);

} // namespace
