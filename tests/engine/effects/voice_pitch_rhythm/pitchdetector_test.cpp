// The pitch detector: note, octave, cents and frequency text, the meter,
// silence, a flat note's sign, and the pass-through.
#include "PitchDetector.h"
#include "VoiceEffectRig.h"
#include "zelFourCC.h"
#include "zelNumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace pitchdetector_test {

using namespace Zel::Q2;

namespace {

// Runs tones and pulse trains through a PitchDetector and reads back two properties: the readout
// text under gTxt and the tuning meter under tune. The tests check the note name, cents and
// frequency parsed from the text, the meter level, exact pass-through, and the dashes shown for
// silence.
constexpr float kRate = 44100.0f;

std::string text(PitchDetector& fx, int32_t* size = nullptr)
{
    int32_t n = 0;
    // The size returned with the text counts its terminating null, so "--" reports 3.
    const char* t = static_cast<const char*>(fx.getProperty(zel::fourCC("gTxt"), &n));
    if (size)
        *size = n;
    // A null property pointer gives an empty string.
    return t ? std::string(t) : std::string();
}

float meter(PitchDetector& fx)
{
    int32_t n = 0;
    const float* v = static_cast<const float*>(fx.getProperty(zel::fourCC("tune"), &n));
    // The meter property is four bytes, one float; NaN comes back when no pointer is returned.
    EXPECT_EQ(n, 4);
    return v ? *v : NAN;
}

} // namespace

TEST(PitchDetector, NamesTheNoteWithCentsAndFrequency)
{
    struct Case {
        const char* what;
        bool pulses;
        double hz;
        float range; // normalised Range
        const char* name;
        double cents;
    };
    const Case cases[] = {
        {"A4 sine", false, 440.0, 0.5f, "A4", 0.0},
        {"A2 pulse train", true, 110.0, 0.25f, "A2", 0.0},
        {"C4 pulse train", true, 261.6256, 0.5f, "C4", 0.0},
        {"a flat A4", false, 440.0 * std::pow(2.0, -12.5 / 1200.0), 0.5f, "A4", -12.5},
        {"a sharp B3", false, 246.9417 * std::pow(2.0, 20.0 / 1200.0), 0.5f, "B3", 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        voicefx::Direct<PitchDetector> rig(kRate, 512);
        PitchDetector& fx = rig.fx();
        fx.setParameter(0, c.range);
        const std::vector<float> x = c.pulses ? voicetest::voice(c.hz, kRate, int32_t(kRate / 2))
                                              : voicetest::tone(c.hz, kRate, int32_t(kRate / 2));
        const auto out = rig.run(x, x);
        EXPECT_EQ(out.first, x); // passed through
        int32_t size = 0;
        const std::string t = text(fx, &size);
        EXPECT_EQ(size, int32_t(t.size() + 1));
        EXPECT_EQ(t.rfind(c.name, 0), 0u) << t;
        EXPECT_EQ(t.find("+-"), std::string::npos) << t;
        char name[8] = {};
        float cents = 0, hz = 0;
        // The text reads as note, signed cents, then the frequency in parentheses; %7s leaves room
        // for the null in name[8].
        ASSERT_EQ(zel::sscanfC(t.c_str(), "%7s %f (%f Hz)", name, &cents, &hz), 3) << t;
        EXPECT_NEAR(hz, c.hz, c.hz * 0.0025) << t;
        EXPECT_NEAR(cents, c.cents, 4.0) << t;
        // The meter is (hz - 100) * 0.002 clamped to 0..1, so 440 Hz gives 0.68 and 110 Hz gives
        // 0.02.
        EXPECT_NEAR(meter(fx), std::clamp((c.hz - 100.0) * 0.002, 0.0, 1.0), 0.01);
    }
}

TEST(PitchDetector, SilenceReadsDashes)
{
    voicefx::Direct<PitchDetector> rig;
    PitchDetector& fx = rig.fx();
    int32_t size = 0;
    EXPECT_EQ(text(fx, &size), "--");
    EXPECT_EQ(size, 3);
    const std::vector<float> x = voicetest::tone(440.0, kRate, int32_t(kRate / 4));
    rig.run(x, x);
    EXPECT_NE(text(fx), "--");
    const std::vector<float> silence(size_t(kRate / 4), 0.0f);
    rig.run(silence, silence);
    EXPECT_EQ(text(fx, &size), "--");
    EXPECT_EQ(size, 3);
    // After silence the meter rests at 0.5.
    EXPECT_FLOAT_EQ(meter(fx), 0.5f);
}

} // namespace pitchdetector_test
