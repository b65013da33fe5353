/*
 * Tests the Sampler player and the pieces it is built from: the sample playhead's looping, ending
 * and interpolation, and the ladder filter's response. The later tests cover the Sampler part's
 * parameter table, content loading and refusals, zone maps, patch state and real-time behaviour.
 * MemorySample builds a mono float Sample in memory for the playhead tests. SamplerRig wraps an
 * engine instance whose part is a Sampler and loads content through the part's Content text
 * property. Rendering tests judge pitch and level with the rig's analysis helpers, and the last
 * tests check that replaced content stays with sounding voices, that audio-thread calls allocate
 * nothing, and that loads from another thread leave no voice behind.
 */
#include "../../InstrumentRig.h"

#include "AllocationCounter.h"
#include "PlayersLibrary.h"
#include "Q2ContentPool.h"
#include "SamplePlayback.h"
#include "Sampler.h"
#include "q2Sample.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <atomic>
#include <complex>
#include <cstdlib>
#include <thread>

namespace sampler_test {

using namespace Zel::Q2;
using instrumentrig::InstrumentRig;
namespace SP = Zel::Q2::SynthParameters;

namespace {

// A float sample in memory, frames from a function of the frame number.
struct MemorySample {
    template <class F>
    MemorySample(int32_t frames, F value, int32_t loopStart = 0, int32_t loopEnd = 0) : sample("mem")
    {
        // value is called once for each frame index 0..frames-1, so a lambda returning float(i)
        // makes every output equal to the playhead's integer position.
        auto* data = static_cast<float*>(std::malloc(sizeof(float) * size_t(frames)));
        for (int32_t i = 0; i < frames; ++i)
            data[i] = value(i);
        sample.data = data;
        // size is in bytes while frames counts frames: 3000 frames of float give 12000 bytes.
        sample.size = int32_t(sizeof(float)) * frames;
        sample.frames = frames;
        sample.channels = 1;
        // 32 marks float data; the refusal test changes only this field to show that 24, 8 and 0
        // are turned down.
        sample.dataFormat = 32;
        sample.sampleRate = 44100.0f;
        // The loop fields are written only when loopEnd exceeds loopStart, so the default 0, 0
        // leaves them as Sample("mem") sets them, which the one-shot case below plays as having no
        // loop.
        if (loopEnd > loopStart) {
            sample.loopEnd = loopEnd;
            // Only the end and the length are stored; for the 1000..2000 loop this is loopEnd 2000
            // and loopLength 1000.
            sample.loopLength = loopEnd - loopStart;
        }
    }
    Sample sample;
};

struct SamplerRig : InstrumentRig {
    // Cutoff is set to 1.0 as soon as the rig exists, so every Sampler test starts from that value
    // rather than the part's default.
    SamplerRig() : InstrumentRig(&registerPlayers, "Sampler")
    {
        // dynamic_cast answers null if the chosen part is not a Sampler; the guard keeps the
        // constructor from calling through null, and the table test asserts on it.
        sampler = dynamic_cast<Sampler*>(part);
        if (sampler)
            sampler->setParameter(SP::Cutoff, 1.0f);
    }
    // Answers setText's result, which the refusal test expects to be false for missing, empty and
    // non-sample paths.
    bool load(const std::string& path) { return setText(Sampler::kContentIndex, path); }
    // The content pool's release count and purge are what the replacement test uses to see when an
    // old item is let go.
    content* pool() const { return instance->getContentPool(); }
    Sampler* sampler = nullptr;
};

// Writes a 44.1 kHz float sine; the default 88200 frames is two seconds.
std::string sineWav(const fixtures::TempFolder& folder, const char* name, double hz, int frames = 88200)
{
    return instrumentrig::writeFloatWav(folder, name, instrumentrig::sine(hz, 44100.0, frames));
}

TEST(SamplerTable, OwnRowsCountsAndTheDetuneDestination)
{
    SamplerRig rig;
    ASSERT_NE(rig.sampler, nullptr);
    // The two counts differ by seven; index 195 is the last of the 196 and is checked below as
    // Content.
    EXPECT_EQ(rig.part->getNumParameters(false), 189);
    EXPECT_EQ(rig.part->getNumParameters(true), 196);
    const struct {
        int32_t index;
        const char* id;
        const char* label;
        float defaultValue;
    } rows[] = {{0, "Detune", "Detune", 0.5f}, {1, "Shape", "Shape", 0.0f}, {2, "Sub", "Sub", 0.0f}};
    for (const auto& r : rows) {
        const qxParameterDescriptor* d = rig.part->getParameterDescriptor(r.index);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, r.id);
        EXPECT_STREQ(d->label, r.label);
        EXPECT_EQ(d->defaultValue, r.defaultValue);
        EXPECT_EQ(d->type, &EngineTypes::percent());
        EXPECT_EQ(d->flags, 0);
    }
    const qxParameterDescriptor* content = rig.part->getParameterDescriptor(195);
    EXPECT_STREQ(content->id, "Content");
    EXPECT_EQ(content->kind, int32_t(zel::fourCC("text")));
    EXPECT_STREQ(rig.part->getParameterDescriptor(3)->id, "MidiMute");
    EXPECT_STREQ(rig.part->getParameterDescriptor(194)->id, "AmpEnvName");

    int32_t options = 0;
    // The options of the fourth field of the first modulation slot list 20 names, and the
    // Sampler's Detune is the last one, index 19.
    const char* const* names = rig.part->getParameterDescriptor(SP::ModSource1 + 3)->type->getStrings(&options);
    ASSERT_EQ(options, 20);
    EXPECT_STREQ(names[19], "Detune");
}

TEST(SamplePlayhead, LoopsStopsAndInterpolates)
{
    // A loop from 1000 to 2000 plays only frames 1000..1999 for ten seconds.
    MemorySample looped(3000, [](int32_t i) { return float(i); }, 1000, 2000);
    SamplePlayhead p;
    // At 0 semitones the increment is one frame per call (−12 gives 0.5 below), so each call
    // outputs the next frame.
    ASSERT_TRUE(Q2Synth::startSampleOscillator(p, &looped.sample, 0.0f, 1.0f / 44100.0f));
    float l = 0.0f, r = 0.0f;
    float lowest = 1e9f, highest = -1e9f;
    for (int i = 0; i < 441000; ++i) {
        advanceSamplePlayhead(p, l, r);
        // The first 2000 calls run frames 0..1999 before the first wrap; after that only loop
        // frames may appear.
        if (i >= 2000) {
            lowest = std::min(lowest, l);
            highest = std::max(highest, l);
        }
    }
    EXPECT_EQ(lowest, 1000.0f);
    // The highest value is 1999, not 2000: the loop end is exclusive.
    EXPECT_EQ(highest, 1999.0f);
    // A mono sample feeds the same value to both outputs.
    EXPECT_EQ(r, l);

    // Without a loop the playhead stops at the end and answers 0.
    MemorySample oneShot(100, [](int32_t i) { return float(i + 1); });
    // Reusing p shows that a new start replaces all the old playhead state. The values are i + 1
    // so that a 0 can only mean silence, never frame 0.
    ASSERT_TRUE(Q2Synth::startSampleOscillator(p, &oneShot.sample, 0.0f, 1.0f / 44100.0f));
    // These 99 calls output frames 0..98 (values 1..99).
    for (int i = 0; i < 99; ++i) {
        advanceSamplePlayhead(p, l, r);
        EXPECT_EQ(l, float(i + 1));
    }
    // The hundredth call, on the last frame, gives 0 instead of 100 and sets the increment to 0,
    // so later calls stay silent.
    advanceSamplePlayhead(p, l, r); // reaches the end
    EXPECT_EQ(p.increment, 0.0f);
    EXPECT_EQ(l, 0.0f);
    advanceSamplePlayhead(p, l, r);
    EXPECT_EQ(l, 0.0f);

    // Half speed: each frame twice, the second time halfway to the next.
    MemorySample ramp(50, [](int32_t i) { return float(i * i); });
    ASSERT_TRUE(Q2Synth::startSampleOscillator(p, &ramp.sample, -12.0f, 1.0f / 44100.0f));
    EXPECT_NEAR(p.increment, 0.5f, 1e-6f);
    // The first call outputs frame 0; after that each frame comes once exactly and once at the
    // midpoint. For k = 2 that is 4, then 0.5 × (4 + 9) = 6.5, which is linear interpolation.
    advanceSamplePlayhead(p, l, r);
    EXPECT_EQ(l, 0.0f);
    for (int k = 0; k < 40; ++k) {
        advanceSamplePlayhead(p, l, r);
        EXPECT_NEAR(l, float(k * k), 1e-3f) << k;
        advanceSamplePlayhead(p, l, r);
        EXPECT_NEAR(l, 0.5f * float(k * k + (k + 1) * (k + 1)), 1e-3f) << k;
    }
}

TEST(SamplePlayhead, RefusesFormatsOtherThan16BitAndFloat)
{
    MemorySample s(10, [](int32_t) { return 0.0f; });
    SamplePlayhead p;
    // Each format is tried on the same sample; 32 (float) is accepted in the tests above.
    for (int8_t format : {int8_t(24), int8_t(8), int8_t(0)}) {
        s.sample.dataFormat = format;
        EXPECT_FALSE(Q2Synth::startSampleOscillator(p, &s.sample, 0.0f, 1.0f / 44100.0f)) << int(format);
    }
}

TEST(LadderFilter, WithoutResonanceIsFourBilinearStages)
{
    // Cutoffs are in radians per sample, since the expected response below evaluates the stage at
    // z = e^{jw} and the input is sin(w·i).
    for (float fc : {0.05f, 0.2f, 0.6f}) {
        LadderFilter f;
        f.setCutoff(fc, 0.0f);
        // g is read back from setCutoff and fed into the closed-form stage response, so the test
        // checks the filter against its own coefficient.
        const double g = f.g;
        EXPECT_EQ(f.k, 0.0f);
        for (double ratio : {0.5, 1.0, 2.0}) {
            const double w = fc * ratio;
            // One stage: g (1 + z^-1) / (1 - (1 - 2g) z^-1) at z = e^{jw}.
            const std::complex<double> z1 = std::polar(1.0, -w);
            // Four equal stages multiply, so the total in dB is 4 × 20·log10 of one stage's
            // magnitude, which gives the 80.
            const double stage = std::abs(g * (1.0 + z1) / (1.0 - (1.0 - 2.0 * g) * z1));
            const double expectedDb = 80.0 * std::log10(stage);
            // A fresh filter for each tone keeps state from one measurement out of the next.
            LadderFilter run;
            run.setCutoff(fc, 0.0f);
            std::vector<float> y(20000);
            for (size_t i = 0; i < y.size(); ++i)
                y[i] = run.process(float(std::sin(w * double(i))));
            const double measured = instrumentrig::componentAt(y, w / (2.0 * M_PI), 1.0, 10000);
            EXPECT_NEAR(20.0 * std::log10(measured), expectedDb, 0.5) << fc << " x" << ratio;
        }
    }
}

TEST(LadderFilter, FullResonanceRingsButStaysBounded)
{
    LadderFilter f;
    f.setCutoff(0.3f, 1.0f);
    float peak = 0.0f;
    for (int i = 0; i < 20000; ++i) {
        // A ten-sample pulse excites the full-resonance filter, and every output must stay finite.
        const float y = f.process(i < 10 ? 1.0f : 0.0f);
        ASSERT_TRUE(std::isfinite(y));
        peak = std::max(peak, std::fabs(f.stage[0]));
    }
    // The first stage's largest magnitude over 20000 samples must stay below 10.
    EXPECT_LT(peak, 10.0f);
}

TEST(Sampler, PlaysTheSampleAtTheKeysPitchAndIgnoresALaterBend)
{
    SamplerRig rig;
    ASSERT_TRUE(rig.load(sineWav(rig.folder, "sine.wav", 1000.0)));
    // A 1000 Hz sample measured at 2000 Hz on key 72 means key 72 plays one octave above the
    // sample's own pitch.
    rig.note(72);
    const std::vector<float> before = rig.collect(8820);
    EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(before, 44100.0, 1000), 2000.0, 2.0);
    // Full upward pitch bend after the note has started.
    rig.midi(0xE0, 0x7F, 0x7F);
    // These 2048 frames are thrown away so any change the bend might cause has time to take effect
    // before measuring.
    rig.collect(2048);
    const std::vector<float> after = rig.collect(8820);
    EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(after, 44100.0), 2000.0, 2.0);
}

TEST(Sampler, OneShotEndsInTheBlockThatReachesItsEnd)
{
    SamplerRig rig;
    ASSERT_TRUE(rig.load(sineWav(rig.folder, "short.wav", 441.0, 1000)));
    rig.note(60);
    // The voice is still counted after the first block and gone after the second, and the third
    // block is silent to within 1e-6.
    rig.render();
    EXPECT_EQ(rig.sampler->count, 1);
    rig.render();
    EXPECT_EQ(rig.sampler->count, 0);
    rig.render();
    for (float v : rig.out[0])
        EXPECT_LT(std::fabs(v), 1e-6f);
}

TEST(Sampler, MapZonesGapsAndRootKeyZero)
{
    SamplerRig rig;
    sineWav(rig.folder, "a.wav", 1000.0);
    // The first region (keys 55..62) has pitch_keytrack=0 and no keycenter. Keys 63..69 are
    // covered by no region. The second region (keys 70..80) is centred on 70 and 6 dB down.
    const std::string map = rig.folder.write("map.sfz", fixtures::text("<region> sample=a.wav lokey=55 hikey=62 "
                                                                       "pitch_keytrack=0\n"
                                                                       "<region> sample=a.wav lokey=70 hikey=80 "
                                                                       "pitch_keycenter=70 volume=-6\n"));
    ASSERT_TRUE(rig.load(map));
    rig.note(60);
    const std::vector<float> root = rig.collect(8820);
    // Key 60 in the first region plays the file at its own 1000 Hz.
    EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(root, 44100.0, 1000), 1000.0, 1.0);
    rig.off(60, 0);
    // A second of frames after the note-off lets the voice finish, so the count reaches 0 before
    // the next note.
    rig.collect(44100);
    EXPECT_EQ(rig.sampler->count, 0);

    // A note in the gap starts nothing that sounds.
    rig.note(66);
    // Key 66 lies in the gap: the block is exactly zero and no voice is counted.
    rig.render();
    for (float v : rig.out[0])
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(rig.sampler->count, 0);

    // The second zone's gain (-6 dB) is applied.
    rig.note(70);
    // Key 70 is the second region's keycenter, so the 1000 Hz component is measured at the file's
    // pitch.
    const double half = instrumentrig::componentAt(rig.collect(8820), 1000.0, 44100.0, 2000);
    rig.off(70, 0);
    rig.collect(44100);
    // The same region without volume= gives the reference level; the ratio must come out at −6 dB
    // within 0.1.
    ASSERT_TRUE(rig.load(rig.folder.write("full.sfz", fixtures::text("<region> sample=a.wav lokey=70 hikey=80 "
                                                                      "pitch_keycenter=70\n"))));
    rig.note(70);
    const double full = instrumentrig::componentAt(rig.collect(8820), 1000.0, 44100.0, 2000);
    EXPECT_NEAR(20.0 * std::log10(half / full), -6.0, 0.1);
}

TEST(Sampler, ContentPathRefusalsKeepTheOldContent)
{
    SamplerRig rig;
    const std::string good = sineWav(rig.folder, "good.wav", 500.0);
    ASSERT_TRUE(rig.load(good));
    // The content item pointer is kept so that the refusals below can be shown to leave the same
    // item in place.
    Q2ContentItem* held = rig.sampler->getContent();
    EXPECT_EQ(rig.getText(Sampler::kContentIndex), good);

    // The same path again answers true without loading (the file is gone).
    std::remove(good.c_str());
    // Loading the path already held answers true even though the file has just been deleted, so an
    // equal path is not read again.
    EXPECT_TRUE(rig.load(good));

    const uint32_t id = Sampler::kContentIndex;
    // A missing file, an empty path, a null or zero-size property and a text file are all refused.
    EXPECT_FALSE(rig.load(rig.folder.file("missing.wav")));
    EXPECT_FALSE(rig.load(""));
    EXPECT_FALSE(rig.part->setProperty(id, nullptr, 0));
    EXPECT_FALSE(rig.part->setProperty(id, "x", 0));
    const std::string text = rig.folder.write("text.txt", fixtures::text("not a sample"));
    EXPECT_FALSE(rig.load(text));
    // After every refusal the held item and the reported path are still those of good.wav.
    EXPECT_EQ(rig.sampler->getContent(), held);
    EXPECT_EQ(rig.getText(Sampler::kContentIndex), good);

    // The base's text properties are not reachable here.
    EXPECT_FALSE(rig.part->setProperty(SP::Mod3Name, "name", 5));
    // size starts at 7 to show that a refused getProperty also sets it to 0.
    int32_t size = 7;
    EXPECT_EQ(rig.part->getProperty(SP::FiltEnvName, &size), nullptr);
    EXPECT_EQ(size, 0);
}

TEST(Sampler, ParametersAreClampedAndStored)
{
    SamplerRig rig;
    const struct {
        int32_t index;
        float value;
        float stored;
    } cases[] = {
        {0, std::nanf(""), 0.0f}, {0, 0.25f, 0.25f}, {1, 7.0f, 1.0f}, {2, -1.0f, 0.0f}, {2, 0.5f, 0.5f},
    };
    // NaN is stored as 0, 7 is clamped to 1 and −1 to 0; values inside 0..1 are kept as given.
    for (const auto& c : cases) {
        rig.part->setParameter(c.index, c.value);
        EXPECT_EQ(rig.part->getParameter(c.index), c.stored) << c.index << " " << c.value;
    }
    // The getters report derived values, not the stored ones: Sub stored as 0.5 reads back 0.25
    // from getSub.
    EXPECT_EQ(rig.sampler->getSub(), 0.25f);
    EXPECT_EQ(rig.sampler->getDetune(), 0.25f);
    EXPECT_EQ(rig.sampler->getShape(), 1.0f);
}

TEST(Sampler, PatchXmlKeepsValuesAndTheContentPath)
{
    SamplerRig rig;
    const std::string path = sineWav(rig.folder, "keep.wav", 300.0, 1000);
    ASSERT_TRUE(rig.load(path));
    rig.part->setParameter(0, 0.25f);
    rig.part->setParameter(SP::Cutoff, 0.375f);
    // The part's state text must contain the content path verbatim.
    const std::string xml = rig.partState();
    EXPECT_NE(xml.find(path), std::string::npos) << xml;

    SamplerRig copy;
    // A second rig applies the XML to its part 0, and the parameter values and the path come back
    // unchanged.
    ASSERT_TRUE(copy.patch->setPartState(0, xml.data(), int32_t(xml.size()), false, false, false));
    EXPECT_EQ(copy.part->getParameter(0), 0.25f);
    EXPECT_EQ(copy.part->getParameter(SP::Cutoff), 0.375f);
    EXPECT_EQ(copy.getText(Sampler::kContentIndex), path);
}

TEST(Sampler, ReplacedContentStaysWithItsVoicesAndIsReleasedAfterTheLast)
{
    SamplerRig rig;
    ASSERT_TRUE(rig.load(sineWav(rig.folder, "low.wav", 500.0)));
    rig.note(60);
    rig.collect(1024);
    // The release count is taken while the low voice sounds, before any replacement.
    const int32_t released = rig.pool()->getReleaseCount();
    ASSERT_TRUE(rig.load(sineWav(rig.folder, "high.wav", 1500.0)));

    // The sounding voice keeps the old sample; the old item is not let go.
    const std::vector<float> old = rig.collect(8820);
    // The note started before the load still plays the 500 Hz sample.
    EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(old, 44100.0), 500.0, 1.0);
    rig.pool()->purge();
    // purge lets nothing go while the old item is in use by a voice.
    EXPECT_EQ(rig.pool()->getReleaseCount(), released);

    // A new note plays the new content.
    rig.off(60, 0);
    rig.note(64);
    // The old voice is released before the new note, and a second of frames lets it end.
    rig.collect(44100);
    rig.pool()->purge();
    // The next purge lets go exactly one item, the replaced sample.
    EXPECT_EQ(rig.pool()->getReleaseCount(), released + 1);
    const std::vector<float> fresh = rig.collect(8820);
    // Key 64 is four semitones above the key that plays at the file's pitch: 1500 × 2^(4/12) ≈
    // 1890 Hz.
    EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(fresh, 44100.0), 1500.0 * std::pow(2.0, 4.0 / 12.0), 2.5);
}

TEST(Sampler, AudioThreadCallsDoNotAllocateAcrossContentSwaps)
{
    SamplerRig rig;
    ASSERT_TRUE(rig.load(sineWav(rig.folder, "one.wav", 500.0)));
    // One render before the checks keeps any first-block setup out of the measured calls.
    rig.render();
    EXPECT_NO_ALLOCATION(rig.note(60));
    EXPECT_NO_ALLOCATION(rig.render());
    // The load itself is not checked for allocation; the notes, the note-off and the renders that
    // follow, on both old and new content, are.
    ASSERT_TRUE(rig.load(sineWav(rig.folder, "two.wav", 700.0)));
    EXPECT_NO_ALLOCATION(rig.note(62));
    EXPECT_NO_ALLOCATION(rig.off(60, 0));
    EXPECT_NO_ALLOCATION(for (int i = 0; i < 120; ++i) rig.render());
}

TEST(Sampler, ContentSwapsFromAnotherThreadDuringProcess)
{
    SamplerRig rig;
    // Two short 4000-frame files let voices end quickly while the content keeps changing.
    const std::string paths[2] = {sineWav(rig.folder, "x.wav", 400.0, 4000), sineWav(rig.folder, "y.wav", 800.0, 4000)};
    ASSERT_TRUE(rig.load(paths[0]));
    std::atomic<bool> stop{false};
    // The control thread alternates the two paths for up to 200 loads and then sets stop, which
    // ends the render loop below.
    std::thread control([&] {
        for (int i = 0; i < 200 && !stop; ++i)
            rig.load(paths[i & 1]);
        stop = true;
    });
    int key = 40;
    // Notes cycle through keys 40..80, each started, rendered for 64 frames and released while
    // loads run on the other thread.
    while (!stop) {
        rig.note(key);
        rig.render(64);
        rig.off(key, 0);
        key = key == 80 ? 40 : key + 1;
    }
    control.join();
    // After the join, 50 more blocks let every released voice end, so no voice may remain.
    for (int i = 0; i < 50; ++i)
        rig.render();
    EXPECT_EQ(rig.sampler->count, 0);
}

} // namespace

} // namespace sampler_test
