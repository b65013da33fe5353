/*
 * Checks how the plug-in identity is read from the configuration: the class id text, the VST 2 id,
 * single values from the VST_IDS section, the loaded PluginIdentity, and the factory built from
 * it. The factory test runs under VstTest so that the fixture's configuration and the fakes are in
 * place.
 */
#include "VstRig.h"
#include "ZelVstFactory.h"
#include "ZelVstIdentity.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace identity_test {

namespace {

using namespace vsttest;
using zelVst::ClassId;

struct IdCase {
    const char* text;
    ClassId bytes;
};

// Valid texts are 32 hexadecimal characters in either case. Any other length, a non-hex digit or
// empty text yields a value-initialised ClassId.
const IdCase kIdCases[] = {
    {"000102030405060708090a0b0c0d0e0f", {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15}},
    {"F0E1D2C3B4A5968778695A4B3C2D1E0F",
     {0xC3, 0xD2, 0xE1, 0xF0, 0xA5, 0xB4, 0x87, 0x96, 0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F}},
    {"000102030405060708090a0b0c0d0e0", {}},   // 31 characters
    {"000102030405060708090a0b0c0d0e0f0", {}}, // 33 characters
    {"000102030405060708090a0b0c0d0eXY", {}},  // not hexadecimal
    {"", {}},
};

TEST(ClassIdText, ReadsTheGuidLayoutAndRefusesOtherLengths)
{
    for (const IdCase& c : kIdCases)
        EXPECT_EQ(zelVst::parseClassId(QString::fromLatin1(c.text)), c.bytes) << c.text;
}

TEST(Vst2UniqueId, FirstFourBytesLittleEndian)
{
    // Only the first four characters count, the first in the lowest byte; shorter text gives a
    // smaller number and empty text gives 0.
    EXPECT_EQ(zelVst::vst2UniqueId(QStringLiteral("BvNd")), 0x644E7642);
    EXPECT_EQ(zelVst::vst2UniqueId(QStringLiteral("BvNdXYZ")), 0x644E7642);
    EXPECT_EQ(zelVst::vst2UniqueId(QStringLiteral("Bv")), 0x7642);
    EXPECT_EQ(zelVst::vst2UniqueId(QString()), 0);
}

TEST(VstIds, ValuesComeFromTheSectionAndAreEmptyWhenAnythingIsMissing)
{
    // extra adds IsSynthEffect to the section.
    TestConfig config("Testvando", "<IsSynthEffect>true</IsSynthEffect>");
    EXPECT_EQ(zelVst::readVstIdValue("Name"), QStringLiteral("Testvando"));
    EXPECT_EQ(zelVst::readVstIdValue("IsSynthEffect"), QStringLiteral("true"));
    EXPECT_EQ(zelVst::readVstIdValue("Absent"), QString());
    // A Name outside VST_IDS, XML that never closes and a missing file all give an empty value.
    config.write("<PlugIn><Other><Name>X</Name></Other></PlugIn>");
    EXPECT_EQ(zelVst::readVstIdValue("Name"), QString());
    config.write("<PlugIn><VST_IDS><Name>unclosed</VST_IDS>");
    EXPECT_EQ(zelVst::readVstIdValue("Name"), QString());
    // TestConfig's destructor resets the path, so this change doesn't outlast the test.
    zelVst::setPluginConfigPath(QStringLiteral("/nonexistent/PluginConfig.xml"));
    EXPECT_EQ(zelVst::readVstIdValue("Name"), QString());
}

TEST(PluginIdentity, LoadsEveryFieldAndTheVersionText)
{
    TestConfig config;
    zelVst::loadPluginIdentity();
    const zelVst::PluginIdentity& id = zelVst::pluginIdentity();
    // The class ids are the ones TestConfig writes, parsed the same way as in kIdCases.
    EXPECT_EQ(id.processorId, kIdCases[0].bytes);
    EXPECT_EQ(id.controllerId, kIdCases[1].bytes);
    EXPECT_EQ(id.vst2Id, 0x644E7642);
    EXPECT_EQ(id.name, QStringLiteral("Testvando"));
    EXPECT_EQ(id.category, QStringLiteral("Instrument|Sampler"));
    EXPECT_TRUE(id.version.startsWith(QStringLiteral("1.4.0."))) << id.version.toStdString();
}

// One factory per process: the class records keep the identity of its first
// making, so this is the only test that makes it.
TEST_F(VstTest, FactoryAnnouncesBothClassesAndCreatesThem)
{
    IPluginFactory* factory = zelVst::getPluginFactory();
    // Each call returns the same object with one more reference, as the release count of 1 shows.
    IPluginFactory* again = zelVst::getPluginFactory();
    ASSERT_EQ(factory, again);
    EXPECT_EQ(again->release(), 1u);

    PFactoryInfo info{};
    ASSERT_EQ(factory->getFactoryInfo(&info), kResultOk);
    EXPECT_STREQ(info.vendor, "Brisvale");
    EXPECT_EQ(info.flags, PFactoryInfo::kUnicode);
    ASSERT_EQ(factory->countClasses(), 2);

    IPluginFactory2* factory2 = nullptr;
    ASSERT_EQ(factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)), kResultOk);
    PClassInfo2 processor{}, controller{};
    ASSERT_EQ(factory2->getClassInfo2(0, &processor), kResultOk);
    ASSERT_EQ(factory2->getClassInfo2(1, &controller), kResultOk);
    // Only indices 0 and 1 exist.
    EXPECT_EQ(factory2->getClassInfo2(2, &controller), kInvalidArgument);
    factory2->release();

    EXPECT_EQ(std::memcmp(processor.cid, kIdCases[0].bytes.data(), 16), 0);
    EXPECT_EQ(std::memcmp(controller.cid, kIdCases[1].bytes.data(), 16), 0);
    EXPECT_STREQ(processor.category, "Audio Module Class");
    EXPECT_STREQ(controller.category, "Component Controller Class");
    EXPECT_STREQ(processor.name, "Testvando");
    EXPECT_STREQ(controller.name, "Testvando");
    // Only the processor carries the configured category; the controller class has none.
    EXPECT_STREQ(processor.subCategories, "Instrument|Sampler");
    EXPECT_STREQ(controller.subCategories, "");
    EXPECT_EQ(processor.classFlags, 0u);
    EXPECT_EQ(controller.classFlags, 0u);
    EXPECT_STREQ(processor.sdkVersion, kVstVersionString);
    EXPECT_EQ(std::strncmp(processor.version, "1.4.0.", 6), 0);

    IAudioProcessor* audio = nullptr;
    ASSERT_EQ(factory->createInstance(processor.cid, IAudioProcessor::iid, reinterpret_cast<void**>(&audio)),
              kResultOk);
    IComponent* component = nullptr;
    ASSERT_EQ(audio->queryInterface(IComponent::iid, reinterpret_cast<void**>(&component)), kResultOk);
    TUID controllerId{};
    // The processor names the same controller class that the factory announces.
    ASSERT_EQ(component->getControllerClassId(controllerId), kResultOk);
    EXPECT_EQ(std::memcmp(controllerId, controller.cid, 16), 0);
    component->release();
    audio->release();

    IEditController* edit = nullptr;
    ASSERT_EQ(factory->createInstance(controller.cid, IEditController::iid, reinterpret_cast<void**>(&edit)),
              kResultOk);
    edit->release();
    void* none = nullptr;
    // Asking the controller class for an audio processor and asking for an unknown class both fail
    // with kNoInterface, and both leave the out pointer null.
    EXPECT_EQ(factory->createInstance(controller.cid, IAudioProcessor::iid, &none), kNoInterface);
    const TUID unknown = {1};
    EXPECT_EQ(factory->createInstance(unknown, IEditController::iid, &none), kNoInterface);
    EXPECT_EQ(none, nullptr);

    // The last reference is dropped here; getPluginFactory still answers afterwards, with both
    // classes.
    EXPECT_EQ(factory->release(), 0u);
    IPluginFactory* fresh = zelVst::getPluginFactory();
    EXPECT_EQ(fresh->countClasses(), 2);
    fresh->release();
}

} // namespace

} // namespace identity_test
