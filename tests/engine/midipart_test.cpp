/*
 * Tests the MIDI-side building blocks. HeldNotes is an ordered key list whose change counter lets
 * another thread copy it consistently. CurrentOrLastTriad names chords from held and remembered
 * pitch classes. Q2MidiPart renders its direct children and forwards events under mute and solo
 * rules. Child and PassOn are test parts that count blocks and events; PassOn delegates to the
 * base so its behaviour stays intact. Rig registers both under Mp names, builds a prepared
 * instance and patch from part XML, and drives blocks and notes into it.
 */
#include "AllocationCounter.h"
#include "Q2Instance.h"
#include "Q2MidiPart.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cstring>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace midipart_test {

using namespace Zel::Q2;
namespace P = PatchParameters;

namespace {

std::vector<int> heldList(const HeldNotes& h)
{
    // Only the first count entries are live.
    return std::vector<int>(h.notes, h.notes + h.count);
}

std::string nameOf(const CurrentOrLastTriad& t)
{
    char name[CurrentOrLastTriad::kChordNameSize];
    t.chordName(name);
    return name;
}

// A child that counts its blocks and records its events.
class Child : public qxDSP {
public:
    Child(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info) {}
    int64_t process(float**, float**, int32_t, uint32_t*, int32_t) override
    {
        ++blocks;
        return 0;
    }
    bool midiEvent(const uint8_t* bytes, int32_t, uint8_t) override
    {
        lastStatus = bytes[0];
        ++events;
        return true;
    }
    int blocks = 0;
    int events = 0;
    uint8_t lastStatus = 0;
};

// A MIDI part that passes every event on unchanged and counts its own calls.
class PassOn : public Q2MidiPart {
public:
    using Q2MidiPart::Q2MidiPart;
    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        ++blocks;
        // Delegating keeps the base class's child rendering, so the counts show what the base
        // does.
        return Q2MidiPart::process(context, channels, frames, flags, offset);
    }
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override
    {
        ++events;
        // Delegating keeps the base class's forwarding, so the counts show what the base does.
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    }
    int blocks = 0;
    int events = 0;
};

template <class T>
qxDSP* make(qxDSP* parent, qxStreamInfo* info)
{
    // Matches the factory's creation signature, so registerClass can take it.
    return new T(parent, info);
}

struct Rig {
    explicit Rig(const std::string& parts)
    {
        Q2Factory::registerAll();
        // Each test class is registered under two categories. Any difference between router and
        // processor, or between instrument and effect, therefore comes from the category the
        // factory records.
        Q2Factory::registerClass("MpRouter", &make<PassOn>, Q2Factory::MidiRouter);
        Q2Factory::registerClass("MpProcessor", &make<PassOn>, Q2Factory::MidiProcessor);
        Q2Factory::registerClass("MpInstrument", &make<Child>, Q2Factory::Instrument);
        Q2Factory::registerClass("MpEffect", &make<Child>, Q2Factory::Effect);
        info.setSampleRate(48000.0f);
        info.setBlockSize(128);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
        const std::string xml = "<Q2Patch>" + parts + "</Q2Patch>";
        patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
        instance->addPatch(patch);
        // Two 128-sample buffers match the block size passed to process.
        host.assign(2, std::vector<float>(128));
        channels[0] = host[0].data();
        channels[1] = host[1].data();
    }
    void block()
    {
        uint32_t flags = 0;
        instance->process(nullptr, channels, 128, &flags, 0);
    }
    template <class T>
    T& part(int32_t i)
    {
        // static_cast checks nothing, so the caller must name the type the XML placed at that
        // index.
        return *static_cast<T*>(patch->getPart(i));
    }
    // Forgets the events of the first block (pitch information to every part).
    void forgetEvents()
    {
        // Resets both counting part types; the failed casts skip other parts.
        for (int32_t i = 0; i < patch->getPartCount(); ++i) {
            if (auto* c = dynamic_cast<Child*>(patch->getPart(i)))
                c->events = 0;
            if (auto* m = dynamic_cast<PassOn*>(patch->getPart(i)))
                m->events = 0;
        }
    }
    void note(uint8_t key = 60)
    {
        const uint8_t m[3] = {0x90, key, 100};
        patch->midiEvent(m, 0, 0);
    }

    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
    std::vector<std::vector<float>> host;
    float* channels[2] = {};
};

} // namespace

TEST(HeldNotesList, KeepsPressOrderOnceEach)
{
    // Adding 60 twice keeps one copy. changeCount grows by two per real change, so two adds give
    // 4. removeNote returns the count left, 1 after removing 64 from {60, 64}.
    HeldNotes h;
    h.addNote(60);
    h.addNote(64);
    h.addNote(60);
    EXPECT_EQ(heldList(h), (std::vector<int>{60, 64}));
    // Two steps a change: odd while one is under way.
    EXPECT_EQ(h.changeCount, 4);
    EXPECT_EQ(h.removeNote(64), 1);
    EXPECT_EQ(heldList(h), (std::vector<int>{60}));
    EXPECT_EQ(h.changeCount, 6);
    EXPECT_EQ(h.removeNote(70), 1);
    EXPECT_EQ(h.changeCount, 6) << "removing a key not held changes nothing";
    h.addNote(61);
    h.addNote(62);
    // Removing 60 from {60, 61, 62} leaves 2. By then the counter has gone 8, 10, 12, and clear
    // adds two more for 14.
    EXPECT_EQ(h.removeNote(60), 2);
    EXPECT_EQ(heldList(h), (std::vector<int>{61, 62})) << "later notes move down";
    h.clear();
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.changeCount, 14);
    for (int k = 0; k < 128; ++k)
        h.addNote(k);
    EXPECT_EQ(h.count, 128) << "every key fits";
}

TEST(HeldNotesList, CopyFromAnotherThreadIsAlwaysOneMomentsState)
{
    // The feeding thread presses 60, 64, 67 in order and lets them go from
    // the front; every state is a run of that sequence.
    HeldNotes h;
    std::atomic<bool> stop{false};
    // The stop flag guards no data and only ends the loop, hence relaxed ordering.
    std::thread feeder([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            for (int k : {60, 64, 67})
                h.addNote(k);
            for (int k : {60, 64, 67})
                h.removeNote(k);
        }
    });
    const std::vector<int> order{60, 64, 67};
    int8_t keys[128];
    int32_t n = 0;
    int32_t lastSeen = -1;
    for (int i = 0; i < 20000; ++i) {
        // copyTo returns the counter it copied under. An even value means no change was half done,
        // and the value never falls between copies.
        const int32_t seen = h.copyTo(keys, &n);
        ASSERT_EQ(seen % 2, 0);
        ASSERT_LE(n, 3);
        const std::vector<int> got(keys, keys + n);
        bool run = false;
        // A copy is whole only if it is a contiguous part of 60, 64, 67, such as {64, 67} after 60
        // is released.
        for (size_t from = 0; from + got.size() <= order.size() && !run; ++from)
            run = std::equal(got.begin(), got.end(), order.begin() + long(from));
        ASSERT_TRUE(run || got.empty()) << "a torn copy";
        ASSERT_GE(seen, lastSeen);
        lastSeen = seen;
    }
    stop = true;
    feeder.join();
}

TEST(HeldNotesList, PatchHandsOutItsHeldNotes)
{
    Rig rig("<Q2Part Type=\"MpInstrument\"/>");
    rig.note(60);
    rig.note(67);
    int32_t size = 0;
    // The patch exposes its own HeldNotes as property 133, 144 bytes in size.
    const auto* held = static_cast<const HeldNotes*>(rig.patch->getProperty(133, &size));
    ASSERT_EQ(size, 144);
    EXPECT_EQ(heldList(*held), (std::vector<int>{60, 67}));
}

TEST(ChordNaming, SequencesNameTheChord)
{
    // Root counts semitones from A, so C is 3, D 5 and E 7. chordIndex is root times three plus
    // the kind: A major 0, A minor 1, C major 9, D minor 16, E minor 22. A single note gives all
    // zeros, which names A major.
    struct Step {
        bool press;
        int key;
        int type, root, index;
        const char* name;
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"C, E, G, B",
         {{true, 60, 0, 0, 0, "A-Maj"},
          {true, 64, 3, 3, 9, "C-Maj"},
          {true, 67, 3, 3, 9, "C-Maj"}, // a major triad keeps the third's class
          {true, 71, 10, 3, 9, "C-Maj"}}},
        {"G then C, then E",
         {{true, 67, 0, 0, 0, "A-Maj"}, {true, 60, 2, 3, 9, "C-Maj"}, {true, 64, 5, 3, 9, "C-Maj"}}},
        {"releases keep the chord; A then C names A minor",
         {{true, 60, 0, 0, 0, "A-Maj"},
          {true, 64, 3, 3, 9, "C-Maj"},
          {true, 67, 3, 3, 9, "C-Maj"},
          {false, 60, 3, 3, 9, "C-Maj"},
          {false, 64, 3, 3, 9, "C-Maj"},
          {false, 67, 3, 3, 9, "C-Maj"},
          {true, 57, 3, 3, 9, "C-Maj"},
          {true, 60, 4, 0, 1, "A-min"},
          {true, 64, 4, 0, 1, "A-min"}}},
        {"C D E G B: the closest two are dropped",
         {{true, 60, 0, 0, 0, "A-Maj"},
          {true, 62, 0, 0, 0, "A-Maj"},
          {true, 64, 0, 0, 0, "A-Maj"},
          {true, 67, 0, 0, 0, "A-Maj"},
          {true, 71, 6, 7, 22, "E-min"}}},
        {"D F A is D minor",
         {{true, 62, 0, 0, 0, "A-Maj"}, {true, 65, 4, 5, 16, "D-min"}, {true, 69, 4, 5, 16, "D-min"}}},
    };
    // Each case starts from a fresh object, so remembered classes don't carry over between cases.
    for (const auto& c : cases) {
        CurrentOrLastTriad t;
        int i = 0;
        for (const Step& s : c.steps) {
            if (s.press)
                t.addNote(s.key);
            else
                t.removeNote(s.key);
            EXPECT_EQ(t.chordType, s.type) << c.what << " step " << i;
            EXPECT_EQ(t.root, s.root) << c.what << " step " << i;
            EXPECT_EQ(t.chordIndex, s.index) << c.what << " step " << i;
            EXPECT_EQ(nameOf(t), s.name) << c.what << " step " << i;
            ++i;
        }
    }
}

TEST(ChordNaming, SevenClassesClearTypeAndRootOnly)
{
    CurrentOrLastTriad t;
    for (int key : {60, 62, 64, 65, 67, 69})
        t.addNote(key);
    const int32_t index = t.chordIndex;
    const std::string name = nameOf(t);
    // A seventh pitch class zeroes type and root but leaves index and name at the chord named
    // before.
    t.addNote(71);
    EXPECT_EQ(t.chordType, 0);
    EXPECT_EQ(t.root, 0);
    EXPECT_EQ(t.chordIndex, index);
    EXPECT_EQ(nameOf(t), name);
}

TEST(ChordNaming, AnalysisRunsOnEveryCallAndMemoryFades)
{
    CurrentOrLastTriad t;
    t.addNote(60);
    // Key 60 is class 3 counting from A. A held class sits at 1.0, and each call that leaves it
    // unheld multiplies it by 0.99, so a removal and then a clear give 0.99 squared.
    EXPECT_FLOAT_EQ(t.classMemory[3], 1.0f);
    t.addNote(60); // held already: the list stays, the analysis runs
    EXPECT_EQ(t.count, 1);
    t.removeNote(60);
    EXPECT_FLOAT_EQ(t.classMemory[3], 0.99f);
    t.clear();
    EXPECT_FLOAT_EQ(t.classMemory[3], 0.99f * 0.99f);
    // With a null buffer, chordName still returns the index. Index 35 is root 11 times three plus
    // 2.
    EXPECT_EQ(t.chordName(nullptr), t.chordIndex);
    EXPECT_STREQ(CurrentOrLastTriad::chordNameOf(35), "Ab-sus4");
}

TEST(MidiPartBase, NeedsItsEntryAndRendersNothingWithoutChildren)
{
    qxStreamInfo info;
    PassOn loose(nullptr, &info);
    const uint8_t m[3] = {0x90, 60, 100};
    // A part built outside a patch has no entry, so it refuses events.
    EXPECT_FALSE(loose.midiEvent(m, 0, 0)) << "no entry yet";
    EXPECT_EQ(loose.getPatch(), nullptr);

    Rig rig("<Q2Part Type=\"MpRouter\"/>");
    auto& router = rig.part<PassOn>(0);
    EXPECT_EQ(router.getPatch(), rig.patch) << "found through 'Q2pp'";
    rig.block();
    rig.forgetEvents();
    // The own entry exists once a block has run.
    ASSERT_NE(router.getOwnEntry(), nullptr);
    EXPECT_TRUE(rig.patch->midiEvent(m, 0, 0));
    EXPECT_EQ(router.events, 1);
    // Called directly with no children, the router still answers true.
    EXPECT_TRUE(router.midiEvent(m, 0, 0)) << "no children: forwards nothing and answers true";
    EXPECT_FALSE(router.setProperty(zel::fourCC("Q2ps"), nullptr, 0));
}

TEST(MidiPartBase, RendersDirectChildrenOnly)
{
    // Router with two children: an instrument and a processor that owns the last instrument.
    Rig rig("<Q2Part Type=\"MpRouter\" Children=\"3\"/><Q2Part Type=\"MpInstrument\"/>"
            "<Q2Part Type=\"MpProcessor\" Children=\"1\"/><Q2Part Type=\"MpInstrument\"/>");
    rig.block();
    EXPECT_EQ(rig.part<PassOn>(0).blocks, 1);
    EXPECT_EQ(rig.part<Child>(1).blocks, 1);
    EXPECT_EQ(rig.part<PassOn>(2).blocks, 1);
    EXPECT_EQ(rig.part<Child>(3).blocks, 1) << "the grandchild runs once, through its own parent";

    // A muted processor that has faded out lets its child play on.
    rig.patch->setPartParameterAt(2, kPartMuteIndex, 1.0f);
    rig.block(); // the processor's fade ends at once
    const int before = rig.part<Child>(3).blocks;
    const int processorBefore = rig.part<PassOn>(2).blocks;
    rig.block();
    EXPECT_EQ(rig.part<PassOn>(2).blocks, processorBefore);
    EXPECT_EQ(rig.part<Child>(3).blocks, before + 1);
    // A whole block with the muted processor must not allocate.
    EXPECT_NO_ALLOCATION(rig.block());
}

TEST(MidiPartBase, ForwardsEventsWithTheSoloRule)
{
    // The router's 5 covers parts 1 to 5; part 3 is a router with no children of its own.
    Rig rig("<Q2Part Type=\"MpRouter\" Children=\"5\"/><Q2Part Type=\"MpInstrument\"/>"
            "<Q2Part Type=\"MpInstrument\" Solo=\"On\"/><Q2Part Type=\"MpRouter\"/><Q2Part Type=\"MpEffect\"/>"
            "<Q2Part Type=\"MpInstrument\"/>");
    rig.block();
    rig.forgetEvents();
    // One soloed part makes solo active for the patch, which is what sends nothing to unsoloed
    // instruments.
    ASSERT_TRUE(rig.patch->isPartSoloActive());
    auto& router = rig.part<PassOn>(0);
    const uint8_t note[3] = {0x90, 60, 100};
    const uint8_t cc[3] = {0xB0, 1, 10};
    for (const uint8_t* m : {note, cc}) {
        EXPECT_TRUE(router.midiEvent(m, 0, 0));
    }
    EXPECT_EQ(rig.part<Child>(1).events, 0) << "unsoloed instrument: no notes, no controllers";
    EXPECT_EQ(rig.part<Child>(2).events, 2) << "soloed";
    EXPECT_EQ(rig.part<PassOn>(3).events, 2) << "routers ignore solo";
    EXPECT_EQ(rig.part<Child>(4).events, 0) << "effects take no MIDI";
    EXPECT_EQ(rig.part<Child>(5).events, 0);
}

TEST(MidiPartBase, MutedProcessorChildPassesEventsToItsChildren)
{
    // The muted processor owns parts 2 and 3; part 4 is a direct child of the router.
    Rig rig("<Q2Part Type=\"MpRouter\" Children=\"4\"/><Q2Part Type=\"MpProcessor\" Children=\"2\" Mute=\"On\"/>"
            "<Q2Part Type=\"MpInstrument\"/><Q2Part Type=\"MpInstrument\" Mute=\"On\"/>"
            "<Q2Part Type=\"MpInstrument\" Mute=\"On\"/>");
    rig.block();
    rig.forgetEvents();
    const uint8_t note[3] = {0x90, 60, 100};
    EXPECT_TRUE(rig.part<PassOn>(0).midiEvent(note, 0, 0));
    // The muted processor's midiEvent is never called, yet its unmuted child gets the note. Muted
    // instruments get nothing at either depth.
    EXPECT_EQ(rig.part<PassOn>(1).events, 0);
    EXPECT_EQ(rig.part<Child>(2).events, 1) << "through the muted processor";
    EXPECT_EQ(rig.part<Child>(3).events, 0) << "muted grandchild";
    EXPECT_EQ(rig.part<Child>(4).events, 0) << "a muted instrument gets nothing";
}

} // namespace midipart_test
