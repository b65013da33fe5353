/*
 * Converts foreign units (linear gain, semitones, milliseconds, frame positions and stored sample
 * paths) into the cell parameter values, segment ranges and local paths that the program readers
 * write. Each function works on its own and keeps no state between calls.
 */
#include "ImportHelpers.h"

#include "File/PathMapping.h"
#include "dorvDoc/SegmentDoc.h"
#include "zelEnvelopeTime.h"
#include "zelNumberText.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

double gainToAmpLevel(double gain)
{
    // Since 10^(0.5·log10 g − 0.3) is √g·10^−0.3, a gain of 4 gives about 1.0023. The log10 of 0
    // is −infinity, so a gain of 0 gives 0.
    const float t = float(std::log10(gain) * 0.5 - 0.30000000000000004);
    return double(std::pow(10.0f, t));
}

void semitonesToPitchParams(double semitones, double out[3])
{
    const double x = semitones;
    // The int casts truncate toward zero. So −14 gives octave −1 and semitone −2 (out[2] 0.375,
    // out[1] ≈ 0.4167). And 14.5 gives octave 1, semitone 2 and fine 0.5, so out[0] is 0.5 +
    // 0.5·√(0.5/12) ≈ 0.602.
    const int octave = int(x * 0.08333333333333333);
    const float o12 = float(octave * 12);
    const int semitone = int(std::trunc(float(x)) - o12);
    const double fine = x - double(o12) - double(semitone);
    out[2] = octave * 0.125 + 0.5;
    out[1] = semitone * 0.041666668f + 0.5;
    const double sign = x >= 0.0 ? 1.0 : -1.0;
    out[0] = 0.5 + sign * 0.5 * double(std::sqrt(float(std::fabs(fine * 0.08333333333333334))));
}

double msToEnvelopeTime(double milliseconds)
{
    // Six decimals, as a printed and read back number.
    const float t = zel::strtofC(zel::formatC("%f", milliseconds * 0.001).c_str());
    const float max = Zel::Q2::Q2EnvelopeTime::upTo100s().max;
    // Both branches give 0.5 at a hundredth of the maximum: √0.25 below it, and √(ln 0.01 +
    // 4.7865)·0.28376 + 0.37918 above it. So the curve joins there without a jump.
    if (t >= max * 0.01f) {
        if (t >= max)
            return 1.0;
        const float ln = std::log(t / max);
        return double(float(std::sqrt(double(ln) + 4.7865) * 0.28376 + 0.37918));
    }
    if (t >= 0.0f)
        return std::sqrt(double(t) * 25.0 / double(max));
    return 0.0;
}

void setSegmentLoop(ref_ptr<SegmentDoc> segment, double loopStart, double loopEnd, int crossfade)
{
    if (!segment || loopStart < 0.0)
        return;
    segment->_setRangeStart(SegmentDoc::LoopRange, loopStart);
    segment->_setRangeEnd(SegmentDoc::LoopRange, loopEnd);
    segment->setLoopXFade(crossfade, crossfade, 0.0, 0.0, 0.0);
}

void setSegmentPlayRange(ref_ptr<SegmentDoc> segment, double start, double end)
{
    if (!segment)
        return;
    SegmentDoc& s = *segment;
    if (start >= 0.0)
        s._setRangeStart(SegmentDoc::SampleRange, start);
    s._setRangeEnd(SegmentDoc::SampleRange, end);
    if (start >= 0.0)
        s._setRangeStart(SegmentDoc::AttackRange, start);
    s._setRangeEnd(SegmentDoc::AttackRange, start);
    if (start >= 0.0)
        s._setRangeStart(SegmentDoc::SustainRange, start);
    s._setRangeEnd(SegmentDoc::SustainRange, end);
    // An end past the sample would be refused as the Release end while its
    // start had already moved there.
    if (end >= 0.0 && end <= double(s.Length())) {
        s._setRangeStart(SegmentDoc::ReleaseRange, end);
        s._setRangeEnd(SegmentDoc::ReleaseRange, end);
    }
}

QString localSamplePath(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return path;
    if (isForeignAbsolutePath(path))
        return QDir(folder).filePath(QFileInfo(QString(path).replace('\\', '/')).fileName());
    if (QFileInfo(path).isAbsolute())
        return path;
    const QString joined = QDir::cleanPath(QDir(folder).filePath(path));
    // With folder /lib, "../x/a.wav" cleans to /x/a.wav. That lies outside the folder, so
    // /lib/a.wav is returned instead.
    return joined.startsWith(QDir::cleanPath(folder) + '/') ? joined : QDir(folder).filePath(QFileInfo(path).fileName());
}
