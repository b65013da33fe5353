/*
 * Maps a segment's positions into the positions of its exported audio for the program export.
 * Every position goes through the segment's renderedPosition under a set of read options and a
 * rate. With trim, positions are then shifted so that a chosen start lands at frame 0.
 * copySegmentLayout writes the mapped layout into a segment made from the exported file,
 * exportLoopPositions only reports where the loop falls, and exportFileName builds the output
 * names.
 */
#include "ExportLayout.h"

#include "dorvDoc/ExportProgramSettings.h"
#include "dorvDoc/SegmentDoc.h"

#include <QFileInfo>
#include <cmath>

namespace {

// All bits are set, so every read option takes part in the mapping unless a bit is cleared below.
constexpr int32_t kAllReadOptions = -1;

} // namespace

void copySegmentLayout(ref_ptr<SegmentDoc> target, ref_ptr<SegmentDoc> source,
                       const ExportProgramSettings& settings)
{
    if (!target || !source)
        return;
    SegmentDoc& t = *target;
    SegmentDoc& s = *source;
    // The target's rate is used, so positions come out in frames of the exported file.
    const ReadOptions options{kAllReadOptions, t.SampleRate()};
    const auto conv = [&s, &options](double x) { return s.renderedPosition(x, options); };

    t._setTitle(s.ClipDoc::Title());
    // The shift is the mapped Sample start truncated to a whole frame, so the trimmed Sample range
    // begins at 0.
    const double d = settings.trim ? std::trunc(conv(s.range(SegmentDoc::SampleRange).start)) : 0.0;
    const auto copyRange = [&](int32_t index) {
        const SegmentDoc::RangeValue r = s.range(index);
        const double start = conv(r.start) - d;
        // A start shifted below 0 is not written and the target keeps its own start, but the end
        // is always written.
        if (start >= 0.0)
            t._setRangeStart(index, start);
        t._setRangeEnd(index, conv(r.start + r.length) - d);
    };
    copyRange(SegmentDoc::SampleRange);
    // The fade-in follows the shifted Sample start (without trim that is the
    // Sample start itself).
    const SegmentDoc::RangeValue sample = t.range(SegmentDoc::SampleRange);
    t._setFadeinPosition(int32_t(sample.start));
    // The fade-out is measured back from the target's length. Example: length 10000 and a Sample
    // range at 0 with length 9000 give 1000.
    t._setFadeoutPosition(int32_t(t.Length() - (sample.start + sample.length)));
    for (int32_t index : {SegmentDoc::AttackRange, SegmentDoc::SustainRange, SegmentDoc::ReleaseRange})
        copyRange(index);

    const SegmentDoc::RangeValue loop = s.range(SegmentDoc::LoopRange);
    // Unlike copyRange, this writes the loop start even when the shift makes it negative.
    t._setRangeStart(SegmentDoc::LoopRange, conv(loop.start) - d);
    t._setRangeEnd(SegmentDoc::LoopRange, conv(loop.start + loop.length) - d);

    // Crossfade lengths measured in the target's (shifted) positions.
    const SegmentDoc::LoopXFade& xf = s.loopXFade();
    const double sourceLoopEnd = loop.start + loop.length;
    // The loop end is read back from the target after the loop was written, so a refused loop
    // value changes both crossfade lengths.
    const double targetLoopEnd = t.range(SegmentDoc::LoopRange).start + t.range(SegmentDoc::LoopRange).length;
    // Each side is the mapped distance between the loop end and that side's crossfade edge, and a
    // zero side stays 0. Example: with a mapping that doubles positions, d 0, loop end 1000 and
    // right length 50, 2100 - 2000 gives 100.
    const int32_t out = xf.rightLength != 0 ? int32_t(conv(sourceLoopEnd + xf.rightLength) - d - targetLoopEnd) : 0;
    const int32_t in = xf.leftLength != 0 ? int32_t(targetLoopEnd - (conv(sourceLoopEnd - xf.leftLength) - d)) : 0;
    t.setLoopXFade(in, out, xf.equalPower, xf.steep, xf.offCenter);

    t.setAltSampleStart(conv(s.altSampleStart()) - d);
    // Tags are copied only when both segments have a tag object.
    if (s.Tags() && t.Tags())
        s.Tags()->copyTo(t.Tags());
    t.setMasterChannels(s.masterChannels());
}

QString exportFileName(const QString& pattern, const QString& part, int index)
{
    // Example: "/out/P %R.aif" with part "loop" and index 0 gives "/out/P loop-1.wav"; a negative
    // index gives "/out/P loop.aif".
    QString name = pattern;
    name.replace(QLatin1String("%R"), part, Qt::CaseSensitive);
    if (index < 0)
        return name;
    const QFileInfo info(name);
    return info.absolutePath() + '/' + info.completeBaseName() + '-' + QString::number(index + 1) +
           QLatin1String(".wav");
}

bool exportLoopPositions(ref_ptr<SegmentDoc> segment, const ExportProgramSettings& settings, int& startOffset,
                         int& length, int& loopOn, double& loopStart, double& loopEnd, int& crossfadeLength)
{
    // The outputs are zeroed first, so a null segment answers zeros and true.
    startOffset = length = loopOn = crossfadeLength = 0;
    loopStart = loopEnd = 0.0;
    if (!segment)
        return true;
    SegmentDoc& s = *segment;
    int32_t flags = kAllReadOptions;
    if (!settings.keepReadOptions01)
        flags &= ~(ReadOptions::ApplyVolume | ReadOptions::SegmentEnvelope);
    if (!settings.keepReadOption5)
        flags &= ~ReadOptions::EffectStack;
    const ReadOptions options{flags, settings.sampleRate != 0 ? settings.sampleRate : s.SampleRate()};
    const auto map = [&s, &options](double x) { return s.renderedPosition(x, options); };

    // The attack start, truncated to a whole frame, is the export's start. With trim, every output
    // is measured from it.
    const int a = int(map(s.range(SegmentDoc::AttackRange).start));
    const int e = settings.trim ? a : 0;
    const SegmentDoc::RangeValue release = s.range(SegmentDoc::ReleaseRange);
    // The release end is truncated before it is mapped. Example: an attack mapped to 1200.7 and a
    // release end mapped to 5000.3 give length 3800 and startOffset 0 with trim, or 5000 and 1200
    // without.
    length = int(map(double(int(release.start + release.length))) - e);
    const SegmentDoc::RangeValue loop = s.range(SegmentDoc::LoopRange);
    loopStart = map(loop.start) - e;
    loopEnd = map(loop.start + loop.length) - e;
    // The crossfade is the sum of both sides in the segment's own units and is not mapped.
    crossfadeLength = s.loopXFade().leftLength + s.loopXFade().rightLength;
    if (settings.roundMarker) {
        // Adding 0.5 before truncating rounds a non-negative position to the nearest frame, with a
        // half rounding up.
        loopStart = std::trunc(loopStart + 0.5);
        loopEnd = std::trunc(loopEnd + 0.5);
    }
    // Loop mode 1, or a loop that maps to zero length, reports the loop as off.
    loopOn = settings.loopMode == 1 || loopStart == loopEnd ? 0 : 1;
    startOffset = a - e;
    return true;
}
