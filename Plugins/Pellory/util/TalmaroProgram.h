#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "File/RefCount.h"

class QeltProgramDoc;

// Talmaro programs: big-endian "FORM" files of sample names, sample
// records, key zones with velocity layers and instrument settings. One
// reader per conversion, on the loading thread.

// The bounds of one chunk body: fields outside it read as 0.
class TalmaroChunk {
public:
    TalmaroChunk(const uint8_t* data, int64_t length) : _p(data), _size(length > 0 ? length : 0) {}
    int64_t size() const { return _size; }
    bool has(int64_t at, int64_t n) const { return at >= 0 && n >= 0 && n <= _size && at <= _size - n; }
    int16_t i16(int64_t at) const;
    uint16_t u16(int64_t at) const { return uint16_t(i16(at)); }
    int32_t i32(int64_t at) const;
    // A length byte and that many Mac OS Roman characters, ending early at
    // a 0 byte or the body's end; a length byte of 128 or more gives "".
    QString name(int64_t at) const;

private:
    const uint8_t* _p;
    int64_t _size;
};

class TalmaroReader {
public:
    struct SampleRecord {
        QString name;
        int32_t fileIndex = -1;
        int32_t length = 0;
        bool loops = false;
    };

    // Files indexed at most; the walk logs once when it stops there.
    static constexpr int kMaxIndexedFiles = 100000;

    TalmaroReader();
    ~TalmaroReader();
    TalmaroReader(const TalmaroReader&) = delete;
    TalmaroReader& operator=(const TalmaroReader&) = delete;

    // Indexes the files below the folder by lower-cased name; folders are
    // taken by their canonical path, each once.
    void indexFolder(const QString& folder);
    // The indexed path of the lower-cased name, or "".
    QString findIndexedFile(const QString& name) const;

    void readFileList(const TalmaroChunk& body);
    void readSampleList(const TalmaroChunk& body);
    void readKeyZones(const TalmaroChunk& body);
    // Instrument settings as part text (appended to partText).
    void readGeneralParams(const TalmaroChunk& body, QString& partText);
    void readInstrumentParams(const TalmaroChunk& body, QString& partText);
    void readAmpEnvelope(const TalmaroChunk& body, QString& partText);
    void readLfoParams(const TalmaroChunk& body, QString& partText);
    void readLfoFade(const TalmaroChunk& body, QString& partText);
    void readModMatrix(const TalmaroChunk& body, QString& partText);

    bool bigEndian = false;
    bool complete = false;
    int32_t sampleBits = 0;
    int32_t channels = 0;
    int16_t lfo3Amount = 0;
    int16_t lfo4Amount = 0;
    int16_t bendRange = 0;
    // Folder of the program file: relative and Windows-style sample names
    // resolve there.
    QString programFolder;
    ref_ptr<QeltProgramDoc> program;
    std::vector<SampleRecord> samples;
    std::vector<QString> fileNames;

private:
    QString findSampleFile(const QString& name) const;
    ref_ptr<class SegmentDoc> openSample(const QString& path, const SampleRecord& record, int32_t startUnits);

    std::map<QString, QString> _index;
    std::set<QString> _indexedFolders;
    int _indexedFiles = 0;
    bool _indexFull = false;
};

// Fills the reader from the file's bytes; contentPath is the program
// file's path (its folder and the "*samples*" folders above it are
// indexed). The bytes are left as they are.
void readTalmaroProgram(TalmaroReader& reader, const QByteArray& bytes, QString& partText, const QString& contentPath);

// The LFO shapes of the step-data table (rows 0 to 7): the 8-byte header
// and the steps, as ModulatorParams::setData reads them.
QByteArray talmaroLfoShape(int row);
