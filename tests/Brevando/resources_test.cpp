// The piano's compiled-in resources, as the build's tools made them: the
// listings the loaders walk, every factory patch and room built by the
// engine, the default assignment records and the plug-in configuration.
#include "BrevandoRegistration.h"

#include "ProgramText.h"
#include "Q2Instance.h"
#include "Q2Patch.h"
#include "TessalineInitObject.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>
#include <QResource>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>

namespace {

using namespace Zel::Q2;

QByteArray resource(const QString& path)
{
    QFile f(path);
    // Returns an empty array when the path cannot be opened, so a missing resource shows up as a
    // failed build or a failed match.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList listing(const QString& folder)
{
    // Sorts names case-insensitively and drops "." and "..", so the result can be compared with
    // the fixed name lists in order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

int32_t rowOf(qxDSP* dsp, const char* id)
{
    // Searches the rows in order, skipping a row whose descriptor or id is null, and returns -1
    // when no id matches.
    for (int32_t i = 0; i < dsp->getNumParameters(true); ++i) {
        const qxParameterDescriptor* d = dsp->getParameterDescriptor(i);
        if (d && d->id && std::strcmp(d->id, id) == 0)
            return i;
    }
    return -1;
}

// The normalised value a patch file's text stands for under the row's type.
float valueOf(qxDSP* dsp, int32_t row, const char* text)
{
    const qxParameterDescriptor* d = dsp->getParameterDescriptor(row);
    int32_t options = 0;
    // A stepped type with option strings reads the text as an option name, with -1 if it is not
    // found, as "Opto". A stepped type without strings reads the text as an index, as "16". A
    // continuous type takes the number as written, as "0.7407".
    if (d->type->getNumSteps() != 0 && d->type->getStrings(&options))
        return d->type->getValueFromText(text, -1.0f);
    if (d->type->getNumSteps() != 0)
        return d->type->getValueFromIndex(std::atoi(text));
    return std::strtof(text, nullptr);
}

void expectValues(qxDSP* dsp, const std::vector<std::pair<const char*, const char*>>& values)
{
    for (const auto& [id, text] : values) {
        const int32_t row = rowOf(dsp, id);
        ASSERT_GE(row, 0) << id;
        // The assert makes a missing id fail at once, since -1 would otherwise be used as a row.
        // Values must then match within 1e-4.
        EXPECT_NEAR(dsp->getParameter(row), valueOf(dsp, row, text), 1e-4) << id << " = " << text;
    }
}

class Resources : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QCoreApplication keeps argc and argv by reference, so they are static and outlive this
        // call. The application is made only if none exists yet.
        static int argc = 1;
        static char name[] = "resources_test";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        registerBrevandoResources();
        ASSERT_TRUE(registerBrevandoModules());
    }
    // Each test gets a new 48 kHz, 512-sample stereo instance, so patches added by one test never
    // reach another.
    void SetUp() override
    {
        info.setSampleRate(48000.0f);
        info.setBlockSize(512);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        instance = std::make_unique<Q2Instance>(nullptr, &info);
        instance->prepare(nullptr);
    }
    Q2Patch* build(const QByteArray& xml)
    {
        Q2Patch* p = instance->createPatch(xml.constData(), uint32_t(xml.size()));
        // Only a patch that was created is added. A null result goes back to the caller's assert.
        if (p)
            instance->addPatch(p);
        return p;
    }

    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
};

// Index k uses model k % 7. The first seven files are the equal-tempered ones and the next seven
// the stretched ones, in the same model order.
const char* const kPatchNames[14] = {
    "00_Atmo_Equal.patch",      "01_Soft_Equal.patch",      "02_Ballad_Equal.patch",      "03_Real_Equal.patch",
    "04_Bright_Equal.patch",    "05_Hard_Equal.patch",      "06_Dance_Equal.patch",       "07_Atmo_Stretched.patch",
    "08_Soft_Stretched.patch",  "09_Ballad_Stretched.patch", "10_Real_Stretched.patch",   "11_Bright_Stretched.patch",
    "12_Hard_Stretched.patch",  "13_Dance_Stretched.patch"};
// Rooms in option order. Index r names the file "0r_Reverb Name.part", so room 3 is "03_Reverb
// Chamber.part".
const char* const kRooms[6] = {"Soft", "Bright", "Studio", "Chamber", "Hall", "Ambient"};

TEST_F(Resources, ListingsGiveThePatchesInIndexOrderAndTheRoomsInOptionOrder)
{
    QStringList patches;
    for (const char* n : kPatchNames)
        patches << n;
    EXPECT_EQ(listing(":/Patches"), patches);
    QStringList rooms;
    for (int r = 0; r < 6; ++r)
        rooms << QString("0%1_Reverb %2.part").arg(r).arg(kRooms[r]);
    EXPECT_EQ(listing(":/FX"), rooms);
}

struct PartRow {
    const char* type;
    const char* name;
    int32_t children;
};

TEST_F(Resources, EveryPatchBuildsWithItsPartsAndValues)
{
    const PartRow normal{"ProSampler", "C7 normal", 0}, undamped{"ProSampler", "C7 undamped", 0},
        onSustain{"ProSampler", "C7 note on sustain", 0}, eqBright{"ParametricEQ", "Parametric EQ Bright", 0},
        eqBasic{"ParametricEQ", "Parametric EQ Basic", 0};
    // Part lists per model. The bright list has 8 parts. The hard list inserts Attack at index 6,
    // before the basic EQ, and appends an enhancer, giving 10 parts. The dance list adds a
    // compressor, giving 11. The plain list has 5.
    const std::vector<PartRow> bright = {normal,    undamped,  {"FilterGroup", "Sub-Patch", 3},
                                         {"SustainResonance", "Sustain Resonance", 2},
                                         onSustain, eqBright,  eqBasic, eqBright};
    std::vector<PartRow> hard = bright;
    hard.insert(hard.begin() + 6, {"ProSampler", "Attack", 0});
    hard.push_back({"Enhancer", "Enhancer Bright", 0});
    std::vector<PartRow> dance = hard;
    dance.push_back({"Compressor", "Compress Basic Opto", 0});
    const std::vector<PartRow> plain = {normal, undamped, {"SustainResonance", "Sustain Resonance", 1}, onSustain,
                                        eqBasic};
    const struct {
        std::vector<PartRow> parts;
        const char* levelTrim;
    } models[7] = {{{normal, undamped, {"FilterGroup", "Sub-Patch", 2}, {"ProSampler", "C7 Xtra Reso", 0}, eqBright,
                     {"SustainResonance", "Sustain Resonance", 2}, onSustain, eqBright, eqBasic},
                    "0.4862"},
                   {plain, "0.4589"},
                   {plain, "0.4726"},
                   {plain, "0.4726"},
                   {bright, "0.4724"},
                   {hard, "0.4726"},
                   {dance, "0.4505"}};

    for (int k = 0; k < 14; ++k) {
        SCOPED_TRACE(kPatchNames[k]);
        const int model = k % 7;
        Q2Patch* patch = build(resource(QString(":/Patches/") + kPatchNames[k]));
        ASSERT_NE(patch, nullptr);
        const std::vector<PartRow>& parts = models[model].parts;
        ASSERT_EQ(patch->getPartCount(), int32_t(parts.size()));
        for (int32_t i = 0; i < patch->getPartCount(); ++i) {
            SCOPED_TRACE(parts[size_t(i)].name);
            EXPECT_STREQ(patch->getPartType(i), parts[size_t(i)].type);
            EXPECT_STREQ(patch->getPartName(i), parts[size_t(i)].name);
            EXPECT_EQ(patch->getPartChildCount(i), parts[size_t(i)].children);
            qxDSP* part = patch->getPart(i);
            ASSERT_NE(part, nullptr);
            const std::string type = parts[size_t(i)].type, name = parts[size_t(i)].name;
            if (type == "SustainResonance")
                expectValues(part, {{"TimeToLevel", "0.7407"}, {"TimeToVelocity", "0.1562"},
                                    {"TimeKeytrack", "0.2673"}, {"SlowDelay", "0.4569"}, {"SlowDecay", "0.4778"}});
            if (name == "C7 Xtra Reso")
                expectValues(part, {{"MaxPoly", "16"}, {"Preload", "3"}});
            if (name == "C7 note on sustain")
                expectValues(part, {{"MaxPoly", "16"}});
            if (type == "Compressor")
                expectValues(part, {{"Mode", "Opto"}});
        }
        // Part 2 is the filter group in model 0 and in models 4 to 6, so its conditions are
        // checked only for those lists.
        if (model == 0)
            expectValues(patch->getPart(2), {{"Filtering", "1"}, {"Condition1", "Sustain Pedal"}, {"RangeHigh1", "64"},
                                             {"Condition2", "Velocity"}, {"Active2", "0"}});
        if (model >= 4)
            expectValues(patch->getPart(2),
                         {{"Filtering", "1"}, {"Active1", "0"}, {"Condition2", "Velocity"}, {"Active2", "0"}});
        expectValues(patch, {{"Send2On", "0"}, {"Send3On", "0"}, {"Send4On", "0"}, {"MidiChannel", "1"},
                             {"MaxPoly", "65"}, {"Edit1", "0.6549"}, {"LevelTrim", models[model].levelTrim},
                             {"FineTune", model == 6 ? "0.5249" : "0.5"}});
    }
}

// Every sample a factory program names is one the content archive was built
// from, and stretched programs detune the cells the equal ones leave alone.
TEST_F(Resources, ProgramsNameTheContentsSamplesAndStretchedOnesAreDetuned)
{
    QFile mapping(QStringLiteral(BREVANDO_CONTENT_DIR "/mapping.tsv"));
    ASSERT_TRUE(mapping.open(QIODevice::ReadOnly));
    std::set<QString> members;
    for (const QByteArray& line : mapping.readAll().split('\n'))
        if (!line.isEmpty())
            members.insert(QString::fromUtf8(line.left(line.indexOf('\t'))));
    EXPECT_TRUE(QFileInfo(QStringLiteral(BREVANDO_CONTENT_DIR "/Brevando.big")).size() > 0);

    static const QRegularExpression data("<MultiSampleData>([^<]*)</MultiSampleData>");
    static const QRegularExpression file("<File>@prgpath@/Samples/([^<]*)</File>");
    static const QRegularExpression detune("<Detune>([^<]*)</Detune>");
    for (int k = 0; k < 14; ++k) {
        SCOPED_TRACE(kPatchNames[k]);
        const QString patch = QString::fromUtf8(resource(QString(":/Patches/") + kPatchNames[k]));
        int programs = 0;
        for (auto m = data.globalMatch(patch); m.hasNext();) {
            // Each MultiSampleData block holds encoded program text, which decodeProgramText turns
            // into program XML before the inner patterns are run.
            const QString xml = QString::fromUtf8(decodeProgramText(m.next().captured(1).toLatin1()));
            ASSERT_FALSE(xml.isEmpty());
            ++programs;
            EXPECT_TRUE(xml.contains("<Polyphony>32</Polyphony>"));
            int named = 0;
            for (auto f = file.globalMatch(xml); f.hasNext(); ++named) {
                const QString name = f.next().captured(1);
                EXPECT_EQ(members.count(name), 1u) << name.toStdString();
            }
            EXPECT_GT(named, 0);
            bool detuned = false;
            for (auto d = detune.globalMatch(xml); d.hasNext();)
                detuned |= std::fabs(d.next().captured(1).toDouble() - 0.5) > 1e-6;
            EXPECT_EQ(detuned, k >= 7);
        }
        // Models 0, 5 and 6 carry four programs and the rest three. For k = 12, the model is 5, so
        // four programs are expected.
        EXPECT_EQ(programs, k % 7 == 0 || k % 7 >= 5 ? 4 : 3);
    }
}

TEST_F(Resources, EveryRoomBuildsAsAStereoReverbWithItsValues)
{
    static const char* const columns[11] = {"PreDelay",   "RoomSize", "RTimeMain",   "RTimeHigh", "RTFreqHigh", "HighCut",
                                            "ERType",     "ReverbDelay", "Ambience", "RTimeLow",  "RTFreqLow"};
    static const char* const values[6][11] = {
        {"0.1039", "0.2841", "0.3343", "0.3402", "1.0", "0.3775", "Off", "0.0", "0.0", "0.5", "0.5"},
        {"0.0", "0.5036", "0.334", "0.395", "0.3801", "1.0", "Small Studio", "0.028", "0.22", "0.56", "0.6901"},
        {"0.0", "0.6635", "0.3553", "0.25", "0.4472", "0.6941", "Large Studio", "0.0", "0.0", "0.6", "0.7782"},
        {"0.0", "1.0", "0.3842", "0.0", "0.4472", "0.7549", "Scoring Stage", "0.0", "0.0", "0.56", "0.389"},
        {"0.0", "1.0", "0.5", "0.0", "0.4472", "0.7549", "Philharmonic", "0.0", "0.0", "0.55", "0.7236"},
        {"0.103", "0.848", "0.8592", "0.1724", "0.3978", "0.531", "Church", "0.0", "0.0", "0.6", "0.3495"}};
    // A one-part holder patch. replacePartFromXml swaps its empty part 0 for the room's part XML.
    const QByteArray holder = "<?xml version='1.0'?><Q2Patch><Q2Part Type='Q2Part' Name='Empty'></Q2Part></Q2Patch>";
    for (int r = 0; r < 6; ++r) {
        const QString name = QString("0%1_Reverb %2").arg(r).arg(kRooms[r]);
        SCOPED_TRACE(name.toStdString());
        Q2Patch* patch = build(holder);
        ASSERT_NE(patch, nullptr);
        const QByteArray xml = resource(":/FX/" + name + ".part");
        ASSERT_TRUE(patch->replacePartFromXml(0, xml.constData(), int32_t(xml.size()), false, false));
        EXPECT_STREQ(patch->getPartType(0), "StereoReverb");
        EXPECT_EQ(QString::fromUtf8(patch->getPartName(0)), name);
        // Six values are shared by every room; the eleven columns of the room's own row are
        // appended to them.
        std::vector<std::pair<const char*, const char*>> expected = {
            {"ERGain", "1.0"}, {"Mix", "1.0"}, {"InWidth", "0.5"}, {"ERSpread", "1.0"}, {"Density", "1.0"},
            {"OutWidth", "0.5"}};
        for (int c = 0; c < 11; ++c)
            expected.push_back({columns[c], values[r][c]});
        expectValues(patch->getPart(0), expected);
    }
}

TEST_F(Resources, DefaultAssignmentsAreCompressedAndReadAs25Records)
{
    QResource compressed(":/MIDIAssignments/Default.zelMIDI");
    ASSERT_TRUE(compressed.isValid());
    // The default assignments are stored zlib-compressed while the patches are not. Reading
    // through QFile decompresses the data, which yields 1300 bytes.
    EXPECT_EQ(compressed.compressionAlgorithm(), QResource::ZlibCompression);
    EXPECT_EQ(QResource(":/Patches/03_Real_Equal.patch").compressionAlgorithm(), QResource::NoCompression);

    const QByteArray bytes = resource(":/MIDIAssignments/Default.zelMIDI");
    ASSERT_EQ(bytes.size(), 1300);
    QDataStream in(bytes);
    // With the Qt 4.3 stream version, float fields are read as 4-byte single precision.
    in.setVersion(QDataStream::Qt_4_3);
    qint32 count = 0;
    in >> count;
    ASSERT_EQ(count, 25);
    struct Record {
        qint32 controller;
        QString path;
        qint32 parameter, mode;
        float min, max;
        qint32 last;
    };
    std::vector<Record> records;
    for (int i = 0; i < count; ++i) {
        Record r;
        in >> r.controller >> r.path >> r.parameter >> r.mode >> r.min >> r.max >> r.last;
        records.push_back(r);
    }
    ASSERT_EQ(in.status(), QDataStream::Ok);
    EXPECT_TRUE(in.atEnd());
    // Controllers ascend; the reversed ranges and the two without a path.
    for (size_t i = 1; i < records.size(); ++i)
        EXPECT_LT(records[i - 1].controller, records[i].controller);
    const Record& modulation = records[0];
    EXPECT_EQ(modulation.controller, 1);
    EXPECT_EQ(modulation.path, "patch/Convolver/");
    EXPECT_EQ(modulation.last, 23);
    const Record& reversed = records[1];
    EXPECT_EQ(reversed.controller, 5);
    EXPECT_EQ(reversed.path, "patch/Wendo/");
    EXPECT_EQ(reversed.parameter, 22);
    // Controller 5's range runs from 1 down to 0.
    EXPECT_EQ(reversed.min, 1.0f);
    EXPECT_EQ(reversed.max, 0.0f);
    EXPECT_EQ(records[15].controller, 76);
    // Record 15, controller 76, has no path.
    EXPECT_TRUE(records[15].path.isEmpty());
    EXPECT_EQ(records[24].controller, 95);
    EXPECT_EQ(records[24].path, "patch/Amp/");
    EXPECT_EQ(records[24].last, 21);
}

TEST_F(Resources, ConfigurationReadsTheProductsIdentity)
{
    CTessalineInitObject reader;
    ASSERT_TRUE(reader.readPluginConfig(":/PluginConfig.xml"));
    const CTessalineInitObject::PluginInfo& info = reader.getInfo();
    EXPECT_EQ(uint32_t(info.productId), zel::fourCC("BrVd"));
    EXPECT_EQ(uint32_t(info.vendorId), zel::fourCC("Qxmo"));
    EXPECT_EQ(info.productCategory, 2048);
    EXPECT_EQ(info.productVersion, 1);
    EXPECT_EQ(info.inputStemFormat, 1);
    EXPECT_EQ(info.outputStemFormat, 1);
    EXPECT_EQ(info.sidechainStemFormat, -100);
    EXPECT_EQ(info.numMidiChannels, 1);
    EXPECT_STREQ(info.productNames, "Brevando\nBrVd");
    EXPECT_STREQ(info.vendorNames, "Brisvale");
    // After the configuration is read, the application name is expected to be the product's.
    EXPECT_EQ(QCoreApplication::applicationName(), "Brevando");

    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(resource(":/PluginConfig.xml")));
    const QDomElement root = doc.documentElement();
    // The configuration must carry no ConfigureQ2Instance element.
    EXPECT_TRUE(root.firstChildElement("ConfigureQ2Instance").isNull());
    const QDomElement ids = root.firstChildElement("VST_IDS");
    static const QRegularExpression classId("^[0-9A-Fa-f]{32}$");
    const QString processor = ids.firstChildElement("ProcessorFUID").text(),
                  controller = ids.firstChildElement("ControllerFUID").text();
    // Both class ids must be exactly 32 hex digits, and they must differ from each other.
    EXPECT_TRUE(classId.match(processor).hasMatch());
    EXPECT_TRUE(classId.match(controller).hasMatch());
    EXPECT_NE(processor, controller);
    EXPECT_EQ(ids.firstChildElement("VSTID2").text(), "BvNd");
    EXPECT_EQ(ids.firstChildElement("Category").text(), "Instrument|Sampler");
}

} // namespace
