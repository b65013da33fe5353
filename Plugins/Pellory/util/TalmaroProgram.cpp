/*
 * Reads a big-endian "FORM" program into a QeltProgramDoc. readTalmaroProgram checks the form
 * header, sets the sample format from the form type and indexes sample folders. It then walks the
 * chunks and hands each known one to a TalmaroReader method. The file-list and sample-list chunks
 * fill fileNames and samples, which the key-zone chunk then uses by index to build one cell per
 * layer, its sample found on disk and opened as a segment. TalmaroChunk bounds every field read,
 * so short chunks give zeros rather than reading past the body, and the lists must come before the
 * key zones in the file for cells to get samples.
 */
#include "TalmaroProgram.h"

#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/ErrorLog.h"
#include "File/FileContext.h"
#include "File/PathMapping.h"
#include "ImportHelpers.h"
#include "PatchTextWriter.h"
#include "ProgramFileType.h"
#include "SampleConversion.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"
#include "dorvDoc/TagInfo.h"
#include "zelByteOrder.h"

#include <QDir>
#include <QFileInfo>
#include <QTextCodec>
#include <cstring>

namespace {

enum : int32_t { eLoopMode = 10, eAmpLevel = 77, eAmpPan = 78 };

// Converts a single byte to a QChar: ASCII as is, two bytes by a fixed mapping, the rest through
// the Apple Roman codec, which is looked up once; without that codec the byte value itself is
// used.
QChar macRoman(uint8_t byte)
{
    if (byte < 0x80)
        return QChar(byte);
    if (byte == 0xC6)
        return QChar(0x0394);
    if (byte == 0xF0)
        return QChar(0xE01E);
    static QTextCodec* const codec = QTextCodec::codecForName("Apple Roman");
    const char c = char(byte);
    return codec ? codec->toUnicode(&c, 1).at(0) : QChar(byte);
}

// The cell's range of the dimension with a new minimum or maximum (the
// fades kept); nothing without that dimension.
void setRangeMin(CellDoc& cell, int32_t index, int32_t min)
{
    if (int32_t(cell.Ranges().size()) <= index)
        return;
    // Copied before the call, so the old maximum and fades are passed back unchanged.
    const DimensionRange r = cell.Ranges()[size_t(index)];
    cell.setDimensionRange(index, min, r.max, r.fadeMin, r.fadeMax);
}
void setRangeMax(CellDoc& cell, int32_t index, int32_t max)
{
    if (int32_t(cell.Ranges().size()) > index)
        cell.setDimensionRangeMax(index, max);
}

// Record i of a list with the given stride: a negative stride never, and a
// zero stride only for the first record (else one record would repeat as
// often as the announced count says).
bool nextRecordFits(int64_t i, int64_t stride) { return stride > 0 || (stride == 0 && i == 0); }

} // namespace

// Bytes at and at+1, most significant first; a field not wholly inside the body reads 0, which
// callers take as an empty count or a zero value.
int16_t TalmaroChunk::i16(int64_t at) const { return has(at, 2) ? int16_t(zel::loadBE16(_p + at)) : 0; }

int32_t TalmaroChunk::i32(int64_t at) const { return has(at, 4) ? int32_t(zel::loadBE32(_p + at)) : 0; }

QString TalmaroChunk::name(int64_t at) const
{
    if (!has(at, 1) || _p[at] >= 0x80)
        return QString();
    QString out;
    // The length byte counts the characters after it; a 0 byte or the body's end stops early, so a
    // length of 5 over "ab" and a 0 byte gives "ab".
    for (int64_t i = 1; i <= _p[at] && has(at + i, 1) && _p[at + i] != 0; ++i)
        out += macRoman(_p[at + i]);
    return out;
}

TalmaroReader::TalmaroReader() = default;
TalmaroReader::~TalmaroReader() = default;

void TalmaroReader::indexFolder(const QString& folder)
{
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    // Stops on a missing path, a non-folder, or a canonical path already seen; the last keeps
    // linked folders from recursing forever and keeps a folder reached twice from being indexed
    // twice.
    if (canonical.isEmpty() || !info.isDir() || !_indexedFolders.insert(canonical).second)
        return;
    const QFileInfoList entries =
        QDir(canonical).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // Subfolders are walked depth first, in name order.
        if (entry.isDir()) {
            indexFolder(entry.canonicalFilePath());
            continue;
        }
        // Once full, each further file in any folder still being walked returns at once;
        // _indexFull keeps the log to one line.
        if (_indexedFiles >= kMaxIndexedFiles) {
            if (!_indexFull)
                logError("%s: the sample index stops at %d files", qPrintable(canonical), kMaxIndexedFiles);
            _indexFull = true;
            return;
        }
        // A later file with the same lower-cased name replaces the earlier path.
        _index[entry.fileName().toLower()] = entry.absoluteFilePath();
        ++_indexedFiles;
    }
}

QString TalmaroReader::findIndexedFile(const QString& name) const
{
    const auto found = _index.find(name.toLower());
    return found == _index.end() ? QString() : found->second;
}

void TalmaroReader::readFileList(const TalmaroChunk& body)
{
    fileNames.clear();
    // Count at 0 and stride at 4; records begin at 40 and hold the name at their start. A stride
    // that is not positive ends the list after at most one record.
    const int64_t n = body.i32(0), stride = body.i32(4);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t at = 8 + 32 + i * stride;
        if (!nextRecordFits(i, stride) || !body.has(at, 1))
            break;
        fileNames.push_back(body.name(at));
    }
}

void TalmaroReader::readSampleList(const TalmaroChunk& body)
{
    samples.clear();
    const int64_t n = body.i32(0), stride = body.i32(4);
    for (int64_t i = 0; i < n; ++i) {
        // Records begin at 12 and need 62 bytes each: file index at +2, length at +14, name at
        // +18, loop flag at +60.
        const int64_t at = 12 + i * stride;
        if (!nextRecordFits(i, stride) || !body.has(at, 62))
            break;
        SampleRecord r;
        r.fileIndex = body.i16(at + 2);
        r.length = body.i32(at + 14);
        r.name = body.name(at + 18);
        r.loops = body.i16(at + 60) != 0;
        samples.push_back(r);
    }
}

QString TalmaroReader::findSampleFile(const QString& rawName) const
{
    const QString name = QString(rawName).replace('/', ':');
    AudioFactory* factory = FileContext::instance().audioFactory.get();
    auto known = [factory](const QString& path) { return !path.isEmpty() && factory && factory->exists(path); };
    // Tried in order: the name under the program folder, then the index exactly, trimmed and with
    // each audio suffix; only the first two must be known to the audio factory. If none matches,
    // lookupFilePath of the direct path decides.
    const QString direct = localSamplePath(name, programFolder);
    if (known(direct))
        return direct;
    if (const QString p = findIndexedFile(name); known(p))
        return p;
    if (const QString p = findIndexedFile(name.trimmed()); !p.isEmpty())
        return p;
    for (const char* suffix : {".wav", ".aif", ".aiff"})
        if (const QString p = findIndexedFile(name + suffix); !p.isEmpty())
            return p;
    return lookupFilePath(direct);
}

ref_ptr<SegmentDoc> TalmaroReader::openSample(const QString& found, const SampleRecord& record, int32_t startUnits)
{
    AudioFactory* factory = FileContext::instance().audioFactory.get();
    if (!factory || found.isEmpty())
        return nullptr;
    QString path = found;
    // A file the factory does not know, that is on disk and neither Wave nor AIFF, is converted by
    // convertToSampleFile or, failing that, as raw data with the form's sample bits and channels;
    // the target is used only if one of them returns 0.
    if (path.size() >= 3 && !factory->findAudioFile(path) && QFileInfo(path).isFile()) {
        const QByteArray type = getFileType(path);
        if (type != "Wave" && type != "AIFF") {
            const QString target = conversionTargetPath(path);
            if (convertToSampleFile(path, target) == 0 ||
                writeAiffFromRawData(path, target, sampleBits, channels) == 0)
                path = target;
        }
    }
    // A name the disk and the registry do not know opens as a placeholder.
    AudioFile* file = factory->exists(path) ? factory->openAudioFile(path, true, true) : nullptr;
    if (!file) {
        // The placeholder opens under the name plus ".alg" and gets at least one minute of length,
        // 2,646,000 at 44100 Hz.
        file = factory->openAudioFile(path + ".alg", true, true);
        if (file) {
            const int64_t minute = int64_t(60) * file->format.frequency;
            if (file->Length() < minute)
                file->setHeaderValue("Length", QByteArray::number(qlonglong(minute)).constData());
        }
    }
    if (!file)
        return nullptr;
    ref_ptr<SegmentDoc> segment = SegmentDoc::createFromAudioFile(file, 0, -1);
    // Released once the segment is made, whether or not that succeeded.
    factory->releaseAudioFile(file);
    if (segment) {
        // The play range starts at 256 per unit and runs for the record's length: startUnits 3 and
        // length 1000 give 768 to 1768.
        const float start = float(startUnits) * 256.0f;
        setSegmentPlayRange(segment, start, start + float(record.length));
    }
    return segment;
}

void TalmaroReader::readKeyZones(const TalmaroChunk& body)
{
    if (!program)
        return;
    // Zone count at 0, zones from 6: a 6-byte header of top, pan and layer count, then 18-byte
    // layer records. The walk stops at the first header or layer that does not fit.
    const int32_t zones = body.i16(0);
    int32_t previousTop = -1;
    int64_t at = 6;
    for (int32_t z = 0; z < zones && body.has(at, 6); ++z) {
        const int32_t top = body.i16(at), pan = body.i16(at + 2), layers = body.i16(at + 4);
        at += 6;
        ref_ptr<CellDoc> last;
        for (int32_t l = 0; l < layers && body.has(at, 18); ++l, at += 18) {
            const int32_t sampleIndex = body.u16(at + 2);
            const int32_t step = body.i16(at + 8), level = body.i16(at + 10);
            const int32_t startUnits = body.u16(at + 14), root = body.i16(at + 16);
            // Each new layer closes the previous one just below its own start: step 4 makes this
            // layer begin at 32 and the last one end at 31.
            if (last)
                setRangeMax(*last, 1, 8 * step - 1);
            ref_ptr<CellDoc> cell = program->createCell();
            // Dimension 0 spans from one above the previous zone's top to this top; the first zone
            // starts at 0.
            setRangeMin(*cell, 0, previousTop + 1);
            setRangeMax(*cell, 0, top);
            setRangeMin(*cell, 1, 8 * step);
            // Level 99 gives levelScaleValue(0), each step below it half a unit less; pan is
            // scaled by 1/198, so -99, 0 and 99 become 0, 0.5 and 1.
            cell->setParam(eAmpLevel, levelScaleValue((level - 99) * 0.5));
            cell->setParam(eAmpPan, float(pan) * 0.005050505f + 0.5f);

            // Indices outside the lists give an empty segment.
            const bool hasRecord = sampleIndex < int32_t(samples.size());
            const SampleRecord record = hasRecord ? samples[size_t(sampleIndex)] : SampleRecord{};
            const bool hasFile = hasRecord && record.fileIndex >= 0 && record.fileIndex < int32_t(fileNames.size());
            ref_ptr<SegmentDoc> segment =
                hasFile ? openSample(findSampleFile(fileNames[size_t(record.fileIndex)]), record, startUnits) : nullptr;
            // A placeholder segment when no file was found or opened, so every layer still gets a
            // cell with its root key and title.
            if (!segment)
                segment = ref_ptr<SegmentDoc>(new NewSegmentDoc);
            segment->setBaseKey(root);
            segment->_setTitle(record.name);
            cell->setSegment(segment);
            // Loop mode is on only when the record asks for it and the segment has a loop range of
            // positive length.
            const bool looped = record.loops && segment->range(SegmentDoc::LoopRange).length > 0.0;
            cell->setParam(eLoopMode, looped ? 1.0f : 0.0f);
            program->insertCell(cell, -1);
            last = cell;
        }
        // The zone's final layer runs to 127.
        if (last)
            setRangeMax(*last, 1, 127);
        previousTop = top;
    }
}

void readTalmaroProgram(TalmaroReader& reader, const QByteArray& bytes, QString& partText, const QString& contentPath)
{
    // The program's folder, then the first folder named "*samples*" found
    // beside it or above it.
    const int slash = contentPath.lastIndexOf('/');
    // With no slash, or one only at index 0, no folder is set or indexed.
    reader.programFolder = slash > 0 ? contentPath.left(slash) : QString();
    if (slash > 0)
        reader.indexFolder(reader.programFolder);
    // Walks up one folder at a time, the program folder first, and indexes only the first
    // "*samples*" match in name order, case ignored.
    for (int at = slash; at > 0; at = contentPath.lastIndexOf('/', at - 1)) {
        const QString folder = contentPath.left(at);
        const QStringList matches =
            QDir(folder).entryList({"*samples*"}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        if (!matches.isEmpty()) {
            reader.indexFolder(folder + '/' + matches.first());
            break;
        }
    }

    // The program exists even when the bytes are rejected below, with complete left false.
    reader.program = QeltProgramDoc::createWithDefaultDimensions();
    reader.bigEndian = true;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const int64_t size = bytes.size();
    // Fewer than 256 bytes or no "FORM" tag leaves the empty program.
    if (size < 256 || std::memcmp(data, "FORM", 4) != 0)
        return;
    const int64_t formLength = int32_t(zel::loadBE32(data + 4));
    if (formLength > size - 8)
        return;
    const QByteArray type = bytes.mid(8, 4);
    // TM forms carry 16-bit samples and SS forms 24-bit; "si" means two channels and "in" one.
    // TMsd keeps the reader's current values, and MixD clears both and reads nothing.
    if (type == "TMin" || type == "TMsi" || type == "SSin" || type == "SSsi") {
        reader.sampleBits = type.startsWith("TM") ? 16 : 24;
        reader.channels = type.endsWith("si") ? 2 : 1;
    } else if (type == "MixD") {
        reader.sampleBits = reader.channels = 0;
        return;
    } else if (type != "TMsd") {
        return;
    }

    // Walks chunks while more than a chunk header remains in the form; each is an id, a 4-byte
    // big-endian length and its body, and the next starts right after the body.
    int64_t at = 12, remaining = formLength;
    while (remaining > 8) {
        // A chunk that does not fit the form or the file ends the walk.
        if (at + 8 > size)
            return;
        const QByteArray id = bytes.mid(int(at), 4);
        const int64_t length = int32_t(zel::loadBE32(data + at + 4));
        // A negative length or one past the form or the file stops the walk with complete still
        // false.
        if (length < 0 || length > remaining - 8 || length > size - at - 8)
            return;
        const TalmaroChunk body(data + at + 8, length);
        if (id == "FVER") {
            // A version chunk must begin with "Monk"; anything else stops the walk.
            if (length < 4 || std::memcmp(data + at + 8, "Monk", 4) != 0)
                return;
        } else if (id == "FILP") {
            reader.readFileList(body);
        } else if (id == "KeyS") {
            reader.readSampleList(body);
        } else if (id == "KeyP") {
            reader.readKeyZones(body);
        } else if (id == "GenP") {
            reader.readGeneralParams(body, partText);
        } else if (id == "InsP") {
            reader.readInstrumentParams(body, partText);
        } else if (id == "EnvP") {
            reader.readAmpEnvelope(body, partText);
        } else if (id == "LFOP") {
            reader.readLfoParams(body, partText);
        } else if (id == "Ramp") {
            reader.readLfoFade(body, partText);
        } else if (id == "ModP") {
            reader.readModMatrix(body, partText);
        }
        // Unknown chunk ids are skipped by their length.
        at += 8 + length;
        remaining -= 8 + length;
    }
    // Set only when the walk uses up the form without stopping.
    reader.complete = true;
}
