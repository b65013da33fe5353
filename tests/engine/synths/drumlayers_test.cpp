// All ten drum layers in a "DrumSynth" part: a kit that switches them on,
// each alone and all together, the patch XML round trip, bad input and the
// real-time rule.
#include "DrumFixtures.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace drumlayers_test {

using namespace Zel::Q2;
using namespace drumfixtures;
namespace P = DrumParams;

namespace {

// Sample rate used to turn seconds into frame counts.
constexpr float kRate = 44100.0f;

// One on/off row per layer, indexed by layer number; onlyLayers, the kit text and the case tables
// all go through this array.
constexpr int32_t kSwitches[kDrumLayerCount] = {P::KOn,    P::MK9On,  P::MKtOn,  P::MGnOn,  P::MKt2On,
                                                P::MGn2On, P::MSm1On, P::MSm2On, P::MSm3On, P::MRmOn};

// The normalised value of option k of a row.
float optionValue(int32_t row, int32_t k)
{
    // Scans normalised values in steps of 0.001 from 0 to 1 and returns the first that the row's
    // type maps to option k, or -1 if none of the 1001 values does.
    const qxParameterType* type = P::table()[row].type;
    for (int i = 0; i <= 1000; ++i)
        if (type->getIndex(float(i) / 1000.0f) == k)
            return float(i) / 1000.0f;
    return -1.0f;
}

void onlyLayers(DrumRig& rig, std::initializer_list<int32_t> layers)
{
    // Switches every layer off, then on only the listed ones; an empty list leaves all ten off.
    for (int32_t l = 0; l < kDrumLayerCount; ++l)
        rig.part->setParameter(kSwitches[l], 0.0f);
    for (int32_t l : layers)
        rig.part->setParameter(kSwitches[l], 1.0f);
}

struct Heard {
    float peak = 0.0f;
    bool finite = true;
};

// Plays a key and listens to both channels.
Heard hit(DrumRig& rig, int key, int32_t frames)
{
    // Renders whole blocks until at least frames are done, so the count rounds up to the block
    // size, and keeps the largest magnitude on either channel and whether every sample was finite.
    rig.play(key);
    Heard h;
    for (int32_t done = 0; done < frames; done += rig.blockSize) {
        rig.render();
        for (int c = 0; c < 2; ++c)
            for (float x : rig.out[c]) {
                h.finite = h.finite && std::isfinite(x);
                h.peak = std::max(h.peak, std::fabs(x));
            }
    }
    rig.off(key);
    // Releases the key, sends MIDI controller 120 (All Sound Off) and renders four more blocks
    // before the next hit.
    rig.midi(0xB0, 120, 0);
    for (int b = 0; b < 4; ++b)
        rig.render();
    return h;
}

} // namespace

TEST(DrumLayers, AKitWithAllTenLayersSoundsAloneAndTogether)
{
    DrumRig rig;
    ASSERT_TRUE(rig.loadNoise());
    std::string sound;
    for (int32_t s : kSwitches)
        sound += zel::formatC("Param %d: 1\n", s - P::kFirstLayer);
    sound += zel::formatC("Param %d: 0.8\n", P::MRmOn + 11 - P::kFirstLayer); // a clipped metal
    rig.writeKit("Kick", "Sorvik", sound, "");
    rig.part->idle();
    for (int32_t s : kSwitches)
        ASSERT_EQ(rig.value(s), 1.0f) << s;
    EXPECT_FLOAT_EQ(rig.value(P::MRmOn + 11), 0.8f);
    const Heard all = hit(rig, 48, int32_t(kRate));
    EXPECT_TRUE(all.finite);
    EXPECT_GT(all.peak, 0.05f);

    for (int32_t l = 0; l < kDrumLayerCount; ++l) {
        onlyLayers(rig, {l});
        // Each layer alone must give a finite peak between 1e-3 and 20.
        const Heard alone = hit(rig, 50, int32_t(kRate / 2));
        EXPECT_TRUE(alone.finite) << l;
        EXPECT_GT(alone.peak, 1e-3f) << l;
        EXPECT_LT(alone.peak, 20.0f) << l;
    }
}

TEST(DrumLayers, PatchXmlRoundTripKeepsTheLayerValues)
{
    DrumRig rig;
    for (int32_t i = P::kFirstLayer; i < P::kCount; ++i) {
        const qxParameterType* type = P::table()[i].type;
        // Continuous rows (no steps) get values spread over [0, 1) by fmod(i x 0.618034, 1);
        // stepped rows on every third index are set to one minus their default.
        if (type->getNumSteps() == 0)
            rig.part->setParameter(i, std::fmod(float(i) * 0.618034f, 1.0f));
        else if (i % 3 == 0)
            rig.part->setParameter(i, 1.0f - P::table()[i].defaultValue);
    }
    rig.part->setParameter(P::MKtFreqX10, 1.0f);
    const std::string xml = rig.partState();
    DrumRig copy;
    // The copy loads only from the XML, so each layer row must come back within 1e-6, and
    // MKtFreqX10 must again give MKtFreq a plain value of 300 Hz at 0.
    ASSERT_TRUE(copy.patch->setPartState(0, xml.data(), int32_t(xml.size()), false, false, false)) << xml;
    for (int32_t i = P::kFirstLayer; i < P::kCount; ++i)
        EXPECT_NEAR(copy.value(i), rig.value(i), 1e-6f) << i << " " << P::table()[i].id;
    EXPECT_FLOAT_EQ(copy.part->getParameterDescriptor(P::MKtFreq)->type->getPlainValue(0.0f), 300.0f);
}

TEST(DrumLayers, BadInputStaysInsideTheSamples)
{
    struct Case {
        const char* what;
        std::vector<int32_t> layers;
        std::function<void(DrumRig&)> set;
        float most; // the largest peak allowed (0: any finite sound)
        float least;
    };
    // Cases whose most is 1e-6 expect silence; a least of 1e-3 or 1e-4 demands audible output; the
    // NaN and out-of-range cases only need finite samples.
    const Case cases[] = {
        {"noise bands shorter than the loop",
         {kDrumNine, kDrumGrain1},
         [](DrumRig& r) {
             for (int b = 0; b < 12; ++b)
                 writeWav16(r.root() + "Noises/" + zel::formatC("NoiseBand%02d.wav", b),
                            bandNoise(700 + 50 * b, 2, 1000.0, 90 + uint32_t(b)), 2);
             r.part->setParameter(P::MGnOn + 25, 0.0f); // the noise bands, looping
             r.part->setParameter(P::MGnOn + 20, 1.0f); // fastest reading
         },
         0.0f, 1e-3f},
        {"sample choices past the seventh",
         {kDrumSample1},
         [](DrumRig& r) { r.part->setParameter(P::MSm1On + 1, optionValue(P::MSm1On + 1, 7)); }, 1e-6f, 0.0f},
        {"the last sample choice",
         {kDrumSample2},
         [](DrumRig& r) { r.part->setParameter(P::MSm2On + 1, 1.0f); }, 1e-6f, 0.0f},
        {"swing bias 0",
         {kDrumSample1},
         [](DrumRig& r) {
             r.part->setParameter(P::MSm1On + 15, 1.0f); // "Swing"
             r.part->setParameter(P::MSm1On + 10, 0.0f);
         },
         0.0f, 1e-4f},
        {"grain spectra naming no bank",
         {kDrumGrain1, kDrumGrain2},
         [](DrumRig& r) {
             r.part->setParameter(P::MGnOn + 25, optionValue(P::MGnOn + 25, 3));
             r.part->setParameter(P::MGn2On + 25, 1.0f);
         },
         1e-5f, 0.0f},
        {"NaN everywhere",
         {},
         [](DrumRig& r) {
             for (int32_t i = P::kFirstLayer; i < P::kCount; ++i)
                 r.part->setParameter(i, NAN);
         },
         0.0f, 0.0f},
        {"out of range values",
         {},
         [](DrumRig& r) {
             for (int32_t i = P::kFirstLayer; i < P::kCount; ++i)
                 r.part->setParameter(i, i % 2 ? 7.0f : -3.0f);
         },
         0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrumRig rig;
        writeNoiseSamples(rig.root());
        // set runs after writeNoiseSamples, so files it writes replace any files of the same name.
        c.set(rig);
        if (!c.layers.empty()) {
            onlyLayers(rig, {});
            for (int32_t l : c.layers)
                rig.part->setParameter(kSwitches[l], 1.0f);
        }
        const std::string f = rig.root();
        // The length passed includes the terminating null.
        ASSERT_TRUE(rig.part->setProperty(DrumSynth::kContentFolder, f.c_str(), uint32_t(f.size() + 1)));
        // Three keys two octaves apart, 2.5 s each; a non-finite sample stops the case.
        for (int key : {24, 48, 72}) {
            const Heard h = hit(rig, key, int32_t(kRate * 2.5));
            ASSERT_TRUE(h.finite) << key;
            if (c.most > 0.0f) {
                EXPECT_LE(h.peak, c.most) << key;
            }
            EXPECT_GE(h.peak, c.least) << key;
        }
    }
}

TEST(DrumLayers, RenderingAllLayersAllocatesNothing)
{
    DrumRig rig(256);
    ASSERT_TRUE(rig.loadNoise());
    onlyLayers(rig, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    rig.part->setParameter(P::MGnOn + 29, optionValue(P::MGnOn + 29, 1)); // "Env-Rand"
    rig.part->setParameter(P::MSm2On + 15, 0.5f);                          // "Clip"
    rig.part->setParameter(P::MSm3On + 15, 1.0f);                          // "Swing"
    // This first render happens before the no-allocation scope opens.
    rig.render();
    zel::test::NoAllocationScope scope("all drum layers");
    for (int k = 0; k < 4; ++k) {
        // Keys 40, 45, 50 and 55 at velocities 60, 80, 100 and 120, each held for 40 blocks of 256
        // frames and then released.
        rig.play(40 + 5 * k, 60 + 20 * k);
        for (int b = 0; b < 40; ++b)
            rig.render();
        rig.off(40 + 5 * k);
        rig.render();
    }
}

} // namespace drumlayers_test
