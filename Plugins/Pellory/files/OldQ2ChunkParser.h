#pragma once
#include <cstdint>
#include <vector>

#include "FileReader.h"

namespace Zel::Q2 {
class Sample;
}

// Walks the chunks of RIFF/WAVE, RF64, FORM/AIFF, FORM/AIFC, CAF and Wave64
// files: recognises the container, checks every chunk size against what
// remains and hands each chunk to handleChunk. Chunk ids are four-character
// codes (first character in the high byte) in either byte order.
//
// Also reads the sample description chunks into a Zel::Q2::Sample
// (parseSample with handleSampleChunk as the chunk handler). One thread
// uses a parser at a time; it can be reused.
class OldQ2ChunkParser : public FileReader {
public:
    OldQ2ChunkParser() = default;
    ~OldQ2ChunkParser() override;

    // Opens, walks and closes the file (for a window: the whole window).
    // False when the container is not recognised or a chunk does not fit;
    // errorText() says why and the text is printed.
    virtual bool readFile(const char* path);
    // One chunk: the enclosing form or list type, the id, the data size and
    // the position of its data. False aborts the walk. The default descends
    // into "LIST" chunks (not in Wave64 or CAF walks) and skips the rest.
    virtual bool handleChunk(uint32_t walkType, uint32_t id, int32_t size, int64_t position);

    // Walks the chunks from the current position through remaining bytes.
    bool parseChunks(uint32_t walkType, int64_t remaining);
    // length bytes at position (the current position when negative) into
    // the scratch buffer; the current position moves past them. Null when
    // not all of them could be read. Valid until the next chunk read.
    const uint8_t* readChunkData(int64_t length, int64_t position = -1);

    // Parses the file at path into the record; true when the sample is
    // usable (frames, bits and channels above 0). The walk's own result
    // only shows in errorText().
    bool parseSample(Zel::Q2::Sample* sample, const char* path);
    // The chunk handler of sample files.
    bool handleSampleChunk(uint32_t walkType, uint32_t id, int32_t size, int64_t position);
    // Told of the sample data: size bytes from the current position on.
    virtual bool dataChunk(int32_t size);

    const char* errorText() const { return _errorText; }
    bool fileBigEndian() const { return _fileBigEndian; }
    int64_t currentPosition() const { return _currentPosition; }
    // For handlers: the walk goes on at position after this chunk. A jump
    // that does not lead past the chunk that set it fails the walk.
    void setJumpPosition(int64_t position) { _jumpPosition = position; }

protected:
    void setError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool failCorrupt();

    char _errorText[256] = {};
    bool _fileBigEndian = false;
    bool _hostBigEndian = false;
    int64_t _jumpPosition = 0;
    int64_t _rf64DataSize = -1; // from "ds64": the size of a "data" chunk that states 0xFFFFFFFF
    std::vector<uint8_t> _scratch;
    int64_t _currentPosition = 0;
    int64_t _length = 0;

    // Sample-reading state.
    std::vector<uint8_t> _mark; // the first "MARK" chunk
    bool _haveMark = false;
    int16_t _sustainBegin = 0;
    int16_t _sustainEnd = 0;
    float _beatCount = 0.0f; // quarter notes, from "basc"
    Zel::Q2::Sample* _sample = nullptr;

private:
    bool walkFile(const char* path);
    void applyLoopMarkers();
    void finishSample();

    int _listDepth = 0;
};
