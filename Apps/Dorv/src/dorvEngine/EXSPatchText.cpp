// The patch text of the programs converted from an EXS instrument: one
// sampler part per program (behind a filter group when a controller
// switches its group), then the instrument-wide settings.
#include "EXSImport.h"

#include "ImportHelpers.h"
#include "PatchTextWriter.h"
#include "Q2EffectParameterTypes.h"
#include "TalmaroProgram.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/QeltProgramDocList.h"
#include "dorvDoc/TagInfo.h"
#include "modulation/zelEnvelopeTime.h"
#include "modulation/zelLfo.h"
#include "qxParameterType.h"
#include "zelNumberText.h"
#include "zelXml.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// Sync rate names indexed by appendLfoRate: index 3 is "4/4" and index 15 is "16".
const char* const exsSyncRates[16] = {"8/4", "6/4", "5/4", "4/4", "3/4", "1T", "2",   "4D",
                                      "2T",  "4",   "8D",  "4T",  "8",   "16D", "8T", "16"};

// The name of an EXS modulation source; null for an unknown one.
const char* exsModSource(int source)
{
    // Codes not listed here, including 0 and -1, give null, which appendRoutings treats as no
    // source.
    switch (source) {
    case -14: return "Filt Env";
    case -13: return "Amp Env";
    case -12: return "LFO 3";
    case -11: return "LFO 4";
    case -8: return "Off Vel";
    case -7: return "Aftertouch";
    case -5: return "Pitch Bend";
    case -4: return "Key";
    case -3: return "Vel";
    case 1: return "Mod Wheel";
    default: return nullptr;
    }
}

// Destination names indexed by EXS destination code 0..27. An empty entry means no destination
// element is written.
const char* const exsModDestinations[28] = {"",     "",           "",    "",    "Sample Start", "", "Pitch",
                                            "",     "Cutoff",     "Reso", "Amp", "Pan",         "", "",
                                            "",     "",           "",    "",    "",             "", "Filt Attack",
                                            "Filt Decay", "Filt Release", "", "Amp Attack", "Amp Decay", "Amp Release",
                                            "Amp Hold"};

// Indexed by P[243] 0..5. Mode 2 also switches cutoff and resonance to their direct formulas.
const char* const kFilterModes[6] = {"LP12", "LP18", "LP24", "LP6", "BP12", "HP12"};

// Values shared by every sampler part of the patch.
struct PartValues {
    // Built once per patch in writeEXSPatchText and read by every part. The envelope values move
    // engine envelope-time values into the part's range by halving and offsetting.
    explicit PartValues(const EXSParameters& P, const EXSAmpEnvelope& amp)
    {
        auto T = [](double ms) { return msToEnvelopeTime(ms); };
        // Attack is (T + 1) / 2. Decay and release double the ms first, then take T / 2 + 0.25.
        filtAttack = float((T(exsEnvelopeTimeMs(uint16_t(P[76]))) + 1.0) * 0.5);
        filtAttackVel = exsVelocityTimeValue(P[76], P[77]);
        filtDecay = float(T(exsEnvelopeTimeMs(uint16_t(P[78])) * 2.0) * 0.5 + 0.25);
        // Sustain is P[79] / 127, clamped at 0, then halved; 127 gives 0.5.
        filtSustain = std::max(0.0f, float(P[79]) * 0.007874016f) * 0.5f;
        filtRelease = float(T(exsEnvelopeTimeMs(uint16_t(P[80])) * 2.0) * 0.5 + 0.25);
        if (P[243] == 2) {
            // Mode 2 scales the raw code directly. Otherwise the code becomes a frequency (0 gives
            // 65.06 Hz), and the result of cutoffScaleValue is halved.
            cutoff = float(uint16_t(P[30])) * 0.00044285716f;
        } else {
            const float hz = 65.0f * std::exp(float(P[30]) * 0.005050505f) + 0.06f;
            cutoff = cutoffScaleValue(hz) * 0.5f;
        }
        const int p = P[20];
        double seconds = 0.0;
        // Glide time in seconds: quadratic up to 70 (50 gives 0.15 + 0.15 = 0.3 s), exponential
        // from 71 (100 gives about 1.19 s), and 0 outside 0..127.
        if (p >= 0 && p <= 70)
            seconds = p * 0.003 + double(p) * p * 0.00006;
        else if (p >= 71 && p <= 127)
            seconds = std::exp(p * 0.06666667) * 0.001 + 0.4;
        glide = valueThroughText(Zel::Q2::Q2EnvelopeTime::upTo100s(), seconds);
        // Rate code 34 turns an LFO off; exsLfoRateToValue gives 0 for that code as well.
        lfo1Off = P[61] == 34;
        lfo2Off = P[63] == 34;
        l1 = exsLfoRateToValue(P[61]);
        l2 = exsLfoRateToValue(P[63]);
        ampAttack = float((amp.attack + 1.0) * 0.5);
        ampAttackVel = float(amp.attackVelocity);
        ampDecay = float(amp.decay * 0.5 + 0.25);
        ampSustain = float(amp.sustain * 0.5);
        // The release offset is 0.421, not the 0.25 the filter decay and release and the amp decay
        // use.
        ampRelease = float(amp.release * 0.5 + double(0.421f));
    }
    float filtAttack, filtAttackVel, filtDecay, filtSustain, filtRelease, cutoff, glide, l1, l2;
    float ampAttack, ampAttackVel, ampDecay, ampSustain, ampRelease;
    bool lfo1Off, lfo2Off;
};

void appendFilter(QString& text, const EXSParameters& P, const PartValues& v)
{
    // When P[44] is 0, a fixed set of filter elements is written, and mode, key sensitivity and
    // the computed values are skipped.
    if (P[44] == 0) {
        text += "<FiltEnvOn>Off</FiltEnvOn><FilterEnvPolarity>+</FilterEnvPolarity>"
                "<FilterEnvDepth>0,5</FilterEnvDepth><Cutoff>0,5</Cutoff><Resonance>0,5</Resonance>";
        return;
    }
    if (P[243] >= 0 && P[243] < 6)
        appendXmlTextElement(text, "FilterMode", kFilterModes[P[243]]);
    appendXmlNumberElement(text, "Cutoff", v.cutoff);
    const float q = float(uint16_t(P[29]));
    // Mode 2 uses 1 - (q/1000 - 1)^2; other modes use q/2000 + 0.5. For q = 0, mode 2 gives 0 and
    // the others give 0.5; q = 500 gives 0.75 either way.
    const float resonance = P[243] == 2 ? 1.0f - (q * 0.001f - 1.0f) * (q * 0.001f - 1.0f) : q * 0.0005f + 0.5f;
    appendXmlNumberElement(text, "Resonance", resonance);
    appendXmlNumberElement(text, "FilterCutoffKeySens", float(uint16_t(P[46])) * 0.000125f + 0.5f);
    // Depth is 0.5 only when P[55] and P[54] are both 64; otherwise it is 1.
    text += P[55] == 64 && P[54] == 64 ? "<FilterEnvDepth>0,5</FilterEnvDepth>" : "<FilterEnvDepth>1</FilterEnvDepth>";
    text += "<FiltEnvOn>On</FiltEnvOn><FilterEnvPolarity>+</FilterEnvPolarity>";
}

// LFO 1 (k = 3) or 2 (k = 4) of rate code r.
void appendLfoRate(QString& text, int k, int r, bool off, float freeRate)
{
    const QString n = QString::number(k);
    // An LFO that is off writes only its On flag, set to 0, and no rate.
    if (off) {
        text += "<Mod" + n + "On>0</Mod" + n + "On>";
        return;
    }
    const char* sync = nullptr;
    // Codes 0..33 are tempo-synced. 19..33 all give "4/4"; 6..18 step through the table from "16"
    // at 6 to "4/4" at 18 (index 21 - r); 0..5 give "16". Any other code falls through to the free
    // rate, with retrigger on.
    if (r >= 19 && r <= 33)
        sync = exsSyncRates[3];
    else if (r >= 6 && r <= 18)
        sync = exsSyncRates[21 - r];
    else if (r >= 0 && r <= 5)
        sync = exsSyncRates[15];
    if (sync) {
        text += "<Mod" + n + "Sync>1</Mod" + n + "Sync>";
        appendXmlTextElement(text, "Mod" + n + "Rate", sync);
        return;
    }
    appendXmlNumberElement(text, "Mod" + n + "Rate", freeRate);
    text += "<Mod" + n + "Trig>On</Mod" + n + "Trig>";
}

void appendRoutings(QString& text, const EXSParameters& P, const PartValues& v)
{
    // Hides the name LFO 3 or LFO 4 when that LFO is off; a null name is never shown.
    auto shown = [&v](const char* name) {
        return name && !(v.lfo1Off && !std::strcmp(name, "LFO 3")) && !(v.lfo2Off && !std::strcmp(name, "LFO 4"));
    };
    // Ten EXS routings, each with six parameters from P[173 + 6k], are written as matrix slots
    // 3..12. P[244 + k] is the routing's flag.
    for (int k = 0; k < 10; ++k) {
        const QString M = QString::number(k + 3);
        const int dest = P[173 + 6 * k], via = P[174 + 6 * k], src = P[175 + 6 * k];
        const int amount = P[176 + 6 * k], amountVia = P[177 + 6 * k], flag = P[244 + k];
        if (dest >= 0 && dest < 28 && *exsModDestinations[dest])
            appendXmlTextElement(text, "ModMatrixDest" + M, exsModDestinations[dest]);
        // A named source fills the source slot, and a named via becomes the modifier. With no
        // source name, a named via is moved up to the source slot.
        if (const char* source = exsModSource(src)) {
            if (shown(source))
                appendXmlTextElement(text, "ModMatrixSource" + M, source);
            if (const char* modifier = exsModSource(via); shown(modifier))
                appendXmlTextElement(text, "ModMatrixModifier" + M, modifier);
        } else if (const char* modifier = exsModSource(via)) {
            appendXmlTextElement(text, "ModMatrixSource" + M, modifier);
        }
        // A routing given no depth by these rules gets 0.5.
        double depth = 0.5, level = 0.5;
        // When the flag is not 1, both depth and level are amount / 2000 + 0.5; for example,
        // amount 1000 gives 1.0.
        if (flag != 1)
            depth = level = float(amount) * 0.0005f + 0.5f;
        // A real source (not 0 or -1) takes its depth from amountVia, through the pitch curve when
        // the destination is 6 (Pitch), and gets full level. Without a real source, only a pitch
        // routing is overridden, using amount through the curve.
        if (src != 0 && src != -1) {
            depth = dest == 6 ? exsPitchDepthValue(amountVia) : double(float(amountVia) * 0.0005f + 0.5f);
            level = 1.0;
        } else if (dest == 6) {
            depth = exsPitchDepthValue(amount);
            level = 1.0;
        }
        appendXmlNumberElement(text, "ModMatrixDepth" + M, float(depth));
        appendXmlNumberElement(text, "ModMatrixLevel" + M, float(level));
    }
    // Slot 1 routes LFO 4, or the mod wheel when LFO 4 is off, to cutoff when P[52] or P[53] is
    // set. With the wheel as modifier, the level scales P[52] by P[53]: 32 and 64 give 0.75. The
    // depth is P[52] / 256 + 0.5.
    if (P[53] != 0 || P[52] != 0) {
        if (v.lfo2Off) {
            text += "<ModMatrixLevel1>1,0</ModMatrixLevel1>";
            appendXmlTextElement(text, "ModMatrixSource1", "Mod Wheel");
        } else {
            text += "<ModMatrixSource1>LFO 4</ModMatrixSource1>";
            if (P[52] == P[53]) {
                text += "<ModMatrixLevel1>1,0</ModMatrixLevel1>";
            } else if (P[53] == 0) {
                text += "<ModMatrixLevel1>1,0</ModMatrixLevel1><ModMatrixModifier1>Mod Wheel</ModMatrixModifier1>";
            } else {
                text += "<ModMatrixModifier1>Mod Wheel</ModMatrixModifier1>";
                appendXmlNumberElement(text, "ModMatrixLevel1", 0.5f / float(P[53]) * float(P[52]) + 0.5f);
            }
        }
        appendXmlNumberElement(text, "ModMatrixDepth1", float(P[52]) * 0.00390625f + 0.5f);
        text += "<ModMatrixDest1>Cutoff</ModMatrixDest1>";
    }
    // Slot 2 routes the filter envelope to cutoff whenever P[55] and P[54] differ, the same pair
    // FiltVelSens reads. Its depth is P[55] / 200 + 0.5.
    if (P[55] != P[54]) {
        text += "<ModMatrixSource2>Filt Env</ModMatrixSource2><ModMatrixDest2>Cutoff</ModMatrixDest2>";
        appendXmlNumberElement(text, "ModMatrixDepth2", float(uint16_t(P[55])) * 0.005f + 0.5f);
    }
    // Slot 3 routes the mod wheel to pitch through LFO 3 when P[71] is set, with depth P[71] /
    // 127.
    if (P[71] != 0) {
        appendXmlTextElement(text, "ModMatrixDest3", "Pitch");
        appendXmlTextElement(text, "ModMatrixModifier3", "LFO 3");
        appendXmlTextElement(text, "ModMatrixSource3", "Mod Wheel");
        appendXmlNumberElement(text, "ModMatrixDepth3", float(P[71]) * 0.007874016f);
        appendXmlNumberElement(text, "ModMatrixLevel3", 1.0f);
    }
}

// Mode and step data of LFO 1 (k = 3) or 2 (k = 4); nothing for a shape
// outside the table.
void appendLfoShape(QString& text, int k, int shape)
{
    // The block is passed through ModulatorParams, so the hex written is the data exactly as
    // ModulatorParams hands it back.
    const QByteArray block = exsLfoShape(shape);
    if (block.isEmpty())
        return;
    const QString n = QString::number(k);
    Zel::Q2::ModulatorParams modulator;
    modulator.setData(block.constData(), int(block.size()));
    // Shape 5 also switches the modulator to step mode.
    if (shape == 5)
        text += "<Mod" + n + "Mode>Step</Mod" + n + "Mode>";
    int length = 0;
    const uint8_t* data = modulator.getData(&length);
    // The hex buffer is held in unique_ptr<char[]>, which releases it with delete[] when this
    // function returns.
    std::unique_ptr<char[]> hex(Zel::Q2::bytesToHex(data, length));
    appendXmlTextElement(text, "Mod" + n + "Data", QString::fromLatin1(hex.get()));
}

} // namespace

float exsLfoRateToValue(int r)
{
    // Only codes 35..127 are free rates; every other code gives 0.
    if (r < 35 || r > 127)
        return 0.0f;
    const float x = float(r);
    float hz;
    // Three curves: a quartic up to 71 (71 gives about 1.0 Hz), then two exponentials. Any rate
    // above 20 Hz is halved before it is taken through the rate type's text.
    if (r <= 71)
        hz = x * x * x * x * 3.5416782e-8f + 0.1f;
    else if (r <= 115)
        hz = std::exp(x * 0.05502457f - 6.9881206f) * 25.0f - 0.1f;
    else
        hz = std::exp(x * 0.15907103f - 20.20202f) * 25.79f + 9.2f;
    if (hz > 20.0f)
        hz *= 0.5f;
    return valueThroughText(Zel::Q2::RateTypes::modulatorRate(), double(hz));
}

double exsPitchDepthValue(double x)
{
    if (x == 0.0)
        return 0.5;
    const double a = std::fabs(x);
    double S = 0.0;
    // Horner evaluation of a degree-8 polynomial in |x|, highest coefficient first.
    for (double c : {1.51139190367838e-19, -5.35362157556438e-16, 7.75655588769194e-13, -5.80992249385355e-10,
                     2.33100595629474e-7, -4.58096903564885e-5, 0.00344489322457407, 0.0247704975990896,
                     -0.101127452549311})
        S = S * a + c;
    // Below about 2.9 the curve has no real root: the value for 0.
    if (!(S > 0.0))
        return 0.5;
    // Turns S / 1200 into a distance from 0.5: positive amounts land above 0.5 and negative
    // amounts below, by the same distance.
    const double r = std::sqrt(S * 0.0008333333333333334);
    return x > 0.0 ? (1.0 + r) * 0.5 : (1.0 - r) * 0.5;
}

// EXS shapes 0..6 map to shapes 1..7 of talmaroLfoShape.
QByteArray exsLfoShape(int index) { return index >= 0 && index < 7 ? talmaroLfoShape(index + 1) : QByteArray(); }

QString writeEXSPatchText(const QeltProgramDocList& programs, const std::vector<EXSGroup>& groups,
                          const EXSParameters& P, const EXSAmpEnvelope& amp, const QString& name)
{
    // No programs gives an empty text, which convertEXSToPatch treats as failure.
    if (programs.empty())
        return QString();
    const PartValues v(P, amp);
    QString text = patchTextHead(name);
    for (size_t j = 0; j < programs.size(); ++j) {
        const ref_ptr<QeltProgramDoc>& program = programs[j];
        // An unnamed program is written as "Group"; the name is XML-escaped for the attribute.
        const QString N = escapeXml(program->Name().isEmpty() ? QStringLiteral("Group") : program->Name());
        // The tag texts are cleared and the program is marked modified before it is embedded
        // below. Each setter posts an event only if its text was not already empty.
        program->Tags()->setDynamicLevel(QString());
        program->Tags()->setPlaystyle(QString());
        program->Tags()->setInstrument(QString());
        program->setModified(true);
        // Programs pair with groups by index; programs past the last group get no group values.
        const EXSGroup* group = j < groups.size() ? &groups[j] : nullptr;

        // Select type 3 with controller 64 or 1 puts a filter-group part before the sampler. It
        // switches on the sustain pedal or the mod wheel within the group's select range.
        if (group && group->selectType == 3 && (group->selectController == 64 || group->selectController == 1)) {
            text += "<Q2Part Type='FilterGroup' Name='" + N + "' Children='1'><Filtering>1</Filtering>";
            text += group->selectController == 64 ? "<Condition1>Sustain Pedal</Condition1>"
                                                  : "<Condition1>ModWheel</Condition1>";
            appendXmlIntegerElement(text, "RangeLow1", group->selectLow);
            appendXmlIntegerElement(text, "RangeHigh1", group->selectHigh);
            text += "<Condition2>Velocity</Condition2><Active2>0</Active2></Q2Part>";
        }
        text += "<Q2Part Type='ProSampler' Name='" + N + "'>";
        appendFilter(text, P, v);
        appendXmlNumberElement(text, "FiltAttack", v.filtAttack);
        appendXmlNumberElement(text, "FiltAttackVel", v.filtAttackVel);
        text += "<FiltHold>0,5</FiltHold>";
        appendXmlNumberElement(text, "FiltDecay", v.filtDecay);
        text += "<FiltDecayCurve>0,6386</FiltDecayCurve>";
        appendXmlNumberElement(text, "FiltSustain", v.filtSustain);
        appendXmlNumberElement(text, "FiltRelease", v.filtRelease);
        text += "<FiltReleaseCurve>0,747</FiltReleaseCurve>";
        // Velocity sensitivity is (P[54] - P[55]) / 200, both read as unsigned 16-bit; equal
        // values give 0.
        appendXmlNumberElement(text, "FiltVelSens", float(int(uint16_t(P[54])) - int(uint16_t(P[55]))) * 0.005f);

        // AmpLevel = sqrt(10^((P[89] + b) / 40 - 0.6)), where b is the group volume minus 6, or -6
        // without a group. P[89] = 0 without a group gives about 0.42.
        const double b = group ? group->volume - 6.0 : -6.0;
        appendXmlNumberElement(text, "AmpLevel", float(std::sqrt(std::pow(10.0, (P[89] + b) * 0.025 - 0.6))));
        if (group)
            appendXmlNumberElement(text, "AmpPan", float(group->pan) * 0.0025f + 0.5f);
        else
            text += "<AmpPan>0.5</AmpPan>";
        appendXmlNumberElement(text, "AmpAttack", v.ampAttack);
        appendXmlNumberElement(text, "AmpAttackVel", v.ampAttackVel);
        text += "<AmpHold>0,5</AmpHold>";
        appendXmlNumberElement(text, "AmpDecay", v.ampDecay);
        appendXmlNumberElement(text, "AmpSustain", v.ampSustain);
        appendXmlNumberElement(text, "AmpRelease", v.ampRelease);
        text += "<AmpReleaseCurve>0,2906</AmpReleaseCurve><AmpVelCurve>Linear</AmpVelCurve>"
                "<AmpRedamper>Zone</AmpRedamper>";
        text += "<GlideMode>On</GlideMode>";
        appendXmlNumberElement(text, "GlideTime", v.glide);
        // A program without a group takes the instrument's voice limit.
        appendXmlIntegerElement(text, "MaxPoly", group ? int(group->voiceCount) : int(P[5]));
        if (group) {
            appendXmlIntegerElement(text, "LowKey", group->keyLow);
            appendXmlIntegerElement(text, "HighKey", group->keyHigh);
            appendXmlIntegerElement(text, "LowVel", group->velocityLow);
            appendXmlIntegerElement(text, "HighVel", group->velocityHigh);
        }
        text += "<Preload>1</Preload>";
        appendLfoRate(text, 3, P[61], v.lfo1Off, v.l1);
        appendLfoRate(text, 4, P[63], v.lfo2Off, v.l2);
        // P[10] = 2 adds legato, mono and a legato glide mode. P[10] = 1 adds mono and glide on.
        // Other values add nothing after the "On" glide mode written above.
        if (P[10] == 2) {
            appendXmlTextElement(text, "Legato", "On");
            appendXmlTextElement(text, "Mono", "On");
            appendXmlTextElement(text, "GlideMode", "Legato");
        } else if (P[10] == 1) {
            appendXmlTextElement(text, "Mono", "On");
            appendXmlTextElement(text, "GlideMode", "On");
        }
        appendRoutings(text, P, v);

        // Any program that embeds to an empty text makes the whole patch empty.
        const QByteArray embedded = embeddedProgramText(program);
        if (embedded.isEmpty())
            return QString();
        text += "<MultiSampleData>";
        appendXmlBytes(text, embedded);
        text += "</MultiSampleData>";
        appendLfoShape(text, 3, P[62]);
        appendLfoShape(text, 4, P[64]);
        text += "</Q2Part>";
    }
    // 10 log10(10^(P[7]/20)) equals P[7] / 2, so Level = sqrt(10^((P[7]/2 - 12) / 20)); P[7] = 0
    // gives about 0.50.
    appendXmlNumberElement(
        text, "Level", float(std::sqrt(std::pow(10.0, (10.0 * std::log10(std::pow(10.0, 0.05 * P[7])) - 12.0) * 0.05))));
    // Octave and transpose split P[45] + P[14] semitones, truncating toward zero: 14 gives 1 and
    // 2, and -14 gives -1 and -2.
    const int t = P[45] + P[14];
    appendXmlIntegerElement(text, "Octave", int(float(t) * 0.083333336f));
    appendXmlIntegerElement(text, "Transpose", t % 12);
    // FineTune is P[15] / 200 + 0.5.
    appendXmlNumberElement(text, "FineTune", float(P[15]) * 0.005f + 0.5f);
    appendXmlIntegerElement(text, "BendRangeUp", P[3]);
    // A down range of -1 mirrors the up range.
    appendXmlIntegerElement(text, "BendRangeDown", P[4] == -1 ? P[3] : P[4]);
    appendXmlIntegerElement(text, "MaxPoly", P[5]);
    text += "</Q2Patch>";
    return text;
}
