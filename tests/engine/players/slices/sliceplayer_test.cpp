/*
 * Tests a slice player instrument end to end through SlicePlayerRig, which loads a WAV through the
 * Content text parameter, applies slice text, sends notes, records and properties, and renders
 * blocks that the tests measure by peak level, zero-crossing pitch or per-chunk envelopes. The
 * cases cover the parameter table, loading and removing content, pending paths, renames and
 * deletions, overview drawing, MIDI export, the XML patch round trip, per-key slice pitch, slice
 * length and reverse reading, band switches and mutes, choke timing, step sequencing and meters.
 * Most tests end voices with the all-sound-off controller before the next case so that voice
 * counts start from zero.
 */
#include "SlicePlayerRig.h"

#include "Q2ContentPool.h"
#include "WaveformOverview.h"
#include "zelEnvelopeTime.h"

#include <gtest/gtest.h>

namespace sliceplayer_test {

using namespace sliceplayerrig;
using instrumentrig::zeroCrossingFrequency;

namespace {

// The pitch expected from each of the four hits in the loop, indexed by slice. Key 48 + n is
// measured against kTones[n], so slice 2 (key 50) should read 440 Hz.
constexpr double kTones[4] = {220.0, 330.0, 440.0, 550.0};

TEST(SlicePlayerTable, RowsIdsLabelsTypesDefaultsFlagsAndDisplay)
{
    SlicePlayerRig rig;
    ASSERT_NE(rig.player, nullptr);
    // The visible count of 29 stops just before the ContentInfo row. The full count of 36 matches
    // the table below, including the three text rows and the four rows after them.
    EXPECT_EQ(rig.part->getNumParameters(false), 29);
    EXPECT_EQ(rig.part->getNumParameters(true), 36);
    const struct Row {
        const char* id;
        const char* label;
        float defaultValue;
        int32_t flags;
        const char* shown; // value text of the default, or the option list
    } rows[] = {
        {"Pitch", "Pitch", 0.5f, 0, "0"},
        {"Fine", "Fine Tune", 0.5f, 0, "0"},
        {"BendRange", "Pitch Bend Range", 1.0f, 0, "12"},
        {"PitchEnvDepth", "Pitch Env Depth", 0.5f, 0, nullptr},
        {"Polyphony", "Polyphony", 0.5f, 0, "9"},
        {"Start", "Start", 0.0f, 0, "0"},
        {"Extension", "Length", 1.0f, 0, "133"},
        {"FiltOn", "Filter", 1.0f, 0, nullptr},
        {"FiltMode", "Filter Mode", 0.0f, 2, "LP|BP|HP|EQ"},
        {"Cutoff", "Cutoff", 1.0f, 0, nullptr},
        {"Reso", "Reso", 0.2f, 0, "20"},
        {"FiltAttack", "Filter Attack", 0.0f, 0, "0.0"},
        {"FiltHold", "Filter Hold", 0.0f, 0, "0"},
        {"FiltDecay", "Filter Decay", 0.25f, 0, nullptr},
        {"FiltSustain", "Filter Sustain", 0.0f, 0, "0"},
        {"FiltRelease", "Filter Release", 0.25f, 0, nullptr},
        {"FiltEnvDepth", "Filter Env Depth", 0.5f, 0, "0"},
        {"FiltEnvVel", "Filter Env Vel Sens", 0.0f, 0, "0"},
        {"Attack", "Attack", 0.03f, 0, nullptr},
        {"Hold", "Hold", 0.1f, 0, nullptr},
        {"Decay", "Decay", 1.0f, 0, nullptr},
        {"Sustain", "Sustain", 0.0f, 0, "0"},
        {"Release", "Release", 0.2f, 0, nullptr},
        {"Level", "Level", 0.5f, 0, nullptr},
        {"VelSens", "Vel Sens", 0.5f, 0, "50"},
        {"Low", "Low", 1.0f, 0, nullptr},
        {"Mid", "Mid", 1.0f, 0, nullptr},
        {"High", "High", 1.0f, 0, nullptr},
        {"Snap", "Snap", 0.0f, 0, "Off|4|8|16|32"},
        {"ContentInfo", nullptr, 0.0f, 0, nullptr},
        {"Content", nullptr, 0.0f, 0, nullptr},
        {"SliceInfo", nullptr, 0.0f, 0, nullptr},
        {"OriginalTempo", "Original Tempo", 0.12f, 3, "120.00"},
        {"PreviewInSync", "Preview Sync", 1.0f, 0, nullptr},
        {"PreviewLooped", "Preview Looped", 1.0f, 0, nullptr},
        {"UseRootNote", "Use Root Note", 0.0f, 0, nullptr},
    };
    // Keeps the table in step with the loop bound of 36 and with the full parameter count.
    static_assert(std::size(rows) == 36);
    for (int32_t i = 0; i < 36; ++i) {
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
        // The rows from ContentInfo through SliceInfo are text parameters. They carry kind fourCC
        // "text" and no type, and every other row has kind 0 and a type.
        const bool text = i >= SP::ContentInfo && i <= SP::SliceInfo;
        EXPECT_EQ(d->kind, text ? int32_t(zel::fourCC("text")) : 0);
        EXPECT_EQ(d->type == nullptr, text);
        // Rows without an expected display, and the text rows (which have no type to format with),
        // skip the display check.
        if (!r.shown || !d->type)
            continue;
        // shownText formats the default through the descriptor's type. For example, Pitch 0.5
        // reads "0", BendRange 1.0 reads "12", OriginalTempo 0.12 reads "120.00", and option types
        // list their choices joined by "|".
        EXPECT_EQ(instrumentrig::shownText(d->type, r.defaultValue), r.shown);
    }
    // Decay and Release run on the envelope's 100 s curve and show it.
    for (int32_t i : {SP::FiltDecay, SP::FiltRelease, SP::Decay, SP::Release})
        EXPECT_EQ(rig.part->getParameterDescriptor(i)->type, &Q2EnvelopeTime::upTo100s()) << i;

    int32_t size = 0;
    // "CADi" answers 20 bytes, read here as five int32 values.
    const auto* cadi = static_cast<const int32_t*>(rig.part->getProperty(zel::fourCC("CADi"), &size));
    ASSERT_EQ(size, 20);
    EXPECT_EQ(std::vector<int32_t>(cadi, cadi + 5), (std::vector<int32_t>{3, 3, 1, 14, 2}));
    // Property 37 answers a single float holding the loop length in sixteenths. It is 32 before
    // any content is loaded.
    const auto* sixteenths = static_cast<const float*>(rig.part->getProperty(37, &size));
    ASSERT_EQ(size, 4);
    EXPECT_EQ(*sixteenths, 32.0f); // no content yet
    // Before content exists, the view reports no slice played yet (-1) and no slices.
    EXPECT_EQ(rig.view().lastPlayed, -1);
    EXPECT_EQ(rig.view().count, 0);
    // An unknown fourCC answers null with size 0, and setting it is refused.
    EXPECT_EQ(rig.part->getProperty(zel::fourCC("Q2xx"), &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(rig.part->setProperty(zel::fourCC("Q2xx"), nullptr, 0));
}

TEST(SlicePlayerContent, LoadAnalysesTheLoopAndRemovalEmptiesIt)
{
    SlicePlayerRig rig;
    const std::string path = instrumentrig::writeFloatWav(rig.folder, "loop.wav", slicetest::fourHitLoop(44100.0));
    // UseRootNote is set before the load so the test can show that loading resets it to 0.
    rig.set(SP::UseRootNote, 1.0f);
    ASSERT_TRUE(rig.load(path));
    EXPECT_EQ(rig.part->getParameter(SP::UseRootNote), 0.0f);
    // The tempo parameter holds bpm / 1000, so 0.12 stands for 120 bpm.
    EXPECT_NEAR(rig.part->getParameter(SP::OriginalTempo) * 1000.0f, 120.0f, 1.0f);
    // The loop is 88,200 frames at 44,100 Hz, which is 2 s. At 120 bpm a beat lasts 0.5 s, so the
    // loop is 4 beats, or 16 sixteenths.
    EXPECT_NEAR(rig.player->loopSixteenths(), 16.0f, 0.2f);
    EXPECT_EQ(rig.getText(SP::Content), path);
    EXPECT_NE(rig.getText(SP::ContentInfo).find("1 channel, 44100 Hz, 2.0 sec (88200 frames)"), std::string::npos);
    const SliceView v = rig.view();
    ASSERT_GE(v.count, 4);
    int32_t size = 0;
    // "keyr" answers the number of playable keys, which equals the slice count.
    EXPECT_EQ(*static_cast<const int32_t*>(rig.part->getProperty(zel::fourCC("keyr"), &size)), v.count);
    // "Q2ls" hands over a heap ContentEntry naming the loaded file; the caller deletes it.
    auto* entry = static_cast<ContentEntry*>(rig.part->getProperty(zel::fourCC("Q2ls"), &size));
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name.get(), path.c_str());
    delete entry;

    const int32_t changes = v.changes;
    // An empty path unloads the content and still counts as success.
    ASSERT_TRUE(rig.load(""));
    const SliceView empty = rig.view();
    EXPECT_EQ(empty.count, 0);
    // Unloading resets the view span to the whole range 0..1 and raises the change counter, so a
    // view polling it sees the update.
    EXPECT_EQ(empty.spanStart, 0.0);
    EXPECT_EQ(empty.spanEnd, 1.0);
    EXPECT_GT(empty.changes, changes);
    EXPECT_EQ(rig.getText(SP::ContentInfo), "");
    EXPECT_EQ(rig.player->currentSample(), nullptr);
    // The note is accepted, but with no sample it starts no voice.
    EXPECT_TRUE(rig.note(48));
    EXPECT_EQ(rig.player->voiceCount(), 0);
}

TEST(SlicePlayerContent, PendingPathsTextsRenamesAndDeletions)
{
    SlicePlayerRig rig;
    const std::string missing = rig.folder.path() + "/later.wav";
    // A missing file fails to load, yet its path stays as the Content text and is reported through
    // "Q2ms" as a pending entry.
    EXPECT_FALSE(rig.load(missing));
    EXPECT_EQ(rig.getText(SP::Content), missing);
    int32_t size = 0;
    auto* entry = static_cast<ContentEntry*>(rig.part->getProperty(zel::fourCC("Q2ms"), &size));
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->name.get(), missing.c_str());
    delete entry;
    // A text sent before its content waits for it and is read when it loads.
    const std::string text = fourBeatText(44100.0, 250);
    // Slice text sent while the content is pending is stored and echoed back unchanged until the
    // sample arrives.
    EXPECT_TRUE(rig.slices(text));
    EXPECT_EQ(rig.getText(SP::SliceInfo), text) << "the pending text is answered as it came";
    const std::string first = instrumentrig::writeFloatWav(rig.folder, "first.wav", slicetest::fourHitLoop(44100.0));
    const char* found[2] = {missing.c_str(), first.c_str()};
    // "Q2sr" takes an array of two C strings, old path then new path. Resolving the pending path
    // loads first.wav, clears the pending path and applies the stored slice text: four slices,
    // with the tail of 250 reading back as 0.25.
    ASSERT_TRUE(rig.part->setProperty(zel::fourCC("Q2sr"), found, sizeof found));
    EXPECT_EQ(rig.player->pendingPath(), "");
    ASSERT_EQ(rig.player->slices().count(), 4);
    EXPECT_NEAR(rig.player->slices().entries()[0].tail, 0.25f, 1e-6f);

    // A rename rebinds the entries to the new sample before the old one goes.
    Sample* before = rig.player->currentSample();
    const std::string second = instrumentrig::writeFloatWav(rig.folder, "second.wav", slicetest::fourHitLoop(44100.0));
    const char* moved[2] = {first.c_str(), second.c_str()};
    ASSERT_TRUE(rig.part->setProperty(zel::fourCC("Q2sr"), moved, sizeof moved));
    Sample* after = rig.player->currentSample();
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_STREQ(after->path, second.c_str());
    // The loop runs to count inclusive: the entry list holds one more entry than the slice count,
    // and that extra entry is rebound to the new sample too.
    for (int32_t i = 0; i <= rig.player->slices().count(); ++i)
        EXPECT_EQ(rig.player->slices().entries()[i].sample, after) << i;
    EXPECT_NEAR(rig.player->slices().entries()[0].tail, 0.25f, 1e-6f) << "the slicing is kept";
    ASSERT_TRUE(rig.note(49));
    EXPECT_GT(peakOf(rig.collect(4096)), 0.01);
    // A rename whose old path is not the current content is refused.
    const char* elsewhere[2] = {"/nowhere.wav", first.c_str()};
    EXPECT_FALSE(rig.part->setProperty(zel::fourCC("Q2sr"), elsewhere, sizeof elsewhere));

    // A deletion empties the list; the voice already playing finishes.
    const char* gone[1] = {second.c_str()};
    // "Q2sd" takes a list of deleted paths. Deleting the current one clears the sample and every
    // slice.
    ASSERT_TRUE(rig.part->setProperty(zel::fourCC("Q2sd"), gone, sizeof gone));
    EXPECT_EQ(rig.player->currentSample(), nullptr);
    EXPECT_EQ(rig.player->slices().count(), 0);
    // Controller 120 (all sound off), followed by a second of rendering, leaves no voice alive.
    rig.midi(0xB0, 120, 0);
    rig.collect(44100);
    EXPECT_EQ(rig.player->voiceCount(), 0);
}

TEST(SlicePlayerContent, SixteenAndTwentyFourBitLoopsPlay)
{
    for (const int bits : {16, 24}) {
        SCOPED_TRACE(bits);
        SlicePlayerRig rig;
        using namespace fixtures;
        Bytes data;
        for (float f : slicetest::fourHitLoop(44100.0)) {
            // Each float is scaled to full-scale integers: 32,767 for 16-bit, 8,388,607 for
            // 24-bit. The 24-bit value is written as three little-endian bytes.
            const int32_t v = int32_t(std::lround(double(f) * (bits == 16 ? 32767.0 : 8388607.0)));
            put(data, bits == 16 ? le16(v) : Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)});
        }
        // A hand-built RIFF file with PCM format code 1, one channel, at 44,100 Hz.
        ASSERT_TRUE(rig.load(rig.folder.write("loop.wav", riff({{"fmt ", fmt(1, 1, 44100, bits)}, {"data", data}}))));
        ASSERT_TRUE(rig.slices(fourBeatText(44100.0)));
        // Key 50 plays slice 2, whose tone is 440 Hz. The pitch must come within 0.5 %, whichever
        // sample width is decoded.
        ASSERT_TRUE(rig.note(50));
        const std::vector<float> out = rig.collect(8000);
        EXPECT_NEAR(zeroCrossingFrequency(out, 44100.0, 400), kTones[2], kTones[2] * 0.005);
        EXPECT_GT(peakOf(out), 0.1);
    }
}

TEST(SlicePlayerContent, OverviewDrawsTheSlicesInTheView)
{
    SlicePlayerRig rig;
    PeakPair columns[64];
    int32_t size = 0;
    // Property 44 answers a pointer to the player's live SliceView. Writing columns and height
    // through it sets the size of the next overview drawing.
    auto* view = static_cast<SliceView*>(rig.part->getProperty(44, &size));
    ASSERT_NE(view, nullptr);
    view->columns = 64;
    view->height = 100;
    // Filling with 7s makes the zeroing on an empty player visible.
    std::fill(std::begin(columns), std::end(columns), PeakPair{7, 7});
    // Setting property 40 draws peak pairs into the caller's buffer, one per view column, scaled
    // to the view height.
    EXPECT_TRUE(rig.part->setProperty(40, columns, sizeof columns));
    EXPECT_EQ(columns[10].max, 0) << "no content: zeroed";
    ASSERT_FALSE(rig.loadLoop().empty());
    // The second half of the loop: beats 2 and 3, the hits at columns 0 and 32.
    view->viewStart = 0.5;
    view->viewWidth = 0.5;
    ASSERT_TRUE(rig.part->setProperty(40, columns, sizeof columns));
    EXPECT_GT(columns[0].max, 10);
    EXPECT_GT(columns[32].max, 10);
    EXPECT_LT(columns[31].max, columns[32].max) << "each hit decays toward its slice's end";
    // A buffer shorter than the columns is drawn only as far as it goes.
    PeakPair few[4] = {};
    // A 4-entry buffer is smaller than the 64 columns, so only its four entries are written.
    EXPECT_TRUE(rig.part->setProperty(40, few, sizeof few));
    EXPECT_GT(few[0].max, 10);
    // A null buffer is refused.
    EXPECT_FALSE(rig.part->setProperty(40, nullptr, 0));
}

TEST(SlicePlayerContent, MidiExportOfTheModulesList)
{
    SlicePlayerRig rig;
    int32_t size = 0;
    // Before content is loaded there is nothing to export, so property 41 answers null with size
    // 0.
    EXPECT_EQ(rig.part->getProperty(41, &size), nullptr);
    EXPECT_EQ(size, 0);
    ASSERT_FALSE(rig.loadLoop().empty());
    // Properties 41, 42 and "dmf2" each answer a Standard MIDI File. These begin with the 14-byte
    // "MThd" header chunk, so a size above 14 means at least some track data follows.
    for (uint32_t id : {41u, 42u, uint32_t(zel::fourCC("dmf2"))}) {
        const auto* bytes = static_cast<const uint8_t*>(rig.part->getProperty(id, &size));
        ASSERT_NE(bytes, nullptr) << id;
        ASSERT_GT(size, 14);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 4), "MThd");
    }
}

TEST(SlicePlayerPatch, XmlRoundTripKeepsValuesContentAndAnEditedSlicing)
{
    SlicePlayerRig rig;
    const std::string path = rig.loadLoop();
    ASSERT_FALSE(path.empty());
    const struct {
        int32_t index;
        float value;
    } values[] = {{SP::Pitch, 0.75f}, {SP::Reso, 0.6f}, {SP::FiltMode, 1.0f}, {SP::Decay, 0.4f},
                  {SP::Level, 0.7f}, {SP::High, 0.0f},  {SP::Snap, 0.5f},     {SP::PreviewLooped, 0.0f}};
    for (const auto& v : values)
        rig.set(v.index, v.value);
    // Property 45 takes a double position within the loop and splits a slice there, leaving five
    // slices. The edited slice text is kept so the test can compare it after reload.
    const double at = 0.375;
    ASSERT_TRUE(rig.part->setProperty(45, &at, sizeof at));
    const std::string edited = rig.getText(SP::SliceInfo);
    ASSERT_EQ(rig.view().count, 5);

    // The part's state is wrapped in a Q2Patch root element so createPatch can rebuild a whole
    // patch from it. The copy is released at the end.
    const std::string xml = "<Q2Patch>" + rig.partState() + "</Q2Patch>";
    Q2Patch* copy = rig.instance->createPatch(xml.data(), uint32_t(xml.size()));
    ASSERT_NE(copy, nullptr);
    qxDSP* part = copy->getPart(0);
    auto* player = dynamic_cast<SlicePlayer*>(part);
    ASSERT_NE(player, nullptr);
    // Only typed parameters are compared; the text rows have no type and are checked below through
    // their properties.
    for (int32_t i = 0; i < SP::Count; ++i) {
        if (rig.part->getParameterDescriptor(i)->type) {
            EXPECT_NEAR(part->getParameter(i), rig.part->getParameter(i), 1e-6f) << i;
        }
    }
    int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(part->getProperty(SP::Content, &size)), path.c_str());
    // The stored slicing wins over the analysis of the reload.
    const char* text = static_cast<const char*>(part->getProperty(SP::SliceInfo, &size));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), edited);
    EXPECT_EQ(player->slices().count(), 5);
    copy->release();
}

// Key 48 + n plays slice n at its own pitch at both engine rates.
TEST(SlicePlayerSound, EachKeyPlaysItsSliceAtThePitchOfTheLoop)
{
    for (const float rate : {44100.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        SlicePlayerRig rig(rate);
        ASSERT_FALSE(rig.loadLoop().empty());
        for (int n = 0; n < 4; ++n) {
            SCOPED_TRACE(n);
            ASSERT_TRUE(rig.note(48 + n));
            // Renders 0.2 s of the slice so there are enough zero crossings to measure.
            const std::vector<float> out = rig.collect(int32_t(rate * 0.2f));
            EXPECT_EQ(rig.player->lastPlayedSlice(), n);
            EXPECT_NEAR(zeroCrossingFrequency(out, rate, size_t(rate * 0.01f)), kTones[n], kTones[n] * 0.005);
            rig.off(48 + n);
            // All sound off plus half a second of rendering clears the voice before the next key,
            // so each measurement hears one slice only.
            rig.midi(0xB0, 120, 0);
            rig.collect(int32_t(rate * 0.5f));
            ASSERT_EQ(rig.player->voiceCount(), 0);
        }
        // Keys 47 (reverse on) and 46 off play no slice; neither do keys past the slices.
        for (int key : {47, 52, 100}) {
            // Each of these notes is accepted but stays silent.
            ASSERT_TRUE(rig.note(key));
            EXPECT_LT(peakOf(rig.collect(2048)), 1e-6) << key;
            rig.off(key);
        }
        // Releasing key 46 is accepted and leaves no voices.
        ASSERT_TRUE(rig.off(46));
        EXPECT_EQ(rig.player->voiceCount(), 0);
    }
}

TEST(SlicePlayerSound, UseRootNoteTunesTheFoldedRootToMiddleC)
{
    SlicePlayerRig rig;
    using namespace fixtures;
    Bytes data;
    for (float f : slicetest::fourHitLoop(44100.0)) {
        // The float's raw bits are written little-endian, matching WAV format code 3 (IEEE float)
        // in the header below.
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put(data, le32(bits));
    }
    const std::string path =
        rig.folder.write("root.wav", riff({{"fmt ", fmt(3, 1, 44100, 32)}, {"data", data}, {"smpl", smpl(64, 0, 0, -1)}}));
    ASSERT_TRUE(rig.load(path));
    ASSERT_TRUE(rig.slices(fourBeatText(44100.0)));
    const struct {
        float useRoot;
        double semitones;
    } cases[] = {{0.0f, 0.0}, {1.0f, -4.0}};
    for (const auto& c : cases) {
        rig.set(SP::UseRootNote, c.useRoot);
        ASSERT_TRUE(rig.note(49));
        const std::vector<float> out = rig.collect(8000);
        // With UseRootNote on, the expected pitch is 330 × 2^(−4/12) ≈ 261.9 Hz; with it off,
        // slice 1 stays at 330 Hz.
        const double expected = kTones[1] * std::exp2(c.semitones / 12.0);
        EXPECT_NEAR(zeroCrossingFrequency(out, 44100.0, 400), expected, expected * 0.005) << c.useRoot;
        // All sound off and 20,000 frames of rendering end the note before the next case reuses
        // key 49.
        rig.midi(0xB0, 120, 0);
        rig.collect(20000);
    }
}

// A 2 kHz tone over 20,000 frames, one slice 0..10,000 with its reverse at
// 10,000 and the given tail; the filter off so the level follows the reader.
struct RampRig : SlicePlayerRig {
    // Attack 0, hold and sustain at full, and the filter off keep the output level flat, so any
    // change in level comes from the reader's own fade. The tail argument goes into the slice
    // row's tail field.
    explicit RampRig(int tail = 350)
    {
        std::vector<float> tone(20000);
        // A 2 kHz sine at amplitude 0.5 gives a steady peak near 0.5 in every 32-frame chunk.
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5f * float(std::sin(2.0 * M_PI * 2000.0 * double(i) / 44100.0));
        ok = load(instrumentrig::writeFloatWav(folder, "ramp.wav", tone)) &&
             slices(slicetest::sliceText({{0, 0, 0, 10000, 10000, tail, 0, 500, 0}}, 1000000));
        set(SP::FiltOn, 0.0f);
        set(SP::Attack, 0.0f);
        set(SP::Hold, 1.0f);
        set(SP::Sustain, 1.0f);
    }
    // The player's first voice, or null once every voice has ended.
    SlicePlayerVoice* voice() const { return static_cast<SlicePlayerVoice*>(player->head); }
    // Per 32-frame step: the peak of the output.
    std::vector<double> envelope(int32_t frames)
    {
        // One peak per 32-frame chunk, so the frame count is rounded up to a multiple of 32.
        std::vector<double> e;
        for (int32_t i = 0; i < frames; i += 32)
            e.push_back(peakOf(collect(32)));
        return e;
    }
    // True only when both the load and the slice text succeeded; tests assert it before relying on
    // the rig.
    bool ok = false;
};

// Answers the index of the last chunk above the threshold. It answers 0 when no chunk sounds,
// which cannot be told apart from only chunk 0 sounding.
size_t lastSounding(const std::vector<double>& e, double threshold)
{
    size_t last = 0;
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i] > threshold)
            last = i;
    return last;
}

TEST(SlicePlayerLength, ExtendedSliceTurnsAtTheReverseFrameAndFadesOverItsTail)
{
    RampRig rig;
    ASSERT_TRUE(rig.ok);
    // w = 2 × int(22.05) = 44 frames, so the forward end is 10,000 − 44 = 9,956.
    const int32_t w = 2 * int32_t(44100 * 0.0005);
    ASSERT_TRUE(rig.note(48));
    ASSERT_NE(rig.voice(), nullptr);
    // The tail of 350 becomes an extension of 3,500 frames.
    EXPECT_EQ(rig.voice()->extension, 3500);
    EXPECT_EQ(rig.voice()->reader.endFrame, 10000 - w);
    // Forward to rev - w, then the heads turn back within w frames.
    int32_t furthest = 0;
    bool turned = false;
    double full = 0.0;
    // Renders in 16-frame steps until frame 10,100 or until the voice ends, following head A1
    // while it moves forward and noting the first backward step.
    for (int32_t i = 0; i < 10100 && rig.voice(); i += 16) {
        const std::vector<float> out = rig.collect(16);
        // The full level is taken from the steady middle of the slice, away from the start and the
        // turn.
        if (i > 2000 && i < 9000)
            full = std::max(full, peakOf(out));
        const SliceVoice& r = rig.voice()->reader;
        if (r.stepA > 0)
            furthest = std::max(furthest, r.posA1);
        turned = turned || r.stepA < 0;
    }
    EXPECT_TRUE(turned);
    // The furthest forward read falls between 9,955 and 9,999, at or just past the forward end but
    // never outside the slice.
    EXPECT_LE(furthest, 10000 - 1);
    EXPECT_GE(furthest, 10000 - w - 1);
    // Back from there, fading out linearly over 3,500 frames: silent at
    // about rev - w + w + 3500 frames from the start.
    const std::vector<double> rest = rig.envelope(6000);
    // Chunk indices are offset by the 10,100 frames already rendered. The last sounding frame
    // should land near 10,000 + 3,500 = 13,500, within 200 frames.
    const size_t end = lastSounding(rest, 1e-3) * 32 + 10100;
    EXPECT_NEAR(double(end), 10000.0 + 3500.0, 200.0);
    // Halfway through the fade, at frame 11,750, the chunk index is (11,750 − 10,100) / 32 = 51. A
    // linear fade should be at about half of the full level there.
    const size_t half = (10000 + 1750 - 10100) / 32;
    EXPECT_NEAR(rest[half] / full, 0.5, 0.12);
    EXPECT_EQ(rig.player->voiceCount(), 0);
}

TEST(SlicePlayerLength, ShortLengthFadesFromTheStartOverItsShare)
{
    RampRig rig;
    ASSERT_TRUE(rig.ok);
    rig.set(SP::Extension, 0.0f); // 67 %
    ASSERT_TRUE(rig.note(48));
    const std::vector<double> e = rig.envelope(12000);
    EXPECT_GT(e[2], 0.1);
    // The slice's 10,000 frames shortened to 67 % should fall silent near frame 6,700.
    const size_t end = lastSounding(e, 1e-3) * 32;
    EXPECT_NEAR(double(end), 0.67 * 10000.0, 200.0);
    // The chunk at frame 3,350 (index 104) is already quieter than chunk 2, because the fade runs
    // from the start of the note.
    EXPECT_LT(e[(6700 / 2) / 32], e[2]);
}

TEST(SlicePlayerReverse, HeldKey47AndStepRecordsPlayBackward)
{
    {
        RampRig rig(0);
        ASSERT_TRUE(rig.ok);
        // Key 47 is held first so that key 48 starts its slice playing in reverse.
        ASSERT_TRUE(rig.note(47));
        ASSERT_TRUE(rig.note(48));
        ASSERT_NE(rig.voice(), nullptr);
        // One beat wanted (22,050 frames) but 10,000 there: it waits the difference.
        EXPECT_EQ(rig.voice()->delay, 22050 - 10000);
        EXPECT_LT(rig.voice()->reader.stepA, 0);
        const int32_t before = rig.voice()->reader.posA1;
        // Reverse reading starts at the slice's last frame, 9,999, with a negative step.
        EXPECT_EQ(before, 9999);
        const std::vector<float> out = rig.collect(14000);
        // Sound starts after the 12,050-frame delay, within 100 frames.
        EXPECT_NEAR(double(firstAbove(out, 1e-3)), 12050.0, 100.0);
        ASSERT_NE(rig.voice(), nullptr);
        EXPECT_LT(rig.voice()->reader.posA1, before);
        rig.off(47);
        rig.midi(0xB0, 120, 0);
        rig.collect(20000);
    }
    {
        RampRig rig(0);
        ASSERT_TRUE(rig.ok);
        // A step record whose last extra, 0.25, asks for a quarter-beat length.
        const StretcherStepExtras quarter{0.5f, 1.0f, 1.0f, 0.25f};
        ASSERT_TRUE(rig.record(48, 100, false, 0, &quarter));
        ASSERT_NE(rig.voice(), nullptr);
        EXPECT_EQ(rig.voice()->delay, 0);
        EXPECT_EQ(rig.voice()->reader.endFrame, 5512); // a quarter beat of 22,050 frames
        // The head starts one frame before the end (5,511) with step −1, so the record plays
        // backward.
        EXPECT_EQ(rig.voice()->reader.posA1, 5511);
        EXPECT_EQ(rig.voice()->reader.stepA, -1);
        // A negative length is not handled.
        const StretcherStepExtras negative{0.5f, 1.0f, 1.0f, -1.0f};
        EXPECT_FALSE(rig.record(48, 100, false, 0, &negative));
    }
}

TEST(SlicePlayerSlices, BandSwitchesMutesAndSliceNumbers)
{
    SlicePlayerRig rig;
    // Judged by the cases below, slices carry band tags 0, 1, 2 and 1, and slice 1 is muted.
    ASSERT_FALSE(rig.loadLoop(100, {0, 1, 2, 1}, {0, 1, 0, 0}).empty());
    const struct {
        const char* what;
        int key;
        int32_t slice; // record's slice number (slice + 1), 0 for the key
        float high;
        bool sounds;
        int32_t played;
    } cases[] = {
        {"tag 2 with High on", 50, 0, 1.0f, true, 2},
        {"tag 2 with High off", 50, 0, 0.0f, false, 2},
        {"tag 1 with High off", 51, 0, 0.0f, true, 3},
        {"muted slice", 49, 0, 1.0f, false, 1},
        {"slice number wins over the key", 60, 1, 1.0f, true, 0},
        {"slice number past the list", 48, 9, 1.0f, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig.set(SP::High, c.high);
        // All sound off, sent as raw bytes straight to midiEvent, clears the previous case before
        // rendering.
        rig.player->midiEvent(reinterpret_cast<const uint8_t*>("\xB0\x78\x00"), 0, 0);
        rig.collect(30000);
        const int32_t before = rig.player->lastPlayedSlice();
        ASSERT_TRUE(rig.record(c.key, 100, false, c.slice));
        EXPECT_EQ(rig.player->voiceCount(), c.sounds ? 1 : 0);
        // A negative played value means the record must leave the last played slice unchanged.
        EXPECT_EQ(rig.player->lastPlayedSlice(), c.played < 0 ? before : c.played);
        EXPECT_EQ(peakOf(rig.collect(4000)) > 0.01, c.sounds);
    }
}

TEST(SlicePlayerSlices, ChokeEndsOnlyVoicesStartedLongEnoughBefore)
{
    SlicePlayerRig rig;
    ASSERT_FALSE(rig.loadLoop().empty());
    const auto sounding = [&] {
        int32_t n = 0;
        // Counts voices whose state is above 1 as sounding.
        for (Q2Voice* v = rig.player->head; v; v = v->nextInUser)
            n += v->state > 1 ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(rig.record(48, 100, true));
    rig.collect(int32_t(44100 * 0.02)); // 20 ms: not chokeable yet
    // The first choke voice is only 20 ms old, so this choke record leaves it playing.
    ASSERT_TRUE(rig.record(49, 100, true));
    EXPECT_EQ(sounding(), 2);
    rig.collect(int32_t(44100 * 0.04));
    ASSERT_TRUE(rig.record(50, 100, false)); // no choke byte: chokes nothing
    EXPECT_EQ(sounding(), 3);
    // By now the two choke voices are 60 ms and 40 ms old, both past the 30 ms limit, so they end.
    // Voice 50 was not a choke record and keeps playing.
    ASSERT_TRUE(rig.record(51, 100, true));
    EXPECT_EQ(sounding(), 2) << "the two choke voices older than 30 ms ended, 50 and 51 play";
}

TEST(SlicePlayerSequence, StepsFollowTheSlicesBeatsAtTheHostOrTheLoopTempo)
{
    const struct {
        float sync;
        int32_t frames;
    } cases[] = {{1.0f, 26460}, {0.0f, 22050}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sync);
        // A one-frame block lets the test find the exact frame on which each step starts.
        SlicePlayerRig rig(44100.0f, 1);
        rig.info.setTempo(100.0);
        ASSERT_FALSE(rig.loadLoop().empty());
        rig.set(SP::PreviewInSync, c.sync);
        ASSERT_TRUE(rig.note(46));
        std::vector<int32_t> starts;
        int32_t seen = -1;
        for (int32_t i = 0; i < 5 * c.frames + 10; ++i) {
            rig.render(1);
            // Notes the frame at which the last played slice changes.
            if (rig.player->lastPlayedSlice() != seen || (i > 0 && starts.size() == 4 && seen == 0 && i == 4 * c.frames)) {
                seen = rig.player->lastPlayedSlice();
                starts.push_back(i);
            }
        }
        ASSERT_GE(starts.size(), 4u);
        for (size_t k = 0; k < 4; ++k)
            EXPECT_EQ(starts[k], int32_t(k) * c.frames) << k;
        ASSERT_TRUE(rig.off(46));
        // Releasing key 46 stops the sequence.
        EXPECT_FALSE(rig.player->sequenceRunning());
    }
}

TEST(SlicePlayerSequence, SeveralStepsInOneBlockAndLoopedOffStopsAfterTheLast)
{
    SlicePlayerRig rig(44100.0f, 2048);
    const std::string path = instrumentrig::writeFloatWav(rig.folder, "loop.wav", slicetest::fourHitLoop(44100.0));
    ASSERT_TRUE(rig.load(path));
    // Slices 0.01 beat apart: 220 frames at 120 bpm.
    ASSERT_TRUE(rig.slices(slicetest::sliceText({{0, 0, 0, 22050, 22050, 100, 0, 500, 0},
                                                 {10000, 22050, 22050, 44100, 44100, 100, 1, 500, 0},
                                                 {20000, 44100, 44100, 66150, 66150, 100, 2, 500, 0},
                                                 {30000, 66150, 66150, 88200, 88200, 100, 1, 500, 0}},
                                                40000)));
    rig.set(SP::PreviewLooped, 0.0f);
    const int32_t from = 1;
    // Property 39 starts the sequence from slice 1. With looping off and 220 frames between
    // slices, slices 1, 2 and 3 all start within the 2,048-frame block and the sequence stops
    // after the last.
    ASSERT_TRUE(rig.part->setProperty(39, &from, sizeof from));
    rig.render(2048);
    EXPECT_EQ(rig.player->lastPlayedSlice(), 3);
    EXPECT_EQ(rig.player->voiceCount(), 3) << "slices 1, 2 and 3 in one block";
    EXPECT_FALSE(rig.player->sequenceRunning());
    rig.collect(44100);
    EXPECT_EQ(rig.player->voiceCount(), 0);

    // Audition (38) plays one slice; 39 with a negative slice stops.
    rig.set(SP::PreviewLooped, 1.0f);
    const int32_t two = 2, stop = -1;
    // Property 38 auditions one slice without starting a sequence.
    ASSERT_TRUE(rig.part->setProperty(38, &two, sizeof two));
    rig.render(64);
    EXPECT_EQ(rig.player->lastPlayedSlice(), 2);
    EXPECT_EQ(rig.player->voiceCount(), 1);
    ASSERT_TRUE(rig.part->setProperty(39, &from, sizeof from));
    rig.render(64);
    EXPECT_TRUE(rig.player->sequenceRunning());
    // Property 39 with −1 stops the running sequence.
    ASSERT_TRUE(rig.part->setProperty(39, &stop, sizeof stop));
    rig.render(64);
    EXPECT_FALSE(rig.player->sequenceRunning());
}

TEST(SlicePlayerMeters, MetersSpreadTheSlicesOverFourteenValues)
{
    const struct {
        int32_t slices, slice, velocity;
        std::vector<int32_t> meters; // index, stored value
        int32_t floor;
    } cases[] = {{20, 19, 127, {13, 9}, 1}, {7, 3, 64, {6, 16, 7, 16}, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slices);
        SlicePlayerRig rig;
        ASSERT_TRUE(rig.load(instrumentrig::writeFloatWav(rig.folder, "loop.wav", slicetest::fourHitLoop(44100.0))));
        std::vector<std::vector<int>> rows;
        for (int n = 0; n < c.slices; ++n)
            rows.push_back({n * 100000, n * 4000, n * 4000, (n + 1) * 4000, (n + 1) * 4000, 100, 1, 500, 0});
        ASSERT_TRUE(rig.slices(slicetest::sliceText(rows, c.slices * 100000)));
        ASSERT_TRUE(rig.record(48 + c.slice, c.velocity));
        for (size_t k = 0; k < c.meters.size(); k += 2)
            EXPECT_EQ(rig.player->meter(c.meters[k]), c.meters[k + 1]) << c.meters[k];
        int32_t size = 0;
        // "CADs" answers the 14 meter values as int32, 56 bytes in all. Each shows one less than
        // the stored meter, or the case's floor for meters the note left untouched.
        const auto* shown = static_cast<const int32_t*>(rig.part->getProperty(zel::fourCC("CADs"), &size));
        ASSERT_EQ(size, 56);
        for (int32_t i = 0; i < 14; ++i) {
            int32_t expected = c.floor;
            for (size_t k = 0; k < c.meters.size(); k += 2)
                if (c.meters[k] == i)
                    expected = c.meters[k + 1] - 1;
            EXPECT_EQ(shown[i], expected) << i;
        }
        // Unloading the content resets all 14 shown meters to 0.
        ASSERT_TRUE(rig.load(""));
        shown = static_cast<const int32_t*>(rig.part->getProperty(zel::fourCC("CADs"), &size));
        EXPECT_EQ(std::vector<int32_t>(shown, shown + 14), std::vector<int32_t>(14, 0));
    }
}

} // namespace

} // namespace sliceplayer_test
