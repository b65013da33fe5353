/*
 * Reads the instrument files handled by readKontaktFile. The first 32-bit word selects either a
 * version-1 header or a version-2 chunk walk, and both end in a zlib-compressed XML body that goes
 * to the reader installed with setKontaktXmlReader. On its way the chunk walk builds a name tree
 * and registers each embedded sample as an audio file, which the import context holds until it is
 * destroyed. Malformed or truncated input makes the steps answer false.
 */
#include "KontaktFile.h"

#include "AudioFactory.h"
#include "AudioFile.h"
#include "File/FileContext.h"
#include "OldQ2File.h"
#include "dorvDoc/QeltProgramDocList.h"
#include "zelByteOrder.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cstring>

namespace {

// Caps both the compressed body and the inflated XML at 256 MiB.
constexpr int64_t kMaxXmlBytes = int64_t(256) << 20;
constexpr int kMaxInstrumentNesting = 8;

// Null until setKontaktXmlReader runs, and then compressedXml fails; the atomic lets the reader be
// installed while imports run.
std::atomic<KontaktXmlReader> xmlReader{nullptr};

AudioFactory* registry() { return FileContext::instance().audioFactory.get(); }

// Little-endian reads over the open file. Reads past the end give zeros;
// skips are checked against what remains.
class Reader {
public:
    explicit Reader(QFile& file) : _file(file), _size(file.size()) {}

    int64_t pos() const { return _file.pos(); }
    int64_t remaining() const { return _size - _file.pos(); }
    bool atEnd() const { return remaining() <= 0; }
    bool read(void* to, int64_t n)
    {
        // A read longer than what remains is refused before touching the file. On any short read
        // the buffer is zeroed and the position pinned at the end, so later reads also fail and
        // atEnd turns true.
        const int64_t got = n <= remaining() ? _file.read(static_cast<char*>(to), n) : -1;
        if (got == n)
            return true;
        std::memset(to, 0, size_t(n));
        _file.seek(_size);
        return false;
    }
    uint8_t u8()
    {
        uint8_t b = 0;
        read(&b, 1);
        return b;
    }
    uint16_t u16()
    {
        uint8_t b[2];
        read(b, 2);
        return zel::loadLE16(b);
    }
    uint32_t u32()
    {
        uint8_t b[4];
        read(b, 4);
        return zel::loadLE32(b);
    }
    bool skip(int64_t n)
    {
        // A negative or overlong skip also pins the position at the end.
        if (n < 0 || n > remaining()) {
            _file.seek(_size);
            return false;
        }
        return _file.seek(pos() + n);
    }
    QByteArray rest() { return remaining() > 0 ? _file.read(remaining()) : QByteArray(); }

private:
    QFile& _file;
    int64_t _size;
};

bool isZlibMarker(uint16_t m) { return m == 0x9C78 || m == 0xDA78; }

struct Read {
    const QString& path;
    const KontaktSource& source;
    QeltProgramDocList* list;
    KontaktImportContext& context;
    Reader& r;
    std::vector<KontaktNameEntry> entries;
    int nesting = 0;

    bool compressedXml();
    bool version1Header();
    bool version2Container();
    bool nameTable(int64_t chunkStart);
    bool embeddedSample(int k);
    bool instrument();
};

bool Read::compressedXml()
{
    if (r.remaining() > kMaxXmlBytes)
        return false;
    const QByteArray body = r.rest();
    if (body.isEmpty())
        return false;
    // The four zero bytes take the place of qUncompress's size prefix, and two stream-header bytes
    // are put back because the caller's marker read already consumed the body's own.
    QByteArray xml = qUncompress(QByteArray("\0\0\0\0\x78\x9C", 6) + body);
    int end = int(xml.size());
    // Trailing NUL padding is dropped before the size check and the handover.
    while (end > 0 && xml[end - 1] == '\0')
        --end;
    xml.truncate(end);
    if (xml.isEmpty() || xml.size() > kMaxXmlBytes)
        return false;
    const KontaktXmlReader reader = xmlReader.load();
    return reader && reader(xml, source, list, context);
}

bool Read::version1Header()
{
    // The 28 bytes before the marker are skipped unread.
    if (!r.skip(28))
        return false;
    const uint16_t marker = r.u16();
    return (marker == 0x9C78 || marker == 0x0100) && compressedXml();
}

bool Read::nameTable(int64_t chunkStart)
{
    const uint32_t count = r.u32();
    const uint32_t skip = r.u32();
    // Each entry takes at least 8 bytes (size, value, kind), so a count that cannot fit in what
    // remains fails at once.
    if (!r.skip(skip) || int64_t(count) * 8 > r.remaining())
        return false;
    // The parent is the earlier entry whose value equals this chunk's start offset; with none, the
    // entries are top level (-1).
    int parent = -1;
    for (size_t i = 0; i < entries.size(); ++i)
        if (int64_t(entries[i].value) == chunkStart) {
            parent = int(i);
            break;
        }
    for (uint32_t i = 0; i < count; ++i) {
        KontaktNameEntry e;
        e.parent = parent;
        const int16_t size = int16_t(r.u16());
        e.value = r.u32();
        e.kind = r.u16();
        // size counts the 8 fixed bytes plus UTF-16LE text. Example: size 18 gives 5 units, and a
        // final zero unit is dropped.
        if (size > 8) {
            const int units = (size - 8) / 2;
            QByteArray raw(units * 2, '\0');
            if (!r.read(raw.data(), raw.size()))
                return false;
            std::vector<char16_t> text(static_cast<size_t>(units));
            for (int u = 0; u < units; ++u)
                text[size_t(u)] = char16_t(zel::loadLE16(reinterpret_cast<const uint8_t*>(raw.constData()) + 2 * u));
            if (!text.empty() && text.back() == 0)
                text.pop_back();
            e.name = QString::fromUtf16(text.data(), int(text.size()));
        }
        entries.push_back(std::move(e));
    }
    return true;
}

bool Read::embeddedSample(int k)
{
    // After a skipped word and a name of u8 length come the sizes a and b; the sample's a bytes
    // start at offset.
    r.u32();
    if (!r.skip(r.u8()))
        return false;
    const uint32_t a = r.u32();
    const uint32_t b = r.u32();
    r.u32();
    const int64_t offset = r.pos();
    if (int64_t(a) + int64_t(b) > r.remaining())
        return false;
    const QString relative = kontaktNameTablePath(k, entries);
    AudioFactory* factory = registry();
    if (!relative.isEmpty() && factory) {
        // Keyed by the absolute path under source.filePath in decomposed form, so differently
        // composed spellings of one name meet.
        const QString key = QFileInfo(source.filePath + "/" + relative)
                                .absoluteFilePath()
                                .normalized(QString::NormalizationForm_D);
        AudioFile* file = nullptr;
        // An existing file at that path is preferred; otherwise an OldQ2File window of a bytes at
        // offset inside this file is registered.
        if (key.size() > 2 && factory->fileExists(key))
            file = factory->openAudioFile(key, true, true);
        if (!file) {
            auto* made = new OldQ2File(key.toUtf8(), path.toUtf8(), offset, a);
            if (made->_open(nullptr) == 0 && factory->addAudioFile(made, true, false) == 0)
                file = made;
            else
                delete made;
        }
        if (file) {
            // One file per key: a duplicate is released at once, so the destructor releases each
            // kept file once.
            auto [at, added] = context.files.emplace(key, file);
            if (!added)
                factory->releaseAudioFile(file);
        }
    }
    // Both parts are skipped whether or not a file was registered.
    return r.skip(int64_t(a) + int64_t(b));
}

bool Read::instrument()
{
    // With no list to fill, parsing stops here as a success.
    if (!list)
        return true;
    // A nonzero leading word is followed by one extra byte.
    if (r.u32() != 0)
        r.skip(1);
    r.skip(8);
    const uint32_t first = r.u32();
    r.u32();
    // instrument and version2Container call each other, so this count bounds the recursion at 8
    // levels.
    if (++nesting > kMaxInstrumentNesting)
        return false;
    if (first == 0x7FA89012 || first == 0xAB85EF01)
        return version2Container();
    if (first == 0xB36EE55E)
        return version1Header();
    return false;
}

bool Read::version2Container()
{
    if (!r.skip(12))
        return false;
    const uint32_t tag = r.u32();
    if (!r.skip(12))
        return false;
    // Four tag values carry 134 more header bytes.
    if (tag == 0x326E6F4B || tag == 0x4B6F6E32 || tag == 0x336E6F4B || tag == 0x4B6F6E33)
        if (!r.skip(134))
            return false;
    const uint16_t low = r.u16();
    // A zlib marker here means the container holds the XML body directly.
    if (isZlibMarker(low))
        return compressedXml();
    // The chunk start is the id's offset, 2 bytes back because its low half is already read.
    int64_t chunkStart = r.pos() - 2;
    uint32_t id = low | (uint32_t(r.u16()) << 16);
    int sample = 0;
    for (;;) {
        // Each chunk id is followed by 10 bytes before its body.
        if (r.atEnd() || !r.skip(10))
            return false;
        switch (id) {
        // These chunks are skipped by the sum of their two sizes.
        case 0x0040179F:
        case 0x2AE905FA: {
            const uint32_t a = r.u32();
            const uint32_t b = r.u32();
            if (!r.skip(int64_t(a) + int64_t(b)))
                return false;
            break;
        }
        case 0x5E70AC54:
            if (!nameTable(chunkStart))
                return false;
            break;
        case 0x16CCF80A:
            if (!embeddedSample(sample++))
                return false;
            break;
        case 0x4916E63C:
            // A nested instrument ends this container's walk.
            return instrument();
        default:
            return false;
        }
        // Running out of data before the XML fails the import.
        if (r.atEnd())
            return false;
        chunkStart = r.pos();
        id = r.u32();
    }
}

bool isSafeName(const QString& name)
{
    // Rejecting empty, dot and separator-bearing names keeps the joined path from leaving the
    // source folder.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\');
}

} // namespace

KontaktImportContext::KontaktImportContext() = default;

KontaktImportContext::~KontaktImportContext()
{
    if (AudioFactory* factory = registry())
        for (const auto& [key, file] : files)
            factory->releaseAudioFile(file);
}

void setKontaktXmlReader(KontaktXmlReader reader) { xmlReader.store(reader); }

QString kontaktNameTablePath(int k, const std::vector<KontaktNameEntry>& entries)
{
    // k counts only kind-2 entries. Example: k = 1 picks the second one, then the parent walk
    // prepends names to give "dir/sub/file". No match or any unsafe name gives an empty path.
    int at = -1;
    for (size_t i = 0, files = 0; i < entries.size(); ++i)
        if (entries[i].kind == 2 && int(files++) == k) {
            at = int(i);
            break;
        }
    QStringList steps;
    // Parents always come earlier, so the walk ends.
    for (; at >= 0; at = entries[size_t(at)].parent) {
        if (!isSafeName(entries[size_t(at)].name))
            return QString();
        steps.prepend(entries[size_t(at)].name);
    }
    return steps.join('/');
}

bool readKontaktFile(const QString& path, KontaktSource source, ref_ptr<QeltProgramDocList> list,
                     KontaktImportContext& context)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    Reader r(file);
    Read read{path, source, list.get(), context, r, {}, 0};
    // The second word matters only for one first-word value, where nonzero selects the version-1
    // layout.
    const uint32_t first = r.u32();
    const uint32_t second = r.u32();
    switch (first) {
    case 0xB36EE55E:
        context.version = 1;
        return read.version1Header();
    case 0x1290A87F:
        context.version = second != 0 ? 1 : 2;
        return second != 0 ? read.version1Header() : read.version2Container();
    case 0x7FA89012:
    case 0xAB85EF01:
    case 0x01EF85AB:
        context.version = 2;
        return read.version2Container();
    case 0x5EE56EB3:
        // This layout goes straight to the compressed body and leaves context.version unset.
        return r.skip(28) && isZlibMarker(r.u16()) && read.compressedXml();
    default:
        return false;
    }
}
