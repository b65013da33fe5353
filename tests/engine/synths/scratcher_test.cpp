/*
 * Drives the Scratcher part through a generic instrument rig and checks derived values, curve
 * texts and rendered audio. Each test builds a ScratchRig, which registers the synth library,
 * looks up the part and keeps a typed pointer to it. The test then sets parameters, text rows and
 * properties. Per-key gesture data lives in three table rows per key: a position curve, a fade
 * curve and a name, reached through the row helpers below. A curve is text with a point count on
 * its first line, then one line of three comma-separated numbers per point; the first number is
 * the time and the third is the bend. The threaded test shares one rig between a control thread
 * that swaps curves and an audio loop that renders.
 */
#include "../InstrumentRig.h"

#include "AllocationCounter.h"
#include "Scratcher.h"
#include "SynthsLibrary.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelMonoNoteStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace scratcher_test {

using namespace Zel::Q2;
using instrumentrig::InstrumentRig;
using S = Scratcher;

namespace {

// Key k owns rows kFirstKeyRow + 3k through + 3k + 2. The table test below expects 390 rows with
// Name127 at index 389, so key 127 starts at row 387 and key 0 at row 6, right after Content at 5.
uint32_t positionRow(int key) { return uint32_t(S::kFirstKeyRow + 3 * key); }
uint32_t fadeRow(int key) { return positionRow(key) + 1; }
uint32_t nameRow(int key) { return positionRow(key) + 2; }

struct ScratchRig : InstrumentRig {
    // dynamic_cast leaves scratcher null if the rig built some other part type; the first test
    // asserts that it is set.
    ScratchRig() : InstrumentRig(&registerSynths, "Scratcher") { scratcher = dynamic_cast<Scratcher*>(part); }
    // A sine sample of `seconds` at 44.1 kHz.
    bool loadSine(double hz, double seconds = 4.0, const char* name = "sine.wav")
    {
        // The wav is written into the rig's folder and its path becomes the Content text, so the
        // return value says whether the part accepted that file.
        const std::string path = instrumentrig::writeFloatWav(folder, name,
                                                              instrumentrig::sine(hz, 44100.0, int32_t(44100 * seconds)));
        return setText(S::Content, path);
    }
    // A gesture that moves the record one second of sample per beat, full level.
    void steadyGesture(int key)
    {
        // Both curves have a count of 2 and points at times 0 and 8. The position runs from 0 to 8
        // while the fade holds 1. An ASSERT inside a void helper returns only from the helper, not
        // from the calling test.
        ASSERT_TRUE(setText(int32_t(positionRow(key)), "2\n0, 0, 0\r\n8, 8, 0"));
        ASSERT_TRUE(setText(int32_t(fadeRow(key)), "2\n0, 1, 0\r\n8, 1, 0"));
    }
    Scratcher* scratcher = nullptr;
};

TEST(Scratcher, TableAndPerKeyRows)
{
    ScratchRig rig;
    ASSERT_NE(rig.scratcher, nullptr);
    // Five parameters are visible. Counting hidden ones there are 390: the five, Content, and 3
    // rows for each of 128 keys (5 + 1 + 384).
    EXPECT_EQ(rig.part->getNumParameters(false), 5);
    EXPECT_EQ(rig.part->getNumParameters(true), 390);
    using namespace ModuleTypes;
    const struct {
        int32_t index;
        const char* id;
        const char* label;
        float defaultValue;
        const qxParameterType* type;
    } rows[] = {
        {0, "Level", "Level", 0.5f, &scratcherLevel()},     {1, "Start", "Start", 0.0f, &scratcherPercent()},
        {2, "Speed", "Speed", 0.5f, &scratcherSpeed()},     {3, "Pitch", "Pitch", 0.5f, &scratcherPitch()},
        {4, "VelPitch", "Velocity To Pitch", 0.5f, &scratcherPercent()},
    };
    // The type check compares pointers, so each row must point at the shared ModuleTypes instance
    // itself, not at an equal copy.
    for (const auto& r : rows) {
        const qxParameterDescriptor* d = rig.part->getParameterDescriptor(r.index);
        EXPECT_STREQ(d->id, r.id);
        EXPECT_STREQ(d->label, r.label);
        EXPECT_EQ(d->defaultValue, r.defaultValue);
        EXPECT_EQ(d->type, r.type);
    }
    EXPECT_STREQ(rig.part->getParameterDescriptor(5)->id, "Content");

    // Every instance keeps its own ids.
    ScratchRig other;
    // The pointer fetched first must still read Fade060 after lookups on another instance and on
    // other rows of this one.
    const qxParameterDescriptor* mine = rig.part->getParameterDescriptor(int32_t(fadeRow(60)));
    other.part->getParameterDescriptor(int32_t(nameRow(127)));
    rig.part->getParameterDescriptor(int32_t(positionRow(0)));
    EXPECT_STREQ(mine->id, "Fade060");
    EXPECT_EQ(mine->index, int32_t(fadeRow(60)));
    // Ids carry the key in three digits: Pos_007, Fade060, Name127.
    EXPECT_STREQ(rig.part->getParameterDescriptor(int32_t(positionRow(7)))->id, "Pos_007");
    EXPECT_STREQ(other.part->getParameterDescriptor(389)->id, "Name127");
    EXPECT_EQ(rig.part->getParameterDescriptor(int32_t(nameRow(3)))->kind, int32_t(zel::fourCC("text")));
}

TEST(Scratcher, DerivedValues)
{
    ScratchRig rig;
    const struct {
        float level, gain;
    } levels[] = {{0.5f, 1.0f}, {1.0f, 4.0f}, {0.0f, 0.0f}, {std::nanf(""), 0.0f}, {3.0f, 4.0f}};
    for (const auto& l : levels) {
        rig.part->setParameter(S::Level, l.level);
        EXPECT_EQ(rig.scratcher->getGain(), l.gain) << l.level;
    }
    // At default Pitch and Speed the pitch ratio over the speed ratio is 1; Pitch 1 alone makes it
    // 4, two octaves up.
    EXPECT_FLOAT_EQ(rig.scratcher->getPitchOverSpeed(), 1.0f);
    rig.part->setParameter(S::Pitch, 1.0f);
    EXPECT_NEAR(rig.scratcher->getPitchOverSpeed(), 4.0f, 1e-4f);
    rig.part->setParameter(S::Speed, 1.0f);
    // With Speed 1, getAdvanceFactor times 44100 is 2.8284 (2^1.5), and the pitch ratio is divided
    // by it: 4 / 2.8284 ≈ 1.414.
    EXPECT_NEAR(rig.scratcher->getPitchOverSpeed(), 4.0f / 2.8284f, 1e-3f);
    EXPECT_NEAR(rig.scratcher->getAdvanceFactor() * 44100.0f, 2.8284f, 1e-3f);
}

TEST(ScratchCurve, NumbersAndTexts)
{
    const struct {
        float value;
        const char* text;
    } numbers[] = {{0.15f, "0.15"}, {0.0f, "0.0"}, {1.25f, "1.25"}, {-0.1683f, "-0.1683"}, {10.0f, "10.0"},
                   {1.9592f, "1.9592"}};
    // Whole numbers keep one decimal place; other values keep up to four, as in -0.1683.
    for (const auto& n : numbers)
        EXPECT_EQ(formatCurveNumber(n.value), n.text) << n.value;

    const struct {
        const char* text;
        int32_t count; // 0: refused
    } texts[] = {{"abc", 0}, {"0\n", 0}, {"10001\n1, 2, 3", 0}, {"", 0}, {"-3", 0}, {"1.4\n5", 1},
                 {"2\n0, 1\n", 2}, {"10000", 10000}, {"1.5\nt1, 2, 3", 2}};
    // The count line is rounded to the nearest whole number and must lie in 1..10000: 1.4 gives 1
    // and 1.5 gives 2. Counts of 0, -3 and 10001 are refused, as is text that is not a number.
    // Points absent from the body still count, so "10000" alone yields 10000 points.
    for (const auto& t : texts) {
        const auto curve = ScratchCurve::fromText(t.text, std::strlen(t.text));
        EXPECT_EQ(curve ? curve->count() : 0, t.count) << t.text;
    }
    // The second point is absent from the text, so its time reads as 0; the first point lacks a
    // third number, so its bend reads as 0.
    const auto missing = ScratchCurve::fromText("2\n0, 1\n", 7);
    EXPECT_EQ(missing->points[0].bend, 0.0f);
    EXPECT_EQ(missing->points[1].time, 0.0f);
    // A leading t before a number is skipped, so "t1" reads as time 1 and the third number, 3,
    // becomes the bend.
    const auto tees = ScratchCurve::fromText("1.5\nt1, 2, 3", 12);
    EXPECT_EQ(tees->points[0].time, 1.0f);
    EXPECT_EQ(tees->points[0].bend, 3.0f);
}

TEST(Scratcher, DefaultGestures)
{
    ScratchRig rig;
    // Key 60's default fade holds 1 from 0 to 1.9592, the same end time as its position curve
    // listed below.
    EXPECT_EQ(rig.getText(int32_t(fadeRow(60))), "2\n0.0, 1.0, 0.0\r\n1.9592, 1.0, 0.0");
    EXPECT_EQ(rig.getText(int32_t(nameRow(60))), "Scratch 1");
    EXPECT_EQ(rig.getText(int32_t(nameRow(62))), "Scratch 2");

    const struct {
        int key;
        int positions, fades;
        float end;
    } gestures[] = {{60, 22, 2, 1.9592f}, {62, 16, 43, 3.1466f}, {64, 19, 52, 1.8163f}};
    for (const auto& g : gestures) {
        const std::string p = rig.getText(int32_t(positionRow(g.key)));
        const std::string f = rig.getText(int32_t(fadeRow(g.key)));
        const auto position = ScratchCurve::fromText(p.c_str(), p.size());
        const auto fade = ScratchCurve::fromText(f.c_str(), f.size());
        ASSERT_TRUE(position && fade) << g.key;
        EXPECT_EQ(position->count(), g.positions);
        EXPECT_EQ(fade->count(), g.fades);
        EXPECT_FLOAT_EQ(position->points.back().time, g.end);
    }
    // Key 64's fade ends on its 52nd point (0, 0, 0): after 1.8163 beats it is 0.
    const std::string f64 = rig.getText(int32_t(fadeRow(64)));
    // The last 15 characters are the separator and the final point, which shows that the fade
    // closes at 0.
    EXPECT_EQ(f64.substr(f64.size() - 15), "\r\n0.0, 0.0, 0.0");
    // Keys between the defaults, such as 61, start with empty position and name text.
    EXPECT_EQ(rig.getText(int32_t(positionRow(61))), "");
    EXPECT_EQ(rig.getText(int32_t(nameRow(61))), "");
}

TEST(Scratcher, CurveRefusalsKeepTheOldCurve)
{
    ScratchRig rig;
    const std::string before = rig.getText(int32_t(fadeRow(60)));
    // Each refused text must leave the stored curve unchanged, which the comparison with `before`
    // confirms.
    for (const char* bad : {"abc", "0\n1, 2, 3", "10001\n"})
        EXPECT_FALSE(rig.setText(int32_t(fadeRow(60)), bad)) << bad;
    // A null buffer is refused at the property level as well.
    EXPECT_FALSE(rig.part->setProperty(fadeRow(60), nullptr, 0));
    EXPECT_EQ(rig.getText(int32_t(fadeRow(60))), before);
    // Row 400 lies past the 390-row table.
    EXPECT_FALSE(rig.setText(400, "2\n"));
    // A missing file and a file that is not audio are both refused as Content.
    EXPECT_FALSE(rig.setText(S::Content, rig.folder.file("missing.wav")));
    EXPECT_FALSE(rig.setText(S::Content, rig.folder.write("x.txt", fixtures::text("hello"))));
}

TEST(Scratcher, PitchReadsFasterAndVelocityRaisesThePitch)
{
    double measured[2];
    // The two fresh rigs differ only in Pitch. At 0.5 the part must read the 1000 Hz sine at its
    // own rate, and at 1.0 four times faster. VelPitch 0 keeps velocity 100 from shifting the
    // pitch.
    for (int i = 0; i < 2; ++i) {
        ScratchRig rig;
        ASSERT_TRUE(rig.loadSine(1000.0));
        rig.steadyGesture(61);
        rig.part->setParameter(S::Pitch, i == 0 ? 0.5f : 1.0f);
        rig.part->setParameter(S::VelPitch, 0.0f);
        rig.note(61, 100);
        const std::vector<float> s = rig.collect(11025);
        measured[i] = instrumentrig::zeroCrossingFrequency(s, 44100.0, 2048);
    }
    EXPECT_NEAR(measured[0], 1000.0, 2.0);
    EXPECT_NEAR(measured[1] / measured[0], 4.0, 0.01);

    ScratchRig rig;
    ASSERT_TRUE(rig.loadSine(1000.0, 1.0));
    rig.part->setParameter(S::VelPitch, 1.0f);
    const struct {
        int velocity;
        float octaves;
    } cases[] = {{127, 1.96875f}, {64, 0.0f}, {1, -1.96875f}};
    for (const auto& c : cases) {
        rig.note(60, c.velocity);
        EXPECT_NEAR(std::log2(rig.scratcher->getNoteRate() / 44100.0f), c.octaves, 1e-4f) << c.velocity;
    }
}

TEST(Scratcher, NotesWithoutAGestureOrSampleDoNothing)
{
    ScratchRig rig;
    // A note before any sample is loaded leaves the level at 0.
    rig.note(60); // no sample yet
    rig.render();
    EXPECT_EQ(rig.scratcher->getLevel(), 0.0f);
    ASSERT_TRUE(rig.loadSine(500.0, 1.0));
    // With a sample loaded, key 61 has no gesture, so the output must stay at exact zeros.
    rig.note(61); // no gesture on 61
    rig.render();
    EXPECT_EQ(rig.scratcher->getLevel(), 0.0f);
    for (float v : rig.out[0])
        EXPECT_EQ(v, 0.0f);
    // Key 60 has a default gesture, so it sounds.
    rig.note(60);
    rig.collect(4096);
    EXPECT_GT(rig.scratcher->getLevel(), 0.1f);
    float peak = 0.0f;
    for (float v : rig.out[0])
        peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.0f);
    // After the release, one second of rendering must bring the level below 1e-6.
    rig.off(60);
    rig.collect(44100);
    EXPECT_LT(rig.scratcher->getLevel(), 1e-6f);
    // The part reports a pitch-bend message (status 0xE0) as not handled.
    EXPECT_FALSE(rig.midi(0xE0, 0, 0));
}

TEST(Scratcher, InProcessCurveTableAndExchange)
{
    ScratchRig rig;
    int32_t size = 0;
    // The table property exposes raw curve pointers, two per key: entry 2k is the position curve
    // and 2k + 1 is the fade. The size of 2048 matches 128 keys × 2 pointers × 8 bytes.
    auto* table = static_cast<ScratchCurve* const*>(rig.part->getProperty(S::kCurveTableId, &size));
    ASSERT_EQ(size, 2048);
    EXPECT_NE(table[2 * 60], nullptr);
    EXPECT_NE(table[2 * 60 + 1], nullptr);
    EXPECT_EQ(table[2 * 61], nullptr);

    auto curve = ScratchCurve::fromText("2\n0, 0, 0\r\n1, 0.5, 0", 21);
    // The exchange carries a key, a slot (0 is the position curve, as the text check shows) and a
    // curve pointer. release() gives up the unique owner, so the part is left holding the curve.
    S::CurveExchange x = {61, 0, curve.release()};
    EXPECT_TRUE(rig.part->setProperty(S::kCurveExchangeId, &x, sizeof x));
    EXPECT_EQ(rig.getText(int32_t(positionRow(61))), "2\n0.0, 0.0, 0.0\r\n1.0, 0.5, 0.0");
    // Key 128 lies past 0..127, and a size of 4 is shorter than the struct; both are refused.
    S::CurveExchange bad = {128, 0, nullptr};
    EXPECT_FALSE(rig.part->setProperty(S::kCurveExchangeId, &bad, sizeof bad));
    EXPECT_FALSE(rig.part->setProperty(S::kCurveExchangeId, &x, 4));
}

TEST(Scratcher, PatchXmlKeepsCurvesNamesAndContent)
{
    ScratchRig rig;
    ASSERT_TRUE(rig.loadSine(500.0, 0.5));
    rig.steadyGesture(61);
    ASSERT_TRUE(rig.setText(int32_t(nameRow(61)), "Steady"));
    rig.part->setParameter(S::Speed, 0.75f);
    // The state is written to XML and loaded into a fresh rig through its patch.
    const std::string xml = rig.partState();
    ScratchRig copy;
    ASSERT_TRUE(copy.patch->setPartState(0, xml.data(), int32_t(xml.size()), false, false, false)) << xml;
    EXPECT_EQ(copy.getText(int32_t(positionRow(61))), "2\n0.0, 0.0, 0.0\r\n8.0, 8.0, 0.0");
    // Only the first six characters of the name are checked.
    EXPECT_EQ(copy.getText(int32_t(nameRow(61))).substr(0, 6), "Steady");
    // Untouched defaults, such as key 60's fade, must come back too.
    EXPECT_EQ(copy.getText(int32_t(fadeRow(60))), "2\n0.0, 1.0, 0.0\r\n1.9592, 1.0, 0.0");
    EXPECT_EQ(copy.getText(S::Content), rig.getText(S::Content));
    EXPECT_EQ(copy.part->getParameter(S::Speed), 0.75f);
}

TEST(Scratcher, ProcessAndEventsAllocateNothing)
{
    ScratchRig rig;
    ASSERT_TRUE(rig.loadSine(500.0, 1.0));
    // Rendering once before the checks keeps any first-block work out of the checked calls.
    rig.render();
    EXPECT_NO_ALLOCATION(rig.note(60));
    EXPECT_NO_ALLOCATION(for (int i = 0; i < 20; ++i) rig.render());
    EXPECT_NO_ALLOCATION(rig.note(62));
    EXPECT_NO_ALLOCATION(rig.off(62));
    EXPECT_NO_ALLOCATION(for (int i = 0; i < 20; ++i) rig.render());
}

TEST(Scratcher, CurveSwapsFromAnotherThreadWhileAGestureRuns)
{
    ScratchRig rig;
    ASSERT_TRUE(rig.loadSine(500.0, 2.0));
    std::atomic<bool> stop{false};
    std::thread control([&] {
        for (int i = 0; i < 300; ++i) {
            // Odd passes write a three-point position curve and even passes a two-point one, so
            // each pass replaces a curve the audio loop may be reading. idle() runs on this thread
            // after each swap.
            rig.setText(int32_t(positionRow(60)), (i & 1) ? "3\n0, 0, 0\r\n1, 0.5, 0\r\n2, 0, 0" : "2\n0, 0, 0\r\n2, 1, 0");
            rig.setText(int32_t(fadeRow(60)), "2\n0, 1, 0\r\n2, 1, 0");
            rig.part->idle();
        }
        stop = true;
    });
    // The audio side keeps retriggering key 60 and rendering 64-sample blocks until the control
    // thread finishes.
    while (!stop) {
        rig.note(60);
        rig.render(64);
    }
    control.join();
    rig.render(64);
    rig.part->idle();
    // After one last render and idle, at most two replaced curves may still be waiting to be
    // freed.
    EXPECT_LE(rig.scratcher->retiredCurveCount(), 2);
}

} // namespace

} // namespace scratcher_test
