// A keygroup program file given to the sampler part's loader: converted
// into a cell-grid program whose cells play the key groups' ranges.
#include "ProgramFixtures.h"

#include "ArchiveTests.h"
#include "LoaderThread.h"
#include "StreamTests.h"
#include "dorvDoc/ProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"

#include <gtest/gtest.h>

namespace keygroupprogramload_test {

namespace {

using namespace Pellory;
using namespace Pellory::test;
using samplerrig::SamplerRig;

class KeygroupProgramLoad : public fixtures::SamplerRegistryTest {
protected:
    void SetUp() override
    {
        SamplerRegistryTest::SetUp();
        samplerrig::registerSamplerPart();
        fillSamplerCellDefaults();
        ProSamplerPart::programLoadGate = false;
    }
    void TearDown() override
    {
        ProSamplerPart::programLoadGate = false;
        SamplerRegistryTest::TearDown();
    }

    // A segment over a new WAV file, saved as a reference file beside the
    // program.
    ref_ptr<SegmentDoc> savedSegment(const std::string& name)
    {
        const QString path = q(folder.write(name, fixtures::sampleFileBytes(3000, 1, 16, false, 3)));
        AudioFile* file = registry().openAudioFile(path, true, true);
        EXPECT_NE(file, nullptr);
        if (!file)
            return nullptr;
        ref_ptr<SegmentDoc> s = SegmentDoc::createFromAudioFile(file, 0, -1);
        registry().releaseAudioFile(file);
        EXPECT_EQ(s->saveReference(q(folder.path() + "/"), false), 0);
        return s;
    }
};

TEST_F(KeygroupProgramLoad, AProgramFileInstallsItsConversionAndPlaysByKeyGroup)
{
    QString path;
    {
        ref_ptr<ProgramDoc> keygroups(new ProgramDoc);
        keygroups->name = "Keys";
        for (int g = 0; g < 2; ++g) {
            ref_ptr<KeyGroupDoc> group(new KeyGroupDoc);
            group->lowKey = 60 * g;
            group->highKey = 60 * g + 59;
            ref_ptr<LayerDoc> layer(new LayerDoc);
            ref_ptr<VariationDoc> variation(new VariationDoc);
            variation->setSegment(savedSegment("kg" + std::to_string(g) + ".wav"));
            layer->addVariation(variation);
            group->addLayer(layer);
            keygroups->addKeyGroup(group);
        }
        path = q(folder.file("keys.dorv"));
        ASSERT_EQ(keygroups->save(path), 0);
    } // the segments are read again from their reference files

    auto r = std::make_unique<SamplerRig>(44100.0f, 256, "");
    ASSERT_NE(r->part, nullptr);
    ProSamplerPart& part = *r->part;
    part.setProperty(uint32_t(SamplerParameters::MultiSampleName), path.toUtf8().constData(),
                     uint32_t(path.toUtf8().size()));
    ProSamplerPart::programLoadGate = true;
    part.idle();
    ASSERT_TRUE(part.program());
    EXPECT_EQ(part.program()->Name(), "Keys");
    const auto& cells = part.program()->Cells();
    ASSERT_EQ(cells.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(cells[i]->Segment());
        EXPECT_EQ(cells[i]->Ranges()[0].min, 60 * int32_t(i));
        EXPECT_EQ(cells[i]->Segment()->Length(), 3000);
    }

    for (int i = 0; i < 4; ++i)
        loader->work();
    const uint8_t on[3] = {0x90, 70, 100};
    part.midiEvent(on, 0, 0);
    ASSERT_TRUE(part.head);
    EXPECT_EQ(static_cast<ProSamplerVoice*>(part.head)->_osc.cell(), cells[1].get());
}

} // namespace

} // namespace keygroupprogramload_test
