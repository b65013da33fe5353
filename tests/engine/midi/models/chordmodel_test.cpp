// The chord sequencer's pattern model and pattern-set model over a small
// sequencer: real records with its sort, insert and delete; other calls
// recorded.

#include "ChordSeqMultiPatternModel.h"
#include "ChordSeqPatternModel.h"
#include "ChordSeqRandomize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <tuple>
#include <string>
#include <vector>

using namespace Zel::Q2;

namespace {

class SmallChordHost : public ChordSeqHost {
public:
    ChordRecord patterns[kPatternCount];
    ChordRecord saved[kPatternCount];
    ChordRecord scratch;
    ChordRecord clip;
    ChordBarClipboard bars;
    int32_t current = 0;
    bool playing = false;
    float position = 0.0f;
    bool latched = false;
    double now = 1000.0;
    float params[40] = {};
    std::vector<std::string> log;
    ChordSeqRandomize randomizer{77};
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
    int32_t getMarkedKeys(int8_t* keys, int32_t capacity) const override
    {
        const int8_t marked[] = {-3, 5, 7};
        const int32_t n = std::min(3, capacity);
        std::copy(marked, marked + n, keys);
        return n;
    }
    float getParameter(int32_t index) const override { return params[index]; }
    void setParameter(int32_t index, float value) override { params[index] = value; }
    void requestPatternTrigger(int32_t index) override { log.push_back("trigger " + std::to_string(index)); }
    void requestPatternRelease() override { log.push_back("release"); }
    void setEditorTrigger() override { log.push_back("editor trigger"); }
    void publishPattern(int32_t index) override { log.push_back("publish " + std::to_string(index)); }
    void resyncPlayPosition() override { log.push_back("resync"); }
    void notifyPatternChanged() override
    {
        log.push_back("notify");
        model.notifyDataChanged();
    }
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
    void deleteNote(int32_t, int32_t ordinal) override
    {
        log.push_back("delete " + std::to_string(ordinal));
    }
    void collectNotes(int32_t index, int32_t ordinal, float at, int32_t key) override
    {
        log.push_back("move " + std::to_string(index) + " " + std::to_string(ordinal) + " " + std::to_string(at) +
                      " " + std::to_string(key));
    }
    void fillLoopTo16(int32_t index) override
    {
        log.push_back("fill " + std::to_string(index));
        patterns[index].loopEnd = 16.0f;
    }
    void pasteBar(int32_t index, int32_t bar) override
    {
        log.push_back("paste bar " + std::to_string(index) + " " + std::to_string(bar));
        patterns[index].loopStart = float(bar);
    }
    ChordSeqRandomize& getRandomizer() override { return randomizer; }
    const uint8_t* exportMidiFile(int32_t index, int32_t* size) override
    {
        log.push_back("export " + std::to_string(index));
        static const uint8_t bytes[] = {'M', 'T', 'h', 'd'};
        *size = 4;
        return bytes;
    }

    // Pattern p from (status, code, time) triples, velocity 100.
    void fill(std::initializer_list<std::tuple<uint8_t, int, float>> events, int32_t p = 0, float loopEnd = 16.0f)
    {
        ChordRecord& r = patterns[p];
        r = ChordRecord{};
        r.loopEnd = loopEnd;
        for (auto [status, code, time] : events)
            r.events[r.count++] = {status, uint8_t(code), 100, 1, time, 0, {}};
        model.notifyDataChanged();
    }
};

constexpr uint8_t S = ChordEvent::kStart;
constexpr uint8_t E = ChordEvent::kEnd;

class ChordModels : public ::testing::Test {
protected:
    SmallChordHost host;
    ChordSeqPatternModel& model = host.model;
    ChordSeqMultiPatternModel& set = host.set;
};

} // namespace

TEST_F(ChordModels, TypeCodesFallIntoFiveClasses)
{
    const int32_t expected[] = {3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 1, 1, 2, 2, 4, 4, 4, 4, 4, 4, 4, 4, 4, -1, -1};
    for (int32_t code = 0; code < 25; ++code)
        EXPECT_EQ(ChordSeqPatternModel::classOf(code), expected[code]) << code;
    const struct {
        float value;
        int32_t code;
    } cases[] = {{0.04f, 8}, {1.0f / 127.0f, 10}, {2.0f / 127.0f, 12}, {3.0f / 127.0f, 5}, {4.0f / 127.0f, 14},
                 {0.0f, 8},  {1.0f, 8},           {-1.0f, 8}};
    for (auto c : cases)
        EXPECT_EQ(ChordSeqPatternModel::codeOfClass(ChordSeqPatternModel::classOfValue(c.value)), c.code) << c.value;
}

TEST_F(ChordModels, ListedLengthsRunToTheNextEventOfTheType)
{
    host.fill({{S, 8, 1.0f}, {E, 8, 0.5f},    // next same-type event before the start: 0.1
               {S, 10, 2.0f}, {S, 10, 3.0f}, {E, 10, 3.5f}, // cut at the next start
               {S, 14, 6.0f}},                // nothing after: to the loop end
              0, 12.0f);
    ASSERT_EQ(model.getEventCount(0), 4);
    const float lengths[] = {0.1f, 1.0f, 0.5f, 6.0f};
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(model.getEvent(0, i).length, lengths[i]) << i;
    const PatternEvent e = model.getEvent(0, 3);
    EXPECT_FLOAT_EQ(e.values[model.getValueIndex(0)], 4.0f / 127.0f);
    EXPECT_FLOAT_EQ(e.values[model.getValueIndex(2)], 100.0f / 127.0f);
    EXPECT_FLOAT_EQ(e.values[model.getValueIndex(6)], 0.5f);
    EXPECT_EQ(model.getValueIndex(1), -1);
    EXPECT_EQ(model.getLaneInfo(0).gridB, 0.25f);
    EXPECT_EQ(model.getLaneInfo(0).loopEnd, 12.0f);
    EXPECT_EQ(model.getMarkedKeys().keys, (std::vector<int32_t>{-3, 5, 7}));
}

TEST_F(ChordModels, ValuesUseTheirOwnKinds)
{
    host.fill({{S, 8, 0.0f}, {E, 8, 1.0f}, {S, 5, 2.0f}, {E, 5, 3.0f}});
    EXPECT_EQ(model.setEventValue(0, 1, ChordSeqPatternModel::kClass, 0.04f), 1);
    EXPECT_EQ(host.patterns[0].events[2].key, 8);
    EXPECT_EQ(host.patterns[0].events[3].key, 8) << "the end event follows";
    model.setEventValue(0, 1, ChordSeqPatternModel::kVelocity, 0.5f);
    EXPECT_EQ(host.patterns[0].events[2].velocity, 63);
    model.setEventValue(0, 1, ChordSeqPatternModel::kStyle, 0.5f);
    EXPECT_EQ(host.patterns[0].events[2].mode, 1);
    model.setEventValue(0, 1, ChordSeqPatternModel::kStyle, 1.0f);
    EXPECT_EQ(host.patterns[0].events[2].mode, 2);
    const int32_t steps = model.getHistory().history(0).getCount();
    EXPECT_EQ(model.setEventValue(0, 1, 6, 0.5f), 1) << "a getValueIndex kind edits nothing";
    EXPECT_EQ(model.getHistory().history(0).getCount(), steps);
    EXPECT_TRUE(model.setEventFlag(0, 0, 2, true));
    EXPECT_EQ(host.patterns[0].events[0].flags, 1);
    EXPECT_EQ(host.patterns[0].events[1].flags, 1);
    EXPECT_EQ(model.getEvent(0, 0).state, 2);
}

TEST_F(ChordModels, LengthStopsBeforeTheNextChordOfTheType)
{
    host.fill({{S, 8, 0.0f}, {E, 8, 1.0f}, {S, 8, 2.0f}, {E, 8, 3.0f}, {S, 10, 4.0f}, {E, 10, 5.0f}});
    model.setEventLength(0, 0, 5.0f);
    EXPECT_FLOAT_EQ(host.patterns[0].events[1].position, 1.999f);
    model.setEventLength(0, 2, 20.0f);
    EXPECT_FLOAT_EQ(host.patterns[0].events[5].position, 15.999f) << "no later chord of the type: 16";
    model.setEventLength(0, 2, 0.5f);
    EXPECT_FLOAT_EQ(host.patterns[0].events[5].position, 4.499f);
}

TEST_F(ChordModels, InsertRefusesACoveredPositionOrAFullPattern)
{
    host.fill({{S, 8, 1.0f}, {E, 8, 2.0f}});
    EXPECT_EQ(model.insertEvent(0, 1.5f, 0), -1);
    EXPECT_EQ(model.insertEvent(0, 0.96f, 0), -1);
    EXPECT_EQ(model.insertEvent(0, 3.0f, 0), 1);
    EXPECT_EQ(model.insertEvent(0, 1.5f, 1), 1) << "another class is free there";
    EXPECT_EQ(host.patterns[0].count, 6);
    host.patterns[0].count = 511;
    EXPECT_EQ(model.insertEvent(0, 9.0f, 2), -1);
    EXPECT_EQ(host.patterns[0].count, 511);
    EXPECT_EQ(model.setEventPosition(0, 0, 4.0f), -1);
}

TEST_F(ChordModels, MovesAndDeletesGoToTheSequencer)
{
    host.fill({{S, 8, 1.0f}, {E, 8, 2.0f}});
    EXPECT_EQ(model.setEventPositionAndKey(0, 0, 3.0f, 0, 2.0f / 127.0f), 0);
    EXPECT_EQ(host.calls("move 0 0 3.000000 12"), 1);
    EXPECT_EQ(model.setEventPositionAndKey(0, 0, 3.0f, 1, 0.0f), 0) << "skip";
    EXPECT_EQ(model.deleteEvent(0, 0), -1);
    EXPECT_EQ(host.calls("delete 0"), 1);
    for (int32_t bad : {-1, 1, 600}) {
        EXPECT_EQ(model.setEventValue(0, bad, 0, 0.1f), -1);
        EXPECT_FALSE(model.setEventFlag(0, bad, 2, true));
        EXPECT_EQ(model.setEventLength(0, bad, 1.0f), -1);
        EXPECT_EQ(model.setEventPositionAndKey(0, bad, 1.0f, 0, 0.0f), -1);
        EXPECT_EQ(model.deleteEvent(0, bad), -1);
    }
    EXPECT_EQ(host.calls("delete 0"), 1);
}

TEST_F(ChordModels, CopyBarTakesTheBarsChordsAndPasteBarIsOneUndoStep)
{
    host.fill({{S, 8, 0.5f}, {E, 8, 1.0f}, {S, 0, 4.0f}, {E, 0, 4.5f}, {S, 10, 4.25f}, {E, 10, 5.5f},
               {S, 12, 9.0f}, {E, 12, 9.5f}});
    model.performMacroAction(1, 0.95f); // bar 1
    const ChordBarClipboard& clip = host.bars;
    ASSERT_EQ(clip.count, 1) << "code 0 is skipped, later bars stop the copy";
    EXPECT_FLOAT_EQ(clip.notes[0].start, 0.25f);
    EXPECT_FLOAT_EQ(clip.notes[0].length, 1.25f);
    EXPECT_EQ(clip.notes[0].key, 10);
    EXPECT_EQ(clip.notes[0].velocity, 100);
    EXPECT_EQ(clip.notes[0].mode, 1);
    EXPECT_EQ(model.getHistory().history(0).getCount(), 0) << "copying records nothing";

    model.performMacroAction(2, 2.0f);
    EXPECT_EQ(host.calls("paste bar 0 2"), 1);
    EXPECT_TRUE(model.canUndo());
    model.undo();
    EXPECT_EQ(host.patterns[0].loopStart, 0.0f);
    model.performMacroAction(0, 0.0f);
    EXPECT_EQ(host.calls("fill 0"), 1);
    model.performMacroAction(2, 9.0f); // no such bar
    EXPECT_EQ(host.calls("paste bar 0 9"), 0);
    ASSERT_EQ(model.getMacroActions().size(), 3u);
    EXPECT_EQ(model.getMacroActions()[0].name, "Copy phrase to 4 bars");
}

TEST_F(ChordModels, CopyPhraseToFourBarsIsOneUndoStep)
{
    host.fill({{S, 8, 0.5f}, {E, 8, 1.0f}}, 0, 8.0f);
    model.performMacroAction(0, 0.0f);
    EXPECT_EQ(host.patterns[0].loopEnd, 16.0f);
    ASSERT_TRUE(model.canUndo());
    model.undo();
    EXPECT_EQ(host.patterns[0].loopEnd, 8.0f);
    EXPECT_FALSE(model.canUndo());
    model.redo();
    EXPECT_EQ(host.patterns[0].loopEnd, 16.0f);
}

TEST_F(ChordModels, RandomizeSeriesAndGroups)
{
    host.fill({{S, 8, 0.0f}, {E, 8, 1.0f}, {S, 14, 2.0f}, {E, 14, 3.0f}}, 0, 4.0f);
    host.randomizer.varyVelocity = true;
    const ChordRecord baseline = host.patterns[0];
    const auto expected = [&] {
        ChordRecord copy = baseline;
        ChordSeqRandomize twin;
        twin.random().seed(host.randomizer.random().state());
        twin.varyVelocity = true;
        twin.apply(copy);
        twin.vary(copy);
        return copy;
    };
    model.randomize();
    const ChordRecord first = host.patterns[0];
    const ChordRecord second = expected();
    model.randomize();
    EXPECT_EQ(std::memcmp(&host.patterns[0], &second, sizeof second), 0) << "each starts from the baseline";
    EXPECT_EQ(model.getRandomizeStepCount(false), 2);
    model.randomizeBack();
    EXPECT_EQ(model.getRandomizeStepCount(true), 1);
    EXPECT_EQ(std::memcmp(&host.patterns[0], &first, sizeof first), 0);
    set.clearPattern(0);
    EXPECT_FALSE(model.isRandomizeSeriesOpen());
    const auto groups = model.getRandomizeGroups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[2].name, "Strum Type");
    model.setRandomizeGroup(2, 1.0f);
    EXPECT_EQ(host.params[37], 1.0f);
    model.setRandomizeGroup(3, 1.0f);
    EXPECT_EQ(host.params[38], 0.0f);
}

TEST_F(ChordModels, RestoreIsAnUndoStep)
{
    host.fill({{S, 8, 0.0f}, {E, 8, 1.0f}});
    host.saved[0] = ChordRecord{};
    model.restoreSavedPattern();
    EXPECT_EQ(host.patterns[0].count, 0);
    model.undo();
    EXPECT_EQ(host.patterns[0].count, 2);
}

TEST_F(ChordModels, PatternSetTriggersAndClipboard)
{
    std::vector<int> flags;
    set.addListener([](void* c, uint8_t f) { static_cast<std::vector<int>*>(c)->push_back(f); }, &flags);
    set.notifySelectionChanged();
    set.notifyContentChanged();
    EXPECT_EQ(flags, (std::vector<int>{1, 0}));

    set.selectPattern(3, 0);
    EXPECT_EQ(host.calls("trigger 3"), 1);
    EXPECT_EQ(host.calls("editor trigger"), 0);
    EXPECT_EQ(host.current, 0) << "the sequencer switches at its idle step";
    host.latched = true;
    set.selectPattern(4, 0);
    EXPECT_EQ(host.calls("editor trigger"), 1);
    set.releasePattern();
    EXPECT_EQ(host.calls("release"), 0);
    set.selectPattern(12, 0);
    EXPECT_EQ(host.calls("trigger 12"), 0);

    host.fill({{S, 8, 0.0f}, {E, 8, 1.0f}}, 2);
    set.copyPattern(5); // empty
    set.pastePattern(2);
    EXPECT_EQ(host.patterns[2].count, 0) << "an empty clipboard empties the pattern";
    EXPECT_EQ(set.getPatternName(0), "");
    int32_t size = 0;
    EXPECT_EQ(set.exportNoteExtras(0, &size), nullptr);
    EXPECT_NE(set.exportMidi(1, &size), nullptr);
    EXPECT_EQ(set.exportMidi(12, &size), nullptr);
}

TEST_F(ChordModels, LoopAndPlayPosition)
{
    host.fill({}, 0, 8.0f);
    model.setLoopStart(0.25f);
    EXPECT_EQ(host.patterns[0].loopStart, 4.0f);
    model.setLoopEnd(0.0f);
    EXPECT_EQ(host.patterns[0].loopEnd, 5.0f);
    EXPECT_EQ(model.getPlayPosition(), -1.0f);
    host.playing = true;
    host.position = 3.5f;
    EXPECT_FLOAT_EQ(model.getPlayPosition(), 0.5f);
    EXPECT_EQ(model.getHistory().history(0).getCount(), 0);
}
