/*
 * Tests the ChordDetection part in a patch with one recording child. The tests cover its parameter
 * table, how the trigger window turns held keys into one root note with a chord type, and phrase
 * playback with swing and latch. They also cover refused input, patch-state round trips, phrase
 * files loaded from the user data folder, and audio processing that allocates nothing. Detector
 * builds the engine and patch. NoteRecorder, the child, copies each engine note record (status
 * 0x10) into the static noteLog. Detector's constructor clears that log, so each test reads what
 * the latest Detector and any still-living ones produce. The harness runs at 8000 Hz and 120 bpm,
 * so times are in frames with 4000 per quarter.
 */
#include "AllocationCounter.h"
#include "ChordDetection.h"
#include "DebugCapture.h"
#include "PlayerFixtures.h"
#include "zelLogging.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace chorddetection_test {

using namespace playerfixtures;
namespace CD = Zel::Q2::ChordDetectionParameters;

namespace {

// An engine note record the child received: frame, key, velocity, byte 24.
struct NoteRecord {
    // frame is the harness frame on arrival. key and velocity come from bytes 1 and 2. type comes
    // from byte 24, where the chord type travels.
    int64_t frame;
    int32_t key, velocity, type;
    bool operator==(const NoteRecord&) const = default;
};

std::vector<NoteRecord>& noteLog()
{
    // One log shared by every NoteRecorder in every Detector.
    static std::vector<NoteRecord> log;
    return log;
}

// The harness's recorder that also keeps the engine note records it receives.
class NoteRecorder : public StampRecorder {
public:
    using StampRecorder::StampRecorder;
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override
    {
        // Appends only while capacity remains, so the vector never reallocates on the audio
        // thread. Records past the reserved 65536, or any that arrive before the reserve, are
        // dropped.
        if (bytes[0] == 0x10 && noteLog().size() < noteLog().capacity())
            noteLog().push_back({shared()->blockStart + shared()->rendered, bytes[1], bytes[2], bytes[24]});
        return StampRecorder::midiEvent(bytes, bus, flag);
    }
};

struct Detector {
    Harness h{8000.0f, 120.0}; // 4000 frames per quarter
    ChordDetection* part = nullptr;
    Detector()
    {
        registerSequencers();
        Q2Factory::registerClass("ChordNoteRecorder", &make<NoteRecorder>, Q2Factory::Instrument);
        const std::string xml =
            "<Q2Patch><Q2Part Type=\"ChordDetection\" Children=\"1\"/><Q2Part Type=\"ChordNoteRecorder\"/></Q2Patch>";
        Q2Patch* patch = h.instance->createPatch(xml.data(), uint32_t(xml.size()));
        if (!patch)
            throw std::runtime_error("no ChordDetection");
        h.instance->removePatch(h.patch, true);
        h.instance->addPatch(patch);
        h.patch = patch;
        part = static_cast<ChordDetection*>(patch->getPart(0));
        // Clears before reserving, so a log left by an earlier test cannot fill the new capacity.
        noteLog().clear();
        noteLog().reserve(1 << 16);
        // A zero-length block settles the patch, and the steps it recorded are discarded.
        h.block(0);
        h.state.steps.clear();
    }
    void phrase(int p, const Bytes& file)
    {
        // Phrase p goes to property CD::Phrase1 + p. Each call expects the file to be accepted.
        EXPECT_TRUE(part->setProperty(uint32_t(CD::Phrase1 + p), file.data(), uint32_t(file.size())));
    }
    void key(uint8_t status, uint8_t k, uint8_t v = 100)
    {
        const uint8_t m[3] = {status, k, v};
        // A three-byte message entering at the instance, bus 0, flag 0. Velocity defaults to 100.
        h.instance->midiEvent(m, 0, 0);
    }
    std::string text()
    {
        int32_t size = 0;
        const char* t = static_cast<const char*>(part->getProperty(CD::kChordText, &size));
        // The property is 16 bytes, but the text is read up to its first zero byte. The tests
        // compare ten-character strings.
        EXPECT_EQ(size, 16);
        return t;
    }
};

} // namespace

TEST(ChordDetection, TableOfParameters)
{
    Detector d;
    // 31 descriptors in all, 7 of them public.
    EXPECT_EQ(d.part->getNumParameters(true), 31);
    EXPECT_EQ(d.part->getNumParameters(false), 7);
    struct Row {
        int index;
        const char* id;
        const char* label;
        float def;
        const char* text; // value text of the default, or the options
    };
    const Row rows[] = {
        {0, "TriggerMode", "Trigger Mode", 0.0f, "NoteOn|NoteOn/NoteOff"},
        {1, "Latency", "Trigger Window", 0.0f, "0"},
        {2, "SequencerOn", "Sequencer On/Off", 1.0f, nullptr},
        {3, "CurPhrase", "Current Phrase", 0.0f, "0"},
        {4, "Latch", "Trigger Window", 0.0f, nullptr},
        {5, "SwingDepth", "Swing", 0.0f, "0 %"},
        {6, "SwingMode", "Swing Mode", 0.0f, "1/32|1/16/|1/8|1/4"},
        {7, "Phrase1", "Phrase 1", 0.0f, nullptr},
        {18, "Phrase12", "Phrase 12", 0.0f, nullptr},
        {19, "PhraseName1", "PhraseName 1", 0.0f, nullptr},
        {30, "PhraseName12", "PhraseName 12", 0.0f, nullptr},
    };
    for (const Row& r : rows) {
        const qxParameterDescriptor* p = d.part->getParameterDescriptor(r.index);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->id, r.id);
        EXPECT_STREQ(p->label, r.label);
        EXPECT_EQ(p->flags, 0) << "all automatable";
        EXPECT_FLOAT_EQ(p->defaultValue, r.def);
        // Indices 7 and up, the phrase and name slots, have no parameter type.
        EXPECT_EQ(p->type == nullptr, r.index >= 7) << r.id;
        if (!r.text)
            continue;
        int32_t n = 0;
        // Types with option strings are checked by their options joined with "|". Other types are
        // checked by the text they print for the default value.
        if (const char* const* s = p->type->getStrings(&n); s && n > 0) {
            std::string joined;
            for (int32_t i = 0; i < n; ++i)
                joined += (i ? "|" : "") + std::string(s[i]);
            EXPECT_EQ(joined, r.text);
        } else {
            char text[32];
            p->type->getValueAndUnitText(text, sizeof text, r.def);
            // Only a prefix is compared, as long as the expected text. So "0 %" matches however
            // the rest of the buffer is filled.
            EXPECT_EQ(std::string(text).substr(0, std::strlen(r.text)), r.text) << r.id;
        }
    }
    // Latency's range has 201 steps (index 200 at 1.0); CurPhrase has 13.
    EXPECT_EQ(d.part->getParameterDescriptor(1)->type->getIndex(1.0f), 200);
    EXPECT_EQ(d.part->getParameterDescriptor(3)->type->getIndex(1.0f), 12);
    // Before any chord the text is all spaces.
    EXPECT_EQ(d.text(), "          ") << "no chord yet";
}

TEST(ChordDetection, TriggerWindowSendsOneRootNoteWithTheType)
{
    // The same input runs at three block sizes, so the result must not depend on where blocks
    // split.
    for (int32_t blockSize : {1, 64, 1000}) {
        Detector d;
        d.part->setParameter(CD::SequencerOn, 0.0f);
        // 0.15 of the range is index 30, and the test expects 240 frames, which is 8 frames per
        // step.
        d.part->setParameter(CD::Latency, 30.0f / 200.0f); // 240 frames
        d.h.block(0);
        EXPECT_EQ(d.part->triggerWindow(), 240);
        // Runs past 5000 frames in 64-frame blocks so the three keys start after a pause.
        d.h.run(5000, 64); // a pause before the onset
        const int64_t start = d.h.frame;
        d.h.at(midi(start, 0x90, 60, 90));
        d.h.at(midi(start + 80, 0x90, 64, 110));
        d.h.at(midi(start + 160, 0x90, 67, 100));
        d.h.run(start + 2000, blockSize);
        ASSERT_EQ(noteLog().size(), 1u) << "block size " << blockSize;
        // Three keys within 240 frames give one record when the window closes. It sends root 60
        // with velocity 110, the highest of the three, and type 0.
        EXPECT_EQ(noteLog()[0], (NoteRecord{start + 240, 60, 110, 0})) << "block size " << blockSize;
        EXPECT_EQ(d.text(), "C         ");
        // Drops earlier steps so the check below sees only the release.
        d.h.state.steps.clear();
        d.key(0x80, 64);
        d.key(0x80, 60);
        d.key(0x90, 67, 0); // note-on with velocity 0 releases
        d.h.block(64);
        // The single note-off is for 60, the root that was sent, at the frame where the last run
        // stopped (start + 2000).
        EXPECT_EQ(of(received(d.h), 0x80), (std::vector<std::pair<int64_t, int32_t>>{{start + 2000, 60}}));
    }
}

TEST(ChordDetection, NoteOnNoteOffModeRetriggersOnARelease)
{
    Detector d;
    d.part->setParameter(CD::SequencerOn, 0.0f);
    // Option 1 of two: "NoteOn/NoteOff".
    d.part->setParameter(CD::TriggerMode, 1.0f);
    // A, C and E give root 57 with type 1.
    d.key(0x90, 57);
    d.key(0x90, 60);
    d.key(0x90, 64);
    d.h.block(64);
    ASSERT_EQ(noteLog().size(), 1u);
    EXPECT_EQ(noteLog()[0].key, 57);
    EXPECT_EQ(noteLog()[0].type, 1) << "A minor";
    d.h.state.steps.clear();
    d.key(0x80, 64); // A C: no entry, two keys 3 apart -> major on A
    d.h.block(64);
    ASSERT_EQ(noteLog().size(), 2u);
    EXPECT_EQ(noteLog()[1].key, 57);
    EXPECT_EQ(noteLog()[1].type, 0);
    EXPECT_EQ(of(received(d.h), 0x80).size(), 1u) << "the first trigger was released";
    d.key(0x80, 60); // A alone: major on A
    d.h.block(64);
    // Releasing C leaves A alone, which triggers a third time.
    EXPECT_EQ(noteLog().size(), 3u);

    // Constructing a second Detector clears the shared log, so the count below is for this one
    // alone.
    Detector plain; // "NoteOn": a release does not re-trigger
    plain.part->setParameter(CD::SequencerOn, 0.0f);
    plain.key(0x90, 57);
    plain.key(0x90, 60);
    plain.key(0x80, 60);
    plain.h.block(64);
    EXPECT_EQ(noteLog().size(), 1u);
}

TEST(ChordDetection, PhraseNotesFollowTheChordWhateverTheBlockSize)
{
    // Keeps the first run's log so later block sizes can be compared with it record by record.
    std::vector<NoteRecord> first;
    for (int32_t blockSize : {1, 64, 1000}) {
        Detector d;
        // E4 and G4 on beats 0 and 1, a key above 119 on beat 2.
        d.phrase(0, phraseFile({{0.0, 0x90, 64, 100},
                                {0.5, 0x80, 64, 0},
                                {1.0, 0x90, 67, 100},
                                {1.5, 0x80, 67, 0},
                                {2.0, 0x90, 122, 100},
                                {2.5, 0x80, 122, 0}}));
        d.h.at(midi(100, 0x90, 57, 100));
        d.h.at(midi(100, 0x90, 60, 100));
        d.h.at(midi(100, 0x90, 64, 100));
        // From frame 20000 the tempo is 60 bpm, so a quarter takes 8000 frames from there on.
        d.h.at({HostEvent::Tempo, 20000, 60.0});
        d.h.run(44000, blockSize);
        std::vector<NoteRecord>& log = noteLog();
        ASSERT_GE(log.size(), 6u);
        // The phrase starts at its beginning on the first key.
        EXPECT_EQ(log[0], (NoteRecord{100, 60, 100, 0})) << "E4 over A minor";
        // 100 + 4000: one quarter after the onset.
        EXPECT_EQ(log[1].frame, 4100);
        EXPECT_EQ(log[1].key, 64) << "G4 over A minor: E";
        EXPECT_EQ(log[2].key, 122);
        EXPECT_EQ(log[3].frame, 16100) << "one bar later";
        if (first.empty())
            first = log;
        else
            EXPECT_EQ(log, first) << "block size " << blockSize;
    }
}

TEST(ChordDetection, SwingDelaysOffbeatEvents)
{
    Detector d;
    d.phrase(0, phraseFile({{0.25, 0x90, 60, 100}, {0.4, 0x80, 60, 0}}));
    d.part->setParameter(CD::SwingMode, 1.0f / 3.0f); // 0.25 quarter
    d.part->setParameter(CD::SwingDepth, 1.0f);
    // The key at frame 0 starts the phrase, so its event at 0.25 quarter would fall at frame 1000
    // without swing.
    d.key(0x90, 60);
    d.h.run(3000, 64);
    ASSERT_EQ(noteLog().size(), 1u);
    EXPECT_EQ(noteLog()[0].frame, 1000 + 333) << "0.25 + 0.25 / 3 quarters";
}

TEST(ChordDetection, ReleaseStopsThePhraseUnlessLatched)
{
    const Bytes file = phraseFile({{0.0, 0x90, 60, 100}, {0.5, 0x80, 60, 0}, {1.0, 0x90, 62, 100}, {1.5, 0x80, 62, 0}});
    {
        Detector d;
        d.phrase(0, file);
        d.key(0x90, 60);
        // Releases the key after half a quarter, before the phrase's second note at one quarter.
        d.h.run(2000, 64);
        d.key(0x80, 60);
        d.h.run(20000, 64);
        EXPECT_FALSE(d.part->isRunning());
        // Only the note at 0 was sent. The one at a quarter never comes.
        EXPECT_EQ(noteLog().size(), 1u);
        const Received r = received(d.h);
        EXPECT_EQ(of(r, 0xB0), (std::vector<std::pair<int64_t, int32_t>>{{2000, 123}})) << "all notes off";
        EXPECT_EQ(of(r, 0x30).size(), 1u) << "and a centred bend";
    }
    {
        Detector d;
        d.phrase(0, file);
        // With Latch on, releasing every key leaves the phrase running.
        d.part->setParameter(CD::Latch, 1.0f);
        d.key(0x90, 60);
        d.h.run(2000, 64);
        d.key(0x80, 60);
        d.h.run(20000, 64);
        EXPECT_TRUE(d.part->isRunning());
        EXPECT_EQ(noteLog().size(), 3u) << "the latched phrase goes on";
        // Turning Latch off with no key held stops the phrase before frame 24000.
        d.part->setParameter(CD::Latch, 0.0f);
        d.h.run(24000, 64);
        EXPECT_FALSE(d.part->isRunning());
    }
}

TEST(ChordDetection, BadInputIsRefusedOrIgnored)
{
    Detector d;
    const Bytes file = phraseFile({{0.0, 0x90, 60, 100}, {0.5, 0x80, 60, 0}, {1.0, 0x90, 62, 100}, {1.5, 0x80, 62, 0}});
    // Sets every prefix of a valid file, from zero bytes to the whole file. Each prefix is then
    // played through a key press and release.
    for (size_t n = 0; n <= file.size(); ++n) {
        d.phrase(0, Bytes(file.begin(), file.begin() + ptrdiff_t(n)));
        d.key(0x90, 60);
        d.h.block(300);
        d.key(0x80, 60);
        d.h.block(300);
    }
    noteLog().clear();
    // 1.0 maps to index 12 (see the table test), a slot that holds no phrase.
    d.part->setParameter(CD::CurPhrase, 1.0f); // 12: no phrase
    d.key(0x90, 60);
    for (int i = 0; i < 50; ++i)
        d.h.block(500);
    EXPECT_TRUE(noteLog().empty());
    EXPECT_FALSE(d.part->isRunning());

    // Names of 125 characters are accepted. A size of 126 is refused, whether or not it counts a
    // closing zero.
    const std::string ok(125, 'n');
    const std::string tooLong(126, 'n');
    EXPECT_TRUE(d.part->setProperty(CD::PhraseName1, ok.c_str(), uint32_t(ok.size())));
    EXPECT_FALSE(d.part->setProperty(CD::PhraseName1 + 1, ok.c_str(), uint32_t(ok.size() + 1))) << "size 126";
    EXPECT_FALSE(d.part->setProperty(CD::PhraseName1 + 11, tooLong.c_str(), uint32_t(tooLong.size())));
    int32_t size = 0;
    EXPECT_EQ(std::string(static_cast<const char*>(d.part->getProperty(CD::PhraseName1, &size))), ok);
    // 31 is the first index past the descriptor table; reading 33 gives null.
    EXPECT_FALSE(d.part->setProperty(31, "x", 2));
    EXPECT_EQ(d.part->getProperty(33, &size), nullptr);
    // An engine note record (from a parent part) whose key offset passes 127.
    uint8_t engine[32] = {0x10, 120, 100};
    // The offset in byte 4 is added to the key: 120 + 20 = 140. That wraps to 12 modulo 128 and
    // gives root 0.
    engine[4] = 20;
    d.part->midiEvent(engine, 0, 0);
    d.h.block(64);
    EXPECT_EQ(d.part->chord().root, (120 + 20) % 128 % 12);
}

TEST(ChordDetection, PatchXmlKeepsValuesFilesAndNames)
{
    Detector d;
    d.part->setParameter(CD::TriggerMode, 1.0f);
    d.part->setParameter(CD::Latency, 0.5f);
    d.part->setParameter(CD::CurPhrase, 3.0f / 12.0f);
    d.part->setParameter(CD::SwingDepth, 0.25f);
    d.part->setParameter(CD::SwingMode, 1.0f);
    const Bytes file = phraseFile({{0.0, 0x90, 64, 100}, {0.5, 0x80, 64, 0}});
    d.phrase(11, file);
    EXPECT_TRUE(d.part->setProperty(CD::PhraseName1 + 2, "Walk", 5));
    int32_t length = 0;
    // The serialised patch state is parsed into an independent copy. That copy must match the
    // source's public parameters, phrase slot 12 bytes and name slot 3.
    const char* state = d.h.patch->getState(&length);
    ASSERT_NE(state, nullptr);
    Q2Patch* copy = d.h.instance->createPatch(state, uint32_t(length));
    ASSERT_NE(copy, nullptr);
    qxDSP* part = copy->getPart(0);
    for (int32_t i = 0; i < CD::kPublic; ++i)
        EXPECT_FLOAT_EQ(part->getParameter(i), d.part->getParameter(i)) << i;
    int32_t size = 0;
    const auto* bytes = static_cast<const uint8_t*>(part->getProperty(CD::Phrase1 + 11, &size));
    ASSERT_EQ(size, int32_t(file.size()));
    EXPECT_EQ(Bytes(bytes, bytes + size), file);
    EXPECT_STREQ(static_cast<const char*>(part->getProperty(CD::PhraseName1 + 2, &size)), "Walk");
    // The copy was never added to the instance, so the test deletes it.
    delete copy;
}

TEST(ChordDetection, ConstructionLoadsNumberedFilesFromTheUserFolderAndTellsTheDebugOutput)
{
    const std::string root = ::testing::TempDir() + "chorddetection_xdg";
    const std::string folder = root + "/Phrases/ChordDetection";
    // The part looks for its files in Phrases/ChordDetection under the user data root, and the
    // test builds that tree in a temporary folder.
    std::filesystem::create_directories(folder);
    const Bytes file = phraseFile({{0.0, 0x90, 64, 100}, {0.5, 0x80, 64, 0}});
    {
        std::ofstream out(folder + "/9.mid", std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    zel::test::DebugCapture capture;
    const int32_t mask = getQ2DebugLevelMask();
    // Turns on debug bit 0x80 so that construction and the chord text report to the captured
    // output.
    setQ2DebugLevelMask(mask | 0x80);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    Detector d;
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_NE(capture.all().find("was fine " + folder + "/9.mid"), std::string::npos) << capture.all();
    // Only files that opened are reported, and no 0.mid exists.
    EXPECT_EQ(capture.all().find("/0.mid"), std::string::npos) << "only files that opened";
    d.key(0x90, 60);
    d.key(0x90, 64);
    d.key(0x90, 67);
    capture.clear();
    // Reading the chord text also writes it to the debug output.
    d.text();
    EXPECT_NE(capture.all().find("chordtext = C"), std::string::npos) << capture.all();
    setQ2DebugLevelMask(mask);
    int32_t size = 0;
    // File 9.mid fills slot Phrase1 + 9, while slot Phrase1 stays empty.
    EXPECT_NE(d.part->getProperty(CD::Phrase1 + 9, &size), nullptr);
    EXPECT_EQ(size, int32_t(file.size()));
    EXPECT_EQ(d.part->getProperty(CD::Phrase1, &size), nullptr);
    std::filesystem::remove_all(root);
}

TEST(ChordDetection, AudioThreadAllocatesNothingWhilePhrasesAreSet)
{
    Detector d;
    d.phrase(0, phraseFile({{0.0, 0x90, 64, 100}, {0.25, 0x80, 64, 0}, {0.5, 0x90, 67, 90}, {0.75, 0x80, 67, 0}}));
    d.part->setParameter(CD::SwingDepth, 0.5f);
    // One block runs before the scope opens, so only the later blocks are counted.
    d.h.block(1);
    {
        // Inside the scope, key input, parameter changes and blocks of 512 and 64 frames must all
        // run without allocating.
        zel::test::NoAllocationScope scope("ChordDetection");
        d.key(0x90, 57);
        d.key(0x90, 60);
        d.key(0x90, 64);
        for (int i = 0; i < 100; ++i)
            d.h.block(512);
        d.key(0x80, 64);
        // Switches the sequencer off and changes the window mid-run, so the trigger-window path is
        // also covered inside the scope.
        d.part->setParameter(CD::SequencerOn, 0.0f);
        d.part->setParameter(CD::Latency, 0.1f);
        d.key(0x90, 65);
        for (int i = 0; i < 100; ++i)
            d.h.block(64);
        d.key(0x80, 65);
        d.key(0x80, 60);
        d.key(0x80, 57);
        d.h.block(64);
    }
    d.part->setParameter(CD::SequencerOn, 1.0f);
    d.key(0x90, 60);
    std::atomic<bool> done{false};
    // A second thread swaps slot 1's file and the current phrase 300 times while this thread
    // renders.
    std::thread setter([&] {
        const Bytes a = phraseFile({{0.0, 0x90, 64, 100}, {0.25, 0x80, 64, 0}});
        const Bytes b = phraseFile({{0.0, 0x90, 45, 100}, {0.1, 0x80, 45, 0}, {0.2, 0x90, 47, 100}, {0.3, 0x80, 47, 0}});
        for (int i = 0; i < 300; ++i) {
            const Bytes& f = i % 2 ? a : b;
            d.part->setProperty(CD::Phrase1, f.data(), uint32_t(f.size()));
            d.part->setParameter(CD::CurPhrase, float(i % 2) / 12.0f);
            std::this_thread::yield();
        }
        done = true;
    });
    int blocks = 0;
    // Renders at least 200 blocks, and keeps going until the setter finishes.
    while (!done || blocks < 200) {
        d.h.block(256);
        ++blocks;
    }
    setter.join();
    EXPECT_GT(noteLog().size(), 0u);
}

// A phrase whose events all fall at one time: every wrap of the event list
// moves one pass on, so the block returns and the note comes once a bar.
TEST(ChordDetection, APhraseOfOneTimeLoopsOncePerPassAndTheBlockReturns)
{
    Detector d;
    d.phrase(0, phraseFile({{1.0, 0x90, 60, 100}}));
    d.part->setParameter(CD::SequencerOn, 1.0f);
    d.h.at(midi(0, 0x90, 60, 100));
    // Fails rather than hangs if one block never returns.
    finishesOrFails("ChordDetection's block", [&] { d.h.run(70000, 64); });
    std::vector<int64_t> frames;
    for (const NoteRecord& n : noteLog())
        frames.push_back(n.frame);
    // Each pass is four quarters (16000 frames) and the note sits at quarter 1, so it comes at
    // 4000 + 16000 × k. Five passes fit in 70000 frames.
    EXPECT_EQ(frames, (std::vector<int64_t>{4000, 20000, 36000, 52000, 68000})) << "quarter 1 of each 4-quarter pass";
}

} // namespace chorddetection_test
