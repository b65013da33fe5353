// BasslineMKII: pitch, the sine blend, the attack shaper and amplitude
// decay measured, the fifth oscillator's step positions, name and path.
#include "BasslineVocalRigs.h"

#include "BasslineMKII.h"
#include "SynthsLibrary.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

#include <cmath>

namespace basslinemkii_test {

using namespace Zel::Q2;
using namespace bassvocal;
using instrumentrig::componentAt;
using B = BasslineMKII;

namespace {

constexpr double kRate = 44100.0;

struct MkIIRig : instrumentrig::InstrumentRig {
    MkIIRig() : InstrumentRig(&registerSynths, "BasslineMKII") { bass = static_cast<B*>(part); }
    void open()
    {
        part->setParameter(B::EnvMod, 0.5f);
        part->setParameter(B::Reso, 0.0f);
        part->setParameter(B::Cutoff, 1.0f);
        part->setParameter(B::AmpDecay, 1.0f);
    }
    B* bass = nullptr;
};

// Records the module's notifications.
struct Listener : qxObserver {
    void notify(qxDSP*, int32_t code, int32_t index, float, void*, int32_t) override
    {
        if (code == kUserNotification)
            ids.push_back(index);
    }
    std::vector<int32_t> ids;
};

TEST(BasslineMKII, Key69SoundsAt110Hz)
{
    MkIIRig rig;
    rig.open();
    rig.note(69, 100);
    const auto s = rig.collect(44100);
    EXPECT_NEAR(peakFrequency(s, kRate, 100.0, 120.0, 4410), 110.0, 0.11);
}

TEST(BasslineMKII, WaveOneIsOnlyTheSineBlend)
{
    for (float wave : {0.5f, 1.0f}) {
        MkIIRig rig;
        rig.open();
        rig.part->setParameter(B::Wave, wave);
        rig.note(81, 100); // 220 Hz
        const auto s = rig.collect(32768);
        const double f1 = componentAt(s, 220.0, kRate, 4096);
        const double h2 = componentAt(s, 440.0, kRate, 4096) / f1;
        const double h3 = componentAt(s, 660.0, kRate, 4096) / f1;
        if (wave == 1.0f) {
            EXPECT_LT(20.0 * std::log10(h2), -30.0); // the polynomial itself leaves -38 dB
            EXPECT_LT(20.0 * std::log10(h3), -25.0);
        } else {
            EXPECT_GT(h2, 0.2); // the saw's second harmonic, filtered
        }
    }
}

TEST(BasslineMKII, AttackShapesTheStartAsMeasured)
{
    // Hard: 8-fold, back at 1 within a third of the period.
    {
        MkIIRig rig;
        rig.part->setParameter(B::Attack, 1.0f);
        rig.note(57, 100); // 55 Hz: a period of 801.8 samples
        rig.render(1);
        EXPECT_GT(rig.bass->getAttackValue(), 7.9f);
        EXPECT_GT(rig.bass->getAmplitude(), 7.5f);
        rig.render(int32_t(801.8 / 3.0) - 3);
        EXPECT_GT(rig.bass->getAttackValue(), 1.0f);
        rig.render(4);
        EXPECT_EQ(rig.bass->getAttackValue(), 1.0f);
    }
    // Soft: 0 to 1 over 50 ms.
    {
        MkIIRig rig;
        rig.part->setParameter(B::Attack, 0.0f);
        rig.note(57, 100);
        rig.render(1);
        EXPECT_LT(rig.bass->getAmplitude(), 0.01f);
        rig.collect(1102); // 25 ms
        EXPECT_NEAR(rig.bass->getAttackValue(), 0.5f, 0.01f);
        rig.collect(1103);
        EXPECT_EQ(rig.bass->getAttackValue(), 1.0f);
    }
}

TEST(BasslineMKII, AmpDecayHalfFallsSixtyDecibelsInOnePointThreeThreeSeconds)
{
    MkIIRig rig;
    rig.part->setParameter(B::AmpDecay, 0.5f);
    rig.note(57, 100);
    rig.collect(441);
    // Measured over the first 40 dB: below -46 dB the quiet voice's fast
    // decay takes over.
    const float start = rig.bass->getAmplitude();
    int32_t n = 0;
    while (rig.bass->getAmplitude() > start / 100.0f && n < 3 * 44100) {
        rig.render(16);
        n += 16;
    }
    EXPECT_NEAR(1.5 * double(n) / kRate, 1.327, 1.327 * 0.05);
    // The release after the decay fades to silence.
    rig.off(57);
    rig.collect(44100);
    EXPECT_LT(peakOf(rig.out[0]), 1e-6f);
}

TEST(BasslineMKII, StepPositionsNeverPassOne)
{
    const struct {
        float overshoot, inc, expected;
    } cases[] = {{0.25f, 0.5f, 0.5f}, {0.5f, 0.5f, 1.0f}, {3.0f, 0.5f, 1.0f}, {-0.1f, 0.5f, 0.0f}, {0.1f, 0.0f, 0.0f}};
    for (const auto& c : cases)
        EXPECT_EQ(BasslineOscillator::fraction(c.overshoot, c.inc), c.expected) << c.overshoot << " " << c.inc;
    // The fifth runs at 1.5 times the increment: start phases, pitch
    // modulation and bends at the top of the range (checked under ASan).
    for (float mode : {0.0f, 0.5f, 1.0f}) {
        MkIIRig rig;
        rig.part->setParameter(B::StartPhaseMode, mode);
        rig.part->setParameter(B::Fifth, 1.0f);
        rig.part->setParameter(B::PitchAttack, 1.0f);
        rig.part->setParameter(B::PitchBendRange, 1.0f);
        bend(rig.part, 1.0f);
        rig.note(127, 127);
        for (int b = 0; b < 8; ++b) {
            rig.render();
            for (float v : rig.out[0])
                ASSERT_TRUE(std::isfinite(v));
        }
    }
}

TEST(BasslineMKII, NameAndPathAndTheirBlock)
{
    MkIIRig rig;
    auto* listener = new Listener;
    rig.part->setObserver(listener);
    EXPECT_EQ(rig.bass->getPathText(), "Default");
    EXPECT_EQ(rig.bass->getNameText(), "-");
    const struct {
        const char* path;
        const char* name;
    } paths[] = {{"C:\\Sounds\\Bass\\Acid.fxp", "Acid.fxp"}, {"/home/u/bass/Deep", "Deep"}, {"Plain", "Plain"},
                 {"mixed/a\\b", "b"}};
    for (const auto& p : paths) {
        ASSERT_TRUE(rig.setText(int32_t(B::kPathId), p.path));
        EXPECT_EQ(rig.getText(int32_t(B::kNameId)), p.name);
        EXPECT_EQ(rig.getText(int32_t(B::kPathId)), p.path);
    }
    // The block: 1089, then the path zero-padded to 256 bytes.
    int32_t size = 0;
    const auto* block = static_cast<const uint8_t*>(rig.part->getProperty(zel::fourCC("chnk"), &size));
    ASSERT_EQ(size, 260);
    int32_t magic = 0;
    std::memcpy(&magic, block, 4);
    EXPECT_EQ(magic, 1089);
    EXPECT_STREQ(reinterpret_cast<const char*>(block + 4), "mixed/a\\b");
    std::vector<uint8_t> next(block, block + 260);
    std::memset(next.data() + 4, 0, 256);
    std::memcpy(next.data() + 4, "x/y/Lead", 8);
    EXPECT_TRUE(rig.part->setProperty(zel::fourCC("chna"), next.data(), 260));
    EXPECT_EQ(rig.bass->getPathText(), "x/y/Lead");
    EXPECT_EQ(rig.bass->getNameText(), "Lead");
    // Refused: another size or magic; the path stays.
    next[0] ^= 1;
    EXPECT_FALSE(rig.part->setProperty(zel::fourCC("chnk"), next.data(), 260));
    EXPECT_FALSE(rig.part->setProperty(zel::fourCC("chnk"), next.data(), 259));
    EXPECT_EQ(rig.bass->getPathText(), "x/y/Lead");
    // A text of one byte clears; the path then has no size.
    const char zero = 0;
    EXPECT_TRUE(rig.part->setProperty(B::kPathId, &zero, 1));
    EXPECT_EQ(rig.part->getProperty(B::kPathId, &size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_FALSE(rig.part->setProperty(1032, "x", 2));
    // Each successful set of 1030 or 1031 was told with its id.
    EXPECT_EQ(listener->ids, (std::vector<int32_t>{1031, 1031, 1031, 1031, 1031, 1031}));
}

} // namespace

} // namespace basslinemkii_test
