// Writes the piano's factory sounds and their resource list: the 14 patches
// (":/Patches"), the 6 reverb parts (":/FX"), the default MIDI assignments
// (":/MIDIAssignments/Default.zelMIDI") and a .qrc naming them with the
// plug-in configuration.
#include "PianoSamples.h"
#include "ProSamplerPartRegistration.h"
#include "ProgramText.h"

#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/FileContext.h"
#include "File/PathMapping.h"
#include "File/PlaceholderFile.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The message that main prints; writeFile and programText set it before they report failure.
QString gError;

// Truncates and rewrites the file; a failed open or a short write both count as failure.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        gError = "cannot write " + path;
        return false;
    }
    return true;
}

// The program of a sampler part: one cell per sample, its segment naming
// "@prgpath@/Samples/" + sample name + ".wav"; stretched cells detuned.
QByteArray programText(const piano::ProgramSpec& spec, bool stretched, const QString& scratch)
{
    // Every sample is described by a file that the shared audio factory of the file context opens
    // in the scratch folder.
    AudioFactory& files = *FileContext::instance().audioFactory;
    // The static makes registration run once, on the first call; later calls reuse its result,
    // where zero means success.
    static const bool placeholders = files.registerFileTypes(&algFileTypeAt, QByteArray()) == 0;
    if (!placeholders) {
        gError = "cannot register the placeholder files";
        return {};
    }
    // Cells carry the sampler's own defaults, as the part plays them.
    static const bool samplerDefaults = (Pellory::fillSamplerCellDefaults(), true);
    (void)samplerDefaults;
    ref_ptr<QeltProgramDoc> program = QeltProgramDoc::createWithDefaultDimensions();
    program->setName(QString::fromStdString(spec.part));
    program->setPolyphony(32);
    program->setLowKey(0);
    program->setHighKey(127);
    program->setOutChannels(2);
    // The preload comes from the spec: 3 for "C7 Xtra Reso", 2 for the other programs.
    program->setPreloadFactor(float(spec.preload));
    for (const piano::PianoSample& s : piano::samplesOf(spec)) {
        const QString name = QString::fromStdString(s.name());
        // A "<name>.wav.alg" file in the scratch folder; its header alone gives the segment the
        // sample's length and format.
        AudioFile* file = files.openAudioFile(QDir(scratch).filePath(name + ".wav.alg"), true, true);
        // For a 2-second ring sample this reads "Len:96000, Freq:48000, Ch:1, SF:1, BO:0"; Len is
        // the sample's frame count.
        const QByteArray format = "Len:" + QByteArray::number(s.frames()) +
                                  ", Freq:" + QByteArray::number(piano::kSampleRate) + ", Ch:1, SF:1, BO:0";
        // If the file opened, it is released before the empty text is returned, which partsOf
        // takes as failure.
        if (!file || file->setHeaderValue("format", format.constData()) != 0) {
            if (file)
                files.releaseAudioFile(file);
            gError = "cannot describe " + name;
            return {};
        }
        ref_ptr<SegmentDoc> segment(new SegmentDoc);
        // The region takes the file's own name; the mapping added next pairs that name with the
        // path the saved program is to carry.
        const ErrorCode inserted = segment->_insertRegion(0, QString::fromUtf8(file->Name()), 0, -1);
        addPathMapping(QString::fromUtf8(file->Name()), "@prgpath@/Samples/" + name + ".wav");
        // Released before the result is checked, so none of the failure paths below still holds
        // the file.
        files.releaseAudioFile(file);
        if (inserted != 0) {
            gError = "cannot make the segment of " + name;
            return {};
        }
        // The whole sample sustains, without a loop: a held key fades with
        // the string and ends with the sample; the content holds no release
        // lines, the part's release envelope ends a released key.
        if (segment->setRangeStartEnd(SegmentDoc::SustainRange, 0, s.frames()) != 0 ||
            segment->setRangeStartEnd(SegmentDoc::ReleaseRange, s.frames(), 0) != 0) {
            gError = "cannot set the ranges of " + name;
            return {};
        }
        // The root is the segment's base key; the cell's other keys are at most a semitone from
        // it.
        segment->Tags()->setBaseKey(s.root);
        ref_ptr<CellDoc> cell = program->createCell();
        // Dimension 0 takes the key span and dimension 1 the velocity span, e.g. keys 68..70 and
        // velocities 22..42 for root 69 in the second of six layers.
        cell->setDimensionRange(0, s.keyLow, s.keyHigh, 0, 0);
        cell->setDimensionRange(1, s.velocityLow, s.velocityHigh, 0, 0);
        cell->setSegment(segment);
        // Stretched programs pass minus the root's stretch: root 108 (16 cents) gives -16, root 21
        // (-13 cents) gives 13.
        if (stretched)
            cell->setParam(CellDoc::eCellDetune, s_detuneParam(-piano::stretchCents(s.root)));
        program->insertCell(cell, -1);
    }
    // Saved while this program's path mappings are registered; clearing them afterwards leaves
    // none behind for the next call.
    const QByteArray xml = saveXMLtoMemory(program);
    clearPathMappings();
    return encodeProgramText(xml);
}

// One part of a patch: type and name become attributes, Children is written only when positive,
// each value becomes a child element in order, and extra goes in unchanged before the closing tag.
struct Part {
    QByteArray type, name;
    int children = 0;
    std::vector<std::pair<QByteArray, QByteArray>> values;
    QByteArray extra; // assignments
};

// element("Name", "01_Soft_Equal") gives "<Name>01_Soft_Equal</Name>"; the text is inserted
// unchanged.
QByteArray element(const QByteArray& name, const QByteArray& text)
{
    return "<" + name + ">" + text + "</" + name + ">";
}

// eq("Bright") becomes "<Q2Part Type='ParametricEQ' Name='Parametric EQ
// Bright'><HighGain>0.58</HighGain><HighFreq>0.62</HighFreq></Q2Part>".
QByteArray partXml(const Part& p)
{
    QByteArray out = "<Q2Part Type='" + p.type + "' Name='" + p.name + "'";
    if (p.children > 0)
        out += " Children='" + QByteArray::number(p.children) + "'";
    out += ">";
    for (const auto& [k, v] : p.values)
        out += element(k, v);
    return out + p.extra + "</Q2Part>";
}

// The encoded program text goes in MultiSampleData; only the two C7 string parts also map Edit1
// onto AmpVelSens over 0.25..0.75.
Part sampler(const QByteArray& name, const QByteArray& program)
{
    Part p{"ProSampler", name, 0, {{"MultiSampleData", program}}, {}};
    if (name == "C7 normal" || name == "C7 undamped")
        p.extra = "<Q2Assign><Source>Edit1</Source><Dest>AmpVelSens</Dest><Min>0.25</Min><Max>0.75</Max></Q2Assign>";
    return p;
}

// The settings are fixed; only the Children count differs between callers, 1 or 2.
Part sustainResonance(int children)
{
    return {"SustainResonance",
            "Sustain Resonance",
            children,
            {{"TimeToLevel", "0.7407"},
             {"TimeToVelocity", "0.1562"},
             {"TimeKeytrack", "0.2673"},
             {"SlowDelay", "0.4569"},
             {"SlowDecay", "0.4778"}},
            {}};
}

// Any flavour other than "Bright" gives the Basic EQ.
Part eq(const QByteArray& flavour)
{
    if (flavour == "Bright")
        return {"ParametricEQ", "Parametric EQ Bright", 0, {{"HighGain", "0.58"}, {"HighFreq", "0.62"}}, {}};
    return {"ParametricEQ", "Parametric EQ Basic", 0, {{"LowGain", "0.53"}, {"HighCutIn", "1"}, {"HighCutFreq", "0.9"}}, {}};
}

// The parts of a model, in file order.
std::vector<Part> partsOf(int model, bool stretched, const QString& scratch)
{
    // Every program of the model is rendered before any part is built; a single empty text makes
    // the result empty, which writePatches takes as failure.
    std::map<std::string, QByteArray> programs;
    for (const piano::ProgramSpec& spec : piano::programsOf(model)) {
        programs[spec.part] = programText(spec, stretched, scratch);
        if (programs[spec.part].isEmpty())
            return {};
    }
    // Builds a sampler part from the text rendered above; "C7 Xtra Reso" and "C7 note on sustain"
    // both set MaxPoly 16, and the first also sets Preload 3.
    auto s = [&](const char* name) {
        Part p = sampler(name, programs[name]);
        if (std::string(name) == "C7 Xtra Reso") {
            p.values.push_back({"MaxPoly", "16"});
            p.values.push_back({"Preload", "3"});
        } else if (std::string(name) == "C7 note on sustain") {
            p.values.push_back({"MaxPoly", "16"});
        }
        return p;
    };
    std::vector<Part> parts;
    // Model 0 gives nine parts and models 1 to 3 give five; models 4, 5 and 6 give eight, ten and
    // eleven as Attack, Enhancer and Compressor are added.
    if (model == 0) {
        parts = {s("C7 normal"),
                 s("C7 undamped"),
                 {"FilterGroup",
                  "Sub-Patch",
                  2,
                  {{"Filtering", "1"}, {"Condition1", "Sustain Pedal"}, {"RangeHigh1", "64"},
                   {"Condition2", "Velocity"}, {"Active2", "0"}},
                  {}},
                 s("C7 Xtra Reso"),
                 eq("Bright"),
                 sustainResonance(2),
                 s("C7 note on sustain"),
                 eq("Bright"),
                 eq("Basic")};
    } else if (model <= 3) {
        parts = {s("C7 normal"), s("C7 undamped"), sustainResonance(1), s("C7 note on sustain"), eq("Basic")};
    } else {
        parts = {s("C7 normal"),
                 s("C7 undamped"),
                 {"FilterGroup",
                  "Sub-Patch",
                  3,
                  {{"Filtering", "1"}, {"Active1", "0"}, {"Condition2", "Velocity"}, {"Active2", "0"}},
                  {}},
                 sustainResonance(2),
                 s("C7 note on sustain"),
                 eq("Bright")};
        // Attack is requested only from model 5 on, the same models for which programsOf lists an
        // Attack program, so its text was rendered above.
        if (model >= 5)
            parts.push_back(s("Attack"));
        parts.push_back(eq("Basic"));
        parts.push_back(eq("Bright"));
        if (model >= 5)
            parts.push_back({"Enhancer", "Enhancer Bright", 0, {{"HighGain", "0.3"}, {"Harmonics", "0.2"}}, {}});
        if (model == 6)
            parts.push_back({"Compressor", "Compress Basic Opto", 0, {{"Mode", "Opto"}}, {}});
    }
    return parts;
}

// Writes 14 patches, each model once in equal and once in stretched tuning; k is model plus 7
// times tuning, so model 2 stretched is k 9, "09_Ballad_Stretched.patch".
bool writePatches(const QString& folder, const QString& scratch)
{
    static const char* levelTrim[piano::kModels] = {"0.4862", "0.4589", "0.4726", "0.4726",
                                                    "0.4724", "0.4726", "0.4505"};
    for (int tuning = 0; tuning < 2; ++tuning) {
        for (int model = 0; model < piano::kModels; ++model) {
            // The zero before one-digit numbers keeps name order equal to k order, and writeQrc
            // lists the files by name.
            const int k = model + 7 * tuning;
            const QByteArray name = QByteArray(k < 10 ? "0" : "") + QByteArray::number(k) + "_" +
                                    piano::modelName(model) + (tuning ? "_Stretched" : "_Equal");
            // Parts are rebuilt for every patch, since stretched programs differ from equal ones
            // in their cell detune.
            const std::vector<Part> parts = partsOf(model, tuning == 1, scratch);
            if (parts.empty())
                return false;
            QByteArray xml = "<?xml version='1.0'?><Q2Patch Version='1.0'>";
            xml += element("Name", name);
            // Letters run A..K by k modulo 11, so k 11, 12 and 13 take A, B and C again.
            xml += element("AutomationChannel", QByteArray(1, char('A' + k % 11)));
            for (const Part& p : parts)
                xml += partXml(p);
            xml += element("Send2On", "0") + element("Send3On", "0") + element("Send4On", "0") +
                   element("MidiChannel", "1") + element("MaxPoly", "65") + element("Edit1", "0.6549") +
                   element("LevelTrim", levelTrim[model]) + element("KnobName1", "Vel Sens");
            // Only model 6 gets a FineTune element.
            if (model == 6)
                xml += element("FineTune", "0.5249");
            xml += "<Q2Assign><Source>CC7</Source><Dest>Level</Dest></Q2Assign>"
                   "<Q2Assign><Source>CC91</Source><Dest>Edit1</Dest></Q2Assign></Q2Patch>";
            if (!writeFile(folder + "/Patches/" + name + ".patch", xml))
                return false;
        }
    }
    return true;
}

// Writes six reverb parts, "00_Reverb Soft" to "05_Reverb Ambient"; each holds six shared
// settings, then its own row of values in column order.
bool writeRooms(const QString& folder)
{
    static const char* rooms[6] = {"Soft", "Bright", "Studio", "Chamber", "Hall", "Ambient"};
    static const char* columns[11] = {"PreDelay", "RoomSize",  "RTimeMain",   "RTimeHigh", "RTFreqHigh", "HighCut",
                                      "ERType",   "ReverbDelay", "Ambience", "RTimeLow",  "RTFreqLow"};
    static const char* values[6][11] = {
        {"0.1039", "0.2841", "0.3343", "0.3402", "1.0", "0.3775", "Off", "0.0", "0.0", "0.5", "0.5"},
        {"0.0", "0.5036", "0.334", "0.395", "0.3801", "1.0", "Small Studio", "0.028", "0.22", "0.56", "0.6901"},
        {"0.0", "0.6635", "0.3553", "0.25", "0.4472", "0.6941", "Large Studio", "0.0", "0.0", "0.6", "0.7782"},
        {"0.0", "1.0", "0.3842", "0.0", "0.4472", "0.7549", "Scoring Stage", "0.0", "0.0", "0.56", "0.389"},
        {"0.0", "1.0", "0.5", "0.0", "0.4472", "0.7549", "Philharmonic", "0.0", "0.0", "0.55", "0.7236"},
        {"0.103", "0.848", "0.8592", "0.1724", "0.3978", "0.531", "Church", "0.0", "0.0", "0.6", "0.3495"}};
    for (int r = 0; r < 6; ++r) {
        const QByteArray name = "0" + QByteArray::number(r) + "_Reverb " + rooms[r];
        QByteArray xml = "<?xml version='1.0'?><Q2Part Version='1.0' Type='StereoReverb' Name='" + name + "'>";
        // Each shared entry is split at '>', so "Mix>1.0" becomes "<Mix>1.0</Mix>".
        for (const char* common : {"ERGain>1.0", "Mix>1.0", "InWidth>0.5", "ERSpread>1.0", "Density>1.0",
                                   "OutWidth>0.5"}) {
            const QByteArray c(common);
            const QByteArray key = c.left(c.indexOf('>'));
            xml += element(key, c.mid(c.indexOf('>') + 1));
        }
        for (int c = 0; c < 11; ++c)
            xml += element(columns[c], values[r][c]);
        xml += "</Q2Part>";
        if (!writeFile(folder + "/FX/" + name + ".part", xml))
            return false;
    }
    return true;
}

// The assignment records: a count, then per record the controller, the
// node path, the parameter, the mode, minimum, maximum and the flat index.
bool writeAssignments(const QString& folder)
{
    struct Row { int cc; const char* path; int parameter; float min, max; int flat; };
    // 25 rows, written in this order; the count written first is the array's size. Controllers 76
    // and 77 have an empty path.
    static const Row rows[] = {
        {1, "patch/Convolver/", 0, 0, 1, 23},  {5, "patch/Wendo/", 22, 1, 0, 9},      {7, "patch/Convolver/", 12, 0, 1, 29},
        {10, "patch/Wendo/", 30, 0, 1, 17},    {11, "patch/Wendo/", 6, 0, 1, 2},      {20, "patch/Convolver/", 8, 0, 1, 27},
        {21, "patch/Convolver/", 11, 0, 1, 28}, {22, "patch/Convolver/", 1, 0, 1, 24}, {23, "patch/Convolver/", 2, 0, 1, 25},
        {24, "patch/Convolver/", 17, 0, 1, 30}, {71, "patch/Wendo/", 17, 1, 0, 4},     {72, "patch/Wendo/", 21, 1, 0, 8},
        {73, "patch/Wendo/", 20, 1, 0, 7},     {74, "patch/Wendo/", 16, 1, 0, 3},     {75, "patch/Wendo/", 26, 0, 1, 13},
        {76, "", 0, 0, 1, 0},                  {77, "", 1, 0, 1, 1},                  {78, "patch/Amp/", 6, 0, 1, 22},
        {79, "patch/Wendo/", 25, 0, 1, 12},    {84, "patch/Wendo/", 23, 1, 0, 10},    {85, "patch/Wendo/", 24, 1, 0, 11},
        {91, "patch/Wendo/", 18, 1, 0, 5},     {92, "patch/Amp/", 1, 0, 1, 20},       {93, "patch/Wendo/", 19, 1, 0, 6},
        {95, "patch/Amp/", 2, 0, 1, 21}};
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pins the stream encoding; at this version each float goes out in 4 bytes.
    out.setVersion(QDataStream::Qt_4_3);
    out << qint32(std::size(rows));
    // The mode is written as 0 for every record.
    for (const Row& r : rows)
        out << qint32(r.cc) << QString::fromLatin1(r.path) << qint32(r.parameter) << qint32(0) << r.min << r.max
            << qint32(r.flat);
    return writeFile(folder + "/MIDIAssignments/Default.zelMIDI", bytes);
}

// Names the plug-in configuration by its absolute path under the alias PluginConfig.xml, the MIDI
// assignments zlib-compressed, then every file in FX and in Patches sorted by name. It must run
// after those folders are written, since it reads their listings.
bool writeQrc(const QString& folder, const QString& config)
{
    QByteArray qrc = "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    qrc += "  <file alias=\"PluginConfig.xml\" compression-algorithm=\"none\">" + config.toUtf8() + "</file>\n";
    qrc += "  <file compression-algorithm=\"zlib\" compress=\"9\" threshold=\"0\">MIDIAssignments/Default.zelMIDI</file>\n";
    for (const char* sub : {"FX", "Patches"}) {
        QStringList names = QDir(folder + "/" + sub).entryList(QDir::Files, QDir::Name);
        for (const QString& n : names)
            qrc += "  <file compression-algorithm=\"none\">" + QByteArray(sub) + "/" + n.toUtf8() + "</file>\n";
    }
    qrc += "</qresource>\n</RCC>\n";
    return writeFile(folder + "/factory.qrc", qrc);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkfactory <output folder> <plug-in configuration>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Holds the .wav.alg files for the whole run; QTemporaryDir removes it when main returns.
    QTemporaryDir scratch;
    // Clearing and recreating the subfolders keeps an earlier run's files out of the .qrc listing.
    for (const char* sub : {"Patches", "FX", "MIDIAssignments"}) {
        QDir(folder + "/" + sub).removeRecursively();
        QDir().mkpath(folder + "/" + sub);
    }
    // The steps run in this order and stop at the first failure; the scratch folder is checked
    // first because writePatches writes into it.
    const bool ok = scratch.isValid() && writePatches(folder, scratch.path()) && writeRooms(folder) &&
                    writeAssignments(folder) &&
                    writeQrc(folder, QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath());
    if (!ok) {
        // When no step left a message, the scratch folder is reported as the cause.
        std::fprintf(stderr, "mkfactory: %s\n", qPrintable(gError.isEmpty() ? "cannot make a scratch folder" : gError));
        return 1;
    }
    return 0;
}
