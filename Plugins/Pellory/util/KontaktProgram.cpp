/*
 * Turns the XML of a Kontakt instrument into programs, one per group; the first cell holds the
 * group's settings and each further cell holds one of its zones. Reader searches the DOM for
 * program elements and handles their Groups, Zones and Polyphony children in document order. So
 * exclusion groups reach only the groups listed after Polyphony, and a zone is kept only once its
 * group's program exists. GroupState collects a group's values for writeGroupCell, and
 * writeZoneCell reads that group cell back for each zone's pitch, mute group and pitch tracking.
 * The free functions decode and resolve sample references and open samples as segments.
 */
#include "KontaktProgram.h"

#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/AudioFormat.h"
#include "File/FileContext.h"
#include "File/PathMapping.h"
#include "ImportHelpers.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/QeltProgramDocList.h"
#include "dorvDoc/SegmentDoc.h"
#include "dorvDoc/TagInfo.h"
#include "zelNumberText.h"

#include <QDomDocument>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {

// Parameter indexes of the cells, as passed to CellDoc::setParam and read back by param.
enum Param : int32_t {
    ePitchOctave = 5, ePitchSemitone = 6, eDetune = 7, ePitchtrack = 9, eLoopMode = 10, eVariationMode = 11,
    eDelay = 12, eZoneMuteGroup = 13, eFilterMode = 46, eCutoff = 47, eResonance = 48, eFilterEnvDepth = 52,
    eFiltEnvOn = 54, eFiltAttack = 56, eFiltAttackCurve = 58, eFiltHold = 60, eFiltDecay = 64, eFiltSustain = 67,
    eFiltRelease = 69, eAmpLevel = 77, eAmpPan = 78, eAmpAttack = 82, eAmpAttackCurve = 84, eAmpHold = 86,
    eAmpDecay = 90, eAmpSustain = 93, eAmpRelease = 95, eAmpKeytrack = 99, eAmpVelSens = 100, eAmpOneShot = 104,
    eZonePan = 106,
};

// At most this many Polyphony children are read, and each child's position is its index into
// context.voiceGroups.
constexpr int kMaxVoiceGroups = 64;
// Nesting deeper than this makes element() return false without looking further.
constexpr int kMaxElementDepth = 200;

// One envelope as read from a modulator. Its times are already normalised by msToEnvelopeTime,
// while sustain is still linear. present marks that at least one value reached it, and
// cutoffEnvelope marks that one came under the filterCutoff target.
struct Envelope {
    double intensity = 1.0, attackCurve = 0.0, attack = 0.0, hold = 0.0, decay = 0.0, sustain = 1.0, release = 0.0;
    bool present = false;
    bool cutoffEnvelope = false;
};

// Everything gathered for one group before its cell is written. target and intensity belong to the
// current modulator and carry over to later modulators of the same group. startMode is the last
// start criterion's mode, while keySwitchLevel comes from the first on_key one.
struct GroupState {
    double volume = 0.0, pan = 0.0, tune = 0.0;
    bool keyTracking = false, releaseTrigger = false;
    int voiceGroup = 0;
    QString target;
    double intensity = 1.0;
    // Unlike filterEnv, the amp envelope defaults to a hold of 1.0.
    Envelope amp{1.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0, false, false};
    Envelope filterEnv;
    double filterMode = 0.0, cutoffScale = 0.0, cutoff = 1.0, resonance = 0.0;
    QString startMode = "empty";
    float keySwitchLevel = 1.0f;
    bool keySwitchSeen = false;
};

// Text that does not parse, or parses to a non-finite value, reads as 0 rather than NaN.
double number(const QString& text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}
int integer(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : 0;
}
// Only the exact text "yes" is true.
bool flag(const QString& text) { return text == "yes"; }

// Visits each child element in order; text and comment nodes are skipped.
template <typename F>
void forChildren(const QDomElement& e, F&& f)
{
    for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
        f(c);
}
// Each "V" child's name and value.
template <typename F>
void forValues(const QDomElement& e, F&& f)
{
    for (QDomElement c = e.firstChildElement("V"); !c.isNull(); c = c.nextSiblingElement("V"))
        f(c.attribute("name"), c.attribute("value"));
}

// Each parameter only when it differs (CellDoc::setParam posts nothing for
// an equal value); NaN and infinities count as 0.
void set(CellDoc& cell, int32_t index, double value)
{
    cell.setParam(index, std::isfinite(value) ? float(value) : 0.0f);
}

// Takes the square root of a linear level by way of powers of ten: 0.25 gives 0.5, and zero or
// negative input gives 0.
float squareRootLevel(double sustain)
{
    return sustain > 0.0 ? std::pow(10.0f, float(0.5 * std::log10(sustain))) : 0.0f;
}

// Holds the state of one pass over a document. list receives the programs; when it is null, only
// the version and voice groups are read. context keeps the version, the exclusion groups and the
// file set used when resolving samples.
struct Reader {
    const KontaktSource& source;
    QeltProgramDocList* list;
    KontaktImportContext& context;

    bool element(const QDomElement& e, int depth = 0);
    bool program(const QDomElement& e);
    void group(const QDomElement& e);
    void zone(const QDomElement& e);
    void startCriteria(const QDomElement& e, GroupState& s);
    void effect(const QDomElement& e, GroupState& s);
    void targets(const QDomElement& e, GroupState& s);
    void intModulator(const QDomElement& e, GroupState& s);
    void extModulator(const QDomElement& e, GroupState& s);
    void envelopeValue(const QString& name, const QString& value, GroupState& s);
    void writeGroupCell(CellDoc& cell, const GroupState& s) const;
    void writeZoneCell(QeltProgramDoc& program, const KontaktZone& z) const;
};

bool Reader::element(const QDomElement& e, int depth)
{
    // Recursion stops at this depth and the read fails.
    if (depth > kMaxElementDepth)
        return false;
    const QString tag = e.tagName();
    // A program element is handled here and not searched further. Any other element is searched
    // child by child, and the result returned is that of its last child.
    if (tag == "NiSS_Program" || tag == "K2_Program") {
        context.version = tag == "NiSS_Program" ? 1 : 2;
        return program(e);
    }
    bool result = true;
    forChildren(e, [&](const QDomElement& c) { result = element(c, depth + 1); });
    return result;
}

bool Reader::program(const QDomElement& e)
{
    // Unset slots stay −1, so writeGroupCell maps them to mute group 0.
    context.voiceGroups.fill(-1);
    forChildren(e, [&](const QDomElement& c) {
        const QString tag = c.tagName();
        if (tag == "Groups" && list)
            forChildren(c, [&](const QDomElement& g) { group(g); });
        else if (tag == "Zones" && list)
            forChildren(c, [&](const QDomElement& z) { zone(z); });
        else if (tag == "Polyphony") {
            int i = 0;
            // i counts every child, not only VoiceGroup ones, so a slot's index is the child's
            // position.
            for (QDomElement v = c.firstChildElement(); !v.isNull() && i < kMaxVoiceGroups;
                 v = v.nextSiblingElement(), ++i)
                if (v.tagName() == "VoiceGroup")
                    forValues(v, [&](const QString& name, const QString& value) {
                        if (name == "exclusionGroup")
                            context.voiceGroups[size_t(i)] = integer(value);
                    });
        }
    });
    // With a list, success means at least one program is in it.
    return list ? !list->empty() : true;
}

void Reader::group(const QDomElement& e)
{
    if (e.tagName() != "NiSS_Group" && e.tagName() != "K2_Group")
        return;
    ref_ptr<QeltProgramDoc> program = QeltProgramDoc::createWithDefaultDimensions();
    program->setName(e.attribute("name"));
    ref_ptr<CellDoc> cell = program->createCell();
    GroupState s;
    forChildren(e, [&](const QDomElement& c) {
        const QString tag = c.tagName();
        if (tag == "Parameters")
            forValues(c, [&](const QString& name, const QString& value) {
                if (name == "volume")
                    s.volume = number(value);
                else if (name == "pan")
                    s.pan = number(value);
                else if (name == "tune")
                    s.tune = number(value);
                else if (name == "keyTracking")
                    s.keyTracking = flag(value);
                else if (name == "releaseTrigger")
                    s.releaseTrigger = flag(value);
                else if (name == "voiceGroup")
                    s.voiceGroup = integer(value);
            });
        else if (tag == "GroupStart")
            forChildren(c, [&](const QDomElement& x) { startCriteria(x, s); });
        else if (tag == "GroupInsertFX")
            forChildren(c, [&](const QDomElement& x) { effect(x, s); });
        else if (tag == "IntModulators")
            forChildren(c, [&](const QDomElement& x) { intModulator(x, s); });
        else if (tag == "ExtModulators")
            forChildren(c, [&](const QDomElement& x) { extModulator(x, s); });
    });
    // The program's index in list is the number that zones give in groupIdx.
    list->insertProgram(int32_t(list->size()), program);
    writeGroupCell(*cell, s);
    // The group cell is inserted first, so it is the front cell that writeZoneCell reads back.
    program->insertCell(cell, -1);
}

void Reader::startCriteria(const QDomElement& e, GroupState& s)
{
    if (e.tagName() != "StartCriteria")
        return;
    int keyMin = 0;
    forChildren(e, [&](const QDomElement& c) {
        const QString name = c.attribute("name");
        if (name == "mode")
            s.startMode = c.attribute("value");
        else if (name == "key_min")
            keyMin = integer(c.attribute("value"));
    });
    // Only the first on_key criterion sets the level; key_min 60 gives 60/128 = 0.46875.
    if (s.startMode == "on_key" && !s.keySwitchSeen) {
        s.keySwitchLevel = float(keyMin) * 0.0078125f;
        s.keySwitchSeen = true;
    }
}

void Reader::effect(const QDomElement& e, GroupState& s)
{
    if (e.tagName() != "K2_Effect")
        return;
    forChildren(e, [&](const QDomElement& c) {
        if (c.tagName() != "Filter")
            return;
        // An unknown type gives mode 0 and leaves cutoffScale unchanged, so writeGroupCell skips
        // the filter. With several Filter children, the last one's type and values win.
        const auto [mode, scale] = kontaktFilterType(c.attribute("type"));
        s.filterMode = mode;
        if (mode != 0.0)
            s.cutoffScale = scale;
        forValues(c, [&](const QString& name, const QString& value) {
            if (name == "cutoff")
                s.cutoff = number(value);
            else if (name == "resonance")
                s.resonance = number(value);
        });
    });
}

// With several Target elements, the last target and intensity win.
void Reader::targets(const QDomElement& e, GroupState& s)
{
    forChildren(e, [&](const QDomElement& t) {
        if (t.tagName() != "Target")
            return;
        forChildren(t, [&](const QDomElement& v) {
            const QString name = v.attribute("name");
            if (name == "target")
                s.target = v.attribute("value");
            else if (name == "intensity")
                s.intensity = number(v.attribute("value"));
        });
    });
}

// Order inside the modulator matters, because envelope values go to the envelope of the target set
// so far. So Targets must come before Envelope, and a modulator with no target of its own uses the
// previous modulator's.
void Reader::intModulator(const QDomElement& e, GroupState& s)
{
    if (e.tagName() != "NiSS_IntMod" && e.tagName() != "K2_IntMod")
        return;
    forChildren(e, [&](const QDomElement& c) {
        if (c.tagName() == "Targets")
            targets(c, s);
        else if (c.tagName() == "Envelope")
            forChildren(c, [&](const QDomElement& v) {
                if (v.tagName() == "V")
                    envelopeValue(v.attribute("name"), v.attribute("value"), s);
            });
        else if (c.attribute("name") == "target")
            s.target = c.attribute("value");
    });
}

void Reader::extModulator(const QDomElement& e, GroupState& s)
{
    if (e.tagName() != "NiSS_ExtMod" && e.tagName() != "K2_ExtMod")
        return;
    // An external modulator starts from target "reset", so it does not inherit the previous
    // target. Its intensity, though, carries on until it sets one itself.
    s.target = "reset";
    QString source;
    forChildren(e, [&](const QDomElement& c) {
        const QString name = c.attribute("name");
        if (c.tagName() == "Targets")
            targets(c, s);
        else if (name == "target")
            s.target = c.attribute("value");
        else if (name == "intensity")
            s.intensity = number(c.attribute("value"));
        else if (name == "source")
            source = c.attribute("value");
    });
    // Velocity on the cutoff is dropped, and velocity on the volume keeps only the magnitude of
    // its intensity.
    if (source == "velocity" && s.target == "filterCutoff")
        s.target = "empty";
    else if (source == "velocity" && s.target == "volume" && s.intensity < 0.0)
        s.intensity = -s.intensity;
}

void Reader::envelopeValue(const QString& name, const QString& value, GroupState& s)
{
    // Values under any other target, including "reset" and "empty", are ignored. filterQ values
    // also fill the filter envelope, but without marking it as a cutoff envelope.
    const bool amp = s.target == "volume";
    if (!amp && s.target != "filterCutoff" && s.target != "filterQ")
        return;
    Envelope& env = amp ? s.amp : s.filterEnv;
    // Times go through msToEnvelopeTime, and sustain stays linear. A filter hold is doubled first,
    // so 50 ms counts as 100 ms.
    const double v = number(value);
    if (name == "atkCurving")
        env.attackCurve = v;
    else if (name == "attack")
        env.attack = msToEnvelopeTime(v);
    else if (name == "decay")
        env.decay = msToEnvelopeTime(v);
    else if (name == "hold")
        env.hold = msToEnvelopeTime(amp ? v : 2.0 * v);
    else if (name == "release")
        env.release = msToEnvelopeTime(v);
    else if (name == "sustain")
        env.sustain = v;
    // Every name, known or not, marks the envelope present and copies in the current intensity.
    env.intensity = s.intensity;
    env.present = true;
    if (s.target == "filterCutoff")
        env.cutoffEnvelope = true;
}

// Volume is written as it is. Pan −2..2 maps onto 0..1, and tune is halved into Detune so that
// writeZoneCell can double it back into a ratio.
void Reader::writeGroupCell(CellDoc& cell, const GroupState& s) const
{
    set(cell, eAmpLevel, s.volume);
    set(cell, eAmpPan, s.pan * 0.25 + 0.5);
    set(cell, eDetune, s.tune * 0.5);
    set(cell, ePitchtrack, s.keyTracking ? 1.0 : 0.0);
    // Voice groups outside 0..8 fall back to slot 0. That slot's exclusion group plus one, if it
    // is within 0..8, becomes eighths: unset (−1) gives 0, and exclusion group 3 gives 4 × 0.125 =
    // 0.5.
    const int v = s.voiceGroup >= 0 && s.voiceGroup <= 8 ? s.voiceGroup : 0;
    const int g = context.voiceGroups[size_t(v)] + 1;
    set(cell, eZoneMuteGroup, g >= 0 && g <= 8 ? g * 0.125 : 0.0);
    set(cell, eDelay, s.releaseTrigger ? 1.0 : 0.0);
    if (s.amp.present) {
        // An intensity of 100 gives 48, which is rounded to six decimals and clamped to 0..96.
        // That yields (√(48/96) + 1)/2 ≈ 0.854; an intensity of 0 or below gives 0.5.
        const float r = std::clamp(zel::strtofC(zel::formatC("%f", s.amp.intensity * 0.005 * 96.0).c_str()), 0.0f, 96.0f);
        set(cell, eAmpVelSens, (std::sqrt(double(r) / 96.0) + 1.0) * 0.5);
        set(cell, eAmpAttackCurve, 0.5 - s.amp.attackCurve * 0.5);
        set(cell, eAmpAttack, (s.amp.attack + 1.0) * 0.5);
        set(cell, eAmpHold, (s.amp.hold + 1.0) * 0.5);
        set(cell, eAmpDecay, s.amp.decay * 0.5 + 0.25);
        set(cell, eAmpSustain, squareRootLevel(s.amp.sustain));
        set(cell, eAmpRelease, s.amp.release * 0.5 + 0.44999998807907104);
    } else {
        set(cell, eAmpVelSens, 1.0);
        set(cell, eAmpAttackCurve, 0.5);
        set(cell, eAmpAttack, 0.0);
        set(cell, eAmpHold, 1.0);
        set(cell, eAmpDecay, 0.0);
        set(cell, eAmpSustain, 1.0);
        set(cell, eAmpRelease, 0.0);
    }
    set(cell, eFiltEnvOn, s.filterEnv.cutoffEnvelope ? 1.0 : 0.0);
    // The filter is written only for a known type, and its envelope only when a modulator reached
    // it.
    if (s.filterMode != 0.0) {
        const Envelope& f = s.filterEnv;
        if (f.present) {
            set(cell, eFiltAttackCurve, 0.5 - f.attackCurve * 0.5);
            set(cell, eFilterEnvDepth, (f.intensity + 1.0) * 0.5);
            set(cell, eFiltAttack, (f.attack + 1.0) * 0.5);
            set(cell, eFiltHold, (f.hold + 1.0) * 0.5);
            set(cell, eFiltDecay, f.decay * 0.5 + 0.25);
            set(cell, eFiltSustain, squareRootLevel(f.sustain));
            set(cell, eFiltRelease, f.release * 0.5 + 0.25);
        }
        set(cell, eFilterMode, s.filterMode);
        // Cutoff is exponential in the type's scale and is then clamped to 20 Hz..40 kHz; the
        // negated test also catches NaN. It is mapped logarithmically, so 20 Hz gives 0 and 40 kHz
        // gives 1. For lp2pole, cutoff 0.5 gives 45·e^(0.5/0.1538) ≈ 1161 Hz and
        // ln(58.05)/ln(2000) ≈ 0.534.
        double hz = zel::strtodC(zel::formatC("%f", 45.0 * std::exp(s.cutoff / s.cutoffScale)).c_str());
        if (!(hz >= 20.0))
            hz = 20.0;
        hz = std::min(hz, 40000.0);
        set(cell, eCutoff, std::log(hz / 20.0) / std::log(2000.0));
        set(cell, eResonance, s.resonance);
    }
    if (s.startMode == "cycle_round_robin")
        set(cell, eVariationMode, 1.0);
    set(cell, eZonePan, 1.0);
    // ZonePan stays 1.0 unless an on_key start criterion gave another level. key_min 128 gives
    // exactly 1.0 and so leaves it at 1.0.
    if (s.keySwitchLevel != 1.0f)
        set(cell, eZonePan, s.keySwitchLevel);
}

void Reader::zone(const QDomElement& e)
{
    if (e.tagName() != "NiSS_Zone" && e.tagName() != "K2_Zone")
        return;
    // A missing or bad groupIdx reads as 0. A zone whose group has not been read is dropped.
    const int groupIdx = integer(e.attribute("groupIdx"));
    if (groupIdx < 0 || size_t(groupIdx) >= list->size())
        return;
    KontaktZone z;
    forChildren(e, [&](const QDomElement& c) {
        const QString tag = c.tagName();
        if (tag == "Parameters")
            forValues(c, [&](const QString& name, const QString& value) {
                static const std::pair<const char*, int KontaktZone::*> ints[] = {
                    {"sampleStart", &KontaktZone::sampleStart},   {"sampleEnd", &KontaktZone::sampleEnd},
                    {"lowVelocity", &KontaktZone::lowVelocity},   {"highVelocity", &KontaktZone::highVelocity},
                    {"lowKey", &KontaktZone::lowKey},             {"highKey", &KontaktZone::highKey},
                    {"fadeLowVelo", &KontaktZone::fadeLowVelocity}, {"fadeHighVelo", &KontaktZone::fadeHighVelocity},
                    {"fadeLowKey", &KontaktZone::fadeLowKey},     {"fadeHighKey", &KontaktZone::fadeHighKey},
                    {"rootKey", &KontaktZone::rootKey},
                };
                // Names in the table set the matching int member, while zoneVolume, zonePan and
                // zoneTune are read as doubles.
                for (const auto& [key, member] : ints)
                    if (name == QLatin1String(key))
                        z.*member = integer(value);
                if (name == "zoneVolume")
                    z.volume = number(value);
                else if (name == "zonePan")
                    z.pan = number(value);
                else if (name == "zoneTune")
                    z.tune = number(value);
            });
        else if (tag == "Loops")
            forChildren(c, [&](const QDomElement& loop) {
                // With several Loop elements, later values overwrite earlier ones.
                if (loop.tagName() != "Loop")
                    return;
                forChildren(loop, [&](const QDomElement& v) {
                    const QString name = v.attribute("name"), value = v.attribute("value");
                    if (name == "loopStart")
                        z.loopStart = integer(value);
                    else if (name == "loopLength")
                        z.loopLength = integer(value);
                    else if (name == "loopCount")
                        z.loopCount = integer(value);
                    else if (name == "xfadeLength")
                        z.crossfadeLength = integer(value);
                    else if (name == "mode")
                        z.loopMode = value;
                });
            });
        else if (tag == "Sample")
            forValues(c, [&](const QString& name, const QString& value) {
                // The last of file, file_ex and file_ex2 in document order wins.
                if (name == "file" || name == "file_ex" || name == "file_ex2")
                    z.samplePath = value;
            });
    });
    writeZoneCell(*(*list)[size_t(groupIdx)], z);
}

void Reader::writeZoneCell(QeltProgramDoc& program, const KontaktZone& z) const
{
    if (program.Cells().empty())
        return;
    // The front cell is the group cell written by group().
    const CellDoc& g = *program.Cells().front();
    ref_ptr<CellDoc> cell = program.createCell();
    const bool oneShot = z.loopMode == "oneshot";
    if (oneShot) {
        set(*cell, eAmpDecay, 1.0);
        set(*cell, eAmpOneShot, 1.0);
    }
    // Dimension 0 is the key range and dimension 1 the velocity range, each with its fades.
    cell->setDimensionRange(0, z.lowKey, z.highKey, z.fadeLowKey, z.fadeHighKey);
    cell->setDimensionRange(1, z.lowVelocity, z.highVelocity, z.fadeLowVelocity, z.fadeHighVelocity);
    set(*cell, eAmpLevel, z.volume > 0.0 ? gainToAmpLevel(z.volume) : 0.0);
    set(*cell, eAmpPan, context.version == 1 ? z.pan : (z.pan + 1.0) * 0.5);
    set(*cell, eAmpKeytrack, 0.47244096);
    // This is 12 / log10 2, so multiplying it by log10 of a frequency ratio gives semitones.
    constexpr float kSemitonesPerDecade = 39.863136f;
    // The group's Detune was tune/2, so doubling it gives back the group's tune ratio, and ratios
    // at or near 0 count as no transposition. A zone tune of 1.5 under a group tune of 1 is about
    // 7.02 semitones: octave 0.5, semitone ≈ 0.792, detune ≈ 0.520.
    const float groupRatio = 2.0f * g.param(eDetune);
    const float gt = groupRatio < 1e-10f ? 0.0f : kSemitonesPerDecade * std::log10(groupRatio);
    const float zt = z.tune < 1e-10 ? 0.0f : kSemitonesPerDecade * std::log10(float(z.tune));
    double pitch[3];
    semitonesToPitchParams(double(gt + zt), pitch);
    set(*cell, eDetune, pitch[0]);
    set(*cell, ePitchSemitone, pitch[1]);
    set(*cell, ePitchOctave, pitch[2]);
    set(*cell, eZoneMuteGroup, g.param(eZoneMuteGroup));
    set(*cell, ePitchtrack, g.param(ePitchtrack));
    // A zone without a sample path gets no segment at all. One whose file does not open gets an
    // empty segment.
    if (!z.samplePath.isEmpty()) {
        ref_ptr<SegmentDoc> segment =
            openKontaktZoneSegment(resolveKontaktSamplePath(z.samplePath, source, context), z);
        if (segment) {
            const double length = segment->Length();
            // Looping zones get their own loop with half the crossfade length on each side:
            // xfadeLength 100 gives 50, and a negative length gives 0. loopCount 9 and one-shots
            // get a loop over the whole sample with no crossfade, and loop mode 0.
            if (z.loopCount != 9 && !oneShot) {
                set(*cell, eLoopMode, 1.0);
                setSegmentLoop(segment, z.loopStart, double(z.loopStart) + z.loopLength,
                               std::max(z.crossfadeLength, 0) / 2);
            } else {
                set(*cell, eLoopMode, 1.0);
                setSegmentLoop(segment, 0.0, length, 0);
                set(*cell, eLoopMode, 0.0);
            }
            // sampleEnd counts from the end. With 1000 frames, sampleEnd −100 ends play at 900,
            // and 0 plays to the end.
            setSegmentPlayRange(segment, z.sampleStart, length + z.sampleEnd);
            cell->setSegment(segment);
        } else {
            cell->setSegment(ref_ptr<SegmentDoc>(new NewSegmentDoc));
        }
    }
    program.insertCell(cell, -1);
}

bool isWindowsAbsolute(const QString& p)
{
    // Accepts a leading "//" or a drive letter followed by a colon, as in "C:".
    return p.startsWith("//") || (p.size() >= 2 && p[1] == ':' && p[0].isLetter());
}

} // namespace

bool readKontaktXmlDocument(const QByteArray& xml, const KontaktSource& source, QeltProgramDocList* list,
                            KontaktImportContext& context)
{
    QDomDocument document;
    // XML that does not parse fails the read, while a document without a root succeeds with
    // nothing read.
    if (!document.setContent(xml))
        return false;
    Reader reader{source, list, context};
    // The document element is the only top-level element.
    const QDomElement root = document.documentElement();
    return root.isNull() || reader.element(root);
}

std::pair<double, double> kontaktFilterType(const QString& name)
{
    // Each type selects the "FilterMode" option of its slope (option k of
    // 22 as k / 21).
    constexpr double lowScale = double(0.1538f), otherScale = double(0.162f);
    // hp1pole and hp2pole share one option. An unknown name gives {0, 0}, which Reader::effect and
    // writeGroupCell treat as no filter.
    static const std::pair<const char*, std::pair<double, double>> types[] = {
        {"lp1pole", {3.0 / 21.0, lowScale}},   {"lp2pole", {2.0 / 21.0, lowScale}},
        {"lp4pole", {1.0 / 21.0, lowScale}},   {"bp2pole", {5.0 / 21.0, otherScale}},
        {"bp4pole", {4.0 / 21.0, otherScale}}, {"hp2pole", {7.0 / 21.0, otherScale}},
        {"hp1pole", {7.0 / 21.0, otherScale}},
    };
    for (const auto& [type, value] : types)
        if (name == QLatin1String(type))
            return value;
    return {0.0, 0.0};
}

QString decodeKontaktPath(const QString& reference)
{
    // References that do not start with '@' come back with only their backslashes turned into
    // slashes. Otherwise tokens follow the '@'. 'b' is a parent step. 'd', 'm' or 'v' take a
    // three-digit length and that many characters, with 'v' adding ":/". 'F' has its length five
    // characters on and its name three after that. 'f' takes the rest after six more characters,
    // and anything else ends the path as it stands.
    const QString r = QString(reference).replace('\\', '/');
    if (r.isEmpty() || !r.startsWith('@'))
        return r;
    QString out;
    const int size = int(r.size());
    auto count = [&](int at) {
        bool ok = false;
        // A length that does not parse counts as 0.
        const int n = r.mid(at, 3).toInt(&ok);
        return ok && n >= 0 ? n : 0;
    };
    // For example, "@bd005Drumsf123456kick.wav" decodes to "../Drums/kick.wav".
    for (int i = 1; i < size;) {
        const QChar c = r[i];
        if (c == 'b') {
            out += "../";
            i += 1;
        } else if (c == 'd' || c == 'm' || c == 'v') {
            const int n = count(i + 1);
            out += r.mid(i + 4, n) + (c == 'v' ? ":/" : "/");
            i += 4 + n;
        } else if (c == 'F') {
            const int n = count(i + 6);
            out += r.mid(i + 12, n);
            i += 12 + n;
        } else if (c == 'f') {
            out += r.mid(i + 7);
            break;
        } else {
            out += r.mid(i);
            break;
        }
    }
    return out;
}

QString resolveKontaktSamplePath(const QString& reference, const KontaktSource& source,
                                 const KontaktImportContext& context)
{
    QString p = decodeKontaktPath(reference);
    QString folder = source.folder;
    if (!folder.endsWith('/'))
        folder += '/';
    if (isWindowsAbsolute(p))
        return QFileInfo(folder + QFileInfo(p).fileName()).absoluteFilePath();
    if (QFileInfo(p).isAbsolute())
        return QFileInfo(p).absoluteFilePath();
    // Colons in relative paths are separators, so "Samples:a.wav" becomes "Samples/a.wav".
    p.replace(':', '/');
    // When the context holds a file set, a relative path is first looked up there. The key is
    // built on source.filePath and NFD-normalised to match its entries; otherwise the path
    // resolves below the source folder.
    if (!context.files.empty()) {
        const QString key = QFileInfo(source.filePath + "/" + p)
                                .absoluteFilePath()
                                .normalized(QString::NormalizationForm_D);
        if (context.files.count(key))
            return key;
    }
    return QFileInfo(folder + p).absoluteFilePath();
}

ref_ptr<SegmentDoc> openKontaktZoneSegment(const QString& path, const KontaktZone& zone)
{
    AudioFactory* factory = FileContext::instance().audioFactory.get();
    if (!factory)
        return nullptr;
    // A file that does not open is retried with ".alg" appended. If that file is shorter than
    // sampleEnd frames, it is lengthened to them. When sampleEnd is not positive, the target is 60
    // seconds at the default rate, e.g. 2,880,000 frames at 48 kHz.
    AudioFile* file = factory->openAudioFile(lookupFilePath(path), true, true);
    if (!file) {
        file = factory->openAudioFile(path + ".alg", true, true);
        if (file) {
            const int64_t frames = zone.sampleEnd > 0
                                       ? int64_t(zone.sampleEnd)
                                       : int64_t(60) * FileContext::instance().defaultFormat().frequency;
            if (file->Length() < frames)
                file->setHeaderValue("Length", QByteArray::number(qlonglong(frames)).constData());
        }
    }
    if (!file)
        return nullptr;
    // The segment spans the whole file and takes the file's base name and the zone's root key.
    ref_ptr<SegmentDoc> segment = SegmentDoc::createFromAudioFile(file, 0, -1);
    if (segment) {
        segment->_setTitle(QFileInfo(path).baseName());
        segment->Tags()->setBaseKey(zone.rootKey);
    }
    // The file is released whether or not a segment was made.
    factory->releaseAudioFile(file);
    return segment;
}
