/*
 * Builds the waveform display-data pyramid as audio comes in, and reads it back while it grows.
 * DisplayFileWriter feeds each frame's samples, channel by channel, into a chain of
 * DataExtremaStream levels. Each level folds a block of inputs per channel into a stored (minimum,
 * maximum) pair, then passes that pair as two inputs to a child level it makes on demand. Level 1
 * writes through a QDataStream after a header, while lower levels collect in memory buffers.
 * Closing flushes partial blocks down the chain, appends the lower levels after level 1 and
 * rewrites the header with the final count.
 */
#include "File/DisplayData.h"

#include <QtEndian>
#include <algorithm>
#include <cfloat>
#include <climits>

#include "File/ChannelBuffer.h"
#include "File/ErrorLog.h"

namespace {
// Capacity of each level's write buffer in int16 values. appendPair adds two at a time, so this
// even size flushes exactly when full.
constexpr int32_t writeBufferValues = 4096;
} // namespace

int16_t DisplayDataFormat::storedValue(float v)
{
    // Worked values: 0.5 gives 16384, -1.0 gives exactly -32768, and 1.0 gives 32768, which
    // saturates to 32767.
    const float scaled = v * 32768.0f;
    if (scaled > 32767.0f)
        return 32767;
    if (!(scaled >= -32768.0f)) // below the range, or not a number
        return -32768;
    return int16_t(scaled);
}

// Every channel starts with an empty block whose size is the factor. Only the level without a
// parent reserves room for the header.
DataExtremaStream::DataExtremaStream(DataExtremaStream* parent, int32_t channels, int32_t factor)
    : _parent(parent),
      _state(size_t(std::max(channels, 0)), ChannelState{FLT_MAX, -FLT_MAX, 0, factor}),
      _channels(std::max(channels, 0)),
      _factor(factor),
      _headerSize(parent ? 0 : DisplayDataFormat::headerSize),
      _writeBuffer(size_t(writeBufferValues))
{
}

DataExtremaStream::~DataExtremaStream()
{
    // Nothing is flushed here; close() is what completes the data.
    _child.reset();
    if (_file.isOpen())
        _file.close();
}

int DataExtremaStream::levelFactor(int level)
{
    if (level <= 0)
        return 1;
    int64_t f = 1;
    // Stops multiplying once past INT_MAX and then clamps: level 2 gives 1024, and level 7 would
    // give 2^35, which becomes INT_MAX.
    for (int i = 0; i < level && f <= INT_MAX; ++i)
        f *= 32;
    return int(std::min<int64_t>(f, INT_MAX));
}

ErrorCode DataExtremaStream::create(QDataStream* stream)
{
    if (_stream)
        return Err::AlreadyOpen;
    QIODevice* dev = stream ? stream->device() : nullptr;
    // Only a device that is already open with write access is accepted; this call does not open
    // it.
    if (!dev || !(dev->openMode() & QIODevice::WriteOnly))
        return Err::CannotCreate;
    stream->setByteOrder(QDataStream::LittleEndian);
    _stream = stream;
    const ErrorCode rc = _writeHeader();
    if (rc != 0) {
        LOG_FAILURE("DataExtremaStream::create", "_writeHeader()", rc);
        // The stream is dropped again on failure, so a retry is not refused as already open.
        _stream = nullptr;
        return rc;
    }
    return 0;
}

ErrorCode DataExtremaStream::create(const QString& fileName)
{
    if (_stream)
        return Err::AlreadyOpen;
    _file.setFileName(fileName);
    // Truncated so that no bytes from an earlier file are read back as data.
    if (!_file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return Err::CannotOpen;
    _fileStream.setDevice(&_file);
    const ErrorCode rc = create(&_fileStream);
    if (rc != 0)
        _file.close();
    return rc;
}

ErrorCode DataExtremaStream::_create()
{
    if (_stream)
        return Err::AlreadyOpen;
    // A lower level is backed by memory and has no header (its _headerSize is 0).
    if (!_memory.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return Err::CannotCreate;
    _memoryStream.setDevice(&_memory);
    _memoryStream.setByteOrder(QDataStream::LittleEndian);
    _stream = &_memoryStream;
    return 0;
}

ErrorCode DataExtremaStream::_writeHeader()
{
    // Lower levels, and levels without a stream, have no header to write, so they report success.
    if (_parent || !_stream)
        return 0;
    QIODevice* dev = device();
    // Seeking to 0 moves the write position, so callers that keep writing must seek back to the
    // end.
    if (!dev || !dev->seek(0))
        return Err::DisplaySeek;
    *_stream << qint32(DisplayDataFormat::headerSize) << qint32(DisplayDataFormat::magic)
             << qint32(DisplayDataFormat::version) << qint32(_factor) << qint32(_channels) << qint32(_valuesWritten);
    return 0;
}

void DataExtremaStream::writeBuffer()
{
    if (_writeFill <= 0)
        return;
    if (_stream) {
        // Values are converted in place just before writing. Since _writeFill is reset right
        // after, the converted values are never read from the buffer.
        for (int32_t i = 0; i < _writeFill; ++i)
            _writeBuffer[size_t(i)] = qToLittleEndian(_writeBuffer[size_t(i)]);
        _stream->writeRawData(reinterpret_cast<const char*>(_writeBuffer.data()), int(_writeFill * 2));
    }
    // Without a stream the values are discarded, although appendPair has already counted them.
    _writeFill = 0;
}

void DataExtremaStream::appendPair(const ChannelState& state)
{
    _writeBuffer[size_t(_writeFill++)] = DisplayDataFormat::storedValue(state.minimum);
    _writeBuffer[size_t(_writeFill++)] = DisplayDataFormat::storedValue(state.maximum);
    // Counts the values of all channels together; for level 1 this becomes the header's final
    // count field.
    _valuesWritten += 2;
    if (_writeFill >= writeBufferValues)
        writeBuffer();
}

ErrorCode DataExtremaStream::setMinMax(int channel, float value)
{
    if (channel < 0 || channel >= _channels)
        return Err::InvalidArgument;
    ChannelState& s = _state[size_t(channel)];
    // The first input of a block sets both extremes, so the FLT_MAX start values are never stored.
    if (s.count == 0) {
        s.minimum = value;
        s.maximum = value;
    } else {
        if (value > s.maximum)
            s.maximum = value;
        // The test is negated so that a NaN input becomes the minimum, which storedValue stores as
        // -32768.
        if (!(value >= s.minimum))
            s.minimum = value;
    }
    // With factor 64, the 64th input completes the block.
    if (++s.count < s.blockSize)
        return 0;
    s.count = 0;
    appendPair(s);

    // The next level is made in memory when this level's first block completes.
    if (!_child) {
        _child = std::make_unique<DataExtremaStream>(this, _channels, _factor);
        const ErrorCode rc = _child->_create();
        if (rc != 0) {
            LOG_FAILURE("DataExtremaStream::setMinMax", "_child->_create()", rc);
            _child.reset();
            return rc;
        }
    }
    const float minimum = s.minimum;
    const float maximum = s.maximum;
    // Both extremes go down as two inputs, so a child block of 64 inputs covers 32 pairs of this
    // level.
    const ErrorCode rc = _child->setMinMax(channel, minimum);
    return rc != 0 ? rc : _child->setMinMax(channel, maximum);
}

ErrorCode DataExtremaStream::_flushTo(QDataStream& target)
{
    for (int c = 0; c < _channels; ++c) {
        ChannelState& s = _state[size_t(c)];
        // Only channels with a partial block append a pair; a channel whose block just completed
        // adds nothing.
        if (s.count <= 0)
            continue;
        appendPair(s);
        s.count = 0;
        if (_child) {
            _child->setMinMax(c, s.minimum);
            _child->setMinMax(c, s.maximum);
        }
    }
    writeBuffer();
    // A lower level's whole memory buffer is appended at the target device's current position.
    // Because this level is flushed before the recursion, the levels are laid out in order 1, 2, 3
    // and so on.
    if (_parent && target.device())
        target.device()->write(_memory.data());
    if (_child)
        _child->_flushTo(target);
    return 0;
}

ErrorCode DataExtremaStream::close()
{
    ErrorCode rc = 0;
    if (!_parent && _stream) {
        // Must run before _writeHeader, because flushing adds the last pairs to the value count.
        const ErrorCode flushed = _flushTo(*_stream);
        if (flushed != 0)
            LOG_FAILURE("DataExtremaStream::close", "_flushTo( *_stream )", flushed);
        rc = _writeHeader();
        // Returns to the end after the header rewrite, so later writes through the stream append.
        if (QIODevice* dev = device())
            dev->seek(dev->size());
    }
    if (_file.isOpen())
        _file.close();
    _child.reset();
    _stream = nullptr;
    return rc;
}

int DataExtremaStream::read(int64_t byteOffset, int count, int16_t* const* data, int offset)
{
    // count is rounded down to an even number of values, so only whole pairs are read; for
    // example, 7 becomes 6.
    count &= ~1;
    if (count <= 0 || byteOffset < 0 || _channels <= 0)
        return 0;
    const int64_t wanted = int64_t(_channels) * count;
    QIODevice* dev = device();
    // Bytes of this level already on the device, not counting the level-1 header.
    const int64_t stored = dev ? std::max<int64_t>(dev->size() - _headerSize, 0) : 0;

    // Grows the read buffer: to 32768 values when it is empty and n fits, otherwise to the next
    // multiple of 4096 above n. For example, 5000 values on a non-empty buffer gives 8192.
    auto reserve = [this](int64_t n) {
        if (int64_t(_readBuffer.size()) >= n)
            return;
        if (_readBuffer.empty() && n <= 32768)
            _readBuffer.resize(32768);
        else
            _readBuffer.resize(size_t((n / 4096 + 1) * 4096));
    };

    // The level's values are what the device holds, followed by the write
    // buffer; read them as one sequence.
    int64_t got = 0;
    bool deviceDone = true;
    if (byteOffset < stored) {
        const int64_t available = (stored - byteOffset) / 2;
        const int64_t n = std::min(available, wanted);
        reserve(n + std::min<int64_t>(_writeFill, wanted));
        if (dev->seek(_headerSize + byteOffset)) {
            const qint64 bytes = dev->read(reinterpret_cast<char*>(_readBuffer.data()), n * 2);
            got = std::max<qint64>(bytes, 0) / 2;
        }
        // Reading moved the device position, so it is put back at the end; otherwise the next
        // values written through the stream would land mid-level.
        dev->seek(dev->size());
        for (int64_t i = 0; i < got; ++i)
            _readBuffer[size_t(i)] = qFromLittleEndian(_readBuffer[size_t(i)]);
        // The write buffer continues the sequence only when everything stored from byteOffset on
        // was read; after a short device read it is left out, so the values stay contiguous.
        deviceDone = got == available;
    }
    if (got < wanted && deviceDone) {
        // Index into the write buffer: 0 when reading began on the device, otherwise how far
        // byteOffset lies past the stored bytes, counted in values.
        const int64_t first = std::max<int64_t>(byteOffset - stored, 0) / 2;
        const int64_t take = std::min<int64_t>(wanted - got, _writeFill - first);
        if (take > 0) {
            reserve(got + take);
            std::copy_n(_writeBuffer.begin() + first, take, _readBuffer.begin() + got);
            got += take;
        }
    }

    const int64_t blockValues = int64_t(_channels) * 2;
    int pairs = 0;
    // Values are de-interleaved one block at a time, where each block holds channels * 2 values
    // with channel 0's pair first, and only whole blocks are taken. For example, 2 channels, count
    // 6 and 10 values on hand give 2 pairs, so the call returns 4.
    while (2 * (pairs + 1) <= count && (pairs + 1) * blockValues <= got) {
        const int16_t* block = _readBuffer.data() + pairs * blockValues;
        for (int c = 0; c < _channels; ++c) {
            data[c][offset + 2 * pairs] = block[2 * c];
            data[c][offset + 2 * pairs + 1] = block[2 * c + 1];
        }
        ++pairs;
    }
    return 2 * pairs;
}

// Destroying the writer completes the display data through close().
DisplayFileWriter::~DisplayFileWriter() { close(); }

ErrorCode DisplayFileWriter::create(QDataStream* stream, int32_t channels, int32_t factor)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Any previous chain is replaced, and the stream's device must already be open for writing.
    _dspfile = std::make_unique<DataExtremaStream>(nullptr, channels, factor);
    _channels = channels;
    _factor = factor;
    const ErrorCode rc = _dspfile->create(stream);
    if (rc != 0)
        _dspfile.reset();
    return rc;
}

ErrorCode DisplayFileWriter::create(const QString& ddFile, int32_t channels)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _dspfile = std::make_unique<DataExtremaStream>(nullptr, channels, DisplayDataFormat::factor);
    _channels = channels;
    _factor = DisplayDataFormat::factor;
    const ErrorCode rc = _dspfile->create(ddFile);
    if (rc != 0)
        _dspfile.reset();
    return rc;
}

ErrorCode DisplayFileWriter::addData(int32_t frames, const ChannelBuffer& buffer, int32_t offset)
{
    if (frames <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_dspfile)
        return Err::NothingToWorkOn;
    const int sourceChannels = buffer.channels();
    // Frames are the outer loop and channels the inner one, so all channels complete a block on
    // the same frame, in channel order. That order is what gives each stored block its
    // channel-ordered pairs, at every level.
    for (int32_t i = 0; i < frames; ++i) {
        for (int c = 0; c < _channels; ++c) {
            // A channel the buffer lacks counts as silence.
            const float s = c < sourceChannels ? buffer.channel(c)[i + offset] : 0.0f;
            // A failure stops the call, but frames already fed stay in the chain.
            const ErrorCode rc = _dspfile->setMinMax(c, s);
            if (rc != 0) {
                LOG_FAILURE("DisplayFileWriter::addData", "_dspfile->setMinMax( c, s )", rc);
                return rc;
            }
        }
    }
    return 0;
}

ErrorCode DisplayFileWriter::close()
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_dspfile)
        return 0;
    const ErrorCode rc = _dspfile->close();
    _dspfile.reset();
    return rc;
}

DataExtremaStream* DisplayFileWriter::level(int n) const
{
    // Level 1 is the chain's head, and each further level is one child down; a level not yet made
    // gives null.
    DataExtremaStream* level = n >= 1 ? _dspfile.get() : nullptr;
    for (int i = 1; level && i < n; ++i)
        level = level->child();
    return level;
}
