// The chord pattern model suites again, with the chord sequencer as their
// host, and what the sequencer's own side of the models does.
#include "../midi/models/ChordModelSuites.h"

#include "ChordProcessor.h"
#include "zelStreamInfo.h"

namespace {

using namespace Zel::Q2;
using chordfixtures::E;
using chordfixtures::S;
namespace CP = ChordProcessorParameters;

// The sequencer with the transport the suites set and twelve empty
// patterns over 16 quarters, as the suites start from.
class ShownChordProcessor : public ChordProcessor {
public:
    explicit ShownChordProcessor(qxStreamInfo* info) : ChordProcessor(nullptr, info)
    {
        // The clock returns the member now, so a test moves editor time by assigning to it. The
        // lambda captures this, so the clock must not be used after the object is gone.
        setEditorClock([this] { return now; });
        for (int32_t p = 0; p < kPatternCount; ++p) {
            // Each pattern is reset and given a 16-quarter loop before publishPattern runs, so the
            // publish sees the finished record.
            pattern(p) = ChordRecord{};
            pattern(p).loopEnd = 16.0f;
            publishPattern(p);
        }
        // The model is notified once, after every pattern has been published.
        patternModel().notifyDataChanged();
    }
    void show(bool playing, float position)
    {
        shownPlaying = playing;
        shownPosition = position;
    }
    // Editor time starts at 1000.0.
    double now = 1000.0;
};

// This is the factory the typed suites take: make builds a host, two accessors hand over its
// models, and setTransport goes through show.
struct RealHostFactory {
    struct Host : ShownChordProcessor {
        Host() : ShownChordProcessor(&info) {}
        // The static info is shared by every Host and is defined below the class.
        static qxStreamInfo info;
    };
    static std::unique_ptr<Host> make() { return std::make_unique<Host>(); }
    static ChordSeqPatternModel& patternModel(Host& h) { return h.patternModel(); }
    static ChordSeqMultiPatternModel& multiModel(Host& h) { return h.multiPatternModel(); }
    static void setTransport(Host& h, bool playing, float position) { h.show(playing, position); }
};
qxStreamInfo RealHostFactory::Host::info;

} // namespace

namespace chordfixtures {
INSTANTIATE_TYPED_TEST_SUITE_P(ChordProcessorHost, ChordModel, ::testing::Types<RealHostFactory>);
} // namespace chordfixtures

namespace {

using RealChordModel = chordfixtures::ChordModelTest<RealHostFactory>;

TEST_F(RealChordModel, MovesAndDeletesEditThePattern)
{
    fill({{S, 8, 1.0f}, {E, 8, 2.0f}, {S, 10, 4.0f}, {E, 10, 5.0f}});
    // The four records make a note at 1..2 and one at 4..5. The test expects two model events, and
    // moving event 0 to 3 with the value 2/127 is expected to return 0.
    ASSERT_EQ(model.setEventPositionAndKey(0, 0, 3.0f, 0, 2.0f / 127.0f), 0);
    ASSERT_EQ(model.getEventCount(0), 2);
    EXPECT_FLOAT_EQ(model.getEvent(0, 0).position, 3.0f);
    EXPECT_FLOAT_EQ(model.getEvent(0, 0).values[0], 2.0f / 127.0f) << "moved as class 2 (code 12)";
    // Deleting event 1 leaves only the moved note. The undo brings the count back to 2.
    model.deleteEvent(0, 1);
    ASSERT_EQ(model.getEventCount(0), 1);
    EXPECT_FLOAT_EQ(model.getEvent(0, 0).position, 3.0f);
    model.undo();
    EXPECT_EQ(model.getEventCount(0), 2);
}

TEST(ChordProcessorRandomizer, OptionParametersReachTheRandomizerAndEndTheSeries)
{
    qxStreamInfo info;
    ShownChordProcessor part(&info);
    ChordSeqPatternModel& model = part.patternModel();
    ChordSeqRandomize& randomizer = part.getRandomizer();
    part.setParameter(CP::RandDepth, 0.9f);
    EXPECT_FLOAT_EQ(randomizer.depth, 0.9f);
    EXPECT_FLOAT_EQ(randomizer.variation, 1.0f);
    // Each case maps an option parameter to the bool member it should set, through a pointer to
    // member.
    const struct {
        int32_t index;
        bool ChordSeqRandomize::*option;
    } cases[] = {{CP::RandParamReorder, &ChordSeqRandomize::regeneratePattern},
                 {CP::RandParamVelo, &ChordSeqRandomize::varyVelocity},
                 {CP::RandParamType, &ChordSeqRandomize::varyStyle}};
    for (auto c : cases) {
        for (float value : {0.0f, 1.0f}) {
            // Each round rebuilds pattern 0 as one note from 0 to 1 and notifies the model of the
            // direct edit before randomizing.
            part.pattern(0).count = 0;
            ChordRecord& r = part.pattern(0);
            r.events[r.count++] = {S, 8, 100, 0, 0.0f, 0, {}};
            r.events[r.count++] = {E, 8, 0, 0, 1.0f, 0, {}};
            model.notifyDataChanged();
            model.randomize();
            ASSERT_TRUE(model.isRandomizeSeriesOpen());
            // Setting the option stores value > 0.5 in the member and also closes the open
            // randomize series.
            part.setParameter(c.index, value);
            EXPECT_EQ(randomizer.*c.option, value > 0.5f) << c.index;
            EXPECT_FALSE(model.isRandomizeSeriesOpen()) << c.index;
        }
    }
}

} // namespace
