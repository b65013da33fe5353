/*
 * Tests the ZorivIvarev synth through InstrumentRig. The tests cover its parameter table and the
 * choice lists of its modulation rows, the StepImpulse table, pitch accuracy and aliasing at a
 * high key, and how Detune, Shape and Sub become voice fields. They also cover the increment
 * limit, patch XML round trips, and notes and rendering that allocate nothing. ZorivRig sets
 * Cutoff to 1 in its constructor, before any test runs. Tests reach voices through head and
 * nextInUser.
 */
#include "../InstrumentRig.h"

#include "AllocationCounter.h"
#include "StepImpulse.h"
#include "SynthsLibrary.h"
#include "ZorivIvarev.h"
#include "qxSharedTypes.h"

#include <gtest/gtest.h>

namespace zorivivarev_test {

using namespace Zel::Q2;
using instrumentrig::InstrumentRig;
namespace SP = Zel::Q2::SynthParameters;

namespace {

struct ZorivRig : InstrumentRig {
    explicit ZorivRig(float rate = 44100.0f) : InstrumentRig(&registerSynths, "ZorivIvarev", rate)
    {
        synth = dynamic_cast<ZorivIvarev*>(part);
        if (synth)
            synth->setParameter(SP::Cutoff, 1.0f);
    }
    ZorivIvarev* synth = nullptr;
    ZorivIvarevVoice* voice() const { return static_cast<ZorivIvarevVoice*>(synth->head); }
};

// The frequency of the strongest component between lo and hi (0.05 Hz steps).
double peakFrequency(const std::vector<float>& s, double lo, double hi)
{
    double best = lo, bestLevel = -1.0;
    for (double f = lo; f <= hi; f += 0.05) {
        const double level = instrumentrig::componentAt(s, f, 44100.0, 4410);
        if (level > bestLevel) {
            bestLevel = level;
            best = f;
        }
    }
    return best;
}

TEST(ZorivIvarev, TableAndDestinations)
{
    ZorivRig rig;
    ASSERT_NE(rig.synth, nullptr);
    // Counting with true adds seven parameters, 196 instead of 189; the last, index 195, is a
    // placeholder with no type.
    EXPECT_EQ(rig.part->getNumParameters(false), 189);
    EXPECT_EQ(rig.part->getNumParameters(true), 196);
    const char* ids[] = {"Detune", "Shape", "Sub"};
    const char* helps[] = {"Oscillator detune", "Saw to Square wave", "Sub-oscillator mix"};
    const float defaults[] = {0.5f, 0.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        const qxParameterDescriptor* d = rig.part->getParameterDescriptor(i);
        EXPECT_STREQ(d->id, ids[i]);
        EXPECT_STREQ(d->label, ids[i]);
        EXPECT_STREQ(d->help, helps[i]);
        EXPECT_EQ(d->defaultValue, defaults[i]);
        EXPECT_EQ(d->type, &EngineTypes::percent());
        EXPECT_EQ(d->flags, 0);
    }
    const qxParameterDescriptor* last = rig.part->getParameterDescriptor(195);
    EXPECT_STREQ(last->id, "PrivateParameterPlaceholder");
    EXPECT_EQ(last->type, nullptr);
    // Each of the 16 modulation rows spans five parameters from ModSource1; the one at offset 3 is
    // a choice of 20 names ending in "Detune".
    for (int row = 0; row < 16; ++row) {
        int32_t options = 0;
        const char* const* names =
            rig.part->getParameterDescriptor(SP::ModSource1 + 5 * row + 3)->type->getStrings(&options);
        ASSERT_EQ(options, 20);
        EXPECT_STREQ(names[19], "Detune");
    }
}

TEST(ZorivIvarev, StepImpulsePhasesSumToOne)
{
    const float* t = StepImpulse::table();
    // The table is tap-major: tap k of phase p sits at k × kPhases + p, and each phase's taps must
    // sum to 1.
    for (int p = 0; p < StepImpulse::kPhases; ++p) {
        double sum = 0.0;
        for (int k = 0; k < StepImpulse::kTaps; ++k)
            sum += t[k * StepImpulse::kPhases + p];
        EXPECT_NEAR(sum, 1.0, 1e-5) << p;
    }
    EXPECT_EQ(StepImpulse::at(t, -1.0f), 0.0f);
    // Minimum phase: the energy sits at the front, the tail rings out.
    EXPECT_LT(std::fabs(t[31 * 64]), 0.01f);
}

TEST(ZorivIvarev, PlaysThePitchOfTheKey)
{
    ZorivRig rig;
    rig.part->setParameter(0, 0.0f);
    rig.note(57);
    const std::vector<float> s = rig.collect(44100);
    // Key 57 is 220 Hz in standard MIDI tuning; the tolerance is 0.2%.
    EXPECT_NEAR(peakFrequency(s, 200.0, 240.0), 220.0, 0.44);
    // Nothing below the fundamental.
    EXPECT_LT(instrumentrig::componentAt(s, 110.0, 44100.0, 4410),
              instrumentrig::componentAt(s, 220.0, 44100.0, 4410) * 0.001);
}

TEST(ZorivIvarev, HighNotesAliasLittle)
{
    ZorivRig rig;
    rig.part->setParameter(0, 0.0f);
    rig.note(105); // 3520 Hz
    const std::vector<float> s = rig.collect(44100);
    const double f0 = 3520.0;
    const double fundamental = instrumentrig::componentAt(s, f0, 44100.0, 4410);
    double worst = 0.0, worstAt = 0.0;
    for (double f = 100.0; f < 10000.0; f += 10.0) {
        // Distance from the nearest harmonic: 3600 Hz gives 3600 / 3520 ≈ 1.023, which rounds to
        // 1, so the distance is 80 Hz and it is checked. Frequencies within 40 Hz of a harmonic
        // are skipped.
        const double fromHarmonic = std::fabs(f / f0 - std::round(f / f0)) * f0;
        if (fromHarmonic < 40.0)
            continue;
        const double level = instrumentrig::componentAt(s, f, 44100.0, 4410);
        if (level > worst) {
            worst = level;
            worstAt = f;
        }
    }
    // Every non-harmonic component must be at least 50 dB below the fundamental.
    EXPECT_LT(20.0 * std::log10(worst / fundamental), -50.0) << worstAt;
}

TEST(ZorivIvarev, VoiceSettingsFromTheParameters)
{
    ZorivRig rig;
    // The cases give spread = 0.25 × detune², oneMinusShape = 1 − shape and subLevel = sub². For
    // the third case, leak = (0.0625 × 0.2243 × 0.0625 + 7) × 0.75 ≈ 5.251.
    const struct {
        float detune, shape, sub;
        float spread, oneMinusShape, subLevel;
    } cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f},
        {1.0f, 1.0f, 0.5f, 0.25f, 0.0f, 0.25f},
        {0.5f, 0.25f, 1.0f, 0.0625f, 0.75f, 1.0f},
    };
    for (const auto& c : cases) {
        rig.part->setParameter(0, c.detune);
        rig.part->setParameter(1, c.shape);
        rig.part->setParameter(2, c.sub);
        rig.note(60);
        rig.render(64);
        const ZorivIvarevVoice* v = rig.voice();
        ASSERT_NE(v, nullptr);
        EXPECT_FLOAT_EQ(v->spread, c.spread);
        EXPECT_FLOAT_EQ(v->oneMinusShape, c.oneMinusShape);
        EXPECT_FLOAT_EQ(v->subLevel, c.subLevel);
        EXPECT_FLOAT_EQ(v->leak, (c.spread * 0.2243f * c.spread + 7.0f) * c.oneMinusShape);
        // Controller 120 and 8192 frames clear the voice before the next case reads a new one.
        rig.midi(0xB0, 120, 0);
        rig.collect(8192);
    }
}

TEST(ZorivIvarev, IncrementIsHeldAtItsLimitAndVoicesDifferInPhase)
{
    ZorivRig rig;
    rig.note(127);
    rig.render(64);
    // Key 127 asks for more than the limit, so the increment is clamped and the output stays
    // finite.
    EXPECT_EQ(rig.voice()->increment, ZorivIvarev::kMaxIncrement);
    for (float v : rig.out[0])
        ASSERT_TRUE(std::isfinite(v));
    rig.midi(0xB0, 120, 0);
    rig.collect(8192);

    // Two voices on the same key must not start with the same six event times.
    rig.note(60);
    rig.note(60);
    auto* a = rig.voice();
    auto* b = static_cast<ZorivIvarevVoice*>(a->nextInUser);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(std::vector<float>(a->eventTime, a->eventTime + 6), std::vector<float>(b->eventTime, b->eventTime + 6));
}

TEST(ZorivIvarev, PatchXmlKeepsValuesAndNames)
{
    ZorivRig rig;
    rig.part->setParameter(0, 0.125f);
    rig.part->setParameter(2, 0.75f);
    ASSERT_TRUE(rig.setText(SP::FiltEnvName, "Pluck"));
    const std::string xml = rig.partState();
    ZorivRig copy;
    ASSERT_TRUE(copy.patch->setPartState(0, xml.data(), int32_t(xml.size()), false, false, false)) << xml;
    EXPECT_EQ(copy.part->getParameter(0), 0.125f);
    EXPECT_EQ(copy.part->getParameter(2), 0.75f);
    // Sub 0.75 gives 0.75² = 0.5625, the same square seen in subLevel.
    EXPECT_FLOAT_EQ(copy.synth->getSub(), 0.5625f);
    EXPECT_EQ(copy.getText(SP::FiltEnvName), "Pluck");
}

TEST(ZorivIvarev, ProcessAndNotesAllocateNothing)
{
    ZorivRig rig;
    rig.render();
    // Notes, rendering and note-offs each get their own scope, after one render outside them.
    EXPECT_NO_ALLOCATION(for (int k = 0; k < 20; ++k) rig.note(40 + k));
    EXPECT_NO_ALLOCATION(for (int i = 0; i < 20; ++i) rig.render());
    EXPECT_NO_ALLOCATION(for (int k = 0; k < 20; ++k) rig.off(40 + k));
}

} // namespace

} // namespace zorivivarev_test
