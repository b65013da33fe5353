#pragma once
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

// EXS instruments: a chunk sequence of one instrument header, zones,
// groups, samples and one parameter block, each chunk in its own byte
// order. Read on the caller's thread into plain records.

constexpr uint8_t EXS_LOOP_FLAGS_EQUALPOWER = 2;

struct EXSChunkHeader {
    bool littleEndian = false;
    uint8_t type = 0; // after the top-bit inversion of stored types >= 0x7F
    uint32_t size = 0; // data bytes after the header
    QString name;
};

struct EXSProgramHeader {
    std::array<uint32_t, 10> words{};
    uint32_t zoneCount() const { return words[1]; }
    uint32_t groupCount() const { return words[2]; }
    uint32_t sampleCount() const { return words[3]; }
};

struct EXSZone {
    uint8_t flags = 0; // bit 0 one-shot, bit 1 pitch tracking off, bit 3 own velocity range
    uint8_t rootKey = 0;
    int8_t fineTune = 0; // cents
    int8_t pan = 0;
    int8_t volume = 0; // dB
    uint8_t keyLow = 0, keyHigh = 0;
    uint8_t velocityLow = 0, velocityHigh = 0;
    uint32_t sampleStart = 0, sampleEnd = 0;
    uint32_t loopStart = 0, loopEnd = 0;
    uint32_t loopCrossfade = 0; // ms
    uint8_t loopFlags = 0;      // bit 0 loop on, bit 1 EXS_LOOP_FLAGS_EQUALPOWER
    int8_t coarseTune = 0;      // semitones
    uint32_t groupIndex = 0;
    uint32_t sampleIndex = 0;
    uint32_t extra[2] = {0, 0};
};

struct EXSGroup {
    int8_t volume = 0; // dB
    int8_t pan = 0;
    uint8_t voiceCount = 0;
    int8_t velocityLow = 0, velocityHigh = 0;
    int32_t attackOffset = 0, decayOffset = 0; // ms
    int32_t sustainOffset = 0;                 // on 0..127
    int32_t releaseOffset = 0;                 // ms
    uint8_t selectType = 0;                    // 3: selected by a controller
    uint8_t selectController = 0;
    int8_t selectLow = 0, selectHigh = 0;
    int8_t keyLow = 0, keyHigh = 0;
};

struct EXSSample {
    std::array<uint32_t, 20> words{};
    QString folder;
};

// One signed 16-bit value per parameter id 0..255.
struct EXSParameters {
    EXSParameters();
    int16_t operator[](int id) const { return id >= 0 && id < 256 ? values[size_t(id)] : int16_t(0); }
    std::array<int16_t, 256> values{};
};

struct EXSFile {
    EXSChunkHeader header; // the first chunk's
    EXSProgramHeader programHeader;
    std::vector<EXSZone> zones;
    std::vector<EXSGroup> groups;
    std::vector<EXSSample> samples;
    EXSParameters parameters;
    QStringList sampleFiles; // one located path per sample chunk
    QStringList groupNames;  // one per group chunk
};

// Reads the whole file; false with the first failure's message in
// *errorText (when given). Announced counts the file cannot hold are an
// invalid program header.
bool readEXSFile(const QString& path, EXSFile& out, QString* errorText);
// Where a sample chunk's audio file is taken: its folder (colons or
// backslashes made slashes) + name, "<base name>-samples/" beside the EXS
// file, or the same path below the "Sampler Files" (or "Samples") folder of
// the EXS file's "Sampler Instruments" root; the first that exists, else
// the first candidate. Relative and Windows-style candidates resolve in
// the EXS file's folder.
QString findEXSSampleFile(QString name, const QString& exsPath, QString folder);
// Replaces path by its mapped form; whether a file is there.
bool exsSampleFileExists(QString& path);
