/*
 * Tests the TuningScales MIDI processor, which retunes each note by a per-degree deviation table
 * and splits the result into a whole pitch offset and a fine pitch. A FamilyRig drives single
 * parts: notes go in through sendNote and the records come back from seen(). Tables, comments,
 * rotation and file loading are reached through numbered setProperty and getProperty calls, with
 * property 5 holding the first table and 6 the second. Each table is 129 floats with a 1.0 marker
 * first. The file-loading and allocation tests build a full instance and patch around the part.
 */
#include "Q2Instance.h"
#include "TimedPatch.h"
#include "TuningScales.h"

#include <filesystem>
#include <fstream>

namespace tuningscales_test {

using namespace miditest;
namespace TS = TuningScalesParameters;

namespace {

using Rig = FamilyRig<TuningScales>;

// Clears the log first, so the one record checked comes from this note alone. If nothing arrived,
// it returns a default NoteRecord instead of indexing an empty vector and leaves the failure to
// the size check.
NoteRecord retuned(Rig& rig, int key, int32_t pitch = 0)
{
    rig.seen().clear();
    rig.sendNote(key, 100, 1.0f, pitch);
    EXPECT_EQ(rig.seen().size(), 1u);
    return rig.seen().empty() ? NoteRecord() : rig.seen()[0].note();
}

std::vector<float> tableOf(qxDSP& part, uint32_t id)
{
    int32_t size = 0;
    const float* t = static_cast<const float*>(part.getProperty(id, &size));
    // The size comes back in bytes and is divided by four, so a 52-byte answer gives 13 floats. A
    // null answer gives an empty vector, so later comparisons fail instead of crashing.
    return t ? std::vector<float>(t, t + size / 4) : std::vector<float>();
}

// A table of 129 floats with the marker and the given leading degrees.
std::vector<float> scale(std::initializer_list<float> degrees)
{
    std::vector<float> t(129, 0.0f);
    // A table whose first float is not this 1.0 marker is refused. Degrees past the given list
    // stay 0.
    t[0] = 1.0f;
    size_t i = 1;
    for (float d : degrees)
        t[i++] = d;
    return t;
}

} // namespace

TEST(TuningScales, IsBuiltInWithFivePublicParameters)
{
    expectBuiltInAs("TuningScales", Q2Factory::MidiProcessor);
    Rig rig;
    EXPECT_EQ(rig.part->getNumParameters(false), 5);
    EXPECT_EQ(rig.part->getNumParameters(true), 9);
    expectRows(*rig.part, {{0, "Length", "Length", 11.0f / 127.0f, 0},
                           {1, "Root", "Root", 0.0f, 0},
                           {2, "Depth", "Depth", 0.5f, 0},
                           {3, "Mode", "Mode", 0.0f, 2},
                           {4, "Select", "Select Scale", 0.0f, 3}});
    // Rows 5 to 8 are hidden. They have no type, and only rows 7 and 8 are of kind "text".
    for (int32_t row : {5, 6, 7, 8}) {
        const qxParameterDescriptor* d = rig.part->getParameterDescriptor(row);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->type, nullptr);
        EXPECT_EQ(d->kind, row >= 7 ? int32_t(zel::fourCC("text")) : 0);
    }
    EXPECT_STREQ(rig.part->getParameterDescriptor(6)->id, "ScaleB");
    EXPECT_STREQ(rig.part->getParameterDescriptor(8)->id, "CommentB");
}

TEST(TuningScales, TablesRetuneByPitchOffsetsOnly)
{
    // By default, degree 1 of the first table deviates by -1 and degree 2 by 0, so key 61 falls a
    // step and 62 stays. The degree comes from key plus incoming offset: key 60 with offset 1
    // lands on degree 1 and ends at 1 - 1 = 0. Depth scales the deviation relative to 0.5, so 0.25
    // gives -0.5, carried as fine pitch, and 1.0 gives -2. Mode 1 puts the whole deviation in the
    // fine pitch.
    const struct {
        const char* what;
        std::vector<std::pair<int32_t, float>> settings;
        int key;
        int32_t pitch;
        int32_t expectedPitch;
        float expectedFine;
    } cases[] = {
        {"black key falls", {}, 61, 0, -1, 0.0f},
        {"white key stays", {}, 62, 0, 0, 0.0f},
        {"pitch offset counts", {}, 60, 1, 0, 0.0f},
        {"half depth transposes by nothing", {{TS::Depth, 0.25f}}, 61, 0, 0, -0.5f},
        {"half depth re-pitch", {{TS::Depth, 0.25f}, {TS::Mode, 1.0f}}, 61, 0, 0, -0.5f},
        {"double depth", {{TS::Depth, 1.0f}}, 61, 0, -2, 0.0f},
        {"re-pitch only keeps the pitch", {{TS::Mode, 1.0f}}, 61, 0, 0, -1.0f},
        {"root moves the degrees", {{TS::Root, 1.0f / 127.0f}}, 61, 0, 0, 0.0f},
        {"scale B is flat", {{TS::Select, 0.5f}}, 61, 0, 0, 0.0f},
        {"large negative offset", {}, 60, -3000, -3000, 0.0f},
        {"large negative offset, black degree", {}, 60, -3071, -3072, 0.0f},
        {"far negative offset", {}, 0, -2000000001, -2000000002, 0.0f},
    };
    // In the negative cases, 60 - 3071 = -3011, which is 1 modulo 12, a falling degree. 0 -
    // 2000000001 is 3 modulo 12, another falling degree.
    for (const auto& c : cases) {
        Rig rig;
        for (const auto& [index, value] : c.settings)
            rig.set(index, value);
        const NoteRecord n = retuned(rig, c.key, c.pitch);
        EXPECT_EQ(n.key, c.key) << c.what;
        EXPECT_EQ(n.pitchOffset, c.expectedPitch) << c.what;
        EXPECT_FLOAT_EQ(n.finePitch, c.expectedFine) << c.what;
    }
    Rig rig;
    rig.send({0x80, 61, 0});
    rig.send({0xB0, 1, 3});
    EXPECT_EQ(rig.seen().size(), 2u) << "other records pass";
    EXPECT_EQ(rig.seen()[0].key(), 61);
}

TEST(TuningScales, PlayingDirectionChoosesTheTable)
{
    Rig rig;
    // Select 1.0 makes rising notes use the first table and falling notes the second; a repeated
    // key keeps the last direction.
    rig.set(TS::Select, 1.0f);
    const std::vector<float> b = scale({0.0f, 0.5f, -0.25f});
    ASSERT_TRUE(rig.part->setProperty(6, b.data(), uint32_t(4 * b.size())));
    const struct {
        int key;
        int32_t pitch;
        float fine;
        int32_t degree;
    } steps[] = {{62, 0, 0.0f, 3}, {61, 1, -0.5f, -2}, {61, 1, -0.5f, -2}, {63, -1, 0.0f, 4}, {62, 0, -0.25f, -3}};
    for (const auto& s : steps) {
        const NoteRecord n = retuned(rig, s.key);
        EXPECT_EQ(n.pitchOffset, s.pitch) << s.key;
        EXPECT_FLOAT_EQ(n.finePitch, s.fine) << s.key;
        int32_t size = 0;
        EXPECT_EQ(*static_cast<const int32_t*>(rig.part->getProperty(13, &size)), s.degree) << s.key;
    }
}

TEST(TuningScales, TableDataIsTakenInEitherByteOrder)
{
    Rig rig;
    std::vector<float> t = scale({0.0f, 0.25f});
    ASSERT_TRUE(rig.part->setProperty(5, t.data(), uint32_t(4 * t.size())));
    EXPECT_FLOAT_EQ(rig.part->deviation(0, 1), 0.25f);
    // The four bytes of each float are reversed through memcpy, and the part still reads the
    // table, giving -0.75.
    std::vector<uint32_t> swapped(t.size());
    t[2] = -0.75f;
    for (size_t i = 0; i < t.size(); ++i) {
        uint32_t w;
        std::memcpy(&w, &t[i], 4);
        swapped[i] = __builtin_bswap32(w);
    }
    ASSERT_TRUE(rig.part->setProperty(5, swapped.data(), uint32_t(4 * swapped.size())));
    EXPECT_FLOAT_EQ(rig.part->deviation(0, 1), -0.75f);
    // The part refuses a first float other than 1.0, a single float, and a null pointer even with
    // a size given. None of these refusals alters the table.
    const float notMarked[3] = {2.0f, 1.0f, 1.0f};
    EXPECT_FALSE(rig.part->setProperty(5, notMarked, sizeof notMarked));
    const float tooShort[1] = {1.0f};
    EXPECT_FALSE(rig.part->setProperty(5, tooShort, sizeof tooShort));
    EXPECT_FALSE(rig.part->setProperty(5, nullptr, 400));
    std::vector<float> oversized(300, 9.0f);
    oversized[0] = 1.0f;
    // All 300 floats are accepted, but only the first 129 are kept; float 128 is degree 127, so it
    // reads 9.
    ASSERT_TRUE(rig.part->setProperty(6, oversized.data(), uint32_t(4 * oversized.size())));
    EXPECT_EQ(rig.part->deviation(1, 127), 9.0f) << "the first 129 floats are taken";
    EXPECT_FLOAT_EQ(rig.part->deviation(0, 1), -0.75f) << "refusals leave the table";
    // Reading back gives the marker plus Length + 1 degrees, so the default Length 11 shows 13
    // floats.
    const std::vector<float> shown = tableOf(*rig.part, 5);
    ASSERT_EQ(shown.size(), 13u) << "the marker and Length values";
    EXPECT_EQ(shown[0], 1.0f);
}

TEST(TuningScales, RotationMovesDegreesWithinTheLength)
{
    Rig rig;
    rig.set(TS::Length, 3.0f / 127.0f);
    const std::vector<float> a = scale({0.0f, 0.1f, 0.2f, 0.3f, 0.4f});
    rig.part->setProperty(5, a.data(), uint32_t(4 * a.size()));
    // With Length 3, property 14 rotates degrees 0 to 3 down by one. Property 15 rotates the other
    // way, so two calls take {0.1, 0.2, 0.3, 0.0} to {0.3, 0.0, 0.1, 0.2}.
    ASSERT_TRUE(rig.part->setProperty(14, nullptr, 0));
    EXPECT_EQ(tableOf(*rig.part, 5), (std::vector<float>{1.0f, 0.1f, 0.2f, 0.3f, 0.0f}));
    EXPECT_EQ(rig.part->deviation(0, 4), 0.4f) << "beyond Length untouched";
    rig.part->setProperty(15, nullptr, 0);
    rig.part->setProperty(15, nullptr, 0);
    EXPECT_EQ(tableOf(*rig.part, 5), (std::vector<float>{1.0f, 0.3f, 0.0f, 0.1f, 0.2f}));
}

TEST(TuningScales, CommentsAndPatchRoundTrip)
{
    // The XML gives values both as numbers and as choice labels, and the copy must restore both.
    MidiPatchRig source("<Q2Part Type=\"TuningScales\"><Depth>0.75</Depth><Mode>Re-pitch only</Mode>"
                        "<Select>Playing Direction</Select><Length>7</Length><Root>5</Root></Q2Part>");
    auto& part = source.partAs<TuningScales>(0);
    const std::vector<float> b = scale({0.0f, 0.5f, -0.25f});
    ASSERT_TRUE(part.setProperty(6, b.data(), uint32_t(4 * b.size())));
    ASSERT_TRUE(part.setProperty(7, "Just A", 7));
    ASSERT_TRUE(part.setProperty(8, "Just B", 7));
    int32_t length = 0;
    char* xml = source.patch->getPartState(0, &length, false);
    ASSERT_NE(xml, nullptr);
    const std::string text(xml, size_t(length));
    delete[] xml;
    MidiPatchRig copy("<Q2Part Type=\"TuningScales\"/>");
    // The saved text goes into a second, default part, so every value checked comes from the state
    // alone.
    ASSERT_TRUE(copy.patch->setPartState(0, text.data(), int32_t(text.size()), false, false, false));
    auto& restored = copy.partAs<TuningScales>(0);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(restored.getParameter(i), part.getParameter(i)) << i;
    EXPECT_EQ(tableOf(restored, 6), tableOf(part, 6));
    EXPECT_EQ(tableOf(restored, 5), tableOf(part, 5));
    int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(restored.getProperty(7, &size)), "Just A");
    EXPECT_STREQ(static_cast<const char*>(restored.getProperty(8, &size)), "Just B");
    // A length under 2 bytes clears the comment instead of storing one character.
    ASSERT_TRUE(part.setProperty(7, "x", 1));
    EXPECT_EQ(part.getProperty(7, &size), nullptr) << "a text shorter than 2 bytes clears";
    EXPECT_FALSE(part.setProperty(9, "x", 2));
    EXPECT_EQ(part.getProperty(9, &size), nullptr);
}

TEST(TuningScales, TuningFilesLoadThroughTheContentPool)
{
    registerParts();
    const auto dir = std::filesystem::temp_directory_path() / ("tuningscales_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, const std::string& body) {
        std::ofstream(dir / name) << body;
        return (dir / name).string();
    };
    // The file has five entries: four cent values and the 2/1 octave. Length becomes 4, and each
    // of degrees 1 to 4 lies 50 cents under its equal step, a deviation of -0.5.
    const std::string quarter = write("quarter.scl", "! quarter\nQuarter-tone steps\n 5\n50.0\n150.0\n250.0\n"
                                                     "350.0\n2/1\n");
    // 600 cents at degree 1 lies 500 above the equal 100, which gives +5 in the second table with
    // Length 1.
    const std::string octave = write("octave.scl", "Two steps\n 2\n600.0\n2/1\n");
    const std::string tooMany = write("many.scl", "Too many\n200\n100.0\n");

    qxStreamInfo info;
    info.setSampleRate(44100.0f);
    info.setBlockSize(128);
    // File loading needs the part inside a patch of a prepared instance; the same call on a lone
    // rig part fails at the end.
    Q2Instance instance(nullptr, &info);
    instance.prepare(nullptr);
    const std::string xml = "<Q2Patch><Q2Part Type=\"TuningScales\"/></Q2Patch>";
    Q2Patch* patch = instance.createPatch(xml.data(), uint32_t(xml.size()));
    ASSERT_NE(patch, nullptr);
    instance.addPatch(patch);
    auto& part = *dynamic_cast<TuningScales*>(patch->getPart(0));

    // Property 10 loads into the first table and 11 into the second, and the size counts the
    // terminator. The file's description becomes the comment, and property 12 reports the new
    // Length as a parameter value.
    ASSERT_TRUE(part.setProperty(10, quarter.c_str(), uint32_t(quarter.size() + 1)));
    EXPECT_EQ(part.deviation(0, 0), 0.0f);
    EXPECT_NEAR(part.deviation(0, 1), -0.5f, 1e-5f);
    EXPECT_NEAR(part.deviation(0, 4), -0.5f, 1e-5f);
    EXPECT_EQ(part.deviation(0, 5), 0.0f) << "degree 5 of the old table (a white key)";
    EXPECT_EQ(part.deviation(0, 6), -1.0f) << "beyond N degrees the table stays";
    int32_t size = 0;
    EXPECT_STREQ(static_cast<const char*>(part.getProperty(7, &size)), "Quarter-tone steps");
    EXPECT_FLOAT_EQ(*static_cast<const float*>(part.getProperty(12, &size)), 4.0f / 127.0f);

    ASSERT_TRUE(part.setProperty(11, octave.c_str(), uint32_t(octave.size() + 1)));
    EXPECT_STREQ(static_cast<const char*>(part.getProperty(8, &size)), "Two steps");
    EXPECT_NEAR(part.deviation(1, 1), 5.0f, 1e-5f);
    EXPECT_FLOAT_EQ(*static_cast<const float*>(part.getProperty(12, &size)), 1.0f / 127.0f);

    const std::vector<float> before = tableOf(part, 5);
    EXPECT_FALSE(part.setProperty(10, tooMany.c_str(), uint32_t(tooMany.size() + 1)));
    const std::string missing = (dir / "missing.scl").string();
    EXPECT_FALSE(part.setProperty(10, missing.c_str(), uint32_t(missing.size() + 1)));
    EXPECT_FALSE(part.setProperty(10, "unterminated", 5));
    // Each refusal (too many degrees, missing file, path without terminator) leaves the table and
    // comment as the last good load set them.
    EXPECT_EQ(tableOf(part, 5), before);
    EXPECT_STREQ(static_cast<const char*>(part.getProperty(7, &size)), "Quarter-tone steps");
    std::filesystem::remove_all(dir);

    Rig outside;
    EXPECT_FALSE(outside.part->setProperty(10, quarter.c_str(), uint32_t(quarter.size() + 1))) << "no patch";
}

TEST(TuningScales, BadInputAndNoAllocation)
{
    Rig rig;
    // The notes that follow carry key, velocity and offset outside their ranges and must be
    // handled without failing.
    expectBadValuesClamped(*rig.part);
    rig.sendNote(200, 255, 1.0f, INT32_MIN);
    rig.sendNote(0, 1, 1.0f, INT32_MAX);
    Rig fresh;
    // Keys 0, 1 and 2 with offsets 0, -1 and -2 all land on degree 0. Its 1e30 deviation is left
    // out, so the last note keeps -2.
    const std::vector<float> wild = scale({1e30f, std::nanf(""), -1e30f, 30.0f});
    ASSERT_TRUE(fresh.part->setProperty(5, wild.data(), uint32_t(4 * wild.size())));
    for (int key = 0; key < 3; ++key)
        fresh.sendNote(key, 100, 1.0f, -key);
    EXPECT_EQ(fresh.seen().back().note().pitchOffset, -2) << "a deviation beyond any tuning is not applied";
    // INT32_MAX - 7 plus a deviation of 30 exceeds the int32 range.
    fresh.sendNote(3, 100, 1.0f, INT32_MAX - 7); // degree 3
    EXPECT_EQ(fresh.seen().back().note().pitchOffset, INT32_MAX) << "limited, not wrapped";
    TimedPatch patch("<Q2Part Type=\"TuningScales\" Children=\"1\"><Select>Playing Direction</Select></Q2Part>"
                     "<Q2Part Type=\"MidiStamper\"/>",
                     64);
    patch.run({}, 64);
    const std::vector<TimedEvent> events = {{0, {0x90, 61, 100}}, {10, {0x90, 59, 100}}, {20, {0x80, 61, 0}}};
    // Under Playing Direction, two note-ons and a note-off over 256 frames must run without
    // allocating, and both note-ons must reach the stamper child.
    EXPECT_NO_ALLOCATION(patch.run(events, 256));
    const NoteTimes t = notesOf(patch.stamper(1).log);
    ASSERT_EQ(t.ons.size(), 2u);
}

} // namespace tuningscales_test
