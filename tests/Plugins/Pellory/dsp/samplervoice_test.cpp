/*
 * Unit tests that drive one sampler voice through SamplerVoiceRig: a cell is built from synthetic
 * audio, a voice is started on it, and blocks are rendered into the rig's mix, host and send
 * buffers. The voice's internal fields are then checked. The tests cover pitch increments,
 * frame-exact rendering across any block slicing, the start delay, how sample channels map to
 * outputs, zone sends and output overrides, filter-mode selection and tails, release behaviour,
 * deferred deletion on stop, and the absence of heap allocation on the real-time path. Each case
 * builds its own rig, so no state carries between cases.
 */
#include "SamplerVoiceRig.h"

#include "AllocationCounter.h"
#include "DeferredDeletionQueue.h"
#include "zelRandom.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace samplervoice_test {

using namespace Pellory;
using namespace Pellory::test;
namespace P = SamplerParameters;

namespace {

// Maps option index `option` of a list of `options` entries onto 0..1, so the first option is 0
// and the last is 1; for example, cellValue(12, 22) = 12/21 ≈ 0.571.
float cellValue(int32_t option, int32_t options) { return float(option) / float(options - 1); }

// A delay value of the cell for `seconds` below 0.25 s of the curve's lower
// half (100 x 0.04 x x^2).
float delayFor(double seconds) { return float(std::sqrt(seconds / 4.0)); }

} // namespace

TEST(SamplerVoicePitch, KeyRootAndRateSetTheIncrementAndTheHeardFrequency)
{
    // One pitch scenario: the sample's recording rate, the played key, whether pitchtrack is on,
    // the expected fixed-point increment (whole and 32-bit fraction parts), and the frequency
    // heard at the rig's 48 kHz output.
    struct Case {
        const char* name;
        int rate;
        int32_t key;
        bool pitchtrack;
        Pellory::FixedPos increment;
        double hz;
    };
    // With the root at 60, key 72 doubles the increment and key 67 gives 2^(7/12) ≈ 1.4983. A 44.1
    // kHz sample at its root steps 44100/48000 = 0.91875 source frames per output frame, so its
    // 1000 Hz sine is still heard at 1000 Hz. With pitchtrack off, every key plays at increment 1.
    const Case cases[] = {
        {"an octave up", 48000, 72, true, fixedFromParts(2, 0), 2000.0},
        {"a fifth up", 48000, 67, true, fixedFromParts(1, 2140212736u), 1498.3},
        {"44.1 kHz at its root", 44100, 60, true, fixedFromParts(0, 3946001203u), 1000.0},
        {"pitchtrack off, gliding", 48000, 72, false, fixedFromParts(1, 0), 1000.0},
        {"pitchtrack off, low key, gliding", 48000, 30, false, fixedFromParts(1, 0), 1000.0},
    };
    // The octave-up case reads 24000 × 2 = 48000 source frames, 1 s of a 1.2 s sine, so the sample
    // never ends inside the measured half second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SamplerVoiceRig rig;
        ref_ptr<CellDoc> cell = rig.cell(1, sine(1, 1000.0, c.rate, 1.2), c.rate);
        cell->setParam(P::Pitchtrack, c.pitchtrack ? 1.0f : 0.0f);
        // Without pitchtrack a glide from the last note is never heard.
        rig.part()._lastPitch = 0.3f;
        NoteContext note;
        // The glide flag goes only to the pitchtrack-off cases; together with _lastPitch it would
        // move the increment if glide were applied to them.
        note.flags = c.pitchtrack ? 0 : NoteContext::kGlide;
        ProSamplerVoice* v = rig.start(cell, c.key, note);
        ASSERT_NE(v, nullptr);
        // The increment is checked right after start and again after 24 blocks, so neither the
        // first value nor any later tick may drift from the expected ratio.
        EXPECT_EQ(v->_osc._increment, c.increment);
        for (int32_t at = 0; at < 24000; at += 1000)
            ASSERT_TRUE(rig.render(*v, at, 1000));
        EXPECT_EQ(v->_osc._increment, c.increment);
        // Zero crossings over 24000 frames (0.5 s) estimate the heard frequency; a 2 Hz tolerance
        // leaves room for counting error at the window edges.
        EXPECT_NEAR(zeroCrossings(rig.mix[0], 0, 24000), c.hz, 2.0);
    }
}

// _updatePitch must keep the previous increment when the pitch gives a non-finite ratio, and clamp
// a finite but huge ratio.
TEST(SamplerVoicePitch, NonFiniteOrHugePitchKeepsAValidIncrement)
{
    SamplerVoiceRig rig;
    ProSamplerVoice* v = rig.start(rig.cell(1, sine(1, 1000.0, 48000, 0.5)), 60);
    ASSERT_NE(v, nullptr);
    const Pellory::FixedPos before = v->_osc._increment;
    v->_pitch = std::numeric_limits<float>::quiet_NaN();
    v->_updatePitch();
    EXPECT_EQ(v->_osc._increment, before);
    v->_pitch = 200.0f; // exp overflows float
    v->_updatePitch();
    EXPECT_EQ(v->_osc._increment, before);
    v->_pitch = 30.0f; // e^30: beyond the whole-frame limit
    v->_updatePitch();
    // e^30 ≈ 1.07e13 is far above the whole-frame limit, so the whole part is clamped to (1 << 26)
    // - 2 = 67108862.
    EXPECT_EQ(fixedWhole(v->_osc._increment), (1 << 26) - 2);
}

// Stereo at a fractional increment: whether the fast or the checked reader
// takes a frame depends on where the stream window was refilled.
TEST(SamplerVoiceGrid, AnySlicingRendersTheSameAndTicksEvery32Frames)
{
    // Renders a stereo 440 Hz sine for the total of `slices`, each slice one render call. It
    // asserts that the amp envelope moves in a slice exactly when the slice crosses a multiple of
    // 32. It then returns both channels, concatenated, in `out`.
    auto run = [](const std::vector<int32_t>& slices, std::vector<float>& out, std::vector<int32_t>* tickFrames) {
        SamplerVoiceRig rig;
        ref_ptr<CellDoc> cell = rig.cell(2, sine(2, 440.0, 48000, 0.5));
        // With the envelope starting at level 0 and an attack set, _pos changes at every 32-frame
        // tick, so a change in _pos shows that a tick happened.
        cell->setParam(P::AmpAttack - 1, 0.0f); // init level 0: the attack moves every tick
        cell->setParam(P::AmpAttack, 0.4f);
        cell->setParam(P::AmpPan, 0.7f);
        ProSamplerVoice* v = rig.start(cell, 64);
        ASSERT_NE(v, nullptr);
        int32_t at = 0;
        for (int32_t n : slices) {
            const float before = v->_ampEnv._pos;
            ASSERT_TRUE(rig.render(*v, at, n));
            // For example, at = 30 and n = 5 crosses frame 32 (35/32 = 1 > 30/32 = 0), while at =
            // 32 and n = 31 stays within one period (63/32 = 32/32 = 1).
            const bool ticked = (at + n) / 32 > at / 32;
            ASSERT_EQ(v->_ampEnv._pos != before, ticked) << at << " + " << n;
            if (tickFrames && ticked)
                tickFrames->push_back((at + n) / 32 * 32);
            at += n;
        }
        // _frameCount must equal the total frames rendered, however they were sliced.
        EXPECT_EQ(v->_frameCount, at);
        out.assign(rig.mix[0], rig.mix[0] + at);
        out.insert(out.end(), rig.mix[1], rig.mix[1] + at);
    };
    std::vector<float> whole;
    // Reference run: all 1536 frames in a single render call.
    run({1536}, whole, nullptr);
    // A fixed seed of 11 makes the random slicings the same on every run.
    zel::Random15 random(11);
    for (int trial = 0; trial < 8; ++trial) {
        std::vector<int32_t> slices;
        int32_t left = 1536;
        while (left > 0) {
            // random.next() % 1024 is 0..1023, so each slice holds 1..1024 frames, cut short to
            // whatever is left of the 1536.
            const int32_t n = std::min(left, 1 + random.next() % 1024);
            slices.push_back(n);
            left -= n;
        }
        std::vector<float> sliced;
        run(slices, sliced, nullptr);
        ASSERT_EQ(sliced.size(), whole.size());
        // std::mismatch compares floats exactly, so any sliced output must match the single-block
        // output bit for bit, not just approximately.
        const auto diff = std::mismatch(sliced.begin(), sliced.end(), whole.begin());
        std::string cuts;
        for (int32_t n : slices)
            cuts += std::to_string(n) + " ";
        ASSERT_TRUE(diff.first == sliced.end()) << "trial " << trial << " first difference at "
                                               << (diff.first - sliced.begin()) << ", slices " << cuts;
    }
    // One frame at a time: a tick at every multiple of 32, and only there.
    std::vector<int32_t> ticks;
    std::vector<float> single;
    // 1536 one-frame slices must tick exactly 1536 / 32 = 48 times, at frames 32, 64, …, 1536.
    run(std::vector<int32_t>(1536, 1), single, &ticks);
    ASSERT_EQ(ticks.size(), size_t(1536 / 32));
    for (size_t i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i], int32_t(32 * (i + 1)));
    EXPECT_EQ(single, whole);
}

TEST(SamplerVoiceStart, TheStartDelayWaitsFrameExactly)
{
    // The block sizes test the delay's end at different points: 1000 and 700 end it inside a
    // block, 12000 ends it exactly at a block boundary, and 11999 ends it one frame into the
    // second block.
    for (int32_t block : {1000, 700, 12000, 11999}) {
        SCOPED_TRACE(block);
        SamplerVoiceRig rig;
        ref_ptr<CellDoc> cell = rig.cell(1, std::vector<float>(48000, 0.5f));
        // 0.25 on the 4·x² seconds curve gives 0.25 s, which is 12000 frames at 48 kHz.
        cell->setParam(P::Delay, 0.25f);
        ProSamplerVoice* v = rig.start(cell);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->_startDelay, 12000);
        for (int32_t at = 0; at < 24000; at += block)
            ASSERT_TRUE(rig.render(*v, at, std::min(block, 24000 - at)));
        const float* out = rig.mix[0];
        const auto first = std::find_if(out, out + 24000, [](float x) { return x != 0.0f; }) - out;
        // The constant 0.5 sample makes the first non-zero output frame the point where the delay
        // ends.
        EXPECT_EQ(first, 12000);
        // _frameCount counts only the frames played after the delay: 24000 rendered minus 12000
        // waited.
        EXPECT_EQ(v->_frameCount, 12000);
    }
}

TEST(SamplerVoiceStart, ANoteReleasedInItsDelayIsNeverHeard)
{
    SamplerVoiceRig rig;
    ref_ptr<CellDoc> cell = rig.cell(1, std::vector<float>(48000, 0.5f));
    // delayFor(0.1) = sqrt(0.025) ≈ 0.158, which gives 0.1 s = 4800 frames, longer than the first
    // 1000-frame block.
    cell->setParam(P::Delay, delayFor(0.1));
    ProSamplerVoice* v = rig.start(cell);
    ASSERT_NE(v, nullptr);
    ASSERT_GT(v->_startDelay, 1000);
    EXPECT_TRUE(rig.render(*v, 0, 1000));
    // The release arrives while the voice is still waiting, which must set _releasedInDelay.
    v->release(64);
    EXPECT_TRUE(v->_releasedInDelay);
    // Render returns false once the voice is finished. Here it finishes without ever playing, so
    // all 49000 frames of the mix stay zero.
    EXPECT_FALSE(rig.render(*v, 1000, 48000));
    EXPECT_TRUE(std::all_of(rig.mix[0], rig.mix[0] + 49000, [](float x) { return x == 0.0f; }));
}

// start must fail on a cell with no segment, and also on a cell whose segment is empty and has no
// stream.
TEST(SamplerVoiceStart, ACellWithoutAStreamDoesNotStart)
{
    SamplerVoiceRig rig;
    ref_ptr<CellDoc> cell(new CellDoc);
    EXPECT_EQ(rig.start(cell), nullptr);
    ref_ptr<SegmentDoc> segment(new SegmentDoc);
    cell->setSegment(segment);
    EXPECT_EQ(rig.start(cell), nullptr);
}

TEST(SamplerVoiceStart, ASampleStartBeyondTheSampleStopsAtItsEnd)
{
    SamplerVoiceRig rig;
    // A sample start about 1.9998 s in (roughly 96000 frames) lies far beyond this 4800-frame
    // sample.
    rig.part().setParameter(P::SampleStart, 1.0f); // 1.9998 s
    ref_ptr<CellDoc> cell = rig.cell(1, std::vector<float>(4800, 0.5f));
    ProSamplerVoice* v = rig.start(cell);
    ASSERT_NE(v, nullptr);
    // The reader must end up within the sample's last frames, between 4783 and 4800, and not at
    // the requested offset.
    EXPECT_LE(fixedWhole(v->_osc._reader.absolute()), 4800);
    EXPECT_GE(fixedWhole(v->_osc._reader.absolute()), 4784 - 1);
}

TEST(SamplerVoiceLayout, SampleChannelsFeedTheirOutputChannels)
{
    // `physical` lists, for each sample channel in order, the output channel it is written to; for
    // example, with 3 channels, sample channel 1 goes to output 4.
    struct Case {
        int channels;
        int32_t outChannels;
        std::vector<int> physical; // output channel of sample channel c
    };
    // A mono sample is written to both outputs 0 and 1, and outputChannels() can exceed the
    // sample's channel count (3 channels use 5 outputs).
    const Case cases[] = {
        {1, 2, {0, 1}},
        {2, 2, {0, 1}},
        {3, 5, {0, 4, 1}},
        {4, 4, {0, 1, 2, 3}},
        {5, 5, {0, 4, 1, 2, 3}},
        {6, 6, {0, 4, 1, 2, 3, 5}},
        {7, 7, {0, 6, 4, 7, 1, 2, 3}},
        {8, 8, {0, 6, 4, 7, 1, 2, 3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        SamplerVoiceRig rig;
        ProSamplerVoice* v = rig.start(rig.cell(c.channels, channelDC(c.channels, 4800)));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->outputChannels(), c.outChannels);
        // _usedChannels is cleared so that the render itself must report how many outputs it
        // touched.
        rig.part()._usedChannels = 0;
        ASSERT_TRUE(rig.render(*v, 0, 256));
        EXPECT_EQ(rig.part()._usedChannels, c.outChannels);
        const float unit = rig.mix[0][200]; // sample channel 0 holds 1
        ASSERT_GT(unit, 0.0f);
        std::vector<bool> fed(kMaxChannels, false);
        for (size_t s = 0; s < c.physical.size(); ++s) {
            // channelDC fills sample channel s with s + 1, so each output should hold `unit` times
            // s + 1; the mono case expects `unit` on both outputs.
            const float expected = c.channels == 1 ? unit : unit * float(s + 1);
            // The tolerance is relative (1e-5 of the expected value), because the amplitudes scale
            // with the channel number.
            EXPECT_NEAR(rig.mix[c.physical[s]][200], expected, 1e-5f * expected) << "sample channel " << s;
            fed[size_t(c.physical[s])] = true;
        }
        // Any output that no sample channel maps to must stay exactly silent.
        for (int o = 0; o < kMaxChannels; ++o)
            if (!fed[size_t(o)]) {
                EXPECT_EQ(rig.mix[o][200], 0.0f) << "output " << o;
            }
    }
}

TEST(SamplerVoiceSends, ZoneSendsFollowTheirSwitchesAndLevels)
{
    // One send scenario: the value of cell parameter 120 (the sends switch), the level of send 2,
    // and how many sends the voice should keep.
    struct Case {
        const char* name;
        float sendsOn;
        float level;
        int32_t count;
    };
    // The send amount is level² × 4, and only amounts above 1e-4 are kept: 0.005 gives 1e-4 and is
    // dropped, 0.006 gives 1.44e-4 and is kept, and 0.5 gives 1.
    const Case cases[] = {
        {"sends off", 0.4f, 0.5f, 0},
        {"amount 1e-4 is not counted", 1.0f, 0.005f, 0},
        {"amount above 1e-4", 1.0f, 0.006f, 1},
        {"full", 1.0f, 0.5f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SamplerVoiceRig rig;
        rig.mapBuses(1024);
        ref_ptr<CellDoc> cell = rig.cell(2, channelDC(2, 4800));
        cell->setParam(120, c.sendsOn);
        // Each send takes three parameters, in the order on, pre-fader, level, so Send1On + 3 to +
        // 5 configure the second send.
        cell->setParam(P::Send1On + 3, 1.0f); // send 2 on, pre-fader
        cell->setParam(P::Send1On + 4, 1.0f);
        cell->setParam(P::Send1On + 5, c.level);
        ProSamplerVoice* v = rig.start(cell);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->_sendCount, c.count);
        if (c.count == 1) {
            // The kept send points at bus index 1, the second send.
            EXPECT_EQ(v->_sendIndex[0], 1);
            EXPECT_FLOAT_EQ(v->_sendLevel[0], c.level * c.level * 4.0f);
        }
    }
}

TEST(SamplerVoiceSends, SendsTakeTheirAmountWithoutTheMainLevel)
{
    SamplerVoiceRig rig;
    rig.mapBuses(1024);
    ref_ptr<CellDoc> cell = rig.cell(2, channelDC(2, 4800));
    cell->setParam(P::Level, 0.25f); // main level 0.25
    cell->setParam(120, 1.0f);
    cell->setParam(P::Send1On, 1.0f);
    // Only the voice's main mix is scaled by the main level of 0.25; the send bus receives the
    // signal without it.
    cell->setParam(P::Send1On + 1, 1.0f); // pre-fader: 0.5^2 x 4 = 1
    cell->setParam(P::Send1On + 2, 0.5f);
    ProSamplerVoice* v = rig.start(cell);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->_sendCount, 1);
    EXPECT_EQ(v->_level, 0.25f);
    ASSERT_TRUE(rig.render(*v, 0, 512));
    const float* send = rig.streams().sendBuses[0].channels[0];
    ASSERT_NE(send, nullptr);
    EXPECT_GT(send[300], 0.0f);
    // At frame 300 the main mix must equal the send signal times 0.25, the main level.
    EXPECT_NEAR(rig.mix[0][300], send[300] * 0.25f, 1e-6f);
    // A stereo voice must mark at least two channels of the send bus as used.
    EXPECT_GE(rig.streams().sendBuses[0].channelsUsed, 2);
}

TEST(SamplerVoiceSends, AZoneOnOut1BypassesThePartsStage)
{
    SamplerVoiceRig rig;
    rig.mapBuses(1024);
    ref_ptr<CellDoc> cell = rig.cell(2, channelDC(2, 4800));
    // An OutputBus of 1/32 selects "Out 1", so the voice writes through _outputOverride and raises
    // the part's patch-state notification.
    cell->setParam(P::OutputBus, 1.0f / 32.0f); // "Out 1"
    ProSamplerVoice* v = rig.start(cell);
    ASSERT_NE(v, nullptr);
    EXPECT_NE(v->_outputOverride, nullptr);
    EXPECT_EQ(rig.part().patchState()->notification, 1);
    ASSERT_TRUE(rig.render(*v, 0, 512));
    // Audio routed to Out 1 skips the part's mix entirely and shows up on host outputs 0 and 1.
    EXPECT_TRUE(std::all_of(rig.mix[0], rig.mix[0] + 512, [](float x) { return x == 0.0f; }));
    EXPECT_GT(rig.host[0][300], 0.0f);
    EXPECT_GT(rig.host[1][300], 0.0f);
}

TEST(SamplerVoiceFilter, FilterModeZoneTakesTheCellsModeAndVersion2TheLadder)
{
    SamplerVoiceRig rig;
    // A part filter mode of 1.0, the last option ("Zone"), tells the voice to use the cell's own
    // filter mode.
    rig.part().setParameter(P::FilterMode, 1.0f); // "Zone"
    ref_ptr<CellDoc> cell = rig.cell(2, sine(2, 440.0, 48000, 0.5));
    cell->setParam(P::FilterMode, cellValue(12, 22)); // "HQ BP24"
    ProSamplerVoice* v = rig.start(cell);
    ASSERT_NE(v, nullptr);
    // The cell's "HQ BP24" gives render family 1 and filter kind 5.
    EXPECT_EQ(v->_renderFamily, 1);
    EXPECT_EQ(v->_filterKind, 5);
    EXPECT_EQ(v->renderFamily(), 1);

    // renderFamily() reads the part's filter version live, so the same started voice now reports
    // kFamilyV, and the next render loads kind 5 into the ladder.
    rig.part().setParameter(P::FilterVersion, 1.0f);
    EXPECT_EQ(v->renderFamily(), ProSamplerVoice::kFamilyV);
    ASSERT_TRUE(rig.render(*v, 0, 256));
    EXPECT_EQ(v->_ladder.kind, 5);
    EXPECT_EQ(v->_ladder.appliedKind, 5);

    // A cell value of "Zone" has no row: the voice plays unfiltered.
    ref_ptr<CellDoc> zone = rig.cell(2, sine(2, 440.0, 48000, 0.5));
    // Here the cell itself says "Zone", a choice with no filter behind it, so the voice gets
    // family 0 and kind 0.
    zone->setParam(P::FilterMode, 1.0f);
    ProSamplerVoice* w = rig.start(zone);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->_renderFamily, 0);
    EXPECT_EQ(w->_filterKind, 0);
}

TEST(SamplerVoiceFilter, AnUnfilteredVoiceEndsWithItsSampleAFilteredOneRingsOut)
{
    // Mode values for option 0, option 2 and option 20 of 22, given to the part.
    for (float mode : {0.0f, cellValue(2, 22), cellValue(20, 22)}) { // "OFF", "LP12", "ECO LP6"
        SCOPED_TRACE(mode);
        SamplerVoiceRig rig;
        rig.part().setParameter(P::FilterMode, mode);
        // A 0.05 s sine, 2400 frames, ends long before the 96000-frame limit.
        ref_ptr<CellDoc> cell = rig.cell(1, sine(1, 440.0, 48000, 0.05));
        cell->setParam(P::Resonance, 0.3f);
        ProSamplerVoice* v = rig.start(cell);
        ASSERT_NE(v, nullptr);
        int32_t at = 0;
        int blocksAfterEnd = 0;
        bool sounding = true;
        // Renders 32-frame blocks until the voice stops sounding. Any sounding block that began
        // with the oscillator already Ended counts as filter tail.
        while (sounding && at < 96000 - 32) {
            const bool ended = v->_osc.state() == CellOscillator::Ended;
            sounding = rig.render(*v, at, 32);
            at += 32;
            if (sounding && ended)
                ++blocksAfterEnd;
        }
        EXPECT_FALSE(sounding);
        EXPECT_EQ(v->_osc.state(), CellOscillator::Ended);
        // Unfiltered, the voice stops in the block where its sample ends; either filter keeps it
        // sounding for at least one more block.
        if (mode == 0.0f)
            EXPECT_EQ(blocksAfterEnd, 0);
        else
            EXPECT_GT(blocksAfterEnd, 0);
    }
}

TEST(SamplerVoiceRelease, ReleaseEntersTheReleaseStageUnlessOneShot)
{
    for (bool oneShot : {false, true}) {
        SCOPED_TRACE(oneShot);
        SamplerVoiceRig rig;
        ref_ptr<CellDoc> cell = rig.cell(1, std::vector<float>(48000, 0.5f));
        cell->setParam(P::AmpOneShot, oneShot ? 1.0f : 0.0f);
        ProSamplerVoice* v = rig.start(cell);
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(rig.render(*v, 0, 256));
        v->release(127);
        // After release, the voice state is 1 and _offVel01 is 127/127 plus a 1e-10 offset.
        EXPECT_EQ(v->state, 1);
        EXPECT_FLOAT_EQ(v->_offVel01, 1.0f + 1e-10f);
        // The filter envelope always enters Release. The amp envelope does so only when the cell
        // is not one-shot; otherwise it stays in an earlier stage and the note plays out.
        EXPECT_EQ(v->_filterEnv._stage, Zel::Q2::EnvelopeParams::Release);
        EXPECT_EQ(v->_ampEnv._stage, oneShot ? v->_ampEnv._stage : int32_t(Zel::Q2::EnvelopeParams::Release));
        if (oneShot) {
            EXPECT_LT(v->_ampEnv._stage, Zel::Q2::EnvelopeParams::Release);
        }
        EXPECT_TRUE(v->_releasePending);
    }
}

TEST(SamplerVoiceRelease, AReleaseFollowingLoudnessHearsTheSoundingLevel)
{
    SamplerVoiceRig rig;
    Ranges r;
    // These ranges give the cell a release region from frame 30000 to 47000, so a release makes
    // the oscillator crossfade into it.
    r.sustain[1] = 30000;
    r.release[0] = 30000, r.release[1] = 47000;
    ref_ptr<CellDoc> cell = rig.cell(1, std::vector<float>(48000, 0.5f), 48000, 60, r);
    cell->setParam(CellReleaseParams::kReleaseLoudnessFollow, 0.5f);
    ProSamplerVoice* v = rig.start(cell);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(rig.render(*v, 0, 256));
    // This is the level the voice is sounding at just before release, which the loudness follow
    // measures.
    const float level = v->_amp * v->_ampEnvOut;
    ASSERT_GT(level, 0.0f);
    // A velocity of -1 means the note-off carried no velocity, so _offVel01 falls back to 0.5.
    v->release(-1);
    EXPECT_FLOAT_EQ(v->_offVel01, 0.5f); // no release velocity
    ASSERT_EQ(v->_osc.state(), CellOscillator::InReleaseXFade);
    const double follow = rig.part().convert(CellReleaseParams::kReleaseLoudnessFollow, 0.5);
    const double gain = rig.part().convert(CellReleaseParams::kReleaseGain,
                                           cell->param(CellReleaseParams::kReleaseGain));
    // x is the release gain plus the sounding level in dB, scaled by the follow amount and 0.01.
    // The oscillator's release gain must be 4·x².
    const double x = gain + 20.0 * std::log10(double(level)) * follow * 0.01;
    EXPECT_GT(v->_osc._releaseGain, 0.0f);
    EXPECT_NEAR(v->_osc._releaseGain, 4.0 * x * x, 1e-5);
}

TEST(SamplerVoiceStop, StopHandsCellStreamAndProgramToTheRing)
{
    SamplerVoiceRig rig;
    ref_ptr<CellDoc> cell = rig.cell(1, std::vector<float>(4800, 0.5f));
    ProSamplerVoice* v = rig.start(cell);
    ASSERT_NE(v, nullptr);
    DeferredDeletionQueue ring(8);
    // Points the oscillator at a local queue so that the releases queued by stop can be counted
    // and then drained.
    v->_osc._deletionQueue = &ring;
    rig.voices.clear();
    v->stop();
    // stop must queue exactly three references (the cell, the stream and the program) and drop the
    // oscillator's own cell and stream pointers.
    EXPECT_EQ(ring.pending(), 3u);
    EXPECT_EQ(v->_osc.cell(), nullptr);
    EXPECT_EQ(v->_osc.stream(), nullptr);
    ring.drain();
    EXPECT_EQ(ring.pending(), 0u);
}

TEST(SamplerVoiceRealTime, StartRenderReleaseAndStopAllocateNothing)
{
    SamplerVoiceRig rig;
    rig.mapBuses(1024);
    ref_ptr<CellDoc> cell = rig.cell(2, sine(2, 440.0, 48000, 0.5));
    cell->setParam(120, 1.0f);
    cell->setParam(P::Send1On, 1.0f);
    cell->setParam(P::Send1On + 2, 0.5f);
    // Option 8 of 22 turns on a filter, so the filter path is also checked for allocations.
    rig.part().setParameter(P::FilterMode, cellValue(8, 22));
    NoteEventRecord event{};
    event.key = 60;
    event.velocity = 90;
    event.gain = 1.0f;
    NoteContext note;
    note.event = &event;
    // The voice is allocated before the scope below; only start, the parameter update, rendering,
    // release and stop have to run without heap allocation.
    ProSamplerVoice* v = rig.part().allocateVoiceAs<ProSamplerVoice>(0);
    ASSERT_NE(v, nullptr);
    {
        zel::test::NoAllocationScope scope("sampler voice");
        ASSERT_TRUE(v->start(&rig.part(), rig.program, cell, note));
        // 0x7fff is used as a change mask, so the update recomputes everything that mask selects
        // inside the scope.
        v->_updateParameters(0x7fff);
        for (int32_t at = 0; at < 1024; at += 128)
            ASSERT_TRUE(rig.render(*v, at, 128));
        v->release(40);
        ASSERT_TRUE(rig.render(*v, 0, 128));
        v->stop();
    }
}

} // namespace samplervoice_test
