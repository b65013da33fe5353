/*
 * Checks the stretcher's parameter table, its sound across sample rates, block sizes and modes,
 * Varispeed pitch and level, short loops, root keys, the play mode taken from a sample loop,
 * handling of bad input and missing files, and an XML patch round trip. Each test builds its own
 * StretcherRig, loads WAV files written into rig.folder and reads the results back through
 * getParameter, getProperty, view() and rendered frames. Parameters are normalised to 0..1, so
 * options are chosen as an index over their count minus one.
 */
#include "StretcherRig.h"

#include "AllocationCounter.h"
#include "Q2ContentPool.h"
#include "zelEnvelopeTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace stretcher_test {

using namespace stretcherrig;
using instrumentrig::componentAt;
using instrumentrig::sine;
using instrumentrig::zeroCrossingFrequency;

namespace {

double peakOf(const std::vector<float>& s, size_t from = 0)
{
    double p = 0.0;
    for (size_t i = from; i < s.size(); ++i)
        p = std::max(p, double(std::fabs(s[i])));
    return p;
}

TEST(StretcherTable, RowsIdsLabelsTypesDefaultsAndFlags)
{
    StretcherRig rig;
    ASSERT_NE(rig.stretcher, nullptr);
    // The first 36 rows, up to Test, are listed without hidden ones; counting them gives all 44.
    EXPECT_EQ(rig.part->getNumParameters(false), 36);
    EXPECT_EQ(rig.part->getNumParameters(true), 44);
    const qxParameterType* time = &Q2EnvelopeTime::upTo100s();
    const struct Row {
        const char* id;
        const char* label;
        float defaultValue;
        int32_t flags;
        const char* shown; // value text of the default, or the option list
    } rows[] = {
        {"Pitch", "Pitch", 0.5f, 0, "0"},
        {"Fine", "Fine", 0.5f, 0, "0"},
        {"BendRange", "Pitch Bend Range", 1.0f, 0, "12"},
        {"Polyphony", "Polyphony", 0.0f, 0, "1"},
        {"Mode", "Mode", 0.0f, 0, "Polyphonic|Monophonic|Vocoder|Cyclic|Varispeed"},
        {"TempoSync", "Tempo Sync", 1.0f, 0, nullptr},
        {"SelfSync", "Self Sync", 0.0f, 0, nullptr},
        {"GrooveDepth", "Groove Depth", 1.0f, 0, "100"},
        {"Speed", "Speed", 0.5f, 0, "100.0"},
        {"Window", "Grain Size", 0.67f, 0, nullptr},
        {"Transients", "Keep Transients", 0.75f, 0, "75"},
        {"Random", "Random", 0.0f, 0, "0"},
        {"Formant", "Formant", 0.5f, 0, "0.00"},
        {"KeyFormant", "Formant Keyscale", 1.0f, 0, "+100"},
        {"Start", "Start", 0.0f, 0, "0"},
        {"FiltOn", "Filter", 1.0f, 0, nullptr},
        {"FiltMode", "Filter Mode", 0.0f, 2, "LP|BP|HP|EQ"},
        {"Cutoff", "Cutoff", 1.0f, 0, nullptr},
        {"Reso", "Resonance", 0.1f, 0, "10"},
        {"FiltAttack", "Filter Attack", 0.0f, 0, nullptr},
        {"FiltHold", "Filter Hold", 0.0f, 0, "0"},
        {"FiltDecay", "Filter Decay", 0.5f, 0, nullptr},
        {"FiltSustain", "Filter Sustain", 0.0f, 0, "0"},
        {"FiltRelease", "Filter Release", 0.5f, 0, nullptr},
        {"FiltEnvDepth", "Filter Env Depth", 0.5f, 0, "0"},
        {"FiltEnvVel", "Filter Env Vel Sens", 0.0f, 0, "0"},
        {"FiltKey", "Filter Keytrack", 1.0f, 0, "100"},
        {"Attack", "Attack", 0.0f, 0, nullptr},
        {"Hold", "Hold", 0.0f, 0, "0"},
        {"Decay", "Decay", 0.5f, 0, nullptr},
        {"Sustain", "Sustain", 1.0f, 0, "100"},
        {"Release", "Release", 0.1f, 0, nullptr},
        {"Level", "Level", 0.5f, 0, nullptr},
        {"VelSens", "Vel Sens", 0.5f, 0, "50"},
        {"KeyPan", "Key Pan", 0.0f, 0, "0|1|2|3|4|5|6|7|8|9|10|Alt|Rnd"},
        {"Test", "Test", 0.0f, 0, "0"},
        {"ContentInfo", nullptr, 0.0f, 0, nullptr},
        {"Content", nullptr, 0.0f, 0, nullptr},
        {"ViewData", nullptr, 0.0f, 0, nullptr},
        {"LevelCurve", nullptr, 0.0f, 0, nullptr},
        {"PanCurve", nullptr, 0.0f, 0, nullptr},
        {"LoopMode", "Play Mode", 0.0f, 0, "One-Shot|Looped"},
        {"UserMode", "Mode", 0.2f, 3, "Solo/Vocals|Mix/Chords|Drum/Perc|Vocodize|Lo-Fi|Sampler"},
        {"Tempo", "Tempo", 0.12f, 3, "120.00"},
    };
    static_assert(std::size(rows) == 44);
    for (int32_t i = 0; i < 44; ++i) {
        SCOPED_TRACE(i);
        const Row& r = rows[i];
        const qxParameterDescriptor* d = rig.part->getParameterDescriptor(i);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->index, i);
        EXPECT_STREQ(d->id, r.id);
        if (r.label)
            EXPECT_STREQ(d->label, r.label);
        else
            EXPECT_EQ(d->label, nullptr);
        EXPECT_FLOAT_EQ(d->defaultValue, r.defaultValue);
        EXPECT_EQ(d->flags, r.flags);
        EXPECT_EQ(d->help, nullptr);
        // Only ContentInfo and Content are text parameters.
        const bool text = i == SP::ContentInfo || i == SP::Content;
        EXPECT_EQ(d->kind, text ? int32_t(zel::fourCC("text")) : 0);
        // Rows ContentInfo to PanCurve carry no value type; they hold data set through properties.
        EXPECT_EQ(d->type == nullptr, i >= SP::ContentInfo && i <= SP::PanCurve);
        // Rows with no shown text or no type are not checked for value text.
        if (!r.shown || !d->type)
            continue;
        EXPECT_EQ(instrumentrig::shownText(d->type, r.defaultValue), r.shown);
    }
    // Every envelope time runs on (and shows) the 100 s curve.
    for (int32_t i : {SP::FiltAttack, SP::FiltDecay, SP::FiltRelease, SP::Attack, SP::Decay, SP::Release})
        EXPECT_EQ(rig.part->getParameterDescriptor(i)->type, time) << i;

    int32_t size = 0;
    const auto* cadi = static_cast<const int32_t*>(rig.part->getProperty(zel::fourCC("CADi"), &size));
    ASSERT_EQ(size, 20);
    // CADi is five 32-bit values, 20 bytes.
    EXPECT_EQ(std::vector<int32_t>(cadi, cadi + 5), (std::vector<int32_t>{3, 2, 1, 1, 0}));
    const auto* cads = static_cast<const int32_t*>(rig.part->getProperty(zel::fourCC("CADs"), &size));
    EXPECT_EQ(*cads, 0); // no voice
    // An unknown property reads as null with size 0, and setting it is refused.
    EXPECT_EQ(rig.part->getProperty(zel::fourCC("Q2xx"), &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(rig.part->setProperty(zel::fourCC("Q2xx"), nullptr, 0));
}

TEST(StretcherSound, EveryAlgorithmSoundsAtEveryRateAndBlockSize)
{
    const struct {
        float rate;
        int32_t block;
    } cases[] = {{44100.0f, 1}, {48000.0f, 64}, {96000.0f, 1536}, {44100.0f, 333}};
    for (const auto& c : cases) {
        StretcherRig rig(c.rate, c.block);
        const std::string path = wav(rig.folder, "tone.wav", sine(330.0, 44100.0, 44100));
        // The same rig runs every mode in turn; the Mode is set before each load, and controller
        // 120 clears the voices between modes.
        for (int32_t mode = 0; mode <= SP::Varispeed; ++mode) {
            SCOPED_TRACE(testing::Message() << c.rate << " Hz, block " << c.block << ", mode " << mode);
            rig.set(SP::Mode, float(mode) / 4.0f);
            ASSERT_TRUE(rig.load(path));
            ASSERT_TRUE(rig.noteRecord(60));
            const std::vector<float> out = rig.collect(int32_t(c.rate * 0.25f));
            // Only the second half is measured, so the sound must last past the start.
            EXPECT_GT(peakOf(out, out.size() / 2), 0.02);
            rig.midi(0xB0, 120, 0);
            rig.collect(int32_t(c.rate * 0.1f));
        }
    }
}

TEST(StretcherSound, VarispeedPlaysTheSampleAtItsPitchAndLevel)
{
    for (const int key : {60, 72}) {
        SCOPED_TRACE(key);
        StretcherRig rig;
        rig.plain();
        ASSERT_TRUE(rig.load(wav(rig.folder, "sine.wav", sine(1000.0, 44100.0, 88200))));
        ASSERT_TRUE(rig.noteRecord(key));
        rig.collect(4096);
        const std::vector<float> left = rig.collect(8192, 0);
        const double expected = key == 60 ? 1000.0 : 2000.0;
        EXPECT_NEAR(zeroCrossingFrequency(left, 44100.0), expected, expected * 0.001);
        // 0.5 amplitude x level curve 0.5^2 x 2 (unfiltered) x centre pan 0.5.
        const double amplitude = componentAt(left, expected, 44100.0);
        EXPECT_NEAR(20.0 * std::log10(amplitude / (0.25 * 0.5)), 0.0, 0.1);
        // Twice the rate: the sample ends in half the time.
        const int32_t length = key == 60 ? 88200 : 44100;
        // This stops 2000 frames before the sample's end at that rate: for key 72, 44100 - 4096 -
        // 8192 - 2000 = 29812 more frames.
        rig.collect(length - 4096 - 8192 - 2000);
        EXPECT_GT(peakOf(rig.collect(1000)), 0.05);
        rig.collect(4000);
        EXPECT_LT(peakOf(rig.collect(1000)), 1e-3);
    }
}

TEST(StretcherLoops, ShortLoopsBecome44FramesUnlessTheyEndBefore45)
{
    // An irregular 2000-frame signal, so that a repeat at 44 frames can only come from looping.
    std::vector<float> ramp(2000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(std::sin(0.05 * double(i)) * 0.5 + 0.3 * std::sin(0.31 * double(i)));
    {
        StretcherRig rig;
        rig.plain();
        ASSERT_TRUE(rig.load(wav(rig.folder, "r.wav", ramp)));
        // The third and fourth view values are 30 and 1000 frames out of 2000.
        rig.set(SP::LoopMode, 1.0f);
        ASSERT_TRUE(rig.setView(0.0, 1.0, 30.0 / 2000.0, 1000.0 / 2000.0));
        ASSERT_TRUE(rig.noteRecord(60));
        const std::vector<float> out = rig.collect(30000);
        // Long after the note starts, each frame must equal the one 44 frames later.
        for (size_t i = 25000; i < 25200; ++i)
            ASSERT_NEAR(out[i], out[i + 44], 1e-4) << i;
        EXPECT_GT(peakOf(out, 25000), 0.05);
    }
    {
        StretcherRig rig;
        rig.plain();
        ASSERT_TRUE(rig.load(wav(rig.folder, "r.wav", ramp)));
        rig.set(SP::LoopMode, 1.0f);
        // Here the fourth view value is 40 frames, before 45, so the note plays through once and
        // its voice ends.
        ASSERT_TRUE(rig.setView(0.0, 1.0, 30.0 / 2000.0, 40.0 / 2000.0));
        ASSERT_TRUE(rig.noteRecord(60));
        const std::vector<float> out = rig.collect(20000);
        EXPECT_GT(peakOf(out), 0.05);
        EXPECT_LT(peakOf(out, 15000), 1e-4);
        EXPECT_EQ(rig.stretcher->voiceCount(), 0);
    }
}

TEST(StretcherContent, RootKeysFoldIntoTheMiddleOctaves)
{
    // Each case lands on the one key between 52 and 67 with the same pitch class: 30 + 24 = 54, 70
    // - 12 = 58, 0 goes to 60.
    const struct {
        int32_t sampleRoot;
        int32_t root;
    } cases[] = {{40, 64}, {70, 58}, {0, 60}, {52, 52}, {67, 67}, {68, 56}, {30, 54}};
    for (const auto& c : cases) {
        StretcherRig rig;
        using namespace fixtures;
        Bytes data;
        for (int i = 0; i < 1000; ++i)
            put(data, le32(0));
        // The data is 1000 silent float frames; only the root key from the smpl chunk matters.
        const std::string path = rig.folder.write(
            "root.wav", riff({{"fmt ", fmt(3, 1, 44100, 32)}, {"data", data}, {"smpl", smpl(c.sampleRoot, 0, 10, 900)}}));
        ASSERT_TRUE(rig.load(path));
        EXPECT_EQ(rig.stretcher->rootKey(), c.root) << c.sampleRoot;
    }
}

TEST(StretcherContent, PlayModeFollowsTheLoopOnlyWhenItDiffers)
{
    StretcherRig rig;
    using namespace fixtures;
    Bytes data;
    for (int i = 0; i < 1000; ++i)
        put(data, le32(0));
    const std::string looped =
        rig.folder.write("l.wav", riff({{"fmt ", fmt(3, 1, 44100, 32)}, {"data", data}, {"smpl", smpl(60, 0, 100, 899)}}));
    const std::string plain = rig.folder.write("p.wav", riff({{"fmt ", fmt(3, 1, 44100, 32)}, {"data", data}}));
    ASSERT_TRUE(rig.load(looped));
    EXPECT_EQ(rig.part->getParameter(SP::LoopMode), 1.0f);
    const StretcherView v = rig.view();
    EXPECT_GT(v.loopLength, 0.0);
    EXPECT_LE(v.endPoint, 1.0);
    EXPECT_EQ(v.frames, 1000);
    // Position reads -1 while no voice is sounding.
    EXPECT_EQ(v.position, -1.0);
    ASSERT_TRUE(rig.load(plain));
    EXPECT_EQ(rig.part->getParameter(SP::LoopMode), 0.0f);
    // Already one-shot: a second plain file leaves a user's choice alone.
    rig.set(SP::LoopMode, 0.0f);
    // With LoopMode at 0, the loop and end values read 1.0.
    EXPECT_EQ(rig.view().loopLength, 1.0);
    EXPECT_EQ(rig.view().endPoint, 1.0);
}

TEST(StretcherInput, BadInputTable)
{
    StretcherRig rig;
    const std::string path = wav(rig.folder, "s.wav", sine(440.0, 44100.0, 4410));
    ASSERT_TRUE(rig.load(path));
    // Indices out of range change nothing; values limit to 0..1; NaN keeps the value.
    for (float v : {-1.0f, 2.0f, std::nanf("")}) {
        for (int32_t i = 0; i < 44; ++i) {
            // UserMode is skipped in this loop.
            if (i == SP::UserMode)
                continue;
            const float before = rig.part->getParameter(i);
            rig.set(i, v);
            const float after = rig.part->getParameter(i);
            // NaN keeps the previous value; any other value is limited to 0 or 1.
            if (std::isnan(v))
                EXPECT_EQ(after, before) << i;
            else
                EXPECT_EQ(after, v < 0.0f ? 0.0f : 1.0f) << i;
        }
    }
    rig.set(-1, 0.5f);
    rig.set(44, 0.5f);
    // Out-of-range indices are ignored, and reading index 44 gives 0.
    EXPECT_EQ(rig.part->getParameter(44), 0.0f);

    // View blocks: short ones ignored, a wrong marker refused, a reversed one taken.
    const StretcherView before = rig.view();
    double shortBlock[5] = {1.0, 0.5, 0.6, 0.1, 0.5};
    // 40 bytes is five doubles, too short for a view block; it is accepted but changes nothing.
    EXPECT_TRUE(rig.part->setProperty(SP::ViewData, shortBlock, 40));
    EXPECT_EQ(rig.view().regionStart, before.regionStart);
    // A first value of 2.0 is refused, while 1.0 in the short block was accepted.
    double wrong[6] = {2.0, 0.5, 0.6, 0.1, 0.5, 0.0};
    EXPECT_FALSE(rig.part->setProperty(SP::ViewData, wrong, sizeof wrong));
    EXPECT_TRUE(rig.setView(0.25, 0.75, 0.5, 0.5, true));
    EXPECT_EQ(rig.view().regionStart, 0.25);
    EXPECT_EQ(rig.view().regionEnd, 0.75);
    EXPECT_EQ(rig.view().loopLength, 0.5);

    // Negative values become 0, values above 1 become 1, a swapped region is put back in order,
    // and NaN gives the full range.
    const struct {
        double in[4];
        double out[4];
    } clamps[] = {
        {{-1.0, 2.0, -0.5, 1.5}, {0.0, 1.0, 0.0, 1.0}},
        {{0.8, 0.2, 0.3, 0.3}, {0.2, 0.8, 0.3, 0.3}},
        {{std::nan(""), std::nan(""), std::nan(""), std::nan("")}, {0.0, 1.0, 0.0, 1.0}},
    };
    for (const auto& c : clamps) {
        ASSERT_TRUE(rig.setView(c.in[0], c.in[1], c.in[2], c.in[3]));
        const StretcherView v = rig.view();
        EXPECT_EQ(v.regionStart, c.out[0]);
        EXPECT_EQ(v.regionEnd, c.out[1]);
        EXPECT_EQ(v.loopLength, c.out[2]);
        EXPECT_EQ(v.endPoint, c.out[3]);
    }
    // Every clamped region still plays inside the sample (ASan run).
    rig.set(SP::LoopMode, 1.0f);
    for (const auto& c : clamps) {
        rig.setView(c.in[0], c.in[1], c.in[2], c.in[3]);
        rig.noteRecord(60);
        rig.collect(3000);
    }

    // An unloadable path becomes pending and 'Q2ms' reports it; 'Q2sr' moves it.
    const std::string missing = rig.folder.path() + "/missing.wav";
    // The file does not exist, so the load fails but its path is kept as pending and reported as
    // the content text.
    EXPECT_FALSE(rig.load(missing));
    EXPECT_EQ(rig.stretcher->pendingPath(), missing);
    EXPECT_EQ(rig.getText(SP::Content), missing);
    int32_t size = 0;
    auto* entry = static_cast<ContentEntry*>(rig.part->getProperty(zel::fourCC("Q2ms"), &size));
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name.get(), missing.c_str());
    // The Q2ms entry is owned by the caller, who must delete it.
    delete entry;
    const std::string moved = wav(rig.folder, "moved.wav", sine(440.0, 44100.0, 4410));
    const char* paths[2] = {missing.c_str(), moved.c_str()};
    rig.setView(0.1, 0.9, 0.2, 0.7);
    // Q2sr takes an old and a new path; the pending old path is replaced by the new file, which
    // loads.
    EXPECT_TRUE(rig.part->setProperty(zel::fourCC("Q2sr"), paths, sizeof paths));
    EXPECT_TRUE(rig.stretcher->pendingPath().empty());
    EXPECT_EQ(rig.getText(SP::Content), moved);
    EXPECT_EQ(rig.view().regionStart, 0.1); // kept over the reload
    EXPECT_EQ(rig.view().endPoint, 0.7);
    const char* other[2] = {"/elsewhere.wav", moved.c_str()};
    // An old path that matches nothing is refused.
    EXPECT_FALSE(rig.part->setProperty(zel::fourCC("Q2sr"), other, sizeof other));
    const char* gone[1] = {moved.c_str()};
    // Q2sd with the current path drops the sample, so a later note is handled but starts no voice.
    EXPECT_TRUE(rig.part->setProperty(zel::fourCC("Q2sd"), gone, sizeof gone));
    EXPECT_EQ(rig.stretcher->currentSample(), nullptr);
    EXPECT_TRUE(rig.noteRecord(60)); // handled, silent
    EXPECT_EQ(rig.stretcher->voiceCount(), 0);
}

TEST(StretcherPatch, XmlRoundTripKeepsValuesContentViewAndCurves)
{
    StretcherRig rig;
    const std::string path = wav(rig.folder, "s.wav", sine(440.0, 44100.0, 8000));
    const struct {
        int32_t index;
        float value;
    } values[] = {{SP::Pitch, 0.75f},    {SP::Mode, 0.75f},   {SP::TempoSync, 0.0f}, {SP::Speed, 0.3f},
                  {SP::Window, 0.4f},    {SP::Reso, 0.6f},    {SP::FiltMode, 1.0f},  {SP::Attack, 0.2f},
                  {SP::Decay, 0.9f},     {SP::KeyPan, 0.5f},  {SP::Level, 0.7f},     {SP::UserMode, 0.0f}};
    for (const auto& v : values)
        rig.set(v.index, v.value);
    ASSERT_TRUE(rig.load(path));
    rig.set(SP::LoopMode, 1.0f);
    rig.set(SP::Tempo, 0.09f);
    ASSERT_TRUE(rig.setView(0.125, 0.875, 0.25, 0.75));
    const WarpMap::Record level[3] = {{3, 0.25f}, {100, 1.0f}, {4000, 0.5f}};
    const WarpMap::Record pan[2] = {{2, 0.0f}, {7000, 1.0f}};
    ASSERT_TRUE(rig.part->setProperty(SP::LevelCurve, level, sizeof level));
    ASSERT_TRUE(rig.part->setProperty(SP::PanCurve, pan, sizeof pan));

    // The part's state is wrapped in a Q2Patch root so that createPatch can build a new patch from
    // it.
    const std::string xml = "<Q2Patch>" + rig.partState() + "</Q2Patch>";
    EXPECT_NE(xml.find("<LevelCurve>"), std::string::npos);
    Q2Patch* copy = rig.instance->createPatch(xml.data(), uint32_t(xml.size()));
    ASSERT_NE(copy, nullptr);
    qxDSP* part = copy->getPart(0);
    ASSERT_NE(dynamic_cast<Stretcher*>(part), nullptr);
    // Rows without a type hold property data and are compared separately below.
    for (int32_t i = 0; i < SP::Count; ++i) {
        if (!rig.part->getParameterDescriptor(i)->type)
            continue;
        EXPECT_NEAR(part->getParameter(i), rig.part->getParameter(i), 1e-6f) << i;
    }
    int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(part->getProperty(SP::Content, &size)), path.c_str());
    const auto* view = static_cast<const StretcherView*>(part->getProperty(SP::ViewData, &size));
    // The view property is 104 bytes, thirteen doubles.
    ASSERT_EQ(size, 104);
    EXPECT_EQ(view->regionStart, 0.125);
    EXPECT_EQ(view->regionEnd, 0.875);
    EXPECT_EQ(view->loopLength, 0.25);
    EXPECT_EQ(view->endPoint, 0.75);
    const auto* levelCopy = static_cast<const WarpMap::Record*>(part->getProperty(SP::LevelCurve, &size));
    ASSERT_EQ(size, int32_t(sizeof level));
    EXPECT_EQ(std::memcmp(levelCopy, level, sizeof level), 0);
    const auto* panCopy = static_cast<const WarpMap::Record*>(part->getProperty(SP::PanCurve, &size));
    ASSERT_EQ(size, int32_t(sizeof pan));
    EXPECT_EQ(std::memcmp(panCopy, pan, sizeof pan), 0);
    // The copy is released once its part has been checked.
    copy->release();
}

} // namespace

} // namespace stretcher_test
