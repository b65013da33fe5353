/*
 * Reads programs of other samplers into program documents. readHalionProgram checks the preset
 * header, walks the length-prefixed chunks after it and turns each "HaSm" chunk into one cell.
 * readHalionSampleChunk reads the chunk through a bounds-checked big-endian ChunkView, at offsets
 * from one of two column tables chosen by the chunk's version. importKontaktProgram returns the
 * first program a Kontakt file yields, and registerProgramReaders installs the Kontakt XML reader.
 */
#include "ForeignPrograms.h"

#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/ErrorLog.h"
#include "File/FileContext.h"
#include "File/PathMapping.h"
#include "KontaktProgram.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/QeltProgramDocList.h"
#include "dorvDoc/SegmentDoc.h"
#include "dorvDoc/TagInfo.h"
#include "zelByteOrder.h"
#include "zelNumberText.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Presets larger than 64 MiB are refused before being read into memory.
constexpr qint64 kMaxHalionPresetBytes = qint64(64) << 20;
enum : int32_t { ePitchtrack = 9, eLoopMode = 10, eDetune = 7, eAmpLevel = 77 };

// Big-endian fields of one chunk body; what lies outside it reads as 0.
class ChunkView {
public:
    ChunkView(const QByteArray& data, qint64 start, qint64 length)
    {
        // Start and length are clamped to the data: with 100 bytes, start 90 and length 50, the
        // view is 10 bytes long.
        start = std::clamp<qint64>(start, 0, data.size());
        _p = reinterpret_cast<const uint8_t*>(data.constData()) + start;
        _size = std::clamp<qint64>(length, 0, data.size() - start);
    }
    qint64 size() const { return _size; }
    // Written as at <= _size - n so a large n or at cannot overflow.
    bool has(qint64 at, qint64 n) const { return at >= 0 && n <= _size && at <= _size - n; }
    int8_t i8(qint64 at) const { return has(at, 1) ? int8_t(_p[at]) : 0; }
    int32_t i32(qint64 at) const { return has(at, 4) ? int32_t(zel::loadBE32(_p + at)) : 0; }
    // A double; 0 when absent or not finite.
    double f64(qint64 at) const { return real<double, uint64_t>(at, 0.0); }
    // The fine-tune float: 0.5 (no shift) when absent or not finite.
    float fine(qint64 at) const { return real<float, uint32_t>(at, 0.5f); }
    // Latin-1 text from at up to a 0 byte or the chunk's end; at moves past it.
    QString text(qint64& at) const
    {
        // A start past the end gives empty text. Text with no terminating 0 leaves at one past the
        // end, so later reads return 0.
        const qint64 begin = std::min(at, _size);
        qint64 end = begin;
        while (end < _size && _p[end] != 0)
            ++end;
        at = end + 1;
        return QString::fromLatin1(reinterpret_cast<const char*>(_p + begin), int(end - begin));
    }

private:
    template <typename Real, typename Bits>
    Real real(qint64 at, Real otherwise) const
    {
        if (!has(at, sizeof(Bits)))
            return otherwise;
        const Bits bits = sizeof(Bits) == 8 ? Bits(zel::loadBE64(_p + at)) : Bits(zel::loadBE32(_p + at));
        Real v;
        std::memcpy(&v, &bits, sizeof v);
        return std::isfinite(v) ? v : otherwise;
    }

    const uint8_t* _p = nullptr;
    qint64 _size = 0;
};

struct HalionColumn {
    qint64 keyLow, keyHigh, velLow, velHigh, root, fixedPitch, octave, semitone, fine, volume, loop, crossfade, loopOn;
};
// Field offsets for versions below 4111, counted from the end of the two texts, and from 4111 on,
// counted from 1312 bytes before the chunk's end.
constexpr HalionColumn kColumn4110{687, 691, 695, 699, 715, 764, 700, 772, 616, 584, 0, 40, 47};
constexpr HalionColumn kColumn4111{1157, 1161, 1165, 1169, 39, 52, 40, 44, 48, 0, 926, 966, 973};

void setRange(CellDoc& cell, int32_t index, int32_t low, int32_t high)
{
    // Keeps the dimension's existing fade values.
    const DimensionRange r = cell.Ranges()[size_t(index)];
    cell.setDimensionRange(index, low, high, r.fadeMin, r.fadeMax);
}

// A sample path of the preset: Windows-style absolute paths by their file
// name in the preset's folder, relative ones under it.
QString halionSamplePath(QString path, const QString& folder)
{
    path.replace('\\', '/');
    if (path.isEmpty())
        return path;
    // After the separator swap, "C:\S\kick.wav" counts as Windows-style and maps to the preset
    // folder's "kick.wav", as does a "//server" path.
    const bool windows = path.startsWith("//") || (path.size() >= 2 && path[1] == ':' && path[0].isLetter());
    if (windows)
        return QFileInfo(folder + "/" + QFileInfo(path).fileName()).absoluteFilePath();
    if (!QFileInfo(path).isAbsolute())
        return QFileInfo(folder + "/" + path).absoluteFilePath();
    return path;
}

float halionDetune(int32_t octave, int32_t semitone, float fine)
{
    // With octave 5, semitone 0 and fine 0.5 the shift is 0 cents. The %g round trip keeps six
    // significant digits.
    const double c = ((double(octave) - 5.0) * 12.0 + semitone + double(fine) * 2.0 - 1.0) * 100.0;
    const float cents = zel::strtofC(zel::formatC("%g", c).c_str());
    // The scale maps 1200 cents to 1. The square root is clamped at 1, so +300 cents gives
    // sqrt(0.25) = 0.5, hence 0.75. The result is 0.5 for no shift, 1 at +1200 cents or more and 0
    // at -1200 or less.
    float s = std::fabs(cents) * 0.00083333335f;
    s = s > 1.0f ? 1.0f : std::sqrt(s);
    return cents >= 0.0f ? (s + 1.0f) * 0.5f : (1.0f - s) * 0.5f;
}

} // namespace

void registerProgramReaders() { setKontaktXmlReader(&readKontaktXmlDocument); }

ref_ptr<CellDoc> readHalionSampleChunk(const QeltProgramDoc& program, const QByteArray& data, qint64 bodyStart,
                                       qint64 length, const QString& folder)
{
    const ChunkView chunk(data, bodyStart, length);
    const int32_t version = chunk.i32(0);
    // The version is at byte 0 and the texts start at byte 8; the second text is skipped.
    qint64 at = 8;
    const QString samplePath = lookupFilePath(halionSamplePath(chunk.text(at), folder));
    chunk.text(at);
    const bool late = version >= 4111;
    const HalionColumn& col = late ? kColumn4111 : kColumn4110;
    const qint64 base = late ? length - 1312 : at;

    const int32_t keyLow = chunk.i8(base + col.keyLow), keyHigh = chunk.i8(base + col.keyHigh);
    const int32_t velLow = chunk.i8(base + col.velLow), velHigh = chunk.i8(base + col.velHigh);
    const int32_t fixedPitch = chunk.i32(base + col.fixedPitch);
    const int32_t rootKey = chunk.i8(base + col.root);
    const int32_t octave = chunk.i32(base + col.octave), semitone = chunk.i32(base + col.semitone);
    const float fine = chunk.fine(base + col.fine);
    const double volume = chunk.f64(base + col.volume);

    double loopStart = 0.0, loopEnd = 0.0;
    int32_t crossfade = 0;
    bool loopOn = false;
    // The four loop slots lie 48 bytes apart, and the first enabled one wins. If none is enabled,
    // the values of the last slot remain, with the loop off.
    for (qint64 k = 0; k < 4 && !loopOn; ++k) {
        const qint64 slot = base + 48 * k;
        loopStart = chunk.f64(slot + col.loop);
        loopEnd = chunk.f64(slot + col.loop + 8);
        crossfade = chunk.i32(slot + col.crossfade);
        loopOn = chunk.i8(slot + col.loopOn) != 0;
    }

    AudioFactory* factory = FileContext::instance().audioFactory.get();
    // The sample's use lasts only while its segment is built.
    AudioFile* file = factory && !samplePath.isEmpty() ? factory->openAudioFile(samplePath, true, true) : nullptr;
    ref_ptr<SegmentDoc> segment = file ? SegmentDoc::createFromAudioFile(file, 0, -1) : nullptr;
    if (file)
        factory->releaseAudioFile(file);
    if (!segment)
        segment = ref_ptr<SegmentDoc>(new NewSegmentDoc);
    segment->Tags()->setBaseKey(rootKey);
    segment->_setRangeStart(SegmentDoc::LoopRange, loopStart);
    segment->_setRangeEnd(SegmentDoc::LoopRange, loopEnd);
    segment->setLoopXFade(crossfade, crossfade, 0.0, 0.0, 0.0);

    ref_ptr<CellDoc> cell = program.createCell();
    // Ranges are set only for the dimensions the program's cells have.
    if (!cell->Ranges().empty())
        setRange(*cell, 0, keyLow, keyHigh);
    if (cell->Ranges().size() >= 2)
        setRange(*cell, 1, velLow, velHigh);
    cell->setParam(eLoopMode, loopOn ? 1.0f : 0.0f);
    cell->setParam(ePitchtrack, fixedPitch == 0 ? 1.0f : 0.0f);
    cell->setParam(eDetune, halionDetune(octave, semitone, fine));
    // Volume is clamped to 0..4 and mapped to 0.5·sqrt: 1.0 gives 0.5, 4.0 gives 1.0.
    cell->setParam(eAmpLevel, float(0.5 * std::sqrt(std::clamp(volume, 0.0, 4.0))));
    cell->setSegment(segment);
    return cell;
}

ref_ptr<QeltProgramDoc> readHalionProgram(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxHalionPresetBytes)
        return nullptr;
    const QByteArray data = file.readAll();
    const ChunkView all(data, 0, data.size());
    // The magic is at byte 0, "HaPa" at 60 and the header length at 64, so at least 68 bytes are
    // needed.
    if (data.size() < 68 || !data.startsWith("CcnK") || data.mid(60, 4) != "HaPa")
        return nullptr;
    const qint64 headerLength = all.i32(64);
    if (headerLength < 0 || headerLength > data.size() - 68)
        return nullptr;

    ref_ptr<QeltProgramDoc> program = QeltProgramDoc::createWithDefaultDimensions();
    program->setName(QFileInfo(path).completeBaseName());
    const QString folder = QFileInfo(path).absolutePath();
    qint64 at = 68 + headerLength;
    while (data.size() - at >= 4) {
        const QByteArray id = data.mid(int(at), 4);
        // The walk stops when a chunk's length field is incomplete.
        if (!all.has(at + 4, 4))
            break;
        const qint64 length = all.i32(at + 4);
        const qint64 body = at + 8;
        if (id == "HaSm")
            program->insertCell(readHalionSampleChunk(*program, data, body, std::max<qint64>(length, 0), folder), -1);
        if (length < 0 || length > data.size() - body)
            break;
        at = body + length;
    }
    return program;
}

ref_ptr<QeltProgramDoc> importKontaktProgram(const QString& path, KontaktSource source)
{
    // The given path overrides the source's file path.
    source.filePath = path;
    ref_ptr<QeltProgramDocList> list(new QeltProgramDocList);
    ref_ptr<QeltProgramDoc> first;
    {
        KontaktImportContext context;
        readKontaktFile(path, source, list, context);
        if (!list->empty())
            first = list->front();
    }
    return first;
}
