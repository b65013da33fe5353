#pragma once
#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "File/ErrorCode.h"

class ChannelBuffer;

// Waveform display data: per channel a pyramid of (minimum, maximum) pairs.
// Level 1 holds one pair per 64 frames, every further level one pair per 32
// pairs of the level above. Stored little-endian as a 24-byte header (size,
// "FDDR", version, factor, channels, level-1 value count) followed by the
// levels one after another; within a level every block holds the pairs of
// all channels in channel order.
namespace DisplayDataFormat {
constexpr int32_t headerSize = 24;
constexpr int32_t magic = 0x52444446; // "FDDR" in file byte order
constexpr int32_t version = 0x00010001;
constexpr int32_t factor = 64;

// The stored form of a sample value: v * 32768, saturated to int16, NaN as
// -32768, otherwise truncated toward zero.
int16_t storedValue(float v);
} // namespace DisplayDataFormat

// Told about display-data generation. start and progress answer false to
// cancel; begin and end bracket a generation started by the AudioFactory.
class ProgressCallback {
public:
    virtual bool start(const QString& audioFileName, const QString& displayFileName) = 0;
    virtual bool progress(int32_t framesDone) = 0;
    virtual void begin(const QString& text, int32_t totalFrames) = 0;
    virtual void end() = 0;

protected:
    ~ProgressCallback() = default;
};

// One level of the pyramid while it is being built. Level 1 writes to the
// display-data stream; lower levels collect in memory and are appended after
// level 1 when the chain is closed.
class DataExtremaStream {
public:
    DataExtremaStream(DataExtremaStream* parent, int32_t channels, int32_t factor);
    ~DataExtremaStream();
    DataExtremaStream(const DataExtremaStream&) = delete;
    DataExtremaStream& operator=(const DataExtremaStream&) = delete;

    // Level 1 on the given stream: the stream is set to little-endian and the
    // header is written with a value count of 0. -977 when this level already
    // has a stream, -984 when the stream's device is not open for writing,
    // -981 when it cannot be positioned at its start.
    ErrorCode create(QDataStream* stream);
    // Level 1 on its own file, opened for reading and writing and truncated.
    // -982 when the file cannot be opened, -981 when the header cannot be
    // written.
    ErrorCode create(const QString& fileName);

    // One input of a channel; a completed block of 64 inputs is stored and
    // passed to the next level, which is made on demand.
    ErrorCode setMinMax(int channel, float value);
    // Stores the open blocks of this and every lower level and appends the
    // lower levels to target's device. Always 0.
    ErrorCode _flushTo(QDataStream& target);
    // Rewrites the header of level 1 with the final value count.
    ErrorCode _writeHeader();
    // Level 1: flushes the chain, completes the header, closes its own file
    // and deletes the lower levels.
    ErrorCode close();

    // Live read of this level from byteOffset (bytes after the header): up
    // to count values per channel (rounded down to even) into data[c] +
    // offset, taken from what has been stored and what waits in the write
    // buffer. Answers the values written per channel.
    int read(int64_t byteOffset, int count, int16_t* const* data, int offset);

    // 32 to the power of level; 1 for level 0 or less.
    static int levelFactor(int level);

    DataExtremaStream* child() const { return _child.get(); }
    int32_t valuesWritten() const { return _valuesWritten; }

private:
    struct ChannelState {
        float minimum;
        float maximum;
        int32_t count = 0;
        int32_t blockSize;
    };

    ErrorCode _create();
    void appendPair(const ChannelState& state);
    void writeBuffer();
    QIODevice* device() const { return _stream ? _stream->device() : nullptr; }

    DataExtremaStream* _parent;
    std::unique_ptr<DataExtremaStream> _child;
    std::vector<ChannelState> _state;

    QFile _file;            // level 1 on a named file
    QDataStream _fileStream;
    QBuffer _memory;        // lower levels
    QDataStream _memoryStream;
    QDataStream* _stream = nullptr;

    int32_t _valuesWritten = 0;
    int32_t _channels;
    int32_t _factor;
    int32_t _headerSize;

    std::vector<int16_t> _writeBuffer;
    int32_t _writeFill = 0;
    std::vector<int16_t> _readBuffer;
};

// Builds the display data of an audio file from its frames, as they come.
class DisplayFileWriter {
public:
    DisplayFileWriter() = default;
    ~DisplayFileWriter();
    DisplayFileWriter(const DisplayFileWriter&) = delete;
    DisplayFileWriter& operator=(const DisplayFileWriter&) = delete;

    // A new chain writing to the stream (see DataExtremaStream::create).
    ErrorCode create(QDataStream* stream, int32_t channels, int32_t factor);
    // A new chain writing to its own file ddFile, factor 64.
    ErrorCode create(const QString& ddFile, int32_t channels);
    // Adds frames of every channel of buffer from offset on.
    ErrorCode addData(int32_t frames, const ChannelBuffer& buffer, int32_t offset);
    // Completes the display data and deletes the chain; 0 when nothing is
    // open.
    ErrorCode close();

    // The level (1 = the first), or null; the caller holds mutex().
    DataExtremaStream* level(int n) const;
    std::mutex& mutex() { return _mutex; }
    int32_t channels() const { return _channels; }

private:
    std::unique_ptr<DataExtremaStream> _dspfile;
    int32_t _factor = DisplayDataFormat::factor;
    int32_t _channels = 0;
    std::mutex _mutex;
};
