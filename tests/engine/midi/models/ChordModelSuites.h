/*
 * Typed test suites that drive the chord sequencer's pattern model and pattern-set model through
 * ChordSeqHost, so the same tests run against any host a factory builds. SmallChordHost keeps
 * patterns, saved copies, clipboards, transport state and a parameter array in plain members. It
 * really sorts and inserts events, and logs every other request as a string that calls() counts.
 * The fixture makes one host per test through the factory and reaches both models by reference.
 * fill rewrites a pattern directly and then tells the model its data changed, which any direct
 * edit of a record needs before the model is queried.
 */
#pragma once
// The typed suites of the chord sequencer's pattern model and pattern-set
// model, over any host factory: a small sequencer here (real records with
// its sort and insert; other calls recorded), and the real one in the
// sequencer tests. A factory gives make(), the two models and a transport
// setter. Instantiate with
// INSTANTIATE_TYPED_TEST_SUITE_P(name, ChordModel, Factories).

#include "ChordSeqMultiPatternModel.h"
#include "ChordSeqPatternModel.h"
#include "ChordSeqRandomize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace chordfixtures {

using namespace Zel::Q2;

class SmallChordHost : public ChordSeqHost {
public:
    // Every pattern starts with a loop end of 16 from the constructor; saved holds the copies that
    // savedPattern hands to the model.
    ChordRecord patterns[kPatternCount];
    ChordRecord saved[kPatternCount];
    ChordRecord scratch;
    ChordRecord clip;
    ChordBarClipboard bars;
    int32_t current = 0;
    bool playing = false;
    float position = 0.0f;
    bool latched = false;
    // The model's clock: its lambda reads now at each call, so a test can move time by assigning
    // this member.
    double now = 1000.0;
    // Parameter slots: 35 to 37 mirror the randomizer options in setParameter, and the suite reads
    // 38 as a value that randomize group changes must leave alone.
    float params[40] = {};
    std::vector<std::string> log;
    ChordSeqRandomize randomizer{77};
    // model and set are declared after the state they use, and set after model because it is built
    // on it; members are constructed in declaration order.
    ChordSeqPatternModel model{*this, [this] { return now; }};
    ChordSeqMultiPatternModel set{*this, model};

    SmallChordHost()
    {
        for (auto& p : patterns)
            p.loopEnd = 16.0f;
    }

    int32_t calls(const std::string& entry) const { return int32_t(std::count(log.begin(), log.end(), entry)); }

    ChordRecord& pattern(int32_t index) override { return patterns[index]; }
    ChordRecord& savedPattern(int32_t index) override { return saved[index]; }
    ChordRecord& editScratch() override { return scratch; }
    ChordRecord& clipboard() override { return clip; }
    ChordBarClipboard& barClipboard() override { return bars; }
    int32_t getCurrentPattern() const override { return current; }
    bool isPlaying() const override { return playing; }
    float getPlayPosition() const override { return position; }
    bool isLatched() const override { return latched; }
    // Reports the fixed keys -3, 5 and 7, cut to capacity: a capacity of 2 copies -3 and 5 and
    // returns 2, and a capacity of 0 copies nothing.
    int32_t getMarkedKeys(int8_t* keys, int32_t capacity) const override
    {
        const int8_t marked[] = {-3, 5, 7};
        const int32_t n = std::min(3, capacity);
        std::copy(marked, marked + n, keys);
        return n;
    }
    float getParameter(int32_t index) const override { return params[index]; }
    // Indices 35, 36 and 37 also set regeneratePattern, varyVelocity and varyStyle to whether the
    // value is above 0.5, so 0.7 at 36 turns varyVelocity on and 0.5 turns it off. Each such
    // change resets the model's randomize baseline, which the suite expects to close an open
    // randomize series.
    void setParameter(int32_t index, float value) override
    {
        params[index] = value;
        bool* options[] = {&randomizer.regeneratePattern, &randomizer.varyVelocity, &randomizer.varyStyle};
        if (index >= 35 && index <= 37) {
            *options[index - 35] = value > 0.5f;
            model.resetRandomizeBaseline();
        }
    }
    // Transport and publishing requests only leave a log entry for calls() to count.
    void requestPatternTrigger(int32_t index) override { log.push_back("trigger " + std::to_string(index)); }
    void requestPatternRelease() override { log.push_back("release"); }
    void setEditorTrigger() override { log.push_back("editor trigger"); }
    void publishPattern(int32_t index) override { log.push_back("publish " + std::to_string(index)); }
    void resyncPlayPosition() override { log.push_back("resync"); }
    // Logs first, then forwards to the model so it rereads the pattern the host changed.
    void notifyPatternChanged() override
    {
        log.push_back("notify");
        model.notifyDataChanged();
    }
    // Bubble sort by position that swaps only when the later event is strictly earlier, so events
    // at equal positions keep their order. selected follows its event through every swap and is
    // returned, and -1 stays -1. Positions 2.0 and 1.0 with selected 0 swap once and return 1.
    int32_t sortEvents(int32_t index, int32_t selected) override
    {
        ChordRecord& r = patterns[index];
        for (bool swapped = true; swapped;) {
            swapped = false;
            for (int32_t i = 0; i + 1 < r.count; ++i)
                if (r.events[i + 1].position < r.events[i].position) {
                    std::swap(r.events[i], r.events[i + 1]);
                    selected = selected == i ? i + 1 : selected == i + 1 ? i : selected;
                    swapped = true;
                }
        }
        return selected;
    }
    // Refuses with -1 when at falls on a note of the same key: from 0.05 before its start to 0.01
    // before its end, where the end is the next end event of that key or the loop end. Otherwise
    // it appends a start at velocity 127 and an end at at + 0.249, or 0.001 before the next later
    // start of the key if that is earlier. It then sorts and returns the new start's ordinal among
    // all start events, counting every key.
    int32_t findOverlap(int32_t index, float at, int32_t key) override
    {
        ChordRecord& r = patterns[index];
        float nextStart = 1e9f;
        for (int32_t i = 0; i < r.count; ++i) {
            const ChordEvent& e = r.events[i];
            if (e.status != ChordEvent::kStart || e.key != key)
                continue;
            float end = r.loopEnd;
            for (int32_t j = i + 1; j < r.count; ++j)
                if (r.events[j].status == ChordEvent::kEnd && r.events[j].key == key) {
                    end = r.events[j].position;
                    break;
                }
            // With key 8 from 1.0 to 2.0, at 0.96 is refused because it is at least 0.95 and below
            // 1.99. At 3.0 it adds a note from 3.0 to 3.249, whose start is second among the
            // starts, so it returns 1.
            if (at >= e.position - 0.05f && at < end - 0.01f)
                return -1;
            if (e.position > at)
                nextStart = std::min(nextStart, e.position);
        }
        r.events[r.count++] = {ChordEvent::kStart, uint8_t(key), 127, 0, at, 0, {}};
        r.events[r.count++] = {ChordEvent::kEnd, uint8_t(key), 0, 0, std::min(nextStart - 0.001f, at + 0.249f), 0, {}};
        sortEvents(index, -1);
        int32_t ordinal = 0;
        for (int32_t i = 0; i < r.count; ++i) {
            if (r.events[i].status != ChordEvent::kStart)
                continue;
            if (r.events[i].position == at && r.events[i].key == key)
                return ordinal;
            ++ordinal;
        }
        return -1;
    }
    // Deleting and moving only log; the pattern bytes stay as they were.
    void deleteNote(int32_t, int32_t ordinal) override
    {
        log.push_back("delete " + std::to_string(ordinal));
    }
    void collectNotes(int32_t index, int32_t ordinal, float at, int32_t key) override
    {
        log.push_back("move " + std::to_string(index) + " " + std::to_string(ordinal) + " " + std::to_string(at) +
                      " " + std::to_string(key));
    }
    // Besides logging, this sets the loop end to 16, so copying a phrase to four bars shows in the
    // record and can be undone.
    void fillLoopTo16(int32_t index) override
    {
        log.push_back("fill " + std::to_string(index));
        patterns[index].loopEnd = 16.0f;
    }
    // Besides logging, this sets loopStart to the bar number, so a paste changes the record's
    // bytes and undo has something to restore.
    void pasteBar(int32_t index, int32_t bar) override
    {
        log.push_back("paste bar " + std::to_string(index) + " " + std::to_string(bar));
        patterns[index].loopStart = float(bar);
    }
    ChordSeqRandomize& getRandomizer() override { return randomizer; }
    // Returns a pointer to static bytes, which stays valid after the call, with a size of 4; the
    // suite checks them against the MThd header.
    const uint8_t* exportMidiFile(int32_t index, int32_t* size) override
    {
        log.push_back("export " + std::to_string(index));
        static const uint8_t bytes[] = {'M', 'T', 'h', 'd'};
        *size = 4;
        return bytes;
    }
};

// What a factory must give the typed suites: a Host type, make(), access to both models and a
// transport setter.
struct SmallChordHostFactory {
    using Host = SmallChordHost;
    static std::unique_ptr<Host> make() { return std::make_unique<Host>(); }
    static ChordSeqPatternModel& patternModel(Host& h) { return h.model; }
    static ChordSeqMultiPatternModel& multiModel(Host& h) { return h.set; }
    static void setTransport(Host& h, bool playing, float position)
    {
        h.playing = playing;
        h.position = position;
    }
};

// Shorthands for the start and end statuses in fill tables.
constexpr uint8_t S = ChordEvent::kStart;
constexpr uint8_t E = ChordEvent::kEnd;

template <class Factory>
class ChordModelTest : public ::testing::Test {
protected:
    // owner must come first: host, model and set are references into the object it owns, and
    // members are initialized in declaration order.
    std::unique_ptr<typename Factory::Host> owner = Factory::make();
    ChordSeqHost& host = *owner;
    ChordSeqPatternModel& model = Factory::patternModel(*owner);
    ChordSeqMultiPatternModel& set = Factory::multiModel(*owner);

    void setTransport(bool playing, float position) { Factory::setTransport(*owner, playing, position); }
    ChordRecord& pattern(int32_t p = 0) { return host.pattern(p); }
    // Copies a whole record's raw bytes, so patterns can be compared before and after a command.
    std::vector<uint8_t> bytesOf(const ChordRecord& r) { return {r.bytes(), r.bytes() + sizeof(ChordRecord)}; }

    // Pattern p from (status, code, time) triples, velocity 100, style 1.
    void fill(std::initializer_list<std::tuple<uint8_t, int, float>> events, int32_t p = 0, float loopEnd = 16.0f)
    {
        // Resets the record to its defaults and appends the events unsorted in the given order.
        // notifyDataChanged is needed because the record is edited directly, not through the
        // model.
        ChordRecord& r = host.pattern(p);
        r = ChordRecord{};
        r.loopEnd = loopEnd;
        for (auto [status, code, time] : events)
            r.events[r.count++] = {status, uint8_t(code), 100, 1, time, 0, {}};
        model.notifyDataChanged();
    }
};

template <class F>
using ChordModel = ChordModelTest<F>;
TYPED_TEST_SUITE_P(ChordModel);

TYPED_TEST_P(ChordModel, ListedLengthsRunToTheNextEventOfTheType)
{
    this->fill({{S, 8, 1.0f}, {E, 8, 0.5f},                      // next same-type event before the start: 0.1
                {S, 10, 2.0f}, {S, 10, 3.0f}, {E, 10, 3.5f},    // cut at the next start
                {S, 14, 6.0f}},                                  // nothing after: to the loop end
               0, 12.0f);
    auto& model = this->model;
    ASSERT_EQ(model.getEventCount(0), 4);
    // S10 at 2.0 is cut at the next S10 at 3.0, giving 1.0. S10 at 3.0 ends at its end event at
    // 3.5, giving 0.5, and S14 at 6.0 runs to the loop end of 12, giving 6.0. Only the four starts
    // are counted as events.
    const float lengths[] = {0.1f, 1.0f, 0.5f, 6.0f};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(model.getEvent(0, i).length, lengths[i]) << i;
    const PatternEvent e = model.getEvent(0, 3);
    // The velocity of 100 written by fill reads back as 100/127.
    EXPECT_FLOAT_EQ(e.values[model.getValueIndex(0)], 4.0f / 127.0f);
    EXPECT_FLOAT_EQ(e.values[model.getValueIndex(2)], 100.0f / 127.0f);
    EXPECT_FLOAT_EQ(e.values[model.getValueIndex(6)], 0.5f);
    EXPECT_EQ(model.getValueIndex(1), -1);
    EXPECT_EQ(model.getLaneInfo(0).gridB, 0.25f);
    EXPECT_EQ(model.getLaneInfo(0).loopEnd, 12.0f);
}

TYPED_TEST_P(ChordModel, ValuesUseTheirOwnKinds)
{
    this->fill({{S, 8, 0.0f}, {E, 8, 1.0f}, {S, 5, 2.0f}, {E, 5, 3.0f}});
    auto& model = this->model;
    ChordEvent* e = this->pattern().events;
    // Changing the class also rewrites the key of the chord's end event, so start and end stay
    // paired.
    EXPECT_EQ(model.setEventValue(0, 1, ChordSeqPatternModel::kClass, 0.04f), 1);
    EXPECT_EQ(e[2].key, 8);
    EXPECT_EQ(e[3].key, 8) << "the end event follows";
    model.setEventValue(0, 1, ChordSeqPatternModel::kVelocity, 0.5f);
    EXPECT_EQ(e[2].velocity, 63);
    model.setEventValue(0, 1, ChordSeqPatternModel::kStyle, 0.5f);
    EXPECT_EQ(e[2].mode, 1);
    model.setEventValue(0, 1, ChordSeqPatternModel::kStyle, 1.0f);
    EXPECT_EQ(e[2].mode, 2);
    const int32_t steps = model.getHistory().history(0).getCount();
    EXPECT_EQ(model.setEventValue(0, 1, 6, 0.5f), 1) << "a getValueIndex kind edits nothing";
    EXPECT_EQ(model.getHistory().history(0).getCount(), steps);
    EXPECT_TRUE(model.setEventFlag(0, 0, 2, true));
    EXPECT_EQ(e[0].flags, 1);
    EXPECT_EQ(e[1].flags, 1);
    EXPECT_EQ(model.getEvent(0, 0).state, 2);
}

TYPED_TEST_P(ChordModel, LengthStopsBeforeTheNextChordOfTheType)
{
    this->fill({{S, 8, 0.0f}, {E, 8, 1.0f}, {S, 8, 2.0f}, {E, 8, 3.0f}, {S, 10, 4.0f}, {E, 10, 5.0f}});
    auto& model = this->model;
    // Ends land 0.001 before their limit. Chord 0 from 0.0 stops at 1.999, before the next code-8
    // chord at 2.0, and chord 2 from 4.0 stops at 15.999, before the loop end of 16. A free length
    // of 0.5 likewise ends at 4.499.
    model.setEventLength(0, 0, 5.0f);
    EXPECT_FLOAT_EQ(this->pattern().events[1].position, 1.999f);
    model.setEventLength(0, 2, 20.0f);
    EXPECT_FLOAT_EQ(this->pattern().events[5].position, 15.999f) << "no later chord of the type: 16";
    model.setEventLength(0, 2, 0.5f);
    EXPECT_FLOAT_EQ(this->pattern().events[5].position, 4.499f);
}

TYPED_TEST_P(ChordModel, InsertRefusesACoveredPositionOrAFullPattern)
{
    this->fill({{S, 8, 1.0f}, {E, 8, 2.0f}});
    auto& model = this->model;
    EXPECT_EQ(model.insertEvent(0, 1.5f, 0), -1);
    EXPECT_EQ(model.insertEvent(0, 0.96f, 0), -1);
    EXPECT_EQ(model.insertEvent(0, 3.0f, 0), 1);
    EXPECT_EQ(model.insertEvent(0, 1.5f, 1), 1) << "another class is free there";
    EXPECT_EQ(this->pattern().count, 6);
    // With the count raised to 511, both the insert and the move are refused and the count must
    // stay as it was.
    this->pattern().count = 511;
    EXPECT_EQ(model.insertEvent(0, 9.0f, 2), -1);
    EXPECT_EQ(this->pattern().count, 511);
    EXPECT_EQ(model.setEventPosition(0, 0, 4.0f), -1);
}

TYPED_TEST_P(ChordModel, CommandsOnMissingChordsChangeNothing)
{
    this->fill({{S, 8, 1.0f}, {E, 8, 2.0f}});
    auto& model = this->model;
    const auto before = this->bytesOf(this->pattern());
    // -1 is below range, 1 is one past the only chord and 600 is far past any count; none of them
    // may change the bytes or leave an undo step.
    for (int32_t bad : {-1, 1, 600}) {
        EXPECT_EQ(model.setEventValue(0, bad, 0, 0.1f), -1);
        EXPECT_FALSE(model.setEventFlag(0, bad, 2, true));
        EXPECT_EQ(model.setEventLength(0, bad, 1.0f), -1);
        EXPECT_EQ(model.setEventPositionAndKey(0, bad, 1.0f, 0, 0.0f), -1);
        EXPECT_EQ(model.deleteEvent(0, bad), -1);
    }
    EXPECT_EQ(this->bytesOf(this->pattern()), before);
    EXPECT_FALSE(model.canUndo());
}

TYPED_TEST_P(ChordModel, CopyBarTakesTheBarsChordsAndPasteBarIsOneUndoStep)
{
    this->fill({{S, 8, 0.5f}, {E, 8, 1.0f}, {S, 0, 4.0f}, {E, 0, 4.5f}, {S, 10, 4.25f}, {E, 10, 5.5f},
                {S, 12, 9.0f}, {E, 12, 9.5f}});
    auto& model = this->model;
    model.performMacroAction(1, 0.95f); // bar 1
    const ChordBarClipboard& clip = this->host.barClipboard();
    ASSERT_EQ(clip.count, 1) << "code 0 is skipped, later bars stop the copy";
    // Bar 1 begins at beat 4 here: the code-10 chord from 4.25 to 5.5 is stored at 0.25 with a
    // length of 1.25.
    EXPECT_FLOAT_EQ(clip.notes[0].start, 0.25f);
    EXPECT_FLOAT_EQ(clip.notes[0].length, 1.25f);
    EXPECT_EQ(clip.notes[0].key, 10);
    EXPECT_EQ(clip.notes[0].velocity, 100);
    EXPECT_EQ(clip.notes[0].mode, 1);
    EXPECT_EQ(model.getHistory().history(0).getCount(), 0) << "copying records nothing";

    const auto before = this->bytesOf(this->pattern());
    model.performMacroAction(2, 2.0f);
    ASSERT_TRUE(model.canUndo());
    model.undo();
    EXPECT_EQ(this->bytesOf(this->pattern()), before);
    EXPECT_FALSE(model.canUndo()) << "one step";
    model.performMacroAction(2, 9.0f); // no such bar
    EXPECT_EQ(this->bytesOf(this->pattern()), before);
    ASSERT_EQ(model.getMacroActions().size(), 3u);
    EXPECT_EQ(model.getMacroActions()[0].name, "Copy phrase to 4 bars");
}

TYPED_TEST_P(ChordModel, CopyPhraseToFourBarsIsOneUndoStep)
{
    this->fill({{S, 8, 0.5f}, {E, 8, 1.0f}}, 0, 8.0f);
    auto& model = this->model;
    // The phrase macro turns a loop end of 8 into 16 as one undo step, and redo applies it again.
    model.performMacroAction(0, 0.0f);
    EXPECT_EQ(this->pattern().loopEnd, 16.0f);
    ASSERT_TRUE(model.canUndo());
    model.undo();
    EXPECT_EQ(this->pattern().loopEnd, 8.0f);
    EXPECT_FALSE(model.canUndo());
    model.redo();
    EXPECT_EQ(this->pattern().loopEnd, 16.0f);
}

TYPED_TEST_P(ChordModel, RandomizeSeriesAndGroups)
{
    this->fill({{S, 8, 0.0f}, {E, 8, 1.0f}, {S, 14, 2.0f}, {E, 14, 3.0f}}, 0, 4.0f);
    auto& model = this->model;
    ChordSeqRandomize& randomizer = this->host.getRandomizer();
    randomizer.varyVelocity = true;
    const ChordRecord baseline = this->pattern();
    // expected repeats one randomize on a copy of the baseline with a copy of the randomizer's
    // current state. second is therefore what the next randomize gives if it starts from the
    // baseline and not from the first result.
    const auto expected = [&] {
        ChordRecord copy = baseline;
        ChordSeqRandomize twin = randomizer;
        if (twin.regeneratePattern)
            twin.apply(copy);
        twin.vary(copy);
        return copy;
    };
    model.randomize();
    const ChordRecord first = this->pattern();
    const ChordRecord second = expected();
    model.randomize();
    EXPECT_EQ(std::memcmp(&this->pattern(), &second, sizeof second), 0) << "each starts from the baseline";
    EXPECT_EQ(model.getRandomizeStepCount(false), 2);
    // randomizeBack steps back within the series to the first result; clearing the pattern through
    // the set model then closes the series.
    model.randomizeBack();
    EXPECT_EQ(model.getRandomizeStepCount(true), 1);
    EXPECT_EQ(std::memcmp(&this->pattern(), &first, sizeof first), 0);
    this->set.clearPattern(0);
    EXPECT_FALSE(model.isRandomizeSeriesOpen());

    const auto groups = model.getRandomizeGroups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[2].name, "Strum Type");
    const float grid = this->host.getParameter(38);
    this->fill({{S, 8, 0.0f}, {E, 8, 1.0f}}, 0, 4.0f);
    // Each group is flipped against its reported value. Parameter 35 + g must follow the flip, and
    // the option change must close the series that randomize opened.
    for (int32_t g = 0; g < 3; ++g) {
        model.randomize();
        ASSERT_TRUE(model.isRandomizeSeriesOpen());
        model.setRandomizeGroup(g, groups[size_t(g)].value > 0.5f ? 0.0f : 1.0f);
        EXPECT_EQ(this->host.getParameter(35 + g) > 0.5f, !(groups[size_t(g)].value > 0.5f)) << g;
        EXPECT_FALSE(model.isRandomizeSeriesOpen()) << "a changed option starts a new series, group " << g;
    }
    EXPECT_TRUE(randomizer.varyStyle == (this->host.getParameter(37) > 0.5f));
    // Group 3 lies past the three listed groups and must leave parameter 38 unchanged.
    model.setRandomizeGroup(3, 1.0f);
    EXPECT_EQ(this->host.getParameter(38), grid);
}

TYPED_TEST_P(ChordModel, RestoreIsAnUndoStep)
{
    this->fill({{S, 8, 0.0f}, {E, 8, 1.0f}});
    // The saved copy is empty, so restoring empties pattern 0, and undo must bring its two events
    // back.
    this->host.savedPattern(0) = ChordRecord{};
    this->model.restoreSavedPattern();
    EXPECT_EQ(this->pattern().count, 0);
    this->model.undo();
    EXPECT_EQ(this->pattern().count, 2);
}

TYPED_TEST_P(ChordModel, PatternSetClipboardAndExport)
{
    auto& set = this->set;
    std::vector<int> flags;
    // The listener receives its context pointer and a flag, recorded in call order: the suite
    // expects 1 for a selection change and 0 for a content change.
    set.addListener([](void* c, uint8_t f) { static_cast<std::vector<int>*>(c)->push_back(f); }, &flags);
    set.notifySelectionChanged();
    set.notifyContentChanged();
    EXPECT_EQ(flags, (std::vector<int>{1, 0}));

    this->fill({{S, 8, 0.0f}, {E, 8, 1.0f}}, 2);
    set.copyPattern(2);
    set.pastePattern(3);
    EXPECT_EQ(this->bytesOf(this->pattern(3)), this->bytesOf(this->pattern(2)));
    // This test never filled pattern 5, so an empty pattern goes to the clipboard.
    set.copyPattern(5); // empty
    set.pastePattern(2);
    EXPECT_EQ(this->pattern(2).count, 0) << "an empty clipboard empties the pattern";
    EXPECT_EQ(set.getPatternName(0), "");
    int32_t size = 0;
    EXPECT_EQ(set.exportNoteExtras(0, &size), nullptr);
    const uint8_t* file = set.exportMidi(3, &size);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::memcmp(file, "MThd", 4), 0);
    EXPECT_EQ(set.exportMidi(12, &size), nullptr);
}

TYPED_TEST_P(ChordModel, LoopAndPlayPosition)
{
    this->fill({}, 0, 8.0f);
    auto& model = this->model;
    model.setLoopStart(0.25f);
    EXPECT_EQ(this->pattern().loopStart, 4.0f);
    // An end of 0.0 would lie before the new start of 4.0; the suite expects the end to be placed
    // at 5.0 instead.
    model.setLoopEnd(0.0f);
    EXPECT_EQ(this->pattern().loopEnd, 5.0f);
    EXPECT_EQ(model.getPlayPosition(), -1.0f);
    this->setTransport(true, 3.5f);
    EXPECT_FLOAT_EQ(model.getPlayPosition(), 0.5f);
    // Neither loop change may leave a history step.
    EXPECT_EQ(model.getHistory().history(0).getCount(), 0);
}

// Every TYPED_TEST_P must be named here; gtest reports an error when the defined and registered
// tests of a suite differ.
REGISTER_TYPED_TEST_SUITE_P(ChordModel, ListedLengthsRunToTheNextEventOfTheType, ValuesUseTheirOwnKinds,
                            LengthStopsBeforeTheNextChordOfTheType, InsertRefusesACoveredPositionOrAFullPattern,
                            CommandsOnMissingChordsChangeNothing, CopyBarTakesTheBarsChordsAndPasteBarIsOneUndoStep,
                            CopyPhraseToFourBarsIsOneUndoStep, RandomizeSeriesAndGroups, RestoreIsAnUndoStep,
                            PatternSetClipboardAndExport, LoopAndPlayPosition);

} // namespace chordfixtures
