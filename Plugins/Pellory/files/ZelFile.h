#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "KontaktFile.h"
#include "OldQ2ChunkParser.h"
#include "RawBinChunkParser.h"
#include "RefCount.h"

class AudioFile;

// A sample archive: a RIFF/WAVE or FORM/AIFF chunk file holding sample
// files ("zels"), a name index ("zell"), the information that leads to it
// ("zeli") and optionally a compressed program ("zelp"). ".big" archives are
// read lazily (the index only; members open on demand as windows of the
// archive file); other archives open and register every member while they
// are parsed. Shared through the loader's archive cache; the registry's
// mutex is held while members are opened.
class ZelFile : public ref_base, public RawBinChunkParser<OldQ2ChunkParser> {
public:
    struct IndexEntry {
        int32_t offset; // of the member's name-length field
        int32_t size;
    };

    // The cache key is the lower-cased path, or the key given.
    explicit ZelFile(const QString& path);
    ZelFile(const QString& path, const QString& cacheKey);
    // Gives back the archive's use of every file it opened.
    ~ZelFile() override;

    // The cached archive of the path, else a new one parsed (or read as a
    // Kontakt instrument) and entered in the cache. Null without a loader or
    // when the file is no archive.
    static ref_ptr<ZelFile> open(const QString& path);
    // A member of a ".big" archive by name (letter case ignored), opened,
    // registered and listed; null when absent or unreadable.
    AudioFile* openSample(const QString& memberName);
    bool handleChunk(uint32_t walkType, uint32_t id, int32_t size, int64_t position) override;
    bool loadKontaktContainer();

    const QString& path() const { return _path; }
    const QString& cacheKey() const { return _cacheKey; }
    bool big() const { return _big; }
    const QByteArray& programBytes() const { return _zelp; }
    const std::map<QString, IndexEntry>& index() const { return _index; }
    std::vector<AudioFile*> openedSamples() const;
    // Whether any opened file has users besides the archive's own listings.
    bool inUse() const;

private:
    bool readInfo(int32_t size, int64_t position);
    bool readIndex();
    bool loadMember(int32_t size, int64_t position);
    AudioFile* makeMember(const QByteArray& name, int64_t offset, int64_t size);
    void list(AudioFile* file);

    bool _big;
    QByteArray _zelm;
    QByteArray _zelp;
    uint8_t _infoBytes[4] = {1, 0, 1, 0};
    int32_t _infoWords[9] = {}; // 1 to 8
    mutable std::mutex _listLock;
    std::vector<AudioFile*> _opened;
    std::map<QString, IndexEntry> _index;
    QString _path;
    QString _cacheKey;
    QByteArray _pathUtf8;
};

// Whether a member name stays inside its archive: no ".." step, no leading
// "/" or "\", no drive prefix.
bool isSafeMemberName(const QString& name);
