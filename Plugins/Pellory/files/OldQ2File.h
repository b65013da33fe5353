#pragma once
#include <QByteArray>
#include <cstdint>
#include <memory>

#include "AudioFile.h"
#include "OldQ2SampleFile.h"

// The sampler's audio file for uncompressed sample files on disk or inside
// a sample archive: reports the description through header values and
// reads frames into float arrays; also writes WAVE and AIFF files (created
// through the registry, filled with write, completed by close). One thread
// uses a file at a time; frame conversion is serialised process-wide.
class OldQ2File : public AudioFile {
public:
    // A file on disk; the name is its path.
    explicit OldQ2File(const QByteArray& name);
    // An archive member named by its member path, stored in the file at
    // filePath as the window (offset, size).
    OldQ2File(const QByteArray& name, const QByteArray& filePath, int64_t windowOffset, int64_t windowSize);
    ~OldQ2File() override;

    // "format" always; "BaseKey", "Detune" (cents), "LoopStartMarker",
    // "LoopEndMarker", "KeyRangeMetadata", "VelRangeMetadata" while open.
    // Texts are cut to size. -996 for other keys.
    ErrorCode getHeaderValue(const char* key, char* buffer, int size) override;
    // "format", and the sampler values written at close: "BaseKey",
    // "Detune", "LoopStartMarker", "LoopEndMarker".
    ErrorCode setHeaderValue(const char* key, const char* value) override;
    // Frames delivered; a closed file whose format is known reopens itself.
    int32_t read(int32_t start, int32_t count, float* const* data, int32_t offset) override;
    int32_t write(int32_t start, int32_t count, float* const* data, int32_t offset) override;
    ErrorCode _openExisting(bool) override { return _open(nullptr); }
    // "Linear Wave" or "Linear Aiff" with sample-format code 0, 1, 2 or 4.
    ErrorCode _create(const AudioFormat& format) override;
    // Completes a created file (sampler chunks, then sizes): -979 when that
    // fails. 0 otherwise.
    ErrorCode close() override;

    // Opens for reading; an archive member on the archive's open file.
    ErrorCode _open(RawBinFile* archive);
    // Bits, scale and format from the sample record.
    ErrorCode _updateFormat();

    // For the stream readers: the open sample file (data position, byte
    // order, window) and the bits per sample.
    Q2SampleFile* sampleFile() const { return _sampleFile.get(); }
    int bits() const { return _bits; }

private:
    int frameBytes() const { return (_bits + 7) / 8 * format.channels; }
    bool bigEndianData() const;
    ErrorCode writeBytes(const void* bytes, int64_t n);
    ErrorCode writeU16(uint16_t v);
    ErrorCode writeU32(uint32_t v);
    ErrorCode startDataChunk();
    ErrorCode addChunk(const char* id, uint32_t size, const void* data);
    ErrorCode _addSamplerChunkAIFF(int key, double detune, double loopStart, double loopLength);
    ErrorCode _finalize();

    bool _createdForWriting = false;
    std::unique_ptr<Q2SampleFile> _sampleFile;
    QByteArray _path;
    int64_t _windowOffset = 0;
    int64_t _windowSize = 0;
    // Writer state.
    bool _wave = true;
    int64_t _dataPosition = -1;
    int64_t _pendingHeaderUpdate = 0;
    int _bits = 0;
    double _scale = 1.0;
    enum SamplerFlags { kBaseKey = 1, kDetune = 2, kLoopStart = 4, kLoopEnd = 8 };
    int _samplerFlags = 0;
    int _baseKey = 60;
    double _detuneCents = 0.0;
    double _loopStart = 0.0;
    double _loopEnd = 0.0;
};
