// The Talmaro instrument settings as sampler part text, and the patch
// text of a whole Talmaro program.
#include "ForeignPrograms.h"
#include "ImportHelpers.h"
#include "PatchTextWriter.h"
#include "Q2EffectParameterTypes.h"
#include "TalmaroProgram.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "modulation/zelLfo.h"
#include "qxParameterType.h"
#include "zelNumberText.h"
#include "zelXml.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Cell parameter indices passed to setParam in readGeneralParams.
enum : int32_t { ePitchOctave = 5, ePitchSemitone = 6, eDetune = 7, ePitchtrack = 9 };

// Files above 64 MiB are refused before anything is read.
constexpr qint64 kMaxProgramBytes = qint64(64) << 20;

// Horner evaluation with the highest-degree coefficient first: nine coefficients give a degree-8
// polynomial, and x = 0 returns the last coefficient.
double poly8(double x, const std::array<double, 9>& c)
{
    double y = 0.0;
    for (double k : c)
        y = y * x + k;
    return y;
}

double cutoffHz(double x)
{
    return poly8(x, {9.17739634386098e-15, -6.89074990888435e-12, 2.33186218118562e-9, -4.20855187634333e-7,
                     4.47609854286514e-5, -0.00258862551553981, 0.0864173718853111, -0.618914980513002,
                     13.5853089586708});
}
double envelopeSeconds(double x)
{
    return poly8(x, {6.58684039322346e-13, -2.62340044447209e-10, 4.21552884661915e-8, -3.50423130127593e-6,
                     0.000161775371799985, -0.0040609394978635, 0.0497255253837022, -0.19974185954179,
                     0.0113188886055504});
}
double sustainDb(double x)
{
    return poly8(x, {4.59574391927099e-12, -1.76918357896461e-9, 2.65880797470364e-7, -1.88933459077092e-5,
                     0.000531814245507406, 0.00746403310363968, -0.828653563166577, 18.5409594110297,
                     -196.911883485167});
}
// A fourth-power curve: code 10 gives about 0.0163 s and code 100 about 163 s.
float attackSeconds(float x) { return x * x * x * x * 1.634402e-6f; }
double lfoRateHz(double x)
{
    return (((-5.51567315320415e-7 * x + 8.17457066382594e-5) * x - 0.00176214083212615) * x + 0.0283749186218308) *
               x +
           0.0879556239410962;
}
double lfoFadeSeconds(double x)
{
    // The result is capped at 10 seconds.
    return std::min(10.0, poly8(x, {-1.21641125054597e-13, 4.87520798034482e-11, -7.83067122575671e-9,
                                    6.58855256875101e-7, -3.11863265191554e-5, 0.000833490597749738,
                                    -0.011755468023719, 0.0766943802715083, -0.140471903334129}));
}

// Indexed by the source code. An empty name writes no source element. Codes 10 and 11, "LFO 3" and
// "LFO 4", also change how readModMatrix scales the depth.
const char* const kSourceNames[19] = {"",       "Vel", "Off Vel", "Poly Press", "Mod Wheel", "Pitch Bend", "Sustain",
                                      "",       "",    "Amp Env", "LFO 3",      "LFO 4",     "",           "",
                                      "",       "",    "",        "",           ""};
// Indexed by the destination code. readModMatrix clamps codes to 29 but writes only codes below 28
// with a nonempty name.
const char* const kDestinationNames[28] = {"Pitch", "Pan", "Amp", "Reso", "", "", "", "", "", "", "", "", "", "",
                                           "", "", "", "Amp Attack", "Amp Decay", "Amp Hold", "Amp Release", "",
                                           "LFO 3 Rate", "", "LFO 4 Rate", "", "Cutoff", ""};

// The steps of one shape block.
struct Step {
    double position, value;
};

// The 8-byte header, then for each step its position and its value as 32-bit floats, so a block
// holds 8 + 8 × steps bytes: 24 for a two-step row.
QByteArray shapeBlock(std::array<uint8_t, 8> header, const std::vector<Step>& steps)
{
    QByteArray block(reinterpret_cast<const char*>(header.data()), 8);
    for (const Step& s : steps) {
        // Bytes are taken by shifting, lowest first, so the floats are little-endian whatever the
        // host byte order.
        for (double v : {s.position, s.value}) {
            const float f = float(v);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            for (int b = 0; b < 4; ++b)
                block.append(char(bits >> (8 * b)));
        }
    }
    return block;
}

// 17 steps evenly spaced from position 0 to 1 in sixteenths, each taking the value at the same
// index.
std::vector<Step> sixteenths(const std::array<double, 17>& values)
{
    std::vector<Step> steps;
    for (int k = 0; k <= 16; ++k)
        steps.push_back({k / 16.0, values[size_t(k)]});
    return steps;
}

QByteArray makeShape(int row)
{
    constexpr std::array<uint8_t, 8> two{1, 0, 0x21, 2, 0, 1, 0, 0};
    constexpr std::array<uint8_t, 8> four{1, 0, 0x21, 4, 0, 3, 0, 0};
    constexpr std::array<uint8_t, 8> seventeen{1, 0, 0x21, 0x11, 0, 0x10, 0x10, 0};
    switch (row) {
    case 0: {
        std::vector<Step> steps = {{0, 0},         {0.07, 0.428}, {0.13, 0.732}, {0.17, 0.88},  {0.205, 0.963},
                                   {0.23, 0.992},  {0.25, 1},     {0.27, 0.992}, {0.295, 0.963}, {0.33, 0.88},
                                   {0.37, 0.732},  {0.43, 0.428}, {0.5, 0}};
        // The second half mirrors the first: steps 1..12 shifted by 0.5 with their values negated,
        // except that the final step at 1.0 returns to 0. That gives 25 steps in all.
        for (int j = 1; j <= 12; ++j)
            steps.push_back({0.5 + steps[size_t(j)].position, j == 12 ? 0.0 : -steps[size_t(j)].value});
        return shapeBlock({1, 0, 0x21, 0x19, 0, 0x18, 0, 0}, steps);
    }
    case 1: return shapeBlock(four, {{0, 0}, {0.25, 1}, {0.75, -1}, {1, 0}});
    case 2: return shapeBlock(two, {{0, 1}, {1, -1}});
    case 3: return shapeBlock(two, {{0, -1}, {1, 1}});
    case 4: return shapeBlock(four, {{0, 1}, {0.5, 1}, {0.5, -1}, {1, -1}});
    case 5: return shapeBlock(four, {{0, -1}, {0.5, -1}, {0.5, 1}, {1, 1}});
    case 6:
        return shapeBlock(seventeen,
                          sixteenths({-1, -1, 0.5, 0.5, 0.25, 0.25, 1, 1, -1, -1, -0.5, -0.5, 0.5, 0.5, -0.25, -0.25, 0.25}));
    case 7:
        return shapeBlock(seventeen,
                          sixteenths({-1, 1, 0.5, -1, 0.25, -0.5, 1, 0, -1, 0.75, -0.5, 0, 0.5, -1, -0.25, 0.25, 0.25}));
    // Rows outside 0..7 give an empty block, which appendShape skips.
    default: return QByteArray();
    }
}

// "<tag>" + the modulator's step data in hex + "</tag>" for a shape row;
// nothing for a row outside the table.
void appendShape(QString& text, const char* tag, int row)
{
    const QByteArray block = talmaroLfoShape(row);
    if (block.isEmpty())
        return;
    Zel::Q2::ModulatorParams modulator;
    modulator.reset();
    // The block goes through ModulatorParams, and the hex written is whatever getData returns for
    // it, not the raw block.
    modulator.setData(block.constData(), int(block.size()));
    int length = 0;
    const uint8_t* data = modulator.getData(&length);
    std::unique_ptr<char[]> hex(Zel::Q2::bytesToHex(data, length));
    appendXmlTextElement(text, tag, QString::fromLatin1(hex.get()));
}

} // namespace

QByteArray talmaroLfoShape(int row)
{
    // The eight blocks are built once, on the first call, through a function-local static.
    static const std::array<QByteArray, 8> shapes = [] {
        std::array<QByteArray, 8> s;
        for (int r = 0; r < 8; ++r)
            s[size_t(r)] = makeShape(r);
        return s;
    }();
    return row >= 0 && row < 8 ? shapes[size_t(row)] : QByteArray();
}

void TalmaroReader::readGeneralParams(const TalmaroChunk& body, QString& text)
{
    // The last field read is the 16-bit value at offset 58, so shorter chunks are ignored.
    if (body.size() < 60)
        return;
    // Semitones are 12 × the first field plus the second: 1 and 3 give 15. A fine value of 99 adds
    // about 0.5 semitone, but only when the field at 14 is 0.
    float t = float(12 * body.i16(8) + body.i16(10));
    if (body.i16(14) == 0)
        t += float(body.i16(12)) * 0.005050505f;
    double pitch[3];
    semitonesToPitchParams(t, pitch);
    const float tracking = float(body.i16(16));
    // Only cells already in the program get the pitch, so cells added after this chunk keep their
    // defaults.
    if (program)
        for (const ref_ptr<CellDoc>& cell : program->Cells()) {
            cell->setParam(eDetune, float(pitch[0]));
            cell->setParam(ePitchOctave, float(pitch[2]));
            cell->setParam(ePitchSemitone, float(pitch[1]));
            cell->setParam(ePitchtrack, tracking);
        }
    bendRange = body.i16(52);

    // Only codes 0, 1 and 4 write a FilterMode, and every other code leaves the element out.
    switch (body.i16(30)) {
    case 0: text += "<FilterMode>Zone</FilterMode>"; break;
    case 1: text += "<FilterMode>LP6</FilterMode>"; break;
    case 4: text += "<FilterMode>LP24</FilterMode>"; break;
    default: break;
    }
    appendXmlNumberElement(text, "Cutoff", 0.5f * cutoffScaleValue(cutoffHz(body.i16(58))));
    // Code 100 gives 1.0 and code -100 gives 0.0.
    appendXmlNumberElement(text, "Resonance", float(body.i16(28)) * 0.005f + 0.5f);
    // Level code 99 gives -0.5 dB and each step adds or removes 0.5 dB, so code 79 gives -10.5 dB.
    const float level = levelScaleValue((body.i16(46) - 99) * 0.5 - 0.5);
    appendXmlNumberElement(text, "AmpLevel", 0.5f * level + 0.25f);
    // Code 198 gives 1.0, code 0 gives 0.5 and code -198 gives 0.0.
    appendXmlNumberElement(text, "AmpPan", float(body.i16(38)) * 0.0025252525f + 0.5f);
    appendXmlIntegerElement(text, "LowKey", body.i16(4));
    appendXmlIntegerElement(text, "HighKey", body.i16(6));
}

void TalmaroReader::readInstrumentParams(const TalmaroChunk& body, QString& text)
{
    // The fields read run up to offset 22, which the has(8, 14) check covers.
    if (body.i32(0) < 1 || !body.has(8, 14))
        return;
    // Code 99 gives 0.5, and code 79, 20 below it, gives 0.5 × sqrt(0.01) = 0.05.
    const float level = 0.5f * std::sqrt(std::pow(10.0f, float(body.i16(8) - 99) * 0.1f));
    appendXmlNumberElement(text, "AmpLevel", level);
    // The pan scale of "GenP".
    appendXmlNumberElement(text, "AmpPan", float(body.i16(10)) * 0.0025252525f + 0.5f);
    appendXmlIntegerElement(text, "LowKey", body.i16(18));
    appendXmlIntegerElement(text, "HighKey", body.i16(20));
}

void TalmaroReader::readAmpEnvelope(const TalmaroChunk& body, QString& text)
{
    const int64_t n = body.i16(0), stride = body.i16(2);
    // The last stage; without stages every code reads 0.
    const int64_t last = n > 0 ? 4 + (n - 1) * stride : -1;
    auto code = [&](int64_t offset) { return last >= 0 ? body.i16(last + offset) : int16_t(0); };
    // Attack and decay are read only with at least three stages, while sustain, release and
    // sensitivity are read from whichever stage is last.
    const double attack = n >= 3 ? attackSeconds(float(code(0))) : 0.0;
    const double decay = n >= 3 ? envelopeSeconds(code(2)) : 0.0;
    const double sustain = sustainDb(code(4));
    const double release = envelopeSeconds(code(8));
    auto time = [](double seconds) { return msToEnvelopeTime(seconds * 1000.0); };

    // The attack time is floored at 0.01 before it is mapped onto 0.5..1.
    appendXmlNumberElement(text, "AmpAttack", float((std::max(time(attack), 0.01) + 1.0) * 0.5));
    text += "<AmpAttackCurve>0,5572</AmpAttackCurve><AmpHold>0,5</AmpHold>";
    appendXmlNumberElement(text, "AmpDecay", float(time(decay) * 0.5 + 0.25));
    // 0 dB gives 0.5, and -40 dB gives 0.5 × 10^-1 = 0.05.
    appendXmlNumberElement(text, "AmpSustain", float(0.5 * std::pow(10.0, sustain * 0.025)));
    appendXmlNumberElement(text, "AmpRelease", float(time(release) * 0.5 + double(0.421f)));
    const double sensitivity = std::max(0.0, double(code(14)) * 0.005050505);
    // Negative codes count as 0. Code 198 gives sqrt(1.0) + 0.25 = 1.25, and code 0 gives 0.25.
    appendXmlNumberElement(text, "AmpVelSens", float(std::sqrt(sensitivity) + 0.25));
    text += "<AmpReleaseCurve>0,2906</AmpReleaseCurve><AmpVelCurve>Linear</AmpVelCurve>"
            "<AmpRedamper>Zone</AmpRedamper>";
}

void TalmaroReader::readLfoParams(const TalmaroChunk& body, QString& text)
{
    const int64_t stride = body.i16(2);
    // Two records: the first at 4 and the second one stride later. Each holds the rate at +0, the
    // amount at +2, the trigger at +4 and the shape row at +6.
    const int64_t records[2] = {4, 4 + stride};
    const char* const rateTags[2] = {"Mod3Rate", "Mod4Rate"};
    const char* const trigTags[2] = {"<Mod3Trig>On</Mod3Trig>", "<Mod4Trig>On</Mod4Trig>"};
    for (int k = 0; k < 2; ++k) {
        const int64_t at = records[k];
        (k == 0 ? lfo3Amount : lfo4Amount) = body.i16(at + 2);
        appendXmlNumberElement(text, rateTags[k], valueThroughText(Zel::Q2::RateTypes::modulatorRate(), float(lfoRateHz(body.i16(at)))));
        const int16_t trigger = body.i16(at + 4);
        // Trigger codes 2 and 3 write "On", and any other code writes no trigger element.
        if (trigger == 2 || trigger == 3)
            text += trigTags[k];
    }
    appendShape(text, "Mod3Data", body.i16(records[0] + 6));
    appendShape(text, "Mod4Data", body.i16(records[1] + 6));
}

void TalmaroReader::readLfoFade(const TalmaroChunk& body, QString& text)
{
    // One fade value is written for both LFOs.
    const float fade = valueThroughText(Zel::Q2::RateTypes::modulatorTime(), float(lfoFadeSeconds(body.i16(4))));
    appendXmlNumberElement(text, "Mod3Fade", fade);
    appendXmlNumberElement(text, "Mod4Fade", fade);
}

void TalmaroReader::readModMatrix(const TalmaroChunk& body, QString& text)
{
    // At most 16 rows are read, however many the chunk declares.
    const int64_t n = std::min<int64_t>(body.i16(0), 16), stride = body.i16(2);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t at = 4 + i * stride;
        // Stops at the first record that would run past the chunk.
        if (!body.has(at, 8))
            break;
        const QString k = QString::number(i + 1);
        // Clamping to 18 keeps the index inside the 19 names, but negative codes are left as they
        // are and skipped by the check below.
        const int32_t source = std::min<int32_t>(body.i16(at + 2), 18);
        const int32_t destination = std::min<int32_t>(body.i16(at + 4), 29);
        const int16_t depth = body.i16(at + 6);
        if (source >= 0 && *kSourceNames[source])
            appendXmlTextElement(text, "ModMatrixSource" + k, kSourceNames[source]);
        if (destination >= 0 && destination < 28 && *kDestinationNames[destination])
            appendXmlTextElement(text, "ModMatrixDest" + k, kDestinationNames[destination]);
        // A zero depth still keeps the source and destination elements written above.
        if (depth == 0)
            continue;
        float value;
        // LFO rows scale the depth by the LFO's amount: depth 100 with amount 100 gives about
        // 1.01. Other rows map ±99 to 0..1, so depth 99 gives 1.0.
        if (source == 10)
            value = float(depth) * float(lfo3Amount) * 5.1015202e-5f + 0.5f;
        else if (source == 11)
            value = float(depth) * float(lfo4Amount) * 5.1015202e-5f + 0.5f;
        else
            value = float(depth) * 0.005050505f + 0.5f;
        appendXmlNumberElement(text, "ModMatrixDepth" + k, value);
    }
}

QString talmaroProgramToPatchXml(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxProgramBytes)
        return QString();
    const QByteArray bytes = file.readAll();
    QString partText;
    TalmaroReader reader;
    readTalmaroProgram(reader, bytes, partText, QFileInfo(path).absoluteFilePath());
    // The result is empty unless the reader finished, built a program and saw sample data with a
    // nonzero bit count.
    if (!reader.complete || !reader.program || reader.sampleBits == 0)
        return QString();

    const QString name = QFileInfo(path).fileName();
    QString text = patchTextHead(name);
    // The name is escaped for the single-quoted attribute as well, because escapeXml turns ' into
    // &apos;.
    text += "<Q2Part Type='ProSampler' Name='" + escapeXml(name) + "'>" + partText;
    reader.program->setName(name);
    const QByteArray program = embeddedProgramText(reader.program);
    // Without embedded program XML the whole conversion gives an empty string.
    if (program.isEmpty())
        return QString();
    text += "<MultiSampleData>";
    appendXmlBytes(text, program);
    text += "</MultiSampleData></Q2Part>";
    // One magnitude is used for both directions, whatever the sign of the stored range.
    const int bend = std::abs(int(reader.bendRange));
    appendXmlIntegerElement(text, "BendRangeUp", bend);
    appendXmlIntegerElement(text, "BendRangeDown", bend);
    text += "</Q2Patch>";
    // Text the scratch engine cannot turn into a patch is replaced by an empty string.
    return engineAcceptsPatchText(text) ? text : QString();
}
