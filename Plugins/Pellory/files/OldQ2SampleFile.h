#pragma once
#include <cstdint>
#include <memory>

#include "OldQ2ChunkParser.h"
#include "RawBinFile.h"

// The interface side of the sampler's sample files.
class OldQ2SampleFile {
protected:
    ~OldQ2SampleFile() = default;
};

// An uncompressed sample file (WAVE, Wave64, AIFF, AIFC, CAF) read through
// a RawBinFile: parses the description into its Zel::Q2::Sample record and
// locates the sample data, which stays readable after the parse without
// reopening. Also the writable file of the sample writer.
class Q2SampleFile : public OldQ2SampleFile, public OldQ2ChunkParser {
public:
    // A standalone file window; (0, 0) is a whole file.
    Q2SampleFile(int64_t offset, int64_t size);
    // A window at offset inside an open archive file, on its handle; kept
    // open across closes. Reading: a size of 0 runs to the archive's end.
    Q2SampleFile(RawBinFile& archive, int64_t offset, int64_t size);
    ~Q2SampleFile() override;

    void* fileOpen(const char* path) override;
    int64_t fileLength() override { return _file->size(); }
    int64_t tell() override { return _file->position(); }
    int seek(int64_t offset, int whence) override { return _file->seek(offset, whence); }
    int64_t read(void* buffer, int64_t length) override { return _file->read(buffer, length); }
    void close() override;
    bool handleChunk(uint32_t walkType, uint32_t id, int32_t size, int64_t position) override
    {
        return handleSampleChunk(walkType, id, size, position);
    }
    // Records where the data is and derives the frames from its size.
    bool dataChunk(int32_t size) override;

    // Parses the file (making the record on first use); the file stays open.
    // True for a usable sample whose data was found; its frames are cut to
    // what the data holds.
    bool parse(const char* path);
    bool create(const char* path);
    int64_t write(const void* buffer, int64_t length) { return _file->write(buffer, length); }

    Zel::Q2::Sample* sample() const { return _sample; }
    RawBinFile& file() const { return *_file; }
    int64_t dataPosition() const { return _dataPosition; }
    int64_t dataSize() const { return _dataSize; }

private:
    std::unique_ptr<RawBinFile> _file;
    int64_t _dataPosition = -1;
    int64_t _dataSize = 0;
};
