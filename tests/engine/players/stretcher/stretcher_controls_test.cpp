/*
 * Checks the stretcher's performance controls and its real-time behaviour: key pan, moving the
 * start, negative-length step records, voice limits, legato and choke, pedal and all-notes
 * controllers, filter modes, the display position, bends and per-note pitch, and how
 * pitch-synchronous voices end. Each test drives a StretcherRig with noteRecord, midi and set, and
 * reads the voice list from rig.stretcher->head. The last two tests render under a scope that
 * counts allocations, and render while a second thread loads files and edits curves and views.
 */
#include "StretcherRig.h"

#include "AllocationCounter.h"
#include "Q2ContentPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace stretcher_controls_test {

using namespace stretcherrig;
using instrumentrig::componentAt;
using instrumentrig::sine;

namespace {

// The voice list is linked through nextInUser; head is the newest entry the tests look at.
Stretcher::Voice* firstVoice(StretcherRig& rig) { return static_cast<Stretcher::Voice*>(rig.stretcher->head); }

int32_t sounding(StretcherRig& rig)
{
    int32_t n = 0;
    // Voices in state 0 or 1 are not counted; in the pedal test a note-off leaves state 1 and
    // all-sound-off leaves 0.
    for (Q2Voice* v = rig.stretcher->head; v; v = v->nextInUser)
        n += v->state > 1 ? 1 : 0;
    return n;
}

double energy(const std::vector<float>& s)
{
    double e = 0.0;
    for (float x : s)
        e += double(x) * x;
    return e;
}

TEST(StretcherControls, KeyPanMovesOnePerOctaveAndAltAlternates)
{
    StretcherRig rig;
    rig.plain();
    ASSERT_TRUE(rig.load(wav(rig.folder, "s.wav", sine(500.0, 44100.0, 44100))));
    // 10/12 selects option 10 of the 13 KeyPan options; it moves pan by one per octave, so key 63
    // is 3/12 = 0.25 right of centre.
    rig.set(SP::KeyPan, 10.0f / 12.0f);
    // From a centre of 0.5, +0.25 gives 0.75 / 0.25 = 3, and key 72 gives 1.5, limited to 1, so
    // the left channel is silent.
    const struct {
        int key;
        double offset;
        double rightOverLeft; // pan / (1 - pan) after the 0..1 limit
    } cases[] = {{63, 0.25, 3.0}, {57, -0.25, 1.0 / 3.0}, {72, 1.0, -1.0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(rig.noteRecord(c.key));
        EXPECT_NEAR(firstVoice(rig)->panOffset, c.offset, 1e-6) << c.key;
        // The first block is discarded, so the attack does not sway the level ratio.
        rig.collect(2048);
        rig.collect(2048);
        const double left = energy(rig.out[0]), right = energy(rig.out[1]);
        // The square root of the energy ratio is the ratio of amplitudes.
        if (c.rightOverLeft > 0.0)
            EXPECT_NEAR(std::sqrt(right / left), c.rightOverLeft, 0.01) << c.key;
        else
            EXPECT_LT(left, right * 1e-6) << c.key;
        rig.midi(0xB0, 120, 0);
        rig.collect(8192);
    }
    // Alt: -0.5 first after a prepare, then +0.5.
    rig.set(SP::KeyPan, 11.0f / 12.0f);
    // prepare restarts the Alt alternation, so the next note pans left.
    rig.part->prepare(nullptr);
    for (float expected : {-0.5f, 0.5f, -0.5f}) {
        ASSERT_TRUE(rig.noteRecord(60));
        EXPECT_EQ(firstVoice(rig)->panOffset, expected);
        rig.midi(0xB0, 120, 0);
        rig.collect(8192);
    }
}

TEST(StretcherControls, StartMovesASoundingVoiceByTheRegion)
{
    StretcherRig rig;
    rig.plain(SP::Cyclic);
    ASSERT_TRUE(rig.load(wav(rig.folder, "s.wav", sine(300.0, 44100.0, 44100))));
    // The region runs from 0.2 to 0.6 of the sample, with the full loop and end values.
    ASSERT_TRUE(rig.setView(0.2, 0.6, 0.0, 1.0));
    ASSERT_TRUE(rig.noteRecord(60));
    Stretcher::Voice* v = firstVoice(rig);
    EXPECT_DOUBLE_EQ(v->playPosition, 0.2 * 44100.0);
    rig.collect(1024);
    const double before = v->playPosition;
    rig.set(SP::Start, 0.25f);
    rig.render(512);
    // Start 0.25 moves by a quarter of the 0.4 region, 0.1 x 44100 = 4410 frames, added to the 512
    // frames played at speed 1.
    EXPECT_NEAR(v->playPosition, before + 0.4 * 0.25 * 44100.0 + 512.0, 1e-6);
}

TEST(StretcherControls, StepRecordOfNegativeLengthStartsInsideWithAShortAttack)
{
    StretcherRig rig;
    rig.plain();
    rig.info.setTempo(120.0);
    ASSERT_TRUE(rig.load(wav(rig.folder, "s.wav", sine(500.0, 44100.0, 88200))));
    StretcherStepExtras step;
    step.length = -1.0f;
    ASSERT_TRUE(rig.noteRecord(60, 127, false, &step));
    Stretcher::Voice* v = firstVoice(rig);
    ASSERT_NE(v, nullptr);
    // At 120 bpm a length of -1 starts one beat, 22050 frames, into the sample.
    EXPECT_EQ(v->reader.posA1, 22050);
    EXPECT_EQ(v->ampEnvelope._timeOffset[EnvelopeParams::Attack], 0.05f);
    // A 10 ms attack: quiet at first, full level after it.
    const std::vector<float> out = rig.collect(2048);
    double early = 0.0;
    // The first 44 frames are the first millisecond of the 10 ms attack.
    for (size_t i = 0; i < 44; ++i)
        early = std::max(early, double(std::fabs(out[i])));
    EXPECT_LT(early, 0.06);
    // The full level matches the Varispeed level of 0.5 x 0.25 = 0.125.
    EXPECT_NEAR(componentAt(std::vector<float>(out.begin() + 1024, out.end()), 500.0, 44100.0), 0.125, 0.01);
    // A step beyond the sample plays nothing.
    step.length = -8.0f;
    rig.midi(0xB0, 120, 0);
    rig.collect(8192);
    // Eight beats are 176400 frames, beyond the 88200-frame sample, so the record is refused and
    // no voice starts.
    EXPECT_FALSE(rig.noteRecord(60, 127, false, &step));
    EXPECT_EQ(sounding(rig), 0);
}

TEST(StretcherControls, VarispeedSoundsEightVoicesOthersOneWithLegato)
{
    StretcherRig rig;
    rig.plain();
    ASSERT_TRUE(rig.load(wav(rig.folder, "s.wav", sine(200.0, 44100.0, 88200))));
    for (int k = 0; k < 10; ++k) {
        ASSERT_TRUE(rig.noteRecord(50 + k));
        rig.collect(64);
    }
    // Ten notes in Varispeed leave only eight sounding.
    EXPECT_EQ(sounding(rig), 8);
    rig.midi(0xB0, 120, 0);
    rig.collect(8192);
    EXPECT_EQ(rig.stretcher->voiceCount(), 0);

    rig.set(SP::Mode, float(SP::Cyclic) / 4.0f);
    ASSERT_TRUE(rig.noteRecord(60));
    rig.collect(1000);
    Stretcher::Voice* v = firstVoice(rig);
    const double position = v->playPosition;
    ASSERT_TRUE(rig.noteRecord(64));
    EXPECT_EQ(rig.stretcher->voiceCount(), 1);
    EXPECT_EQ(v->key, 64);
    // The legato voice takes the new key's offset from the held key, 64 - 60 = 4, without
    // restarting the read position.
    EXPECT_EQ(v->notePitch, 4.0f);
    EXPECT_EQ(v->playPosition, position); // not restarted
    // Releasing the newer key returns legato to the held one.
    rig.midi(0x80, 64, 64);
    EXPECT_EQ(v->key, 60);
    EXPECT_EQ(v->notePitch, 0.0f);
    EXPECT_EQ(v->state, 4);
    // The choke byte restarts: the chokeable voice is released, a new one starts.
    ASSERT_TRUE(rig.noteRecord(67, 127, true));
    rig.collect(64);
    ASSERT_TRUE(rig.noteRecord(62, 127, true));
    EXPECT_EQ(sounding(rig), 1);
    EXPECT_EQ(firstVoice(rig)->key, 62);
    // A position below one frame shows the choked note restarted from the beginning.
    EXPECT_LT(firstVoice(rig)->playPosition, 1.0);
}

TEST(StretcherControls, PedalAndAllNotesControllers)
{
    StretcherRig rig;
    rig.plain();
    ASSERT_TRUE(rig.load(wav(rig.folder, "s.wav", sine(200.0, 44100.0, 88200))));
    // A note-off without the pedal leaves state 1; with the pedal held it leaves 2 until the pedal
    // lifts; controller 120 ends the voice at once; controller 123 acts like a note-off.
    const struct {
        bool pedal;
        uint8_t controller; // 0: a note-off
        int32_t state;      // of the voice afterwards
    } cases[] = {{false, 0, 1}, {true, 0, 2}, {false, 120, 0}, {false, 123, 1}, {true, 123, 2}, {true, 120, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pedal << " " << int(c.controller));
        // Controller 64 is the sustain pedal; 127 holds it down and 0 lifts it.
        rig.midi(0xB0, 64, c.pedal ? 127 : 0);
        ASSERT_TRUE(rig.noteRecord(60));
        rig.collect(256);
        if (c.controller)
            rig.midi(0xB0, c.controller, 0);
        else
            rig.midi(0x80, 60, 64);
        EXPECT_EQ(firstVoice(rig)->state, c.state);
        if (c.state == 2) {
            rig.midi(0xB0, 64, 0); // pedal up releases the held voice
            EXPECT_EQ(firstVoice(rig)->state, 1);
        }
        rig.midi(0xB0, 120, 0);
        rig.collect(22050);
        EXPECT_EQ(rig.stretcher->voiceCount(), 0);
    }
}

TEST(StretcherControls, FilterModesSeparateLowAndHighTones)
{
    std::vector<float> mix = sine(100.0, 44100.0, 44100, 0.3f);
    const std::vector<float> high = sine(10000.0, 44100.0, 44100, 0.3f);
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] += high[i];
    // 2000 raised to this value is 50.
    const float cutoff = float(std::log(50.0) / std::log(2000.0)); // 1 kHz
    for (const int32_t mode : {SP::LP, SP::HP}) {
        StretcherRig rig;
        rig.plain();
        rig.set(SP::FiltOn, 1.0f);
        // Over 3 because FiltMode has four options: LP, BP, HP and EQ.
        rig.set(SP::FiltMode, float(mode) / 3.0f);
        rig.set(SP::Cutoff, cutoff);
        rig.part->prepare(nullptr); // the smoothed cutoff jumps to its target
        ASSERT_TRUE(rig.load(wav(rig.folder, "m.wav", mix)));
        ASSERT_TRUE(rig.noteRecord(60));
        rig.collect(4096);
        const std::vector<float> out = rig.collect(8192);
        const double low = componentAt(out, 100.0, 44100.0), top = componentAt(out, 10000.0, 44100.0);
        // The passed tone must be at least 20 dB above the stopped one.
        if (mode == SP::LP)
            EXPECT_GT(20.0 * std::log10(low / top), 20.0);
        else
            EXPECT_GT(20.0 * std::log10(top / low), 20.0);
    }
}

TEST(StretcherControls, DisplayPositionOfTheFirstVoice)
{
    StretcherRig rig;
    rig.plain();
    ASSERT_TRUE(rig.load(wav(rig.folder, "s.wav", sine(200.0, 44100.0, 44100))));
    ASSERT_TRUE(rig.noteRecord(60));
    rig.collect(22050);
    int32_t size = 0;
    const auto* cads = static_cast<const int32_t*>(rig.part->getProperty(zel::fourCC("CADs"), &size));
    ASSERT_EQ(size, 4);
    // The CADs property is 16 while a voice sounds, and 0 with no voice in the table test.
    EXPECT_EQ(*cads, 16);
    // After 22050 of the 44100 frames at speed 1, the voice is halfway.
    EXPECT_NEAR(rig.view().position, 0.5, 0.002);
}

TEST(StretcherControls, BendAndPerNotePitchRecords)
{
    StretcherRig rig;
    rig.plain();
    ASSERT_TRUE(rig.load(wav(rig.folder, "s.wav", sine(500.0, 44100.0, 88200))));
    ASSERT_TRUE(rig.noteRecord(60));
    // A 12-byte bend record whose two floats go in at offsets 4 and 8.
    uint8_t bend[12] = {0x30, 12, 12, 0};
    const float amount = 1.0f, offset = 0.0f;
    std::memcpy(bend + 4, &amount, 4);
    std::memcpy(bend + 8, &offset, 4);
    EXPECT_TRUE(rig.part->midiEvent(bend, 0, 0));
    rig.collect(4096);
    std::vector<float> out = rig.collect(8192);
    // Bend range 12 (default 1.0): an octave up.
    EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(out, 44100.0), 1000.0, 2.0);
    // A per-note pitch record for key 60, with -12 semitones as a float at offset 4.
    uint8_t pitch[12] = {0x20, 60, 0, 0};
    const float down = -12.0f;
    std::memcpy(pitch + 4, &down, 4);
    EXPECT_TRUE(rig.part->midiEvent(pitch, 0, 0));
    EXPECT_EQ(firstVoice(rig)->notePitch, -12.0f);
    EXPECT_EQ(firstVoice(rig)->pitchChangeSum, 12.0f);
    // Controller 121 resets the bend, leaving the -12 note pitch: 500 Hz an octave down is 250 Hz.
    const uint8_t reset[3] = {0xB0, 121, 0};
    rig.part->midiEvent(reset, 0, 0);
    rig.collect(4096);
    out = rig.collect(8192);
    EXPECT_NEAR(instrumentrig::zeroCrossingFrequency(out, 44100.0), 250.0, 1.0);
    const uint8_t other[3] = {0xE0, 0, 64};
    // A channel pitch-bend message is not handled and returns false.
    EXPECT_FALSE(rig.part->midiEvent(other, 0, 0));
}

// Where the reader runs out, Monophonic and Vocoder fade the written end
// over at most 1 ms; Cyclic stops where the sample stops.
TEST(StretcherControls, PitchSynchronousVoicesFadeTheEndOfTheSample)
{
    for (const int32_t mode : {SP::Monophonic, SP::Vocoder, SP::Cyclic}) {
        SCOPED_TRACE(mode);
        StretcherRig rig;
        rig.plain(mode);
        // 11025 frames is a quarter second, so the sample runs out well within the 16384 collected
        // frames.
        std::vector<float> tone = pulses(220.0, 44100.0, 11025, 0.3f);
        for (float& x : tone)
            x += 0.3f; // a raised tone: no quiet zero crossing to end on
        ASSERT_TRUE(rig.load(wav(rig.folder, "t.wav", tone)));
        ASSERT_TRUE(rig.noteRecord(60));
        const std::vector<float> out = rig.collect(16384);
        size_t end = 0;
        double peak = 0.0;
        for (size_t i = 1; i < out.size(); ++i) {
            peak = std::max(peak, double(std::fabs(out[i])));
            // end becomes the last frame where the output still changes, just before the silence.
            if (std::fabs(out[i] - out[i - 1]) > 1e-3f)
                end = i;
        }
        // The end must lie past 8000 frames, near where the sample runs out.
        ASSERT_GT(end, 8000u);
        // The largest step between frames in the last 2 ms before silence.
        double step = 0.0;
        // 88 frames is 2 ms at 44.1 kHz.
        for (size_t i = end - 88; i <= end; ++i)
            step = std::max(step, double(std::fabs(out[i] - out[i - 1])));
        if (mode == SP::Cyclic)
            EXPECT_GT(step, 0.1 * peak);
        else
            EXPECT_LT(step, 0.1 * peak);
    }
}

TEST(StretcherRealtime, AudioThreadAllocatesNothingAcrossSwapsAndSteals)
{
    StretcherRig rig;
    rig.plain();
    const std::string a = wav(rig.folder, "a.wav", sine(200.0, 44100.0, 44100));
    const std::string b = wav(rig.folder, "b.wav", sine(300.0, 44100.0, 30000));
    ASSERT_TRUE(rig.load(a));
    WarpMap::Record curve[3] = {{3, 0.2f}, {1000, 1.0f}, {20000, 0.1f}};
    for (int round = 0; round < 4; ++round) {
        // Rounds alternate Cyclic and Varispeed.
        rig.set(SP::Mode, float(round % 2 ? SP::Varispeed : SP::Cyclic) / 4.0f);
        {
            zel::test::NoAllocationScope scope("notes, steals and blocks");
            // Ten notes exceed the eight Varispeed voices, so some are stolen inside the counting
            // scope.
            for (int k = 0; k < 10; ++k) {
                rig.noteRecord(48 + k);
                rig.render();
            }
            rig.midi(0x80, 50, 64);
            rig.midi(0xB0, 64, 127);
            rig.midi(0xB0, 64, 0);
            rig.render();
        }
        // Each round loads the other file, so the sample in use is replaced while voices may still
        // read it.
        ASSERT_TRUE(rig.load(round % 2 ? a : b));
        ASSERT_TRUE(rig.part->setProperty(SP::LevelCurve, curve, sizeof curve));
        ASSERT_TRUE(rig.setView(0.1, 0.9, 0.3, 0.8));
        // After a load and curve and view edits, the following blocks must still render without
        // allocating.
        EXPECT_NO_ALLOCATION(for (int k = 0; k < 20; ++k) rig.render());
        rig.midi(0xB0, 120, 0);
        EXPECT_NO_ALLOCATION(for (int k = 0; k < 40; ++k) rig.render());
    }
    // The replaced samples went back to the pool through the release queue.
    rig.instance->getContentPool()->purge();
    EXPECT_GE(rig.instance->getContentPool()->getReleaseCount(), 1);
}

TEST(StretcherRealtime, LoadsAnalysesAndCurveEditsDuringBlocks)
{
    StretcherRig rig(44100.0f, 256);
    rig.plain(SP::Cyclic);
    const std::string paths[2] = {wav(rig.folder, "a.wav", sine(200.0, 44100.0, 22050)),
                                  wav(rig.folder, "b.wav", sine(300.0, 44100.0, 20000))};
    ASSERT_TRUE(rig.load(paths[0]));
    std::atomic<bool> stop{false};
    // The control thread loads, changes mode, runs idle, edits curves and views and sets the pitch
    // every 2 ms, then sets stop after 60 rounds.
    std::thread control([&] {
        WarpMap::Record curve[2] = {{2, 0.3f}, {5000, 0.9f}};
        for (int i = 0; i < 60 && !stop; ++i) {
            rig.load(paths[i % 2]);
            rig.set(SP::Mode, float(i % 5) / 4.0f);
            rig.part->idle();
            curve[1].value = float(i % 10) / 10.0f;
            rig.part->setProperty(i % 2 ? SP::LevelCurve : SP::PanCurve, curve, sizeof curve);
            rig.setView(0.0, 1.0, 0.1 * (i % 5), 0.5 + 0.1 * (i % 5));
            rig.set(SP::Pitch, float(i % 48) / 48.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stop = true;
    });
    int32_t k = 0;
    // The audio loop renders until the control thread finishes, starting a new note every 16
    // blocks.
    while (!stop) {
        if (k % 16 == 0)
            rig.noteRecord(50 + k % 20);
        rig.render();
        ++k;
    }
    control.join();
    // More blocks are rendered after the join with whatever state the control thread left; the
    // test passes if none of this crashes.
    for (int i = 0; i < 200; ++i)
        rig.render();
    SUCCEED();
}

} // namespace

} // namespace stretcher_controls_test
