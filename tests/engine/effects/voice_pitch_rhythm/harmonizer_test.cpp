// The harmonizer inside a real patch: tracker sizes, voices at the notes'
// pitches measured by the test's own estimator, bend, releases by note-off
// on any channel and by all-notes-off, the patch's polyphony, and the test
// tone.
#include "AllocationCounter.h"
#include "Harmonizer.h"
#include "Q2PatchState.h"
#include "VoiceEffectRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace harmonizer_test {

using namespace Zel::Q2;
using namespace HarmonizerParameters;
using effecttest::PatchPtr;
using voicefx::VoiceInstance;
using voicetest::frequencyOf;

namespace {

// Runs the Harmonizer inside a full patch fed by a 220 Hz voice signal and sends MIDI through the
// patch or straight to the part. It then checks the voice count, the output pitch with the test's
// own estimator, and the loudness. Tracker sizes and the test tone use a bare Direct rig without
// the patch. The tracker must settle on the input pitch before notes are sent, so tests run the
// patch for a while first.
constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 441;

struct HarmonizerPatch : voicefx::ModulePatch {
    HarmonizerPatch()
        : ModulePatch("Harmonizer", voicetest::voice(220.0, kRate, int32_t(kRate)), kRate, kBlock),
          harmonizer(dynamic_cast<Harmonizer*>(part))
    {
    }
    Harmonizer* harmonizer = nullptr;
};

// Root mean square of x from index from to the end; from must be below x.size(), since the sum is
// divided by the count of samples after it.
double loudness(const std::vector<float>& x, size_t from)
{
    double s = 0;
    for (size_t i = from; i < x.size(); ++i)
        s += double(x[i]) * x[i];
    return std::sqrt(s / double(x.size() - from));
}

} // namespace

TEST(Harmonizer, TrackerSizesFollowTheRate)
{
    struct Case {
        float rate;
        int32_t factor, length;
        float period;
    };
    // Each expected start period is the rate over 1800, whatever the decimation factor: 44100 /
    // 1800 = 24.5 and 96000 / 1800 = 53.33.
    const Case cases[] = {{44100.0f, 6, 162, 24.5f}, {48000.0f, 6, 169, 26.666668f}, {96000.0f, 13, 162, 53.333336f}};
    for (const Case& c : cases) {
        voicefx::Direct<Harmonizer> rig(c.rate);
        EXPECT_EQ(rig.fx().decimation(), c.factor) << c.rate;
        EXPECT_EQ(rig.fx().analysisLength(), c.length) << c.rate;
        EXPECT_NEAR(rig.fx().inputPeriod(), c.period, 1e-3f) << c.rate;
    }
}

TEST(Harmonizer, VoicesSoundAtTheNotesPitchesAndFollowTheBend)
{
    struct Case {
        uint8_t key;
        bool bendUp;
        double expected;
    };
    // Key 60 plays the input's own 220 Hz, and other keys move by their semitone distance: 67
    // gives 220 * 2^(7/12) = 329.63. A full upward bend adds two semitones, giving 246.94.
    const Case cases[] = {{60, false, 220.0}, {67, false, 329.63}, {72, false, 440.0}, {60, true, 246.94}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.key));
        HarmonizerPatch h;
        ASSERT_NE(h.harmonizer, nullptr);
        h.run(0.2); // the tracker settles
        // Once settled, the period in samples should be 44100 / 220, about 200.5.
        EXPECT_NEAR(h.harmonizer->inputPeriod(), kRate / 220.0, 0.01 * kRate / 220.0);
        if (c.bendUp)
            h.send(0xE0, 0x7F, 0x7F);
        h.send(0x90, c.key, 100);
        std::vector<float> out;
        // Reserving all 40 blocks up front keeps insert from allocating inside the no-allocation
        // scope below.
        out.reserve(40 * kBlock);
        {
            zel::test::NoAllocationScope noAllocation("harmonizer voices");
            for (int b = 0; b < 40; ++b) {
                h.rig.block(kBlock);
                out.insert(out.end(), h.rig.host[0].begin(), h.rig.host[0].begin() + kBlock);
            }
        }
        EXPECT_EQ(h.harmonizer->voices(), 1);
        EXPECT_GT(loudness(out, 8820), 0.01);
        // Pitch is measured 0.1 s and 0.2 s after the note-on, searching 0.7 to 1.4 times the
        // target.
        for (size_t from : {size_t(4410), size_t(8820)})
            EXPECT_NEAR(frequencyOf(out, kRate, from, 4096, c.expected * 0.7, c.expected * 1.4), c.expected,
                        0.01 * c.expected)
                << from;
    }
}

TEST(Harmonizer, NoteOffsOnAnyChannelAndAllNotesOffRelease)
{
    HarmonizerPatch h;
    h.run(0.1);
    h.send(0x90, 60, 100);
    h.send(0x90, 64, 100);
    h.run(0.05);
    EXPECT_EQ(h.harmonizer->voices(), 2);
    // Straight to the part: a note-off on channel 3 and a raw note-on both release.
    const uint8_t off[3] = {0x82, 64, 0};
    // 0x82 is a note-off on the third channel, yet it releases key 64 sent on the first; midiEvent
    // returns true when it takes the event.
    EXPECT_TRUE(h.harmonizer->midiEvent(off, 0, 0));
    h.run(0.05);
    EXPECT_EQ(h.harmonizer->voices(), 1);
    const uint8_t rawOn[3] = {0x95, 60, 100};
    EXPECT_TRUE(h.harmonizer->midiEvent(rawOn, 0, 0));
    h.run(0.05);
    EXPECT_EQ(h.harmonizer->voices(), 0);
    // A pitch bend sent straight to the part is not taken, so midiEvent returns false.
    const uint8_t other[3] = {0xE0, 0, 64};
    EXPECT_FALSE(h.harmonizer->midiEvent(other, 0, 0));

    h.send(0x90, 60, 100);
    h.send(0x90, 67, 100);
    h.run(0.05);
    EXPECT_EQ(h.harmonizer->voices(), 2);
    // Controller 123 is All Notes Off and releases both voices at once.
    h.send(0xB0, 123, 0);
    h.run(0.05);
    EXPECT_EQ(h.harmonizer->voices(), 0);
    EXPECT_LT(loudness(h.run(0.05), 0), 1e-4); // Thru is at -Inf
}

TEST(Harmonizer, AtPolyphonyOneASecondNoteFadesTheFirst)
{
    HarmonizerPatch h;
    const qxParameterType* type = h.patch->getParameterDescriptor(PatchParameters::MaxPoly)->type;
    // Sets MaxPoly by index 1 of its parameter type's value list rather than by a raw normalised
    // value.
    h.patch->setParameter(PatchParameters::MaxPoly, type->getValueFromIndex(1));
    h.run(0.2);
    h.send(0x90, 60, 100);
    h.run(0.05);
    h.send(0x90, 67, 100);
    h.rig.block(kBlock);
    EXPECT_EQ(h.harmonizer->voices(), 2) << "the first one is still fading";
    const std::vector<float> out = h.run(0.5);
    EXPECT_EQ(h.harmonizer->voices(), 1);
    // 3.3 Hz is 1 % of the second note's 329.63 Hz, searched within 250 to 450 Hz.
    EXPECT_NEAR(frequencyOf(out, kRate, 8820, 4096, 250, 450), 329.63, 3.3);
}

TEST(Harmonizer, TestToneReplacesTheInput)
{
    voicefx::Direct<Harmonizer> rig(kRate, 512);
    rig.fx().setParameter(Thru, 1.0f);
    rig.fx().setParameter(HarmonizerParameters::Test, 1.0f);
    rig.fx().prepare(&rig.rig.info);
    const std::vector<float> in = voicetest::voice(220.0, kRate, 8192);
    const auto [l, r] = rig.run(in, in);
    // The test tone is read at 4 kHz with amplitude 0.25 on both channels, while the 220 Hz input
    // falls below 0.002, so the input is replaced rather than mixed.
    EXPECT_NEAR(effecttest::amplitudeAt(l, 4000.0, kRate, 1024), 0.25, 0.005);
    EXPECT_NEAR(effecttest::amplitudeAt(r, 4000.0, kRate, 1024), 0.25, 0.005);
    EXPECT_LT(effecttest::amplitudeAt(l, 220.0, kRate, 1024), 0.002);
}

} // namespace harmonizer_test
