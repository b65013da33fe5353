// The synced LFOs of the phaser and the tremolo: a host that reports a
// tempo, position or bar that is not a number leaves them at their last good
// phase and increment with a finite output, and Sync changes the shown rate
// type of its own instance only.

#include "EffectSignals.h"
#include "Phaser.h"
#include "VintageTremolo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace syncguard_test {

using namespace Zel::Q2;
using namespace effecttest;

namespace {

template <class Effect>
void runWithBrokenTransport(int32_t syncIndex, int32_t rateIndex, float (Effect::*phase)() const)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double quartersPerSample;
        double position;
        double barStart;
    };
    const Case cases[] = {{nan, 1.0, 0.0}, {inf, 1.0, 0.0}, {1e-4, nan, 0.0}, {1e-4, 1.0, nan}, {1e-4, inf, 0.0}};
    for (const Case& c : cases) {
        EffectRig<Effect> rig(48000.0f, 256);
        rig.info.setQuartersPerSample(1e-4);
        rig.info.setPosition(2.0);
        rig.info.setBarStart(0.0);
        rig.fx->setParameter(syncIndex, 1.0f);
        rig.fx->setParameter(rateIndex, 0.6f);
        StereoRun warm(noise(1024, 1), noise(1024, 2));
        warm.through(*rig.fx, 256);
        rig.info.setQuartersPerSample(c.quartersPerSample);
        rig.info.setPosition(c.position);
        rig.info.setBarStart(c.barStart);
        rig.fx->transportChanged(0, 0.0);
        StereoRun run(noise(4096, 3), noise(4096, 4));
        run.through(*rig.fx, 256);
        EXPECT_TRUE(std::isfinite(((*rig.fx).*phase)()));
        for (float v : run.left)
            ASSERT_TRUE(std::isfinite(v)) << c.quartersPerSample << " " << c.position << " " << c.barStart;
    }
}

} // namespace

TEST(SyncGuard, PhaserKeepsAFinitePhase)
{
    runWithBrokenTransport<Phaser>(PhaserParameters::Sync, PhaserParameters::Rate, &Phaser::lfoPhase);
}

TEST(SyncGuard, VintageTremoloKeepsAFinitePhase)
{
    runWithBrokenTransport<VintageTremolo>(VintageTremoloParameters::Sync, VintageTremoloParameters::Rate,
                                           &VintageTremolo::lfoPhase);
}

// Sync swaps the rate's shown type on that instance only: each instance
// answers its own copy of the row, never a rewritten shared record.
TEST(SyncGuard, SyncedRateRowsArePerInstance)
{
    EffectRig<Phaser> phaserA, phaserB;
    EffectRig<VintageTremolo> tremoloA, tremoloB;
    const struct {
        qxDSP* synced;
        qxDSP* free;
        int32_t sync;
        int32_t rate;
    } pairs[] = {{phaserA.fx.get(), phaserB.fx.get(), PhaserParameters::Sync, PhaserParameters::Rate},
                 {tremoloA.fx.get(), tremoloB.fx.get(), VintageTremoloParameters::Sync, VintageTremoloParameters::Rate}};
    for (const auto& p : pairs) {
        const qxParameterType* freeType = p.free->getParameterDescriptor(p.rate)->type;
        p.synced->setParameter(p.sync, 1.0f);
        EXPECT_EQ(p.synced->getParameterDescriptor(p.rate)->type->getNumSteps(), 15) << "the note list";
        EXPECT_EQ(p.free->getParameterDescriptor(p.rate)->type, freeType);
        EXPECT_STREQ(p.synced->getParameterDescriptor(p.rate)->id, "Rate");
        p.synced->setParameter(p.sync, 0.0f);
        EXPECT_EQ(p.synced->getParameterDescriptor(p.rate)->type, freeType);
    }
}

} // namespace syncguard_test
