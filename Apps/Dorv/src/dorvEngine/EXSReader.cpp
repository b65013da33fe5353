/*
 * Parses an EXS instrument file, read whole into memory, into an EXSFile. EXSCursor walks the
 * bytes and keeps a failure flag that stays set once any read fails. Each chunk starts with an
 * 84-byte header whose first byte sets the byte order the cursor uses for that chunk's body.
 * readEXSFile requires a leading program header, then passes each later chunk, by type, to the
 * zone, group, sample or parameter reader, checking running counts against those the program
 * header announced. Sample chunks also find their audio file on disk through findEXSSampleFile.
 */
#include "EXSReader.h"

#include "File/AudioFactory.h"
#include "File/FileContext.h"
#include "File/PathMapping.h"
#include "ImportHelpers.h"
#include "zelByteOrder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace {

// Fixed size of every chunk header: byte 0 is the byte order, byte 3 the type, bytes 4 to 7 the
// size, 16 to 19 a signature and 20 to 83 the name.
constexpr int64_t kHeaderBytes = 84;
// 256 << 20 is 268,435,456 bytes; larger files are refused before readAll.
constexpr int64_t kMaxFileBytes = int64_t(256) << 20;

// Bytes of the file read front to back in the current chunk's byte order.
class EXSCursor {
public:
    // Keeps only a pointer into data, so the array must outlive the cursor; readEXSFile holds it
    // in a local for the whole parse.
    explicit EXSCursor(const QByteArray& data) : _p(reinterpret_cast<const uint8_t*>(data.constData())), _size(data.size()) {}

    bool good() const { return _good; }
    int64_t left() const { return _size - _at; }
    // Failure is sticky: once a skip or take runs past the end or gets a negative count, every
    // later read fails and the numeric readers return 0.
    bool skip(int64_t n)
    {
        if (!_good || n < 0 || n > left())
            return _good = false;
        _at += n;
        return true;
    }
    const uint8_t* take(int64_t n)
    {
        // The pointer is computed before the bounds check but only handed out when skip succeeds.
        const uint8_t* p = _p + _at;
        return skip(n) ? p : nullptr;
    }
    uint8_t u8()
    {
        const uint8_t* p = take(1);
        return p ? *p : 0;
    }
    uint16_t u16()
    {
        const uint8_t* p = take(2);
        return p ? (littleEndian ? zel::loadLE16(p) : zel::loadBE16(p)) : 0;
    }
    uint32_t u32()
    {
        const uint8_t* p = take(4);
        return p ? (littleEndian ? zel::loadLE32(p) : zel::loadBE32(p)) : 0;
    }
    // Text up to the first zero byte of a field of n bytes, as UTF-8.
    QString text(int64_t n)
    {
        const uint8_t* p = take(n);
        if (!p)
            return QString();
        // Always consumes all n bytes: a 256-byte field holding "Piano" then zeros gives "Piano",
        // and with no zero the whole field is used.
        const void* zero = std::memchr(p, 0, size_t(n));
        const int64_t length = zero ? static_cast<const uint8_t*>(zero) - p : n;
        return QString::fromUtf8(reinterpret_cast<const char*>(p), int(length));
    }

    // Set by readEXSChunkHeader for each chunk, so a body must be read right after its own header.
    bool littleEndian = false;

private:
    const uint8_t* _p;
    int64_t _size;
    int64_t _at = 0;
    bool _good = true;
};

// With under 84 bytes left this returns false without moving; otherwise it consumes all 84 bytes
// even when the signature is unknown, and readEXSFile treats that false as the end of the chunks.
bool readEXSChunkHeader(EXSCursor& in, EXSChunkHeader& h)
{
    if (in.left() < kHeaderBytes)
        return false;
    const uint8_t* p = in.take(kHeaderBytes);
    h.littleEndian = p[0] != 0;
    const uint8_t stored = p[3];
    // A stored type of 0x80 or above has its top bit flipped, so 0x82 gives type 2, and such a
    // chunk also has bit 15 of its size flipped.
    h.type = stored >= 0x7F ? uint8_t(stored ^ 0x80) : stored;
    h.size = h.littleEndian ? zel::loadLE32(p + 4) : zel::loadBE32(p + 4);
    if (stored >= 0x80)
        h.size ^= 0x8000u;
    const char* signature = reinterpret_cast<const char*>(p + 16);
    bool known = false;
    // Only these four signatures are accepted; nothing else in the header is checked.
    for (const char* s : {"TBOS", "JBOS", "SOBT", "SOBJ"})
        known = known || std::memcmp(signature, s, 4) == 0;
    // The name field is 64 bytes; text after its first zero is dropped.
    const void* zero = std::memchr(p + 20, 0, 64);
    const int length = zero ? int(static_cast<const uint8_t*>(zero) - (p + 20)) : 64;
    h.name = QString::fromUtf8(reinterpret_cast<const char*>(p + 20), length);
    // Switches the cursor's byte order for the body that follows.
    in.littleEndian = h.littleEndian;
    return known;
}

bool readEXSProgramHeader(EXSCursor& in, const EXSChunkHeader& h, EXSProgramHeader& out)
{
    for (uint32_t& w : out.words)
        w = in.u32();
    // Ten words make 40 bytes; the rest of the declared size is skipped, and a size under 40 makes
    // skip fail on its negative count.
    return in.good() && in.skip(int64_t(h.size) - 40);
}

bool readEXSZone(EXSCursor& in, const EXSChunkHeader& h, EXSZone& z)
{
    // The fixed part is 96 bytes: twelve single bytes, five words, two bytes, 46 skipped, one
    // byte, 7 skipped and two words; readEXSFile only calls this for sizes of at least 96.
    z.flags = in.u8();
    z.rootKey = in.u8();
    z.fineTune = int8_t(in.u8());
    z.pan = int8_t(in.u8());
    z.volume = int8_t(in.u8());
    in.u8();
    z.keyLow = in.u8();
    z.keyHigh = in.u8();
    in.u8();
    z.velocityLow = in.u8();
    z.velocityHigh = in.u8();
    in.u8();
    z.sampleStart = in.u32();
    z.sampleEnd = in.u32();
    z.loopStart = in.u32();
    z.loopEnd = in.u32();
    z.loopCrossfade = in.u32();
    in.u8();
    z.loopFlags = in.u8();
    in.skip(2 + 44);
    z.coarseTune = int8_t(in.u8());
    in.skip(3 + 4);
    z.groupIndex = in.u32();
    z.sampleIndex = in.u32();
    int64_t read = 96;
    // Each extra word is read only when it ends within the declared size: a size of 100 fills
    // extra[0], leaves extra[1] zero and skips nothing afterwards.
    for (uint32_t& extra : z.extra) {
        extra = h.size >= uint32_t(read + 4) ? in.u32() : 0;
        read += h.size >= uint32_t(read + 4) ? 4 : 0;
    }
    return in.good() && in.skip(int64_t(h.size) - read);
}

// The group's fields in file order, each read only when it ends within
// the declared size; fields that do not fit stay zero and take no bytes.
bool readEXSGroup(EXSCursor& in, const EXSChunkHeader& h, EXSGroup& g)
{
    // Resetting g and zero-filling raw keep every field that is not read at zero.
    g = EXSGroup{};
    uint8_t raw[96] = {};
    struct Field {
        int offset, size;
    };
    // The offset in raw and the width of each field in file order, built once; together they cover
    // bytes 0 to 95.
    static const std::vector<Field> fields = [] {
        std::vector<Field> f;
        for (int at = 0; at < 12; ++at)
            f.push_back({at, 1});
        for (int at = 12; at < 40; at += 4)
            f.push_back({at, 4});
        f.push_back({40, 2});
        f.push_back({42, 2});
        for (int at = 44; at < 72; at += 4)
            f.push_back({at, 4});
        for (int at = 72; at < 76; ++at)
            f.push_back({at, 1});
        f.push_back({76, 4});
        f.push_back({80, 4});
        for (int at = 84; at < 92; ++at)
            f.push_back({at, 1});
        f.push_back({92, 4});
        return f;
    }();
    int64_t pos = 0;
    for (const Field& f : fields) {
        // The first twelve single bytes are always read, which fits because readEXSFile requires
        // at least 28 declared bytes. With a size of 28, bytes 12 to 27 fill the words at 12, 16,
        // 20 and 24 and every later field stays zero.
        if (f.offset >= 12 && pos + f.size > int64_t(h.size))
            continue;
        const uint8_t* p = in.take(f.size);
        if (!p)
            return false;
        std::memcpy(raw + f.offset, p, size_t(f.size));
        pos += f.size;
    }
    // Below 77 declared bytes the select range and key range become 0 to 127 instead of zero.
    if (h.size < 77) {
        raw[86] = 0, raw[87] = 127, raw[88] = 0, raw[89] = 127;
    }
    // Words are decoded from raw with the chunk's own byte order, because raw holds undecoded file
    // bytes.
    auto word = [&](int at) {
        return int32_t(h.littleEndian ? zel::loadLE32(raw + at) : zel::loadBE32(raw + at));
    };
    g.volume = int8_t(raw[0]);
    g.pan = int8_t(raw[1]);
    g.voiceCount = raw[2];
    g.velocityLow = int8_t(raw[5]);
    g.velocityHigh = int8_t(raw[6]);
    g.attackOffset = word(56);
    g.decayOffset = word(60);
    g.sustainOffset = word(64);
    g.releaseOffset = word(68);
    g.selectType = raw[84];
    g.selectController = raw[85];
    g.selectLow = int8_t(raw[86]);
    g.selectHigh = int8_t(raw[87]);
    g.keyLow = int8_t(raw[88]);
    g.keyHigh = int8_t(raw[89]);
    // Past the first twelve bytes pos never exceeds the size, so this skips only trailing bytes.
    return in.skip(int64_t(h.size) - pos);
}

bool readEXSSample(EXSCursor& in, const EXSChunkHeader& h, EXSSample& s)
{
    // Twenty words (80 bytes) plus the 256-byte folder field make the 336 bytes readEXSFile
    // requires.
    for (uint32_t& w : s.words)
        w = in.u32();
    s.folder = in.text(256);
    return in.good() && in.skip(int64_t(h.size) - 336);
}

bool readEXSParameters(EXSCursor& in, EXSParameters& parameters)
{
    // Layout: one ignored word, 100 id bytes, then 100 signed 16-bit values in the same order.
    in.u32();
    const uint8_t* ids = in.take(100);
    if (!ids)
        return false;
    // An id byte indexes values directly, so every id falls in 0 to 255; a repeated id keeps its
    // last value, and ids not listed keep their previous value.
    for (int n = 0; n < 100; ++n) {
        const int16_t value = int16_t(in.u16());
        if (in.good())
            parameters.values[ids[n]] = value;
    }
    return in.good();
}

// Lets each failure path set the message and return false in one statement.
bool fail(QString* errorText, const QString& message)
{
    if (errorText)
        *errorText = message;
    return false;
}

} // namespace

// Defaults for the ids that a parameter chunk does not set; all other ids start at zero.
EXSParameters::EXSParameters()
{
    values[3] = 2;
    values[4] = -1;
    values[5] = 16;
    values[7] = -3;
    values[30] = 1000;
    values[49] = 3;
    values[54] = values[55] = 64;
    values[81] = 127;
    values[170] = 1;
    values[243] = 2;
}

bool exsSampleFileExists(QString& path)
{
    // The mapped path replaces the caller's, so findEXSSampleFile returns the mapped form of
    // whichever candidate passes.
    path = lookupFilePath(path);
    AudioFactory* factory = FileContext::instance().audioFactory.get();
    // Uses the audio factory's existence test when one is installed, otherwise a regular-file
    // check; an empty mapped path never exists.
    return !path.isEmpty() && (factory ? factory->exists(path) : QFileInfo(path).isFile());
}

QString findEXSSampleFile(QString name, const QString& exsPath, QString folder)
{
    // More than one colon means colons separate folders, so "Disk:Samples:Piano" becomes
    // "Disk/Samples/Piano"; otherwise backslashes become slashes, so "C:\Samples" becomes
    // "C:/Samples".
    if (folder.count(':') > 1)
        folder.replace(':', '/');
    else
        folder.replace('\\', '/');
    if (!folder.endsWith('/'))
        folder += '/';
    const QString exsFolder = QFileInfo(exsPath).absolutePath();
    const QString raw = folder + name;
    QString first = localSamplePath(raw, exsFolder);
    if (exsSampleFileExists(first))
        return first;
    // Second try: only the file name, in a folder named after the EXS file, so Piano.exs looks in
    // "Piano-samples/".
    QString second =
        localSamplePath(QFileInfo(exsPath).completeBaseName() + "-samples/" + QFileInfo(raw).fileName(), exsFolder);
    if (exsSampleFileExists(second))
        return second;
    // Third try: for "/Music/Sampler Instruments/Piano.exs" and raw "Disk/Samples/Piano/C3.wav"
    // the candidate is "/Music/Samples/Piano/C3.wav"; "Sampler Files" is searched before
    // "Samples".
    const int p = exsPath.indexOf("Sampler Instruments");
    int q = raw.indexOf("Sampler Files");
    if (q < 0)
        q = raw.indexOf("Samples");
    if (p >= 0 && q >= 0) {
        QString third = localSamplePath(exsPath.left(p) + raw.mid(q), exsFolder);
        if (exsSampleFileExists(third))
            return third;
    }
    // When no candidate exists, the first is returned so the caller still gets a path.
    return first;
}

bool readEXSFile(const QString& path, EXSFile& out, QString* errorText)
{
    out.zones.clear();
    out.groups.clear();
    out.samples.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(errorText, QString("cannot open file %1").arg(path));
    if (file.size() > kMaxFileBytes)
        return fail(errorText, QString("%1: invalid program header").arg(path));
    const QByteArray data = file.readAll();
    EXSCursor in(data);

    // The first chunk must be a program header of type 0 with at least 40 declared bytes.
    if (!readEXSChunkHeader(in, out.header) || out.header.type != 0 || out.header.size < 40 ||
        !readEXSProgramHeader(in, out.header, out.programHeader))
        return fail(errorText, QString("%1: invalid program header").arg(path));
    // Every announced record needs at least its chunk header in the file.
    const EXSProgramHeader& announced = out.programHeader;
    // Summed in 64 bits so three 32-bit counts cannot overflow. For example, 1000 zones, 10 groups
    // and 500 samples need at least 1510 × 84 = 126,840 bytes. The check also bounds the reserve
    // calls below.
    const uint64_t announcedRecords =
        uint64_t(announced.zoneCount()) + announced.groupCount() + announced.sampleCount();
    if (announcedRecords * kHeaderBytes > uint64_t(data.size()))
        return fail(errorText, QString("%1: invalid program header").arg(path));
    out.zones.reserve(announced.zoneCount());
    out.groups.reserve(announced.groupCount());
    out.samples.reserve(announced.sampleCount());
    // Parameters are reset to their defaults, so a file without a parameter chunk still has them.
    out.parameters = EXSParameters();

    for (;;) {
        EXSChunkHeader h;
        // The loop ends at the first header that cannot be read, whether fewer than 84 bytes
        // remain or the signature is unknown; the counts must then match exactly.
        if (!readEXSChunkHeader(in, h)) {
            if (out.zones.size() != announced.zoneCount())
                return fail(errorText, QString("%1: not enough zones").arg(path));
            if (out.groups.size() != announced.groupCount())
                return fail(errorText, QString("%1: not enough groups").arg(path));
            if (out.samples.size() != announced.sampleCount())
                return fail(errorText, QString("%1: not enough samples").arg(path));
            return true;
        }
        switch (h.type) {
        case 1: {
            // Counts are checked before each record, so a surplus fails as soon as it appears.
            if (out.zones.size() == announced.zoneCount())
                return fail(errorText, QString("%1: too many zones").arg(path));
            EXSZone zone;
            if (h.size < 96 || !readEXSZone(in, h, zone))
                return fail(errorText, QString("%1: invalid zone data").arg(path));
            out.zones.push_back(zone);
            break;
        }
        case 2: {
            if (out.groups.size() == announced.groupCount())
                return fail(errorText, QString("%1: too many groups").arg(path));
            EXSGroup group;
            if (h.size < 28 || !readEXSGroup(in, h, group))
                return fail(errorText, QString("%1: invalid group data").arg(path));
            // groupNames stays parallel to groups, and sampleFiles to samples.
            out.groupNames.append(h.name);
            out.groups.push_back(group);
            break;
        }
        case 3: {
            if (out.samples.size() == announced.sampleCount())
                return fail(errorText, QString("%1: too many samples").arg(path));
            EXSSample sample;
            if (h.size < 336 || !readEXSSample(in, h, sample))
                return fail(errorText, QString("%1: invalid sample data").arg(path));
            // The chunk's name is the audio file's name; the folder comes from the sample record.
            const QString located = findEXSSampleFile(h.name, path, sample.folder);
            if (located.isEmpty())
                return fail(errorText, QString("%1: cannot find audio file %2").arg(path, h.name));
            out.sampleFiles.append(located);
            out.samples.push_back(sample);
            break;
        }
        case 4:
            // A later parameter chunk overwrites only the ids it lists.
            if (!readEXSParameters(in, out.parameters))
                return fail(errorText, QString("%1: invalid Parameter data").arg(path));
            break;
        default:
            // Unknown types are skipped by their declared size; a size past the end of the data
            // fails.
            if (!in.skip(h.size))
                return fail(errorText, QString("%1: invalid file structure").arg(path));
        }
    }
}
