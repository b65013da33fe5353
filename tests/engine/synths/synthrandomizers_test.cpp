// The electric piano's and the analogue polysynth's randomizers: groups,
// the values they write, the base a series varies, the history, what the
// parent hears, and randomizing while the instrument plays.
#include "AnalogueEpRigs.h"

#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace synthrandomizers_test {

using namespace Zel::Q2;
using namespace analogueep;
using A = AnaloguePoly;
using E = ElectricPianoModel;

namespace {

// A module of type M on its own parent that hears every report.
template <class M>
struct Standalone {
    // Sample rate and block size are set before the parent and module are built from the stream
    // info. Seeding with 7 makes the randomizations in a test repeat the same draws.
    Standalone()
    {
        info.setSampleRate(44100.0f);
        info.setBlockSize(256);
        parent = std::make_unique<Parent>(&info);
        module = new M(parent.get(), &info);
        module->randomizer().random().seed(7);
    }
    // The module is ended with release(), not delete.
    ~Standalone() { module->release(); }
    std::vector<float> values() const
    {
        std::vector<float> v;
        // Hidden parameters are read too (getNumParameters(true)), so comparisons cover the whole
        // table.
        for (int32_t i = 0; i < module->getNumParameters(true); ++i)
            v.push_back(module->getParameter(i));
        return v;
    }
    qxStreamInfo info;
    std::unique_ptr<Parent> parent;
    M* module = nullptr;
};

TEST(SynthRandomizers, GroupsAndWhatEachRandomizationWrites)
{
    // Groups as listed, all enabled.
    {
        Standalone<E> ep;
        Standalone<A> an;
        const auto epGroups = ep.module->randomizer().getGroups();
        const auto anGroups = an.module->randomizer().getGroups();
        // The counts and names fix the group order: the piano has 5 groups and the polysynth 6,
        // with Oscillators at index 2 and Amp last.
        ASSERT_EQ(epGroups.size(), 5u);
        ASSERT_EQ(anGroups.size(), 6u);
        EXPECT_STREQ(epGroups[0].name, "Pickup/Model");
        EXPECT_STREQ(epGroups[4].name, "Tremolo");
        EXPECT_STREQ(anGroups[2].name, "Oscillators");
        EXPECT_STREQ(anGroups[5].name, "Amp");
        for (const auto& g : anGroups)
            EXPECT_EQ(g.enabled, 1);
    }
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    // Each case builds its own modules, so a seed or group setting never carries into the next
    // case; SCOPED_TRACE below names the case that fails.
    const Case cases[] = {
        {"all groups off: the piano keeps its values and pushes a snapshot",
         [] {
             Standalone<E> ep;
             ep.module->randomizer().setAllGroups(0);
             const auto before = ep.values();
             ep.module->randomizer().randomize();
             EXPECT_EQ(ep.values(), before);
             // Nothing is reported to the parent, yet an undo step and a base are still recorded.
             EXPECT_TRUE(ep.parent->heard.empty());
             EXPECT_TRUE(ep.module->randomizer().canUndo());
             EXPECT_TRUE(ep.module->randomizer().hasBase());
         }},
        {"all groups off: the polysynth re-sends all and varies only the LFO rates",
         [] {
             Standalone<A> an;
             an.module->randomizer().setAllGroups(0);
             const auto before = an.values();
             an.module->randomizer().randomize();
             const auto after = an.values();
             // The polysynth reports 70 sets even with every group off. Of the first 68
             // parameters, only the two LFO rates differ afterwards.
             EXPECT_EQ(an.parent->heard.size(), 70u);
             for (int32_t i = 0; i < 68; ++i) {
                 if (i == A::ModLfoRate || i == A::ModLfo2Rate)
                     EXPECT_NE(after[size_t(i)], before[size_t(i)]) << i;
                 else
                     EXPECT_EQ(after[size_t(i)], before[size_t(i)]) << i;
             }
         }},
        {"enabled piano groups switch the tremolo, bell and noise on",
         [] {
             Standalone<E> ep;
             // The switches start off and Polyphony starts at 0.75. Randomizing must turn all
             // three switches on and leave Polyphony alone, and TremoloSync and TremoloMode must
             // land only on 0 or 1.
             for (int32_t i : {E::TremoloOn, E::BellOn, E::NoiseOn})
                 ep.module->setParameter(i, 0.0f);
             ep.module->setParameter(E::Polyphony, 0.75f);
             ep.module->randomizer().randomize();
             for (int32_t i : {E::TremoloOn, E::BellOn, E::NoiseOn})
                 EXPECT_EQ(ep.module->getParameter(i), 1.0f) << i;
             EXPECT_EQ(ep.module->getParameter(E::Polyphony), 0.75f) << "never varied";
             for (int32_t i : {E::TremoloSync, E::TremoloMode}) {
                 const float v = ep.module->getParameter(i);
                 EXPECT_TRUE(v == 0.0f || v == 1.0f) << i;
             }
             // Every set reaches the parent.
             EXPECT_EQ(ep.parent->heard.size(), 32u);
         }},
        {"polysynth fine tunes return to the centre for draws below 0.6",
         [] {
             // Only the oscillators: draws h, then 9, 10, 11, 12, 13.
             int32_t seed = 1;
             // Replays the randomizer's generator to find the first seed from 1 whose sixth draw
             // (draw 13 in the list above) is below 0.6, the case in which the fine tune must
             // return to 0.5.
             for (; seed < 200; ++seed) {
                 zel::Random15 r{uint32_t(seed)};
                 float e13 = 0.0f;
                 for (int d = 0; d < 6; ++d)
                     e13 = r.nextUnit();
                 if (e13 < 0.6f)
                     break;
             }
             Standalone<A> an;
             an.module->randomizer().setAllGroups(0);
             // Only group 2, Oscillators, is on. Osc1Fine starts away from the centre at 0.9, and
             // the found seed is set just before randomizing.
             an.module->randomizer().setGroupState(2, 1);
             an.module->setParameter(A::Osc1Fine, 0.9f);
             an.module->randomizer().random().seed(uint32_t(seed));
             an.module->randomizer().randomize();
             EXPECT_EQ(an.module->getParameter(A::Osc1Fine), 0.5f) << seed;
             EXPECT_EQ(an.module->getParameter(A::Osc2QuadDetune), 0.125f) << "never varied";
             EXPECT_EQ(an.module->getParameter(A::Osc2Quad), 0.0f) << "never varied";
             const float range = an.module->getParameter(A::Osc1Range);
             // Osc1Range must land on a multiple of 0.2, one of the steps 0/5 through 5/5.
             EXPECT_NEAR(range * 5.0f, std::round(range * 5.0f), 1e-5f) << "a range step";
         }},
        {"stepping back with nothing held changes nothing",
         [] {
             Standalone<A> an;
             const auto before = an.values();
             // With nothing held, undo and redo change no value and report nothing, and the base
             // from construction remains.
             an.module->randomizer().undo();
             an.module->randomizer().redo();
             EXPECT_EQ(an.values(), before);
             EXPECT_TRUE(an.parent->heard.empty());
             EXPECT_TRUE(an.module->randomizer().hasBase());
         }},
        {"a series varies the same base; back restores it; an outside set starts anew",
         [] {
             Standalone<E> ep;
             // The base is the state before the first randomize. The second randomize varies that
             // same base, not `first`, and two undos walk back to it.
             const auto base = ep.values();
             ep.module->randomizer().randomize();
             const auto first = ep.values();
             ep.module->randomizer().randomize();
             EXPECT_NE(ep.values(), first);
             ep.module->randomizer().undo();
             EXPECT_EQ(ep.values(), first);
             ep.module->randomizer().undo();
             EXPECT_EQ(ep.values(), base);
             EXPECT_TRUE(ep.module->randomizer().hasBase());
             // A set from outside drops the base, so the next randomize starts from the new values
             // and undo returns Decay 0.9.
             ep.module->setParameter(E::Decay, 0.9f);
             EXPECT_FALSE(ep.module->randomizer().hasBase());
             ep.module->randomizer().randomize();
             ep.module->randomizer().undo();
             EXPECT_EQ(ep.module->getParameter(E::Decay), 0.9f) << "the new base";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.run();
    }
}

// Randomizing from an editor thread while the audio thread plays notes.
template <class Rig>
void playWhileRandomizing(const char* type)
{
    Rig rig(type, 44100.0f, 128);
    std::atomic<bool> done{false};
    auto* randomizer = &rig.module->randomizer();
    std::thread editor([&] {
        // The editor thread runs 400 randomizations, with an undo on every third pass and a redo
        // on every fifth, while the main thread plays.
        for (int i = 0; i < 400; ++i) {
            randomizer->randomize();
            if (i % 3 == 0)
                randomizer->undo();
            if (i % 5 == 0)
                randomizer->redo();
        }
        done = true;
    });
    int k = 0;
    while (!done.load()) {
        // Each step starts key 40 + k % 40 and releases the key 20 further round the same 40-key
        // span, so notes overlap and are cut across blocks.
        rig.start(40 + k % 40, 100);
        rig.render();
        rig.off(40 + (k + 20) % 40);
        rig.render();
        ++k;
    }
    editor.join();
    // Four more blocks after the join render with the final values, and every sample they output
    // must be finite.
    for (int b = 0; b < 4; ++b)
        rig.render();
    for (float x : rig.out[0])
        ASSERT_TRUE(std::isfinite(x)) << type;
}

TEST(SynthRandomizers, RandomizingWhilePlayingIsSafe)
{
    playWhileRandomizing<PianoRig>("ElectricPianoModel");
    playWhileRandomizing<PolyRig>("AnaloguePoly");
}

} // namespace

} // namespace synthrandomizers_test
