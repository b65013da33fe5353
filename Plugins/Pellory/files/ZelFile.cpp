/*
 * Parses sample archives and opens their members as audio files in the FileContext registry. open
 * returns the loader's cached archive or parses a new one with readFile, whose chunk walk calls
 * handleChunk for each chunk. "zeld" recurses into its body and "zelm"/"zelp" are copied. The
 * info, index and "zels" jump are read only for ".big" archives; other archives open each "zels"
 * member as it is met. Every file the archive opens is appended to _opened under _listLock, and
 * the destructor releases one use per listing. openSample opens ".big" members later, from the
 * index, through its own file handle.
 */
#include "ZelFile.h"

#include "AudioFactory.h"
#include "AudioFile.h"
#include "CompressedFile.h"
#include "ErrorLog.h"
#include "File/FileContext.h"
#include "LoaderThread.h"
#include "OldQ2File.h"
#include "dorvDoc/QeltProgramDocList.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

using zel::fourCC;

namespace {

// Upper bound on a member name's length field; larger values count as corrupt.
constexpr int32_t kMaxNameLength = 1000;
// "zeld" chunks recurse through parseChunks; the per-thread depth counter caps that at 16 levels,
// beyond which the archive fails as corrupt.
constexpr int kMaxNesting = 16;
thread_local int nesting = 0;

AudioFactory* registry() { return FileContext::instance().audioFactory.get(); }

bool isCompressedName(const QByteArray& name) { return name.toLower().endsWith(".q2ca"); }

// Names are padded to an even length: 5 becomes 6, 6 stays 6.
int32_t evenLength(int32_t n) { return (n + 1) & ~1; }

} // namespace

bool isSafeMemberName(const QString& name)
{
    if (name.startsWith('/') || name.startsWith('\\'))
        return false;
    if (name.size() >= 2 && name[1] == ':' && name[0].isLetter())
        return false;
    // Backslashes become "/" before splitting, so "a\..\b" yields a ".." step and is refused.
    // "a..b" passes, because only whole steps are compared.
    const QStringList steps = QString(name).replace('\\', '/').split('/');
    return !steps.contains(QStringLiteral(".."));
}

ZelFile::ZelFile(const QString& path) : ZelFile(path, path.toLower()) {}

// The ".big" test is case-sensitive, so a ".BIG" path is parsed as a non-big archive.
ZelFile::ZelFile(const QString& path, const QString& cacheKey)
    : _big(path.endsWith(QLatin1String(".big"))), _path(path), _cacheKey(cacheKey), _pathUtf8(path.toUtf8())
{
}

ZelFile::~ZelFile()
{
    // Without a registry nothing is released.
    if (AudioFactory* factory = registry())
        for (AudioFile* file : _opened)
            factory->releaseAudioFile(file);
}

ref_ptr<ZelFile> ZelFile::open(const QString& path)
{
    LoaderThread* loader = loaderThreadInstance();
    if (!loader)
        return nullptr;
    if (ref_ptr<ZelFile> cached = loader->findArchive(path.toLower()))
        return cached;
    ref_ptr<ZelFile> archive(new ZelFile(path));
    // When the chunk walk fails, the file is tried as a Kontakt container. If both fail, the
    // ref_ptr frees the archive and nothing is cached.
    if (!archive->readFile(archive->_pathUtf8.constData()) && !archive->loadKontaktContainer())
        return nullptr;
    loader->addArchive(archive.get());
    return archive;
}

std::vector<AudioFile*> ZelFile::openedSamples() const
{
    std::lock_guard<std::mutex> lock(_listLock);
    return _opened;
}

bool ZelFile::inUse() const
{
    std::lock_guard<std::mutex> lock(_listLock);
    for (AudioFile* file : _opened) {
        // A file listed twice holds two of its uses here.
        const auto own = std::count(_opened.begin(), _opened.end(), file);
        // For example, a file listed twice whose use count is 3 has one user outside the archive.
        if (file->useCount() > own)
            return true;
    }
    return false;
}

void ZelFile::list(AudioFile* file)
{
    std::lock_guard<std::mutex> lock(_listLock);
    _opened.push_back(file);
}

bool ZelFile::handleChunk(uint32_t walkType, uint32_t id, int32_t size, int64_t position)
{
    // Non-big archives skip the info chunk.
    if (id == fourCC("zeli"))
        return !_big || readInfo(size, position);
    if (id == fourCC("zeld")) {
        if (nesting >= kMaxNesting)
            return failCorrupt();
        ++nesting;
        _currentPosition = position;
        const bool ok = parseChunks(fourCC("zeld"), size);
        --nesting;
        return ok;
    }
    if (id == fourCC("zelm") || id == fourCC("zelp")) {
        const uint8_t* data = readChunkData(size, position);
        if (!data)
            return failCorrupt();
        (id == fourCC("zelm") ? _zelm : _zelp) = QByteArray(reinterpret_cast<const char*>(data), size);
        return true;
    }
    if (id == fourCC("zell"))
        return !_big || readIndex();
    if (id == fourCC("zels")) {
        if (!_big)
            return loadMember(size, position);
        // Chooses info word 1 unless it is 0 or word 5 is nonzero and smaller. Words 0 and 4096
        // give 4096, 8000 and 4096 give 4096, and 8000 and 0 give 8000.
        int32_t d = _infoWords[1];
        if (d == 0 || (_infoWords[5] != 0 && _infoWords[5] < d))
            d = _infoWords[5];
        if (d <= 0) {
            setError("Archive without information before its first sample");
            return false;
        }
        setJumpPosition(d);
        return true;
    }
    if (id == fourCC("LIST"))
        return OldQ2ChunkParser::handleChunk(walkType, id, size, position);
    return true;
}

bool ZelFile::readInfo(int32_t size, int64_t position)
{
    // At most 100 bytes of the info chunk are read.
    const int32_t n = std::min(size, 100);
    const uint8_t* data = readChunkData(n, position);
    if (!data)
        return failCorrupt();
    std::fill(std::begin(_infoWords), std::end(_infoWords), 0);
    for (int i = 0; i < 4 && i < n; ++i)
        _infoBytes[i] = data[i];
    // A first byte of 0 marks the words as big-endian.
    const bool bigEndian = n > 0 && data[0] == 0;
    // A word is read only when all four of its bytes lie inside the data read. With n = 20, words
    // 1 to 4 are read and words 5 to 8 stay 0.
    for (int w = 1; w <= 8 && 4 * w + 4 <= n; ++w)
        _infoWords[w] = int32_t(bigEndian ? zel::loadBE32(data + 4 * w) : zel::loadLE32(data + 4 * w));
    return true;
}

bool ZelFile::readIndex()
{
    // Info word 5 locates the index (8 bytes past it) and word 6 gives its size; both must lie
    // within the file length.
    const int64_t at = int64_t(_infoWords[5]) + 8;
    const int32_t size = _infoWords[6];
    if (_infoWords[5] < 0 || size < 0 || at + size > _length) {
        setError("Archive index lies outside the file");
        return false;
    }
    const uint8_t* data = readChunkData(size, at);
    if (!data)
        return failCorrupt();
    QDataStream in(QByteArray::fromRawData(reinterpret_cast<const char*>(data), size));
    in.setByteOrder(QDataStream::BigEndian);
    // Built in a local map and moved in only on success, so a failing index leaves the previous
    // one in place.
    std::map<QString, IndexEntry> index;
    int64_t left = size;
    while (!in.atEnd()) {
        // Each entry holds eight big-endian ints followed by w[7] name bytes; w[5] is the member's
        // offset and w[6] its size.
        qint32 w[8];
        if (left < 32) {
            setError("Archive index is corrupt");
            return false;
        }
        for (qint32& v : w)
            in >> v;
        left -= 32;
        // Members lie inside the file; names inside the index.
        if (w[5] < 0 || w[6] < 0 || int64_t(w[5]) + 4 > _length || w[7] < 0 || w[7] > left) {
            setError("Archive index is corrupt");
            return false;
        }
        QByteArray name(w[7], Qt::Uninitialized);
        if (w[7] > 0)
            in.readRawData(name.data(), w[7]);
        left -= w[7];
        // Keys are lower-cased, and a later duplicate name overwrites the earlier entry.
        index[QString::fromUtf8(name).toLower()] = {w[5], w[6]};
    }
    _index = std::move(index);
    return true;
}

AudioFile* ZelFile::makeMember(const QByteArray& name, int64_t offset, int64_t size)
{
    const QByteArray memberPath = _pathUtf8 + "/" + name;
    // A ".q2ca" suffix, in any letter case, selects the compressed reader. On a failing open the
    // object is deleted and null returned.
    if (isCompressedName(name)) {
        auto* file = new CompressedFile(memberPath, _pathUtf8, offset, size);
        if (file->_open(&this->file()) == Err::Ok)
            return file;
        delete file;
    } else {
        auto* file = new OldQ2File(memberPath, _pathUtf8, offset, size);
        if (file->_open(&this->file()) == Err::Ok)
            return file;
        delete file;
    }
    return nullptr;
}

bool ZelFile::loadMember(int32_t size, int64_t position)
{
    const uint8_t* head = readChunkData(4, position);
    if (!head)
        return false;
    // The name length follows the archive's byte order; the name must fit, padded, within the
    // chunk.
    const int32_t n = int32_t(_fileBigEndian ? zel::loadBE32(head) : zel::loadLE32(head));
    if (n < 0 || n > kMaxNameLength || 4 + int64_t(evenLength(n)) > size)
        return false;
    const uint8_t* bytes = readChunkData(n);
    if (!bytes)
        return false;
    const QByteArray name(reinterpret_cast<const char*>(bytes), n);
    if (!isSafeMemberName(QString::fromUtf8(name))) {
        setError("Archive member name leaves the archive: %.256s", name.constData());
        return false;
    }
    AudioFactory* factory = registry();
    if (!factory)
        return false;
    const QString memberPath = _path + "/" + QString::fromUtf8(name);
    // Asked of the registry's table: the member's folder is inside a file.
    if (memberPath.size() >= 3 && factory->findAudioFile(memberPath)) {
        if (AudioFile* known = factory->openAudioFile(memberPath, true, true)) {
            list(known);
            return true;
        }
    }
    // Sample data starts after the length field and the padded name. At position 1000 with n = 7,
    // the offset is 1012 and the size is the chunk size minus 12.
    const int64_t offset = position + 4 + evenLength(n);
    AudioFile* file = makeMember(name, offset, size - 4 - evenLength(n));
    if (!file)
        return false;
    factory->addAudioFile(file, true, false);
    list(file);
    return true;
}

AudioFile* ZelFile::openSample(const QString& memberName)
{
    AudioFactory* factory = registry();
    if (!factory)
        return nullptr;
    // The key starts after the last "/" and is as long as the position of
    // the last "." in the whole name.
    const int slash = int(memberName.lastIndexOf('/'));
    const int dot = int(memberName.lastIndexOf('.'));
    const QString key = memberName.mid(slash + 1, dot < 0 ? -1 : dot).toLower();
    auto entry = _index.find(key);
    if (entry == _index.end())
        entry = _index.find(memberName.toLower());
    if (entry == _index.end())
        return nullptr;
    const IndexEntry e = entry->second;

    // A separate handle reads the member's name header at the index offset and is closed before
    // any member is opened.
    RawBinFile archive(0, 0);
    if (!archive.open(_pathUtf8.constData(), false))
        return nullptr;
    uint8_t head[4];
    if (archive.seek(e.offset, 0) != 0 || archive.read(head, 4) != 4)
        return nullptr;
    const int32_t n = int32_t(_fileBigEndian ? zel::loadBE32(head) : zel::loadLE32(head));
    if (n < 0 || n > kMaxNameLength)
        return nullptr;
    QByteArray name(n, Qt::Uninitialized);
    if (n > 0 && archive.read(name.data(), n) != n)
        return nullptr;
    const int64_t fileLength = archive.size();
    archive.close();
    if (!isSafeMemberName(QString::fromUtf8(name)))
        return nullptr;

    const QString memberPath = _path + "/" + QString::fromUtf8(name);
    const QByteArray memberName8 = memberPath.toUtf8();
    {
        // A member asked for again, under any of its names, is the same file.
        std::lock_guard<std::mutex> lock(_listLock);
        for (AudioFile* file : _opened)
            if (file->name == memberName8)
                return file;
    }
    // The registry is consulted only when its container lookup is off and the archive's folder
    // exists.
    if (!factory->containerLookup() && QFileInfo(_path).absoluteDir().exists() &&
        factory->findAudioFile(memberPath)) {
        if (AudioFile* known = factory->openAudioFile(memberPath, true, true)) {
            list(known);
            return known;
        }
    }
    // With e.offset 2000, n = 5 (padded to 6) and e.size 1000, the offset is 2010 and the size
    // 998. Both must be positive and end inside the file.
    const int64_t offset = int64_t(e.offset) + 4 + evenLength(n);
    const int64_t size = int64_t(e.size) - evenLength(n) + 4;
    if (size <= 0 || offset + size > fileLength)
        return nullptr;
    AudioFile* file = makeMember(name, offset, size);
    if (!file)
        return nullptr;
    factory->addAudioFile(file, true, false);
    list(file);
    return file;
}

bool ZelFile::loadKontaktContainer()
{
    KontaktImportContext context;
    // A null list: only the context's opened files are wanted.
    readKontaktFile(_path, KontaktSource{QFileInfo(_path).absolutePath(), _path}, nullptr, context);
    AudioFactory* factory = registry();
    // One use of each file is taken over before the context gives back its own.
    for (const auto& [key, file] : context.files) {
        if (AudioFile* used = factory ? factory->openAudioFile(QString::fromUtf8(file->name), true, true) : nullptr)
            list(used);
    }
    // True when the container yielded any file, even if none could be listed without a registry.
    return !context.files.empty();
}
