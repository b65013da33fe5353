/*
 * Turns a tab-separated mapping of WAV files into one RIFF archive that holds a compressed program
 * text and one encoded member file per sustain line. buildContentArchive runs the steps in order:
 * parseMapping checks every line, stems must be unique ignoring letter case, and each release line
 * is paired with the sustain lines it covers. For each sustain line, readSource loads the samples
 * and the paired release is appended to them, then memberBytes encodes the result through a
 * scratch file. programText describes every member as a key-by-velocity cell, and writeArchive
 * lays out the chunks and patches their offsets. The archive is written to a ".part" file and
 * renamed into place only when complete.
 */
#include "ContentBuilder.h"

#include "CompressedFile.h"
#include "OldQ2File.h"
#include "ProSamplerPartRegistration.h"
#include "SampleFileTypes.h"
#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/FileContext.h"
#include "File/PathMapping.h"
#include "File/PlaceholderFile.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"
#include "zelByteOrder.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// One mapping line: the source file's path relative to the input folder, its stem, root key, key
// and velocity ranges (each 0 to 127) and whether its role is release. number is the line's place
// in the file, counting comment and blank lines, so errors point at the right line.
struct Line {
    int number = 0;
    std::string file;
    std::string stem;
    int root = 0, keyLow = 0, keyHigh = 0, velocityLow = 0, velocityHigh = 0;
    bool release = false;
};

// A decoded source file, held as one float vector per channel; frames[c][i] is sample i of channel
// c.
struct Source {
    int sampleFormat = 0; // 0, 1, 2: 8, 16, 24 bits
    int channels = 0;
    int rate = 0;
    std::vector<std::vector<float>> frames;
};

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string lineError(const Line& l, const std::string& what)
{
    return "line " + std::to_string(l.number) + " (" + l.file + "): " + what;
}

// Each line needs exactly seven tab-separated fields: file, root, low key, high key, low velocity,
// high velocity and role, for example "a.wav\t60\t48\t72\t0\t127\tsustain". Lines ending in "\r"
// are accepted, and lines that are empty or start with "#" are skipped. The first bad line stops
// the parse and leaves lines partly filled.
bool parseMapping(const std::string& path, std::vector<Line>& lines, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the mapping " + path;
        return false;
    }
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (text.empty() || text[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream split(text);
        for (std::string f; std::getline(split, f, '\t');)
            fields.push_back(f);
        Line l;
        l.number = number;
        // The file name is taken before the field count is checked, so even the field-count error
        // can name the line's file.
        l.file = fields.empty() ? text : fields[0];
        if (fields.size() != 7) {
            error = lineError(l, "expected 7 tab-separated fields");
            return false;
        }
        int* numbers[] = {&l.root, &l.keyLow, &l.keyHigh, &l.velocityLow, &l.velocityHigh};
        for (int i = 0; i < 5; ++i) {
            char* end = nullptr;
            const long v = std::strtol(fields[size_t(i) + 1].c_str(), &end, 10);
            // Rejects an empty field, any trailing characters such as "12x" (end must stop on the
            // terminator) and values outside 0 to 127.
            if (fields[size_t(i) + 1].empty() || *end || v < 0 || v > 127) {
                error = lineError(l, "\"" + fields[size_t(i) + 1] + "\" is not a number from 0 to 127");
                return false;
            }
            *numbers[i] = int(v);
        }
        if (l.keyLow > l.keyHigh || l.velocityLow > l.velocityHigh) {
            error = lineError(l, "reversed range");
            return false;
        }
        if (fields[6] != "sustain" && fields[6] != "release") {
            error = lineError(l, "unknown role \"" + fields[6] + "\"");
            return false;
        }
        l.release = fields[6] == "release";
        l.stem = fs::path(l.file).stem().string();
        lines.push_back(l);
    }
    return true;
}

// Checks depth and channel count before allocating, then reads the whole file in one call, so one
// short read fails the line rather than leaving a partly filled Source.
bool readSource(const std::string& path, const Line& l, Source& s, std::string& error)
{
    if (!fs::is_regular_file(path)) {
        error = lineError(l, "file not found");
        return false;
    }
    OldQ2File file(QByteArray::fromStdString(path));
    if (file._open(nullptr) != Err::Ok) {
        error = lineError(l, "not a readable WAV file");
        return false;
    }
    s.sampleFormat = file.format.sampleFormat;
    s.channels = file.Channels();
    s.rate = file.SampleRate();
    if (s.sampleFormat < 0 || s.sampleFormat > 2) {
        error = lineError(l, "not 8-, 16- or 24-bit PCM");
        return false;
    }
    if (s.channels < 1 || s.channels > 2) {
        error = lineError(l, "not mono or stereo");
        return false;
    }
    const int32_t n = file.Length();
    s.frames.assign(size_t(s.channels), std::vector<float>(size_t(n)));
    std::vector<float*> pointers;
    for (auto& c : s.frames)
        pointers.push_back(c.data());
    if (file.read(0, n, pointers.data(), 0) != n) {
        error = lineError(l, "short read");
        return false;
    }
    return true;
}

bool readBytes(const std::string& path, Bytes& out)
{
    std::ifstream in(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty file still counts as read: only a failure other than reaching the end returns
    // false.
    return bool(in) || in.eof();
}

// Creates the file in the format, writes every frame and completes it.
template <class File>
bool encode(const std::string& path, AudioFormat format, const Source& s)
{
    // The caller's format provides the file type's other settings; depth, channel count and rate
    // always come from the source.
    format.sampleFormat = int8_t(s.sampleFormat);
    format.channels = int16_t(s.channels);
    format.frequency = s.rate;
    std::vector<float*> pointers;
    for (auto& c : s.frames)
        pointers.push_back(const_cast<float*>(c.data()));
    const int32_t n = int32_t(s.frames[0].size());
    File file(QByteArray::fromStdString(path));
    // A source with no frames skips the write. Because of short-circuit evaluation, close is
    // reached only after a successful create and write.
    return file._create(format) == Err::Ok && (n == 0 || file.write(0, n, pointers.data(), 0) == n) &&
           file.close() == Err::Ok;
}

// The member file's bytes: compressed at the source's depth, or WAV.
bool memberBytes(const Source& s, const std::string& scratch, bool wav, Bytes& out)
{
    // Index 0 of sampleFileTypeAt is used as the WAV type. The scratch file is removed whether
    // encoding succeeded or not, so every member can reuse the same path.
    const bool ok = (wav ? encode<OldQ2File>(scratch, *sampleFileTypeAt(0), s)
                         : encode<CompressedFile>(scratch, compressedFileType(), s)) &&
                    readBytes(scratch, out);
    fs::remove(scratch);
    return ok;
}

void putLE32(Bytes& b, uint32_t v)
{
    uint8_t w[4];
    zel::storeLE32(w, v);
    b.insert(b.end(), w, w + 4);
}
void putBE32(Bytes& b, uint32_t v)
{
    uint8_t w[4];
    zel::storeBE32(w, v);
    b.insert(b.end(), w, w + 4);
}
void putText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

// frames counts sustain and release together, and sustainFrames marks where the release begins.
// key is what the archive's index records hold.
struct Member {
    std::string name;  // stored: stem + ".q2ca" or ".wav"
    std::string key;   // index: lower-cased stem
    Bytes file;
    const Line* line = nullptr;
    int32_t sustainFrames = 0;
    int32_t frames = 0;
    Source format; // without frames
};

// Equal input gives equal bytes: the program's uids become uids derived from
// the text itself (numbered in order of first use), creation times a fixed
// one.
QByteArray stableText(const QByteArray& text)
{
    // Matches four colon-separated hex groups of 1 to 8 digits each, the form the program's uids
    // take.
    static const QRegularExpression uid("\\b[0-9a-f]{1,8}:[0-9a-f]{1,8}:[0-9a-f]{1,8}:[0-9a-f]{1,8}\\b");
    static const QRegularExpression creation("<Creation>[^<]*</Creation>");
    QString stable = QString::fromUtf8(text);
    stable.replace(creation, "<Creation>2000-01-01T00:00:00</Creation>");
    // The digest is taken over the text with every uid masked to "0", so the new uids depend only
    // on the rest of the content and not on the random uids being replaced.
    QString masked = stable;
    masked.replace(uid, "0");
    const QByteArray digest = QCryptographicHash::hash(masked.toUtf8(), QCryptographicHash::Sha1);
    const uint32_t a = zel::loadLE32(digest.constData()), b = zel::loadLE32(digest.constData() + 4),
                   c = zel::loadLE32(digest.constData() + 8);
    std::map<QString, QString> renamed;
    QString out;
    qsizetype last = 0;
    for (auto it = uid.globalMatch(stable); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The first distinct uid becomes "a:b:c:1", the second "a:b:c:2", and so on; any repeat of
        // an earlier uid gets that uid's replacement again, because the map already holds it.
        auto [entry, added] = renamed.emplace(m.captured(), QString());
        if (added)
            entry->second = QString::asprintf("%x:%x:%x:%x", a, b, c, uint32_t(renamed.size()));
        out += stable.mid(last, m.capturedStart() - last) + entry->second;
        last = m.capturedEnd();
    }
    out += stable.mid(last);
    return out.toUtf8();
}

// The "QeltProgram" text of the archive: one cell per member over the
// default dimensions (Key = key range, Layer = velocity range), its segment
// over "@prg@/" + stem + ".wav" with the sustain, then the release range,
// base key = root. The segments' files are placeholders of the members'
// formats, so that no path of this machine is written.
bool programText(const std::vector<Member>& members, QByteArray& text, std::string& error)
{
    // The placeholder files are created here and deleted with this folder when the function
    // returns.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        error = "cannot make a scratch folder";
        return false;
    }
    AudioFactory& files = *FileContext::instance().audioFactory;
    // Registration runs once per process; a failure is remembered and reported on every later
    // call.
    static const bool placeholders = files.registerFileTypes(&algFileTypeAt, QByteArray()) == 0;
    if (!placeholders) {
        error = "cannot register the placeholder files";
        return false;
    }
    // Cells carry the sampler's own defaults, so that the program sounds as
    // the part plays it.
    static const bool samplerDefaults = (Pellory::fillSamplerCellDefaults(), true);
    (void)samplerDefaults;
    ref_ptr<QeltProgramDoc> program = QeltProgramDoc::createWithDefaultDimensions();
    for (const Member& m : members) {
        const Line& l = *m.line;
        const QString stem = QString::fromStdString(l.stem);
        // The ".wav.alg" name selects the placeholder type registered above, so the file only
        // carries the header value written next and no audio.
        const QString placeholder = QDir(scratch.path()).filePath(stem + ".wav.alg");
        AudioFile* file = files.openAudioFile(placeholder, true, true);
        // With 1400 frames at 44100 Hz, stereo, 16-bit, the text is "Len:1400, Freq:44100, Ch:2,
        // SF:1, BO:0".
        const std::string format = "Len:" + std::to_string(m.frames) + ", Freq:" + std::to_string(m.format.rate) +
                                   ", Ch:" + std::to_string(m.format.channels) +
                                   ", SF:" + std::to_string(m.format.sampleFormat) + ", BO:0";
        if (!file || file->setHeaderValue("format", format.c_str()) != 0) {
            if (file)
                files.releaseAudioFile(file);
            error = lineError(l, "cannot describe the member in the program");
            return false;
        }
        ref_ptr<SegmentDoc> segment(new SegmentDoc);
        // One creation time for all: a clock second passing between two
        // segments would otherwise write it into the second one's difference.
        segment->Creation = QDateTime(QDate(2000, 1, 1), QTime(0, 0));
        const ErrorCode inserted = segment->_insertRegion(0, QString::fromUtf8(file->Name()), 0, -1);
        // Written under the name it has in the archive's folder.
        addPathMapping(QString::fromUtf8(file->Name()), "@prg@/" + stem + ".wav");
        files.releaseAudioFile(file);
        if (inserted != 0) {
            error = lineError(l, "cannot make the member's segment (" + std::to_string(inserted) + ")");
            return false;
        }
        // With 1000 sustain frames and a 400-frame release, the sustain range is set with 0 and
        // 1000 and the release range with 1000 and 400.
        const ErrorCode ranged = segment->setRangeStartEnd(SegmentDoc::SustainRange, 0, m.sustainFrames);
        if (ranged != 0 ||
            segment->setRangeStartEnd(SegmentDoc::ReleaseRange, m.sustainFrames, m.frames - m.sustainFrames) != 0) {
            error = lineError(l, "cannot set the member's ranges");
            return false;
        }
        segment->Tags()->setBaseKey(l.root);
        ref_ptr<CellDoc> cell = program->createCell();
        // Dimension 0 takes the key range and dimension 1 the velocity range.
        cell->setDimensionRange(0, l.keyLow, l.keyHigh, 0, 0);
        cell->setDimensionRange(1, l.velocityLow, l.velocityHigh, 0, 0);
        cell->setSegment(segment);
        program->insertCell(cell, -1);
    }
    text = stableText(saveXMLtoMemory(program));
    clearPathMappings();
    return true;
}

// Builds the whole file in memory, patches its sizes and offsets last, then writes it. channels
// and rate fill only the archive's own fmt header, which always declares 16-bit PCM; each member's
// real format lives in its own file.
bool writeArchive(const std::vector<Member>& members, int channels, int rate, const Bytes& program,
                  const std::string& path, std::string& error)
{
    Bytes out;
    putText(out, "RIFF");
    putLE32(out, 0); // patched below
    putText(out, "WAVE");
    putText(out, "fmt ");
    putLE32(out, 16);
    const uint32_t blockAlign = uint32_t(channels) * 2;
    // Format tag 1 in the low half and the channel count in the high half; the next word is the
    // byte rate, and the one after holds the block align with 16 bits per sample.
    putLE32(out, 1 | uint32_t(channels) << 16);
    putLE32(out, uint32_t(rate));
    putLE32(out, uint32_t(rate) * blockAlign);
    putLE32(out, blockAlign | 16u << 16);
    // "zeli" at 36: program and samples, words filled in below.
    const size_t zeli = out.size() + 8;
    putText(out, "zeli");
    putLE32(out, 36);
    // 36 data bytes in all: these four marker bytes and 32 zeros, of which the words at offsets 4,
    // 20 and 24 are patched at the end.
    out.insert(out.end(), {1, 0, 1, 0x05});
    out.resize(out.size() + 32, 0);
    // "zelp": the compressed program text.
    putText(out, "zelp");
    putLE32(out, uint32_t(program.size()));
    out.insert(out.end(), program.begin(), program.end());
    // RIFF chunks keep even sizes; an odd chunk gets one zero pad byte that its size field does
    // not count.
    if (out.size() & 1)
        out.push_back(0);

    Bytes records;
    for (const Member& m : members) {
        // The name is padded to an even length, for example 9 bytes to 10.
        const size_t evenName = (m.name.size() + 1) & ~size_t(1);
        // "JUNK" so that the member file starts on a 4096-byte boundary.
        const size_t filler = (4096 - (out.size() + 8 + 8 + 4 + evenName) % 4096) % 4096;
        putText(out, "JUNK");
        putLE32(out, uint32_t(filler));
        out.resize(out.size() + filler, 0);
        const size_t data = out.size() + 8;
        putText(out, "zels");
        putLE32(out, uint32_t(4 + evenName + m.file.size()));
        putLE32(out, uint32_t(m.name.size()));
        putText(out, m.name);
        // Zero-fills from the name's end to its padded length.
        out.resize(data + 4 + evenName, 0);
        out.insert(out.end(), m.file.begin(), m.file.end());
        if (out.size() & 1)
            out.push_back(0);
        // Each index record is big-endian: five zero words, the offset of the zels data, a size
        // word, the key's length and the key's bytes.
        for (int i = 0; i < 5; ++i)
            putBE32(records, 0);
        putBE32(records, uint32_t(data));
        putBE32(records, uint32_t(m.file.size() + evenName - 4));
        putBE32(records, uint32_t(m.key.size()));
        putText(records, m.key);
    }
    const size_t zell = out.size();
    putText(out, "zell");
    putLE32(out, uint32_t(records.size()));
    out.insert(out.end(), records.begin(), records.end());
    if (out.size() & 1)
        out.push_back(0);
    // The RIFF size field is 32 bits, and the archive is kept within 0x7fffffff bytes after its
    // first 8.
    if (out.size() - 8 > 0x7fffffffu) {
        error = "the archive would exceed 2 GB";
        return false;
    }
    zel::storeLE32(&out[4], uint32_t(out.size() - 8));
    // The "zell" chunk's offset goes in two of the zeli words, and the index's byte size goes in a
    // third.
    zel::storeLE32(&out[zeli + 4], uint32_t(zell));
    zel::storeLE32(&out[zeli + 20], uint32_t(zell));
    zel::storeLE32(&out[zeli + 24], uint32_t(records.size()));

    // Writing to a ".part" file and renaming means a failed write never leaves a partial archive
    // at the output path.
    const std::string part = path + ".part";
    {
        std::ofstream file(part, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
        if (!file) {
            error = "cannot write " + part;
            file.close();
            fs::remove(part);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(part, path, ec);
    if (ec) {
        error = "cannot write " + path;
        fs::remove(part);
        return false;
    }
    return true;
}

} // namespace

bool buildContentArchive(const ContentBuildOptions& options, std::string& error)
{
    std::vector<Line> lines;
    if (!parseMapping(options.mappingPath, lines, error))
        return false;
    // Keyed by lower-cased stem, so stems that differ only in letter case count as duplicates,
    // whatever their roles. The map's order, sorted by lower-cased stem, is also the order of
    // members in the archive.
    std::map<std::string, const Line*> stems; // lower-cased stem
    for (const Line& l : lines) {
        if (!stems.emplace(lower(l.stem), &l).second) {
            error = lineError(l, "duplicate stem \"" + l.stem + "\" (letter case ignored)");
            return false;
        }
    }
    // Each release line serves the sustain lines whose root it covers and
    // whose velocities it overlaps.
    std::map<const Line*, const Line*> releaseOf;
    // A release covers a sustain line when the sustain's root lies in the release's key range and
    // their velocity ranges overlap. For example, a release over keys 60 to 64 and velocities 0 to
    // 63 serves a sustain rooted at 62 with velocities 50 to 90.
    for (const Line& r : lines) {
        if (!r.release)
            continue;
        bool used = false;
        for (const Line& s : lines) {
            if (s.release || s.root < r.keyLow || s.root > r.keyHigh || s.velocityHigh < r.velocityLow ||
                s.velocityLow > r.velocityHigh)
                continue;
            // emplace keeps the first pairing, so a sustain line covered by several releases takes
            // the earliest one in the mapping.
            releaseOf.emplace(&s, &r);
            used = true;
        }
        if (!used) {
            error = lineError(r, "release line matches no sustain line");
            return false;
        }
    }

    std::vector<Member> members;
    int channels = 0, rate = 0;
    // One scratch path, beside the output, is reused for every member.
    const std::string scratch = options.outputPath + ".member";
    for (const auto& [key, line] : stems) {
        if (line->release)
            continue;
        Source s;
        if (!readSource((fs::path(options.inputFolder) / line->file).string(), *line, s, error))
            return false;
        // Counted before the release is appended, so it marks where the release starts in the
        // joined frames.
        const int32_t sustainFrames = int32_t(s.frames.empty() ? 0 : s.frames[0].size());
        if (auto r = releaseOf.find(line); r != releaseOf.end()) {
            Source tail;
            if (!readSource((fs::path(options.inputFolder) / r->second->file).string(), *r->second, tail, error))
                return false;
            // The release is joined sample for sample onto the sustain, so rate, depth and channel
            // count must all be the same.
            if (tail.channels != s.channels || tail.rate != s.rate || tail.sampleFormat != s.sampleFormat) {
                error = lineError(*r->second, "release differs from its sustain (" + line->file + ") in format");
                return false;
            }
            for (int c = 0; c < s.channels; ++c)
                s.frames[size_t(c)].insert(s.frames[size_t(c)].end(), tail.frames[size_t(c)].begin(),
                                           tail.frames[size_t(c)].end());
        }
        // The first member's channel count and rate fill the archive's fmt header.
        if (members.empty()) {
            channels = s.channels;
            rate = s.rate;
        }
        Member m;
        m.name = line->stem + (options.wavMembers ? ".wav" : ".q2ca");
        m.key = key;
        m.line = line;
        m.sustainFrames = sustainFrames;
        m.frames = int32_t(s.frames.empty() ? 0 : s.frames[0].size());
        m.format.sampleFormat = s.sampleFormat;
        m.format.channels = s.channels;
        m.format.rate = s.rate;
        if (!memberBytes(s, scratch, options.wavMembers, m.file)) {
            error = lineError(*line, "cannot encode the member");
            return false;
        }
        members.push_back(std::move(m));
    }
    if (members.empty()) {
        error = "the mapping has no sustain line";
        return false;
    }
    QByteArray text;
    if (!programText(members, text, error))
        return false;
    // The program text is stored in the archive compressed by qCompress.
    const QByteArray packed = qCompress(text);
    return writeArchive(members, channels, rate, Bytes(packed.begin(), packed.end()), options.outputPath, error);
}
