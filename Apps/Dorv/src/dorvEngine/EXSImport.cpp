/*
 * Turns a parsed EXS instrument into sample programs, and then into engine patch text.
 * buildEXSPrograms first appends one program per group, then walks the zones. Each zone becomes a
 * cell with key and velocity ranges, tuning and play flags, plus a segment opened from the zone's
 * sample file with tags, play range and loop. Zones outside any group get a program of their own.
 * convertEXSToPatch chains reading, building, writing and an engine check, and gives an empty text
 * if any step fails.
 */
#include "EXSImport.h"

#include "Doc/CommandManager.h"
#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/ErrorLog.h"
#include "File/FileContext.h"
#include "ImportHelpers.h"
#include "PatchTextWriter.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/ProgramDocCommands.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/QeltProgramDocList.h"
#include "dorvDoc/SegmentDoc.h"
#include "dorvDoc/TagInfo.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Cell parameter indices that this file passes to setParam.
enum : int32_t {
    ePitchOctave = 5,
    ePitchSemitone = 6,
    eDetune = 7,
    ePitchtrack = 9,
    eLoopMode = 10,
    eZoneMuteGroup = 13,
    eAmpLevel = 77,
    eAmpPan = 78,
    eAmpDecay = 90,
    eAmpOneShot = 104,
};

// Converts an EXS code to ms, then the ms to the engine's envelope-time scale.
double envelopeTime(int code) { return msToEnvelopeTime(exsEnvelopeTimeMs(uint16_t(code))); }

void setPitch(CellDoc& cell, const EXSZone& zone)
{
    const int coarse = zone.coarseTune;
    // 0.083333336 is 1/12 and 0.041666668 is 1/24. Coarse 14 gives octave int(1.17) = 1, so 0.625,
    // and semitone 2, so 0.5833. Coarse -14 gives -1, so 0.375, and -2, so 0.4167, since the cast
    // and % both truncate toward zero.
    cell.setParam(ePitchOctave, float(int(float(coarse) * 0.083333336f)) * 0.125f + 0.5f);
    cell.setParam(ePitchSemitone, float(coarse % 12) * 0.041666668f + 0.5f);
    // fineTune is scaled by 0.01 into semitones; for example, 50 becomes 0.5.
    cell.setParam(eDetune, float(exsFineTuneToDetune(double(float(zone.fineTune) * 0.01f))));
}

// Play flags; true for a one-shot zone.
bool setPlayFlags(CellDoc& cell, const EXSZone& zone)
{
    // Bit 0 of the flags marks a one-shot zone; bit 1 turns pitch tracking off.
    const bool oneShot = zone.flags & 1, fixedPitch = zone.flags & 2;
    cell.setParam(eAmpOneShot, oneShot ? 1.0f : 0.0f);
    cell.setParam(ePitchtrack, fixedPitch ? 0.0f : 1.0f);
    if (oneShot)
        cell.setParam(eAmpDecay, 1.0f);
    return oneShot;
}

// The zone's loop on the segment (the whole length when the loop is off),
// then its history emptied.
void setZoneLoop(CellDoc& cell, const ref_ptr<SegmentDoc>& segment, const EXSZone& zone)
{
    if (zone.loopFlags & 1) {
        // Converts the crossfade from ms to frames and halves it per side: 44100 Hz and 20 ms give
        // 882, so 441 frames each side.
        const uint32_t spls = uint32_t(segment->SampleRate()) * zone.loopCrossfade / 1000u;
        setSegmentLoop(segment, zone.loopStart, zone.loopEnd, int(spls / 2));
        cell.setParam(eLoopMode, 1.0f);
    } else {
        setSegmentLoop(segment, 0.0, segment->Length(), 0);
        cell.setParam(eLoopMode, 0.0f);
    }
    segment->clear();
}

} // namespace

double exsEnvelopeTimeMs(uint16_t v)
{
    const float x = float(v);
    // Three exponential pieces, for codes 0..20, 21..73 and 74..127. Code 0 gives 0 ms, 20 about
    // 5.36 ms, and 21 about 12.4 ms.
    if (v <= 20)
        return std::exp(0.2f * x) * 0.1f - 0.1f;
    if (v <= 73)
        return std::exp(0.06666667f * x) * 8.0f - 20.0f;
    if (v <= 127)
        return std::exp(0.03846154f * x) * 80.0f - 350.0f;
    return 0.0;
}

double exsFineTuneToDetune(double x)
{
    // Reduces x to its remainder within an octave (q counts whole octaves toward zero) as a share
    // of 12 semitones. The answer is 0.5 plus or minus half the square root of that share. For
    // example, 0.5 semitones gives r = 0.0417, sqrt 0.204, answer 0.602; both 0 and 12 give 0.5.
    const double q = std::trunc(x * 0.08333333333333333);
    const double r = std::fabs((x - q * 12.0) * 0.08333333333333334);
    const double s = x >= 0.0 ? 0.5 : -0.5;
    return 0.5 + s * double(std::sqrt(float(r)));
}

float exsVelocityTimeValue(int low, int high)
{
    // Equal codes give (0 + 1) / 2 = 0.5.
    return (float(envelopeTime(high) - envelopeTime(low)) + 1.0f) * 0.5f;
}

int setEXSSegmentRanges(ref_ptr<SegmentDoc> segment, const EXSZone& zone)
{
    if (!segment)
        return Err::InvalidArgument;
    SegmentDoc& seg = *segment;
    CommandGroup grp(&seg, QStringLiteral("set segment ranges"));
    const bool loopOn = zone.loopFlags & 1;
    const double lstart = loopOn ? zone.loopStart : zone.sampleEnd;
    const double lend = loopOn ? zone.loopEnd : zone.sampleEnd;
    // Reads the range afresh on each call, so the end test sees the start the first command may
    // have just set.
    const auto loop = [&seg] { return seg.range(SegmentDoc::LoopRange); };
    // Each command runs only when its value differs, so a segment that already matches gets no
    // command in the group.
    if (lstart != loop().start) {
        if (const int rc = grp.execute(std::make_unique<SetSegmentRangeStartCommand>(segment, SegmentDoc::LoopRange, lstart))) {
            LOG_FAILURE("setEXSSegmentRanges",
                        "grp.execute( new SetSegmentRangeStartCommand( seg, SegmentDoc::LoopRange, lstart ) )", rc);
            return rc;
        }
    }
    if (lend != loop().start + loop().length) {
        if (const int rc = grp.execute(std::make_unique<SetSegmentRangeEndCommand>(segment, SegmentDoc::LoopRange, lend))) {
            LOG_FAILURE("setEXSSegmentRanges",
                        "grp.execute( new SetSegmentRangeEndCommand( seg, SegmentDoc::LoopRange, lend ) )", rc);
            return rc;
        }
    }
    if (loopOn && zone.loopCrossfade != 0) {
        // Uses the same ms-to-frames halving as setZoneLoop; both sides get spls / 2.
        const uint32_t spls = uint32_t(seg.SampleRate()) * zone.loopCrossfade / 1000u;
        // Non-zero only when the zone's equal-power loop flag is set.
        const double equalPower = double(zone.loopFlags & EXS_LOOP_FLAGS_EQUALPOWER);
        if (const int rc = grp.execute(std::make_unique<setLoopXFadeCommand>(segment, int32_t(spls / 2),
                                                                             int32_t(spls / 2), equalPower, 1.0, 0.0))) {
            LOG_FAILURE("setEXSSegmentRanges",
                        "grp.execute( new setLoopXFadeCommand( seg, spls / 2, spls / 2, sd.loopFlags & "
                        "EXS_LOOP_FLAGS_EQUALPOWER, 1.0, 0.0 ) )",
                        rc);
            return rc;
        }
    }
    // Reached only when every command succeeded; the early returns leave before end().
    grp.end();
    return 0;
}

ref_ptr<SegmentDoc> setEXSSegmentTags(const QString& audioPath, const EXSZone& zone, const EXSTagTexts& tags)
{
    // Without an audio factory nothing can be opened, and the zone gets no segment from here.
    AudioFactory* factory = FileContext::instance().audioFactory.get();
    if (!factory)
        return nullptr;
    // A name the disk and the registry do not know opens as a placeholder.
    AudioFileRef file(factory->exists(audioPath) ? factory->openAudioFile(audioPath, true, true) : nullptr);
    if (!file) {
        // In the placeholder case, the Length header is raised to sampleEnd + 1 frames so the
        // zone's last frame lies inside the file; a longer file is left as it is. For example,
        // sampleEnd 999 needs 1000 frames.
        file.reset(factory->openAudioFile(audioPath + ".alg", true, true));
        const int64_t frames = int64_t(zone.sampleEnd) + 1;
        if (file && file->Length() < frames)
            file->setHeaderValue("Length", QByteArray::number(qlonglong(frames)).constData());
    }
    // Built from frame 0 with -1 as the length argument. The local file reference is dropped once
    // the segment exists.
    ref_ptr<SegmentDoc> segment = file ? SegmentDoc::createFromAudioFile(file.get(), 0, -1) : nullptr;
    file.reset();
    if (!segment)
        return nullptr;
    CommandGroup grp(segment.get(), QStringLiteral("set segment tags"));
    // The tag commands run in this group, and setEXSSegmentRanges then opens its own group on the
    // same segment before this one ends.
    const ref_ptr<TagInfo>& info = segment->Tags();
    grp.execute(std::make_unique<SetTagInfoDynamicLevelCommand>(info, tags.dynamicLevel));
    grp.execute(std::make_unique<SetTagInfoPlaystyleCommand>(info, tags.playstyle));
    grp.execute(std::make_unique<SetTagInfoInstrumentCommand>(info, tags.instrument));
    grp.execute(std::make_unique<SetTagInfoBasekeyCommand>(info, int32_t(zone.rootKey)));
    setEXSSegmentRanges(segment, zone);
    grp.end();
    return segment;
}

EXSAmpEnvelope buildEXSPrograms(const EXSFile& exs, QeltProgramDocList& programs)
{
    const EXSParameters& P = exs.parameters;
    const EXSTagTexts tags;
    const int32_t groupCount = int32_t(exs.groups.size());
    // Group programs start at this index, so zone.groupIndex maps to programs[first + groupIndex]
    // even when the list already held programs.
    const size_t first = programs.size();
    for (int32_t i = 0; i < groupCount; ++i) {
        ref_ptr<QeltProgramDoc> program = QeltProgramDoc::createWithDefaultDimensions();
        program->setName(exs.groupNames.value(i));
        programs.insertProgram(int32_t(programs.size()), program);
    }
    EXSAmpEnvelope envelope;
    for (const EXSZone& zone : exs.zones) {
        // A groupIndex beyond the groups read makes the zone ungrouped. g then refers to a
        // default-constructed EXSGroup, whose offsets feed the formulas below.
        const bool grouped = zone.groupIndex < uint32_t(groupCount);
        const EXSGroup* group = grouped ? &exs.groups[zone.groupIndex] : nullptr;
        const EXSGroup none{};
        const EXSGroup& g = group ? *group : none;
        // Overwritten on every zone, so only the last zone's values reach the returned envelope.
        // Attack, decay and release add the group offsets after the ms scaling (decay ×3; release
        // ×3.5 with a group, ×3 without), and each is clamped at 0.
        envelope.attack = std::max(0.0, msToEnvelopeTime(exsEnvelopeTimeMs(uint16_t(P[82])) + g.attackOffset));
        envelope.attackVelocity = exsVelocityTimeValue(P[82], P[83]);
        envelope.decay = std::max(0.0, msToEnvelopeTime(exsEnvelopeTimeMs(uint16_t(P[84])) * 3.0 + g.decayOffset));
        // Sustain is level plus offset, divided by 127; for example, 127 gives 1.0.
        envelope.sustain = std::max(0.0, double(float(int64_t(P[81]) + g.sustainOffset) * 0.007874016f));
        envelope.release = std::max(
            0.0, msToEnvelopeTime(exsEnvelopeTimeMs(uint16_t(P[85])) * (group ? 3.5 : 3.0) + g.releaseOffset));

        ref_ptr<QeltProgramDoc> program =
            group ? programs[first + zone.groupIndex] : QeltProgramDoc::createWithDefaultDimensions();
        ref_ptr<CellDoc> cell = program->createCell();
        // Grouped zones take the group's velocity range unless flag bit 3 (value 8) is set.
        // Ungrouped zones always use their own range.
        const bool ownVelocity = !group || (zone.flags & 8);
        cell->setDimensionRange(0, zone.keyLow, zone.keyHigh, 0, 0);
        cell->setDimensionRange(1, ownVelocity ? zone.velocityLow : g.velocityLow,
                                ownVelocity ? zone.velocityHigh : g.velocityHigh, 0, 0);
        if (group) {
            // Zone volume in dB, offset by -3, as linear gain: volume 3 gives 10^0 = 1.
            cell->setParam(eAmpLevel,
                           float(gainToAmpLevel(double(std::pow(10.0f, float(zone.volume - 3) * 0.05f)))));
            // Pan 50 gives 0.75 and pan -50 gives 0.25.
            cell->setParam(eAmpPan, float(zone.pan) * 0.005f + 0.5f);
            setPitch(*cell, zone);
            // A group with a single voice puts its zones in mute group value 0.03125.
            if (group->voiceCount == 1)
                cell->setParam(eZoneMuteGroup, 0.03125f);
        }
        // A one-shot zone also forces the returned envelope's decay to 1, overriding the value
        // computed above.
        if (setPlayFlags(*cell, zone))
            envelope.decay = 1.0;
        if (zone.sampleIndex < uint32_t(exs.sampleFiles.size())) {
            ref_ptr<SegmentDoc> segment = setEXSSegmentTags(exs.sampleFiles[int(zone.sampleIndex)], zone, tags);
            const bool opened = segment != nullptr;
            // A sample that opens neither as a file nor as a placeholder still gets an empty
            // NewSegmentDoc, with no loop set.
            if (!opened)
                segment = ref_ptr<SegmentDoc>(new NewSegmentDoc);
            // Grouped zones set the loop before the play range; ungrouped zones set it after.
            if (group && opened)
                setZoneLoop(*cell, segment, zone);
            setSegmentPlayRange(segment, zone.sampleStart, zone.sampleEnd);
            if (!group && opened)
                setZoneLoop(*cell, segment, zone);
            cell->setSegment(segment);
        }
        // Ungrouped zones get their tuning here and never get a level, pan or mute group. Grouped
        // zones got their tuning above.
        if (!group)
            setPitch(*cell, zone);
        program->insertCell(cell, -1);
        // The zone's own program is appended only after its cell is inserted.
        if (!group)
            programs.insertProgram(int32_t(programs.size()), program);
    }

    return envelope;
}

QString convertEXSToPatch(const QString& exsPath, QString* errorText)
{
    EXSFile exs;
    if (!readEXSFile(exsPath, exs, errorText))
        return QString();
    ref_ptr<QeltProgramDocList> programs(new QeltProgramDocList);
    const EXSAmpEnvelope envelope = buildEXSPrograms(exs, *programs);
    const QString text =
        writeEXSPatchText(*programs, exs.groups, exs.parameters, envelope, QFileInfo(exsPath).completeBaseName());
    // An empty text and one the engine rejects both give an empty result. Within this function,
    // errorText is passed only to the reader.
    if (text.isEmpty() || !engineAcceptsPatchText(text))
        return QString();
    return text;
}
