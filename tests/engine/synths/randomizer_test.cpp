// The randomizer model over VintageBassline: groups, the base that repeated
// randomizations vary around, the history and what the parent hears.
#include "RandomizerModel.h"
#include "ReportingParent.h"
#include "VintageBassline.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace randomizer_test {

using namespace Zel::Q2;

namespace {

using Values = std::array<float, 13>;

using synthtest::Parent;

// Builds a VintageBassline directly on a reporting parent at 44.1 kHz with 256-frame blocks. The
// randomizer comes from the part's "rand" property. The destructor hands the part back with
// release().
struct RandomizerRig {
    RandomizerRig()
    {
        info.setSampleRate(44100.0f);
        info.setBlockSize(256);
        parent = std::make_unique<Parent>(&info);
        bass = new VintageBassline(parent.get(), &info);
        int32_t size = 0;
        randomizer = static_cast<AbstractRandomizerModel*>(bass->getProperty(zel::fourCC("rand"), &size));
        // model is null when the randomizer is not the VintageBassline kind; one test asserts it
        // is.
        model = dynamic_cast<VintageBasslineRandomizer*>(randomizer);
    }
    ~RandomizerRig() { bass->release(); }
    Values values() const
    {
        Values v;
        for (int i = 0; i < 13; ++i)
            v[size_t(i)] = bass->getParameter(i);
        return v;
    }
    // What one randomization from base gives with the generator in this state.
    static Values expected(const Values& base, zel::Random15 r, const std::vector<RandomizerGroup>& groups)
    {
        // Maps the 13 parameters to the groups: 0–2 Oscillator, 3–5 Filter, 6–7 Envelope, 8–9
        // Accent and 10–12 Distortion.
        static const int group[13] = {0, 0, 0, 1, 1, 1, 2, 2, 3, 3, 4, 4, 4};
        Values out = base;
        const float w = 0.8f * r.nextUnit() + 0.2f;
        for (int i = 0; i < 13; ++i) {
            const float R = r.nextUnit();
            if (!groups[size_t(group[i])].enabled)
                continue;
            float e = (1.0f - w) * base[size_t(i)] + w * R;
            if (i == 6 || i == 11)
                e = e > 0.5f ? 1.0f : 0.0f;
            if (i == 12) {
                const float f = 2.0f * e - 1.0f;
                e = (std::fabs(f) * f + 1.0f) * 0.5f;
            }
            out[size_t(i)] = e;
        }
        return out;
    }

    qxStreamInfo info;
    std::unique_ptr<Parent> parent;
    VintageBassline* bass = nullptr;
    AbstractRandomizerModel* randomizer = nullptr;
    VintageBasslineRandomizer* model = nullptr;
};

void expectValues(const Values& got, const Values& want, const char* what)
{
    // Compares all 13 values within 1e-6 and labels any failure with its index.
    for (size_t i = 0; i < 13; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-6f) << what << " " << i;
}

TEST(Randomizer, GroupsAndTheirStates)
{
    RandomizerRig rig;
    ASSERT_NE(rig.model, nullptr);
    const auto groups = rig.randomizer->getGroups();
    ASSERT_EQ(groups.size(), 5u);
    const char* names[] = {"Oscillator", "Filter", "Envelope", "Accent", "Distortion"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(groups[size_t(i)].name, names[i]);
        EXPECT_EQ(groups[size_t(i)].id, i);
        EXPECT_EQ(groups[size_t(i)].enabled, 1);
    }
    const struct {
        int index, mode, expect;
    } steps[] = {{1, 0, 0}, {1, 2, 1}, {1, 2, 0}, {1, 1, 1}, {1, 7, 1}, {5, 0, 1}, {-1, 0, 1}};
    for (const auto& s : steps) {
        rig.randomizer->setGroupState(s.index, s.mode);
        EXPECT_EQ(rig.randomizer->getGroups()[1].enabled, s.expect) << s.index << " " << s.mode;
    }
    rig.randomizer->setAllGroups(0);
    for (const auto& g : rig.randomizer->getGroups())
        EXPECT_EQ(g.enabled, 0);
}

TEST(Randomizer, SequencesOfRandomizeEditUndoAndRedo)
{
    // All groups off: the values stay, a snapshot is pushed all the same.
    {
        RandomizerRig rig;
        const Values before = rig.values();
        rig.randomizer->setAllGroups(0);
        rig.randomizer->randomize();
        expectValues(rig.values(), before, "all off");
        EXPECT_TRUE(rig.randomizer->canUndo());
        // With every group off, nothing is reported to the parent.
        EXPECT_TRUE(rig.parent->heard.empty());
    }
    // Two randomizations derive from the settings before the first.
    {
        RandomizerRig rig;
        // The model's generator and a local copy start from the same seed, so expected() can
        // replay the draws.
        rig.model->random().seed(7);
        const Values before = rig.values();
        zel::Random15 r(7);
        const auto groups = rig.randomizer->getGroups();
        const Values first = RandomizerRig::expected(before, r, groups);
        rig.randomizer->randomize();
        expectValues(rig.values(), first, "first");
        // expected() worked on a copy, so the local generator is resynced from the model's state
        // before the second prediction.
        r.seed(rig.model->random().state());
        const Values second = RandomizerRig::expected(before, r, groups);
        rig.randomizer->randomize();
        expectValues(rig.values(), second, "second");
        // Undo twice: back to the first result, then the settings before.
        rig.randomizer->undo();
        expectValues(rig.values(), first, "undo 1");
        rig.randomizer->undo();
        expectValues(rig.values(), before, "undo 2");
        EXPECT_FALSE(rig.randomizer->canUndo());
        EXPECT_TRUE(rig.randomizer->canRedo());
        rig.randomizer->redo();
        expectValues(rig.values(), first, "redo");
    }
    // A hand edit in between: the next one starts from the edited settings.
    {
        RandomizerRig rig;
        rig.randomizer->randomize();
        rig.bass->setParameter(VintageBassline::Cutoff, 0.9f);
        const Values edited = rig.values();
        // The prediction starts from the model's current generator state and from the hand-edited
        // values.
        zel::Random15 r(rig.model->random().state());
        const Values expected = RandomizerRig::expected(edited, r, rig.randomizer->getGroups());
        rig.randomizer->randomize();
        expectValues(rig.values(), expected, "after edit");
        rig.randomizer->undo();
        expectValues(rig.values(), edited, "undo to edit");
    }
    // A disabled group keeps what it has, even around a base from before.
    {
        RandomizerRig rig;
        rig.randomizer->randomize();
        const Values first = rig.values();
        rig.randomizer->setGroupState(0, 0);
        rig.randomizer->randomize();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rig.values()[size_t(i)], first[size_t(i)]) << i;
    }
}

TEST(Randomizer, HistoryHoldsThirtySnapshotsAndUndoStopsAtTheOldest)
{
    RandomizerRig rig;
    std::vector<Values> results;
    for (int i = 0; i < 31; ++i) {
        rig.randomizer->randomize();
        results.push_back(rig.values());
    }
    int undos = 0;
    // The cap of 100 ends the loop even if canUndo never turns false.
    while (rig.randomizer->canUndo() && undos < 100) {
        rig.randomizer->undo();
        ++undos;
    }
    // The initial settings and the first result have left the ring of 30.
    EXPECT_EQ(undos, 29);
    // With 31 results the ring keeps results[1] through results[30], so 29 undos reach results[1].
    expectValues(rig.values(), results[1], "oldest held");
    int redos = 0;
    while (rig.randomizer->canRedo() && redos < 100) {
        rig.randomizer->redo();
        ++redos;
    }
    EXPECT_EQ(redos, 29);
    expectValues(rig.values(), results.back(), "newest");
}

TEST(Randomizer, SwitchesComeOutZeroOrOneAndEverySetReachesTheParent)
{
    RandomizerRig rig;
    for (int i = 0; i < 200; ++i) {
        rig.parent->heard.clear();
        rig.randomizer->randomize();
        // Over 200 randomizations, Invert and DriveType always come out exactly 0 or 1.
        for (int k : {VintageBassline::Invert, VintageBassline::DriveType}) {
            const float v = rig.bass->getParameter(k);
            EXPECT_TRUE(v == 0.0f || v == 1.0f) << v;
        }
        // Each randomization reports all 13 parameters to the parent, in index order, with the
        // values the part then holds.
        ASSERT_EQ(rig.parent->heard.size(), 13u);
        for (int k = 0; k < 13; ++k) {
            EXPECT_EQ(rig.parent->heard[size_t(k)].first, k);
            EXPECT_EQ(rig.parent->heard[size_t(k)].second, rig.bass->getParameter(k));
        }
    }
    rig.parent->heard.clear();
    rig.randomizer->undo();
    // Undo also reports all 13 parameters to the parent.
    EXPECT_EQ(rig.parent->heard.size(), 13u);
}

} // namespace

} // namespace randomizer_test
