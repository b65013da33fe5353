// Every instrument of the synthesizer and player libraries inside an engine
// instance: built from patch XML, played through the instance's MIDI input
// and rendered by the instance.
#include "../InstrumentRig.h"
#include "../../../tools/wheelset/WheelSetLayout.h"

#include "SynthsLibrary.h"
#include "zelStreamInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace instruments_test {

using namespace Zel::Q2;
using instrumentrig::InstrumentRig;

namespace {

// The host side of a block through the whole instance; answers the peak.
float instanceBlock(InstrumentRig& rig, float input = 0.0f)
{
    // Both host channels are filled with the input level, so parts that read their inputs get a
    // steady signal. The return value is the peak over both channels after the instance has
    // written its output.
    std::vector<float> host[2] = {std::vector<float>(size_t(rig.blockSize), input),
                                  std::vector<float>(size_t(rig.blockSize), input)};
    float* channels[2] = {host[0].data(), host[1].data()};
    uint32_t flags = zelPlugin::kProcessClearOutputs;
    rig.instance->process(nullptr, channels, rig.blockSize, &flags, 0);
    float peak = 0.0f;
    for (const auto& c : host)
        for (float v : c)
            peak = std::max(peak, std::fabs(v));
    return peak;
}

// Writes one second of 440 Hz sine at 44.1 kHz as a float WAV in the rig's folder, and returns its
// path for use as a content text.
std::string sineWav(InstrumentRig& rig)
{
    return instrumentrig::writeFloatWav(rig.folder, "tone.wav", instrumentrig::sine(440.0, 44100.0, 44100));
}

TEST(Instruments, EachBuildsFromPatchXmlAndSoundsInTheInstance)
{
    // content loads what an instrument needs through a text parameter, whose index differs per
    // type. input is the level fed to the host channels on every block.
    const struct {
        const char* type;
        std::function<bool(InstrumentRig&)> content; // null: none needed
        float input;
    } instruments[] = {
        {"Sampler", [](InstrumentRig& r) { return r.setText(195, sineWav(r)); }, 0.0f},
        {"ZorivIvarev", nullptr, 0.0f},
        {"FMSynth", nullptr, 0.0f},
        {"TestSynth", nullptr, 0.0f},
        // The noise source: what reaches a part's inputs is the patch's business.
        {"AudioInputSynth",
         [](InstrumentRig& r) {
             r.part->setParameter(3, 1.0f);
             return true;
         },
         0.25f},
        {"PhysicalModel", [](InstrumentRig& r) { return r.setText(3, sineWav(r)); }, 0.0f},
        {"TonewheelOrgan",
         [](InstrumentRig& r) { return r.setText(11, r.folder.write("w.tws", wheelset::makeWheelSet(0.2))); }, 0.0f},
        {"Scratcher", [](InstrumentRig& r) { return r.setText(5, sineWav(r)); }, 0.0f},
    };
    for (const auto& i : instruments) {
        InstrumentRig rig(&registerSynths, i.type);
        ASSERT_NE(rig.part, nullptr) << i.type;
        EXPECT_STREQ(rig.patch->getPartSlot(0)->typeName, i.type);
        if (i.content) {
            ASSERT_TRUE(i.content(rig)) << i.type;
        }
        // One block runs before the note-on. Then 20 blocks after the note must reach a peak above
        // 1e-3, proving the part sounds through the whole instance.
        instanceBlock(rig, i.input);
        const uint8_t on[3] = {0x90, 60, 100};
        rig.instance->midiEvent(on, 0, 0);
        float peak = 0.0f;
        for (int b = 0; b < 20; ++b)
            peak = std::max(peak, instanceBlock(rig, i.input));
        EXPECT_GT(peak, 1e-3f) << i.type;
    }
}

TEST(Instruments, BadParameterValuesAreClampedAndPlaySafely)
{
    const char* types[] = {"Sampler",       "ZorivIvarev",    "FMSynth",        "TestSynth",
                           "AudioInputSynth", "PhysicalModel", "TonewheelOrgan", "Scratcher"};
    const float bad[] = {std::nanf(""), -1.0f, 2.0f, std::numeric_limits<float>::infinity()};
    for (const char* type : types) {
        InstrumentRig rig(&registerSynths, type);
        const int32_t count = rig.part->getNumParameters(false);
        // Every public parameter gets each bad value in turn, and the stored value must always
        // read back within 0 to 1.
        for (float value : bad) {
            for (int32_t i = 0; i < count; ++i) {
                rig.part->setParameter(i, value);
                const float stored = rig.part->getParameter(i);
                ASSERT_TRUE(stored >= 0.0f && stored <= 1.0f) << type << " " << i << " " << value << " " << stored;
            }
        }
        // The note plays with every parameter left at whatever infinity was clamped to, since
        // infinity is the last bad value. Eight blocks must then hold only finite samples.
        rig.note(60);
        for (int b = 0; b < 8; ++b) {
            rig.render();
            for (float v : rig.out[0])
                ASSERT_TRUE(std::isfinite(v)) << type;
        }
    }
}

} // namespace

} // namespace instruments_test
