#pragma once
#include <QByteArray>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "AudioFile.h"
#include "CompressedBlock.h"
#include "RawBinFile.h"

// The registry record of compressed sample files: "Compressed audio",
// ".q2ca", 48000 Hz stereo, sample-format code 1.
const AudioFormat& compressedFileType();

// A compressed sample file ("Q2CF"): frames quantised to 8, 16 or 24 bits
// and packed losslessly into 4096-byte blocks that decode on their own.
// Written once from frame 0 on (create, write, close), or read in any order
// (open, read). One thread uses a file at a time.
class CompressedFile : public AudioFile {
public:
    // A file on disk; the name is its path.
    explicit CompressedFile(const QByteArray& name);
    // An archive member named by its member path, stored in the file at
    // filePath as the window (offset, size).
    CompressedFile(const QByteArray& name, const QByteArray& filePath, int64_t windowOffset, int64_t windowSize);
    ~CompressedFile() override;

    // "bitsPerSample" and "accuracy" as "%d"; -996 for other keys.
    ErrorCode getHeaderValue(const char* key, char* buffer, int size) override;
    ErrorCode setHeaderValue(const char* key, const char* value) override;
    // Frames delivered (0 outside the file), or -980 for a block that cannot
    // be read or does not hold what the index and its header say.
    int32_t read(int32_t start, int32_t count, float* const* data, int32_t offset) override;
    // count, -971 when start is not the number of frames written so far,
    // -979 when a block cannot be written.
    int32_t write(int32_t start, int32_t count, float* const* data, int32_t offset) override;
    ErrorCode _openExisting(bool openArgument) override;
    // -977 when open, -985 for more than 24 bits or 0 or more than 255
    // channels, -984 when the file cannot be made, -979 when the header
    // cannot be written.
    ErrorCode _create(const AudioFormat& format) override;
    // Completes a written file (-979 when that fails; the file stays open
    // until the next close), then releases it.
    ErrorCode close() override;

    // Opens for reading; an archive member on the archive's open file.
    // -977 when open, -982 when the file cannot be opened, -985 for a
    // header that is short, of another magic or of an unsupported layout,
    // -980 when the index cannot be read or does not fit the file.
    ErrorCode _open(RawBinFile* archive);
    // Completes a written file: the pending group and block, the full index
    // (over 64 blocks) and the rewritten header.
    ErrorCode flush();

    int bits() const { return _header[10]; }
    int blockCount() const;
    const std::vector<uint32_t>& blockIndex() const { return _index; }
    // For the stream readers: the block decoder over block b, loaded
    // (null when it cannot be read).
    CompressedBlockReader* loadBlock(int b);
    float scale() const { return _scale; }
    // For the stream readers: the file window and the 40-byte header.
    RawBinFile* rawFile() const { return _file.get(); }
    const std::array<uint8_t, q2cf::kHeaderBytes>& header() const { return _header; }

private:
    struct Stats {
        int32_t min = 0, max = 0;
        int width = 1;
    };
    struct ChannelGroup {
        std::array<int32_t, q2cf::kGroupFrames> values{};
        Stats value, difference, savedValue, savedDifference;
    };

    uint32_t headerWord(int at) const;
    void setHeaderWord(int at, uint32_t v);
    void prepare();
    ErrorCode writeHeader();
    void putBits(uint32_t value, int width);
    void flushGroup();
    ErrorCode flushBlock(uint32_t endFrame);
    ErrorCode padBlock();
    bool loadIndex();
    int blockOf(uint32_t frame) const;
    int32_t quantise(float x) const;
    void release();

    QByteArray _path;
    int64_t _windowOffset = 0;
    int64_t _windowSize = 0;
    std::unique_ptr<RawBinFile> _file;
    bool _writing = false;
    std::array<uint8_t, q2cf::kHeaderBytes> _header{};
    std::vector<uint32_t> _index;
    float _scale = 1.0f;
    // Reader state.
    int _bufferedBlock = -1;
    std::vector<uint32_t> _block;
    CompressedBlockReader _reader;
    // Writer state.
    std::vector<uint32_t> _controls;
    std::vector<uint32_t> _data;
    uint32_t _blockStart = 0;
    uint64_t _bitBuffer = 0;
    int _bitCount = 0;
    int _groupFrames = 0;
    std::vector<ChannelGroup> _groups;
};
