// Foreign programs through the sampler part's loader: a HALion preset and a
// Kontakt instrument install their program, and a note on a zone's root key
// plays its 440 Hz sample at the pitch the program asks for.
#include "ProgramFixtures.h"

#include "ArchiveTests.h"
#include "ForeignPrograms.h"
#include "KontaktFixtures.h"
#include "LoaderThread.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/SegmentDoc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace foreignprogramplay_test {

namespace {

using namespace Pellory;
using namespace Pellory::test;
using samplerrig::SamplerRig;
namespace P = SamplerParameters;
using namespace fixtures;

constexpr int kRate = 44100;
constexpr int32_t kBlock = 512;

class ForeignProgramPlay : public SamplerRegistryTest {
protected:
    void SetUp() override
    {
        SamplerRegistryTest::SetUp();
        samplerrig::registerSamplerPart();
        fillSamplerCellDefaults();
        registerProgramReaders();
    }
    void TearDown() override
    {
        ProSamplerPart::programLoadGate = false;
        setKontaktXmlReader(nullptr);
        SamplerRegistryTest::TearDown();
    }

    // Loads the file as the part's program and plays key for 1 s; answers
    // the frequency of the output (0 when nothing installed or sounded).
    double playedFrequency(const std::string& path, int key, size_t cells)
    {
        SamplerRig rig(float(kRate), kBlock);
        ProSamplerPart& part = *rig.part;
        part.setProperty(P::MultiSampleName, path.c_str(), uint32_t(path.size()));
        ProSamplerPart::programLoadGate = true;
        part.idle();
        EXPECT_TRUE(part.program());
        if (!part.program())
            return 0.0;
        EXPECT_EQ(part.program()->Cells().size(), cells);
        for (const ref_ptr<CellDoc>& cell : part.program()->Cells())
            if (const ref_ptr<SegmentDoc>& s = cell->Segment())
                for (int i = 0; i < 8 && s->loadState.load() != LoaderSegment::kLoaded; ++i)
                    loader->work();
        const uint8_t on[3] = {0x90, uint8_t(key), 100};
        EXPECT_TRUE(rig.patch->midiEvent(on, 0, 0));
        std::vector<float> out;
        for (int32_t done = 0; done < kRate + kBlock * 8; done += kBlock) {
            part.refillStreams();
            rig.render();
            out.insert(out.end(), rig.out[0].begin(), rig.out[0].end());
        }
        // Rising zero crossings over one second after the first blocks.
        const size_t from = size_t(kBlock) * 8, to = from + kRate;
        int crossings = 0;
        int first = -1, last = -1;
        for (size_t i = from + 1; i < to && i < out.size(); ++i)
            if (out[i - 1] < 0.0f && out[i] >= 0.0f) {
                if (first < 0)
                    first = int(i);
                last = int(i);
                ++crossings;
            }
        return crossings > 1 ? double(crossings - 1) * kRate / double(last - first) : 0.0;
    }
};

TEST_F(ForeignProgramPlay, HalionPresetPlaysAtItsTuning)
{
    const std::string wav = folder.write("a.wav", sineWav(2 * kRate));
    for (const auto& [octave, hz] : {std::pair{5, 440.0}, std::pair{6, 880.0}}) {
        SCOPED_TRACE(octave);
        HalionSample s;
        s.path = wav;
        s.root = 69;
        s.octave = octave;
        const std::string path = folder.write("p" + std::to_string(octave) + ".fxp", halionPreset({halionSampleChunk(s)}));
        EXPECT_NEAR(playedFrequency(path, 69, 1), hz, hz * 0.005);
    }
}

TEST_F(ForeignProgramPlay, KontaktInstrumentPlaysAtItsTuning)
{
    folder.write("ext.wav", sineWav(2 * kRate));
    const std::string group =
        "<K2_Group name=\"G\"><Parameters><V name=\"volume\" value=\"1\"/><V name=\"tune\" value=\"1\"/>"
        "<V name=\"keyTracking\" value=\"yes\"/></Parameters></K2_Group>";
    auto zone = [](int low, int high, const std::string& tune, const std::string& file) {
        return "<K2_Zone groupIdx=\"0\"><Parameters><V name=\"rootKey\" value=\"69\"/><V name=\"lowKey\" value=\"" +
               std::to_string(low) + "\"/><V name=\"highKey\" value=\"" + std::to_string(high) +
               "\"/><V name=\"zoneTune\" value=\"" + tune + "\"/></Parameters><Sample><V name=\"file\" value=\"" +
               file + "\"/></Sample></K2_Zone>";
    };
    // Keys up to 69 play the embedded sample, 70 and up the external one an
    // octave up (both with root key 69).
    const std::string xml = "<K2_Program><Groups>" + group + "</Groups><Zones>" + zone(0, 69, "1", "S/e.wav") +
                            zone(70, 127, "2", "@f000000ext.wav") + "</Zones></K2_Program>";
    const std::string path = folder.write("inst.nki", kontaktMonolith("S", {"e.wav"}, {sineWav(2 * kRate)}, xml));
    EXPECT_NEAR(playedFrequency(path, 69, 3), 440.0, 440.0 * 0.005);
    // Key 70 is one semitone above the root: 880 Hz × 2^(1/12).
    const double up = 880.0 * std::pow(2.0, 1.0 / 12.0);
    EXPECT_NEAR(playedFrequency(path, 70, 3), up, up * 0.005);
}

} // namespace

} // namespace foreignprogramplay_test
