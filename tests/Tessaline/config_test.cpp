/*
 * Checks how CTessalineInitObject reads a plugin XML configuration and what it reports afterwards:
 * ids, category, feature bits, stem formats, names, and the organisation and application names it
 * gives QCoreApplication. A table of cases is written to a temporary file behind a shared entity
 * declaration and run through one parameterised test. Separate tests cover name truncation, the
 * information interface, logger streams set from QSettings and the compiled-in artwork. QSettings
 * is pointed at a private configuration folder before any test runs, so the logger test writes
 * nowhere else.
 */
#include "TessalineInitObject.h"

#include "CaseNames.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

namespace config_test {

namespace {

// QSettings reads XDG_CONFIG_HOME once, at its first use: point it at a
// temporary folder before anything runs.
QTemporaryDir& configHome()
{
    // A function-local static lives until the process ends, so the path set below stays valid for
    // every test.
    static QTemporaryDir dir;
    return dir;
}
// Runs during static initialisation, before main and any QSettings use; the value is unused and
// exists only to trigger the call.
const bool configHomeSet = [] {
    setenv("XDG_CONFIG_HOME", configHome().path().toLocal8Bit().constData(), 1);
    return true;
}();

// The entities let case bodies write category, feature and stem values by name; each case body is
// appended after this prologue.
const char* const kDoctype = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE PlugIn [
<!ENTITY ePlugInCategory_SWGenerators "2048">
<!ENTITY ePlugInCategory_Effect "8192">
<!ENTITY eFeatureWantsRelink "1">
<!ENTITY eFeatureWantsStreaming "4">
<!ENTITY ePlugIn_StemFormat_Stereo "1">
<!ENTITY ePlugIn_StemFormat_Error "-100">
]>
)";

QString writeConfig(const QTemporaryDir& dir, const std::string& body)
{
    const QString path = dir.filePath(QStringLiteral("PluginConfig.xml"));
    QFile f(path);
    // EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns a
    // value. The QFile is closed when it leaves scope, which flushes the bytes before the caller
    // reads the path.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(kDoctype);
    f.write(body.c_str());
    return path;
}

struct ConfigCase {
    const char* name;
    std::string body;
    bool read;
    uint32_t productId;
    uint32_t vendorId;
    int32_t category;
    int32_t features;
    int32_t midiChannels;
    int32_t sidechain;
    std::string productNames;
    std::string vendorNames;
    const char* application; // null: the store stays unnamed
};

const std::string kFullRtas = R"(<productID>BrVd</productID><vendorID>Qxmo</vendorID>
<productVersion>3</productVersion><productCategory>&ePlugInCategory_SWGenerators;</productCategory>
<inputStemFormat>&ePlugIn_StemFormat_Stereo;</inputStemFormat><outputStemFormat>1</outputStemFormat>
<sidechainStemFormat>&ePlugIn_StemFormat_Error;</sidechainStemFormat><numMidiChannels>16</numMidiChannels>
<feature>&eFeatureWantsRelink;</feature><feature>&eFeatureWantsStreaming;</feature>
<productNames>Brevando&#xA;Brev</productNames><vendorNames>Brisvale</vendorNames>)";

std::string plugIn(const std::string& info) { return "<PlugIn><Version major=\"1\"/><Info>" + info + "</Info></PlugIn>"; }

// An expected features value of 5 comes from the two feature entries, 1 and 4, combined as bits;
// the second case likewise merges two categories into 2048 | 8192. Cases that return false expect
// the values the init object starts with.
const ConfigCase kCases[] = {
    {"full section", plugIn("<SettingsProductName>Brevando</SettingsProductName><Name>Other</Name><RTAS>" + kFullRtas + "</RTAS>"),
     true, 0x42725664, 0x51786D6F, 2048, 5, 16, -100, "Brevando\nBrev", "Brisvale", "Brevando"},
    {"two-character id, two categories",
     plugIn("<Name>Short</Name><RTAS><productID>Br</productID><productCategory>2048</productCategory>"
            "<productCategory>&ePlugInCategory_Effect;</productCategory></RTAS>"),
     true, 0x42720000, 0, 2048 | 8192, 0, 0, 0, "", "", "Short"},
    {"empty settings name falls back to Name",
     plugIn("<SettingsProductName></SettingsProductName><Name>Name</Name><RTAS>" + kFullRtas + "</RTAS>"), true,
     0x42725664, 0x51786D6F, 2048, 5, 16, -100, "Brevando\nBrev", "Brisvale", "Name"},
    {"missing fields of a present section are zero or empty",
     plugIn("<Name>N</Name><RTAS><productID>BrVd</productID></RTAS>"), true, 0x42725664, 0, 0, 0, 0, 0, "", "", "N"},
    {"no RTAS keeps the defaults", plugIn("<Name>N</Name>"), false, 0x544C706C, 0x51786D6F, 2048, 0, 0, -100,
     "TL unknown\nUnkn", "Brisvale\nZEL", nullptr},
    {"no Info keeps the defaults", "<PlugIn><RTAS>" + kFullRtas + "</RTAS></PlugIn>", false, 0x544C706C,
     0x51786D6F, 2048, 0, 0, -100, "TL unknown\nUnkn", "Brisvale\nZEL", nullptr},
    {"broken XML keeps the defaults", "<PlugIn><Info>", false, 0x544C706C, 0x51786D6F, 2048, 0, 0, -100,
     "TL unknown\nUnkn", "Brisvale\nZEL", nullptr},
};

class ConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigTest, ReadsTheRecordAndNamesTheStore)
{
    const ConfigCase& c = GetParam();
    // Every case resets the names first, since a case that reads its record renames the
    // application for the rest of the process.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("unnamed"));
    QTemporaryDir dir;
    CTessalineInitObject init;
    EXPECT_EQ(init.readPluginConfig(writeConfig(dir, c.body)), c.read);
    EXPECT_EQ(uint32_t(init.getProductId()), c.productId);
    EXPECT_EQ(uint32_t(init.getVendorId()), c.vendorId);
    EXPECT_EQ(init.getProductCategory(), c.category);
    EXPECT_EQ(init.getFeatures(), c.features);
    EXPECT_EQ(init.getNumMidiChannels(), c.midiChannels);
    EXPECT_EQ(init.getSidechainStemFormat(), c.sidechain);
    EXPECT_EQ(std::string(init.getProductName()), c.productNames);
    EXPECT_EQ(std::string(init.getVendorName()), c.vendorNames);
    EXPECT_STREQ(init.getAuxOutputs(), "");
    // As the cases show, a record that names the store sets the organisation to the vendor and the
    // application to SettingsProductName, or to Name when that is empty.
    if (c.application) {
        EXPECT_EQ(QCoreApplication::organizationName(), QStringLiteral("Brisvale"));
        EXPECT_EQ(QCoreApplication::applicationName(), QString::fromUtf8(c.application));
    } else {
        EXPECT_TRUE(QCoreApplication::organizationName().isEmpty());
        EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("unnamed"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigTest, ::testing::ValuesIn(kCases), tessalinetest::caseName<ConfigCase>);

TEST(ConfigTest, InitObjectAnswersItsInformationInterface)
{
    CTessalineInitObject init;
    zel::IObject* answer = init.queryInterface(zel::kPluginInfoInterfaceId);
    EXPECT_EQ(dynamic_cast<zelPlugin::IRTASPluginInfoInterface*>(answer), &init);
    EXPECT_EQ(init.getProductVersion(), 1);
    EXPECT_EQ(init.getInputStemFormat(), 1);
    EXPECT_EQ(init.getOutputStemFormat(), 1);
}

TEST(ConfigTest, OverlongNamesAreCutOnACharacterBoundary)
{
    // 40 two-byte characters: 80 bytes do not fit 63, and byte 63 would split one.
    std::string names;
    for (int i = 0; i < 40; ++i)
        names += "\xC3\xA9";
    // The aux names are single-byte, so their cut falls exactly at 1023 bytes.
    std::string aux(1500, 'a');
    QTemporaryDir dir;
    CTessalineInitObject init;
    ASSERT_TRUE(init.readPluginConfig(writeConfig(
        dir, plugIn("<Name>N</Name><RTAS><productNames>" + names + "</productNames><vendorNames>" + names
                    + "</vendorNames><auxOutputNames>" + aux + "</auxOutputNames></RTAS>"))));
    // Cutting to 62 bytes keeps 31 whole characters and drops the one whose second byte would sit
    // at byte 63.
    EXPECT_EQ(std::string(init.getProductName()), names.substr(0, 62));
    EXPECT_EQ(std::string(init.getVendorName()), names.substr(0, 62));
    EXPECT_EQ(std::string(init.getAuxOutputNames()), aux.substr(0, 1023));
}

TEST(LoggerTest, OnlyLoggersWithANonEmptySettingGetAStream)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Brisvale"));
    QCoreApplication::setApplicationName(QStringLiteral("LoggerTest"));
    {
        QSettings s;
        s.setValue(QStringLiteral("log/Q2"), QStringLiteral("engine"));
        s.setValue(QStringLiteral("log/Empty"), QString());
        s.sync();
    }
    // Keys are made from logger names; the settings above give Q2 the text "engine", Empty an
    // empty value and Absent nothing.
    const int64_t on = zel::LoggerRegistry::makeKey("Q2");
    const int64_t empty = zel::LoggerRegistry::makeKey("Empty");
    const int64_t absent = zel::LoggerRegistry::makeKey("Absent");
    // Loggers registered before the init object: their streams are replaced.
    // Earlier init objects took the global registry with them.
    zel::LoggerRegistry* before = zel::LoggerRegistry::global();
    if (!before)
        before = new zel::LoggerRegistry;
    // Each key gets a stream marked "old" so the checks below can tell a replaced stream from a
    // leftover one.
    for (int64_t key : {on, empty, absent}) {
        zel::DebugStreamSlot* slot = before->getStreamSlot(key);
        delete slot->stream;
        slot->stream = new zel::ConsoleOutputStream("old");
    }
    {
        CTessalineInitObject init;
        zel::LoggerRegistry* registry = zel::LoggerRegistry::global();
        ASSERT_NE(dynamic_cast<CTessalineLoggerRegistry*>(registry), nullptr);
        const auto& streams = registry->getStreams();
        auto* stream = dynamic_cast<zel::ConsoleOutputStream*>(streams.at(on)->stream);
        ASSERT_NE(stream, nullptr);
        // The setting's text becomes the stream's prefix, in brackets with a trailing space.
        EXPECT_EQ(stream->getPrefix(), "[engine] ");
        EXPECT_EQ(streams.at(empty)->stream, nullptr);
        EXPECT_EQ(streams.at(absent)->stream, nullptr);
        std::unique_ptr<zel::IDebugStream> fresh(registry->createStream(zel::LoggerRegistry::makeKey("Q2")));
        EXPECT_NE(fresh, nullptr);
    }
    // Destroying the init object leaves no global registry behind.
    EXPECT_EQ(zel::LoggerRegistry::global(), nullptr);
}

} // namespace

namespace {

TEST(FamilyArtworkTest, BothImageSetsAreCompiledIn)
{
    registerTessalineResources();
    for (const char* name : {"DialogBackground", "SetupPageButtonOff", "SetupPageButtonOn", "Logo"}) {
        const QString base = QStringLiteral(":/png/") + QString::fromLatin1(name);
        QImage single(base + QStringLiteral(".png"));
        QImage doubled(base + QStringLiteral("@2x.png"));
        ASSERT_FALSE(single.isNull()) << name;
        ASSERT_FALSE(doubled.isNull()) << name;
        // The @2x variant of each image must be exactly twice the size of the plain one in both
        // directions.
        EXPECT_EQ(doubled.size(), single.size() * 2) << name;
    }
}

} // namespace

} // namespace config_test
