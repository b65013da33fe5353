#pragma once
#include <cstdint>
#include <vector>

namespace Zel::Q2 {

class Q2File;
class Sample;

// Recognises a chunked container (RIFF/RF64 WAVE, FORM AIFF/AIFC, CAF,
// Wave64), walks its chunks and hands each to handleChunk. Every piece is
// read against what the file holds: a chunk that does not fit fails the
// walk with "File is corrupt".
class ChunkParser {
public:
    enum class Container { None, Riff, Form, Caf, Wave64 };

    ChunkParser() = default;
    virtual ~ChunkParser() = default;
    ChunkParser(const ChunkParser&) = delete;
    ChunkParser& operator=(const ChunkParser&) = delete;

    // Reads the file from position 0 (length 0: the file's own length).
    // Files under memoryLimitMiB are read whole and the file is not touched again.
    virtual bool parse(Q2File* file, int memoryLimitMiB, int length);
    // One chunk body of size bytes at start; false stops the walk and fails.
    // The base descends into 'LIST' chunks of RIFF and FORM containers.
    virtual bool handleChunk(uint32_t formType, uint32_t id, int size, int start);

    // Why the parse failed (at most 31 characters); empty when the file is
    // simply not of a known kind.
    const char* errorText() const { return _errorText; }
    bool containerIsBigEndian() const { return _bigEndian; }
    Container container() const { return _container; }
    int fileLength() const { return _length; }

protected:
    void setError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // n bytes at the current position (the position advances by n); null
    // when they are not all in the file. The pointer is valid until the next read.
    const uint8_t* readPiece(int n);
    const uint8_t* readAt(int start, int n)
    {
        _position = start;
        return readPiece(n);
    }
    bool walkChunks(uint32_t formType, int start, int64_t bytes, int depth);

    char _errorText[32] = {};
    bool _bigEndian = false;
    const bool _hostBigEndian = false;
    Q2File* _file = nullptr;
    std::vector<uint8_t> _memory; // the whole file, or the last large piece read from the file
    bool _wholeFile = false;
    // Small reads of a file not held whole (chunk headers, short bodies) come
    // from one window of the file, refilled when a read leaves it.
    std::vector<uint8_t> _window;
    int _windowStart = -1;
    int64_t _rf64DataSize = -1; // from 'ds64': the size of a 'data' chunk that states 0xFFFFFFFF
    int _position = 0;
    int _length = 0;
    Container _container = Container::None;
    int _listDepth = 0;
};

// Reads WAVE, RF64, Wave64, AIFF, AIFF-C and CAF files into a Sample.
class SampleFile : public ChunkParser {
public:
    using ChunkParser::parse;
    // Fills the sample (length 0: the file's length). allowDeepData admits
    // 32-bit and float data; longestSeconds > 0 keeps at most that much and
    // counts the rest in framesLeftOut. True when the sample is playable;
    // errorText() says why not. The caller owns the sample either way.
    bool parse(Sample* sample, Q2File* file, int length, bool allowDeepData, float longestSeconds);

    bool handleChunk(uint32_t formType, uint32_t id, int size, int start) override;
    // Consumes size bytes of sample data at the current position.
    virtual bool readData(int size);

    // The sample width code: 8..32 integer bits, 48 float, 64 double;
    // negative for data in the order opposite to the container's.
    int width() const { return _width; }

protected:
    bool readFormat(const uint8_t* p, int size);
    bool readCommon(uint32_t formType, const uint8_t* p, int size);
    bool readDescription(const uint8_t* p, int size);
    void readSampler(const uint8_t* p, int size);
    void readInstrument(const uint8_t* p, int size);
    void readAcid(const uint8_t* p, int size);
    void readBasc(const uint8_t* p, int size);
    void readTransients(const uint8_t* p, int size);
    void readCafMarkers(const uint8_t* p, int size);
    void readCafInstrument(const uint8_t* p, int size);
    void readMakerChunk(const uint8_t* p, int size);
    void loopFromMarkers();
    bool readSound(int start, int size);

    Sample* _sample = nullptr;
    std::vector<uint8_t> _mark; // first AIFF 'MARK' body
    bool _haveMark = false;
    int16_t _sustainBegin = 0;
    int16_t _sustainEnd = 0;
    float _beats = 0.0f;
    bool _allowDeepData = true;
    float _longestSeconds = 0.0f;
    int _width = 0;
    int _pendingSoundStart = -1; // an AIFF 'SSND' met before 'COMM'
    int _pendingSoundSize = 0;
};

// Locates the sample data instead of reading it.
class SampleFileReadDataLater : public SampleFile {
public:
    bool readData(int size) override;

    int dataPosition = 0;
    int dataSize = 0;
    bool dataIsBigEndian = false;
};

} // namespace Zel::Q2
