/*
 * Reads and writes Q2CF compressed audio files as an AudioFile. Writing quantises each frame,
 * tracks each channel's widths for plain values and for differences, closes a group at 256 frames
 * and a 4096-byte block when the next frame would not fit, and indexes each block's first frame.
 * flush writes the last block and any index beyond 64 slots, then rewrites the header. Reading
 * checks the header and index, and loadBlock keeps one block buffered in a CompressedBlockReader.
 * _header holds the frame total at byte 16, the block count at 20 and the overflow index offset at
 * 24.
 */
#include "CompressedFile.h"

#include "ErrorLog.h"
#include "zelByteOrder.h"
#include "zelNumberText.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace q2cf;

namespace {

AudioFile* makeCompressedFile(const QByteArray& name) { return new CompressedFile(name); }

constexpr int kIndexSlotBytes = 4 * kIndexSlots;

} // namespace

const AudioFormat& compressedFileType()
{
    // The format is built once, on the first call, and every later call returns the same object.
    static const AudioFormat type = [] {
        AudioFormat t(&makeCompressedFile, "Compressed audio", ".q2ca", 0);
        t.frequency = 48000;
        t.channels = 2;
        t.sampleFormat = 1;
        t.byteOrder = 0;
        return t;
    }();
    return type;
}

// A plain file on disk: the path is the name, and the window offset and size are 0.
CompressedFile::CompressedFile(const QByteArray& name) : CompressedFile(name, name, 0, 0) {}

CompressedFile::CompressedFile(const QByteArray& name, const QByteArray& filePath, int64_t windowOffset,
                               int64_t windowSize)
    : AudioFile(name), _path(filePath), _windowOffset(windowOffset), _windowSize(windowSize)
{
    format = compressedFileType();
}

CompressedFile::~CompressedFile()
{
    if (CompressedFile::close() != 0)
        release(); // a file that cannot be completed is still let go
}

// Header words are little-endian at byte offsets into _header.
uint32_t CompressedFile::headerWord(int at) const { return zel::loadLE32(&_header[size_t(at)]); }
void CompressedFile::setHeaderWord(int at, uint32_t v) { zel::storeLE32(&_header[size_t(at)], v); }
int CompressedFile::blockCount() const { return int(headerWord(20)); }

ErrorCode CompressedFile::getHeaderValue(const char* key, char* buffer, int size)
{
    if (!key || !buffer || size <= 0)
        return Err::NotSupported;
    // Only two keys map to header bytes: bitsPerSample at 10 and accuracy at 11. _create writes
    // the bit depth into both.
    const int at = std::strcmp(key, "bitsPerSample") == 0 ? 10 : std::strcmp(key, "accuracy") == 0 ? 11 : -1;
    if (at < 0)
        return Err::NotSupported;
    zel::snprintfC(buffer, size_t(size), "%d", int(_header[size_t(at)]));
    return Err::Ok;
}

ErrorCode CompressedFile::setHeaderValue(const char* key, const char* value)
{
    if (!key)
        return Err::NotSupported;
    const int at = std::strcmp(key, "bitsPerSample") == 0 ? 10 : std::strcmp(key, "accuracy") == 0 ? 11 : -1;
    if (at < 0)
        return Err::NotSupported;
    long long v = 0;
    if (!value || !zel::parseInt(value, v))
        return Err::InvalidArgument;
    // The parsed value is cut to one byte, so 300 is stored as 44.
    _header[size_t(at)] = uint8_t(v);
    return Err::Ok;
}

ErrorCode CompressedFile::_openExisting(bool openArgument)
{
    // A false argument is refused; otherwise the file opens from its own path rather than from an
    // archive.
    if (!openArgument)
        return Err::InvalidArgument;
    return _open(nullptr);
}

void CompressedFile::prepare()
{
    // There is one ChannelGroup per channel from header byte 9, and _block is sized to one block
    // for loadBlock to fill.
    _groups.assign(size_t(std::max<int>(_header[9], 0)), ChannelGroup{});
    _index.clear();
    _block.assign(kBlockWords, 0);
    _controls.clear();
    _data.clear();
    _controls.reserve(kBlockWords);
    _data.reserve(kBlockWords);
    _bitCount = 0;
    _bitBuffer = 0;
    _groupFrames = 0;
    _blockStart = 0;
    _bufferedBlock = -1;
}

void CompressedFile::release()
{
    _file.reset();
    _writing = false;
    _index.clear();
    _bufferedBlock = -1;
    // Zeroing the block count makes blockCount() answer 0 after release.
    setHeaderWord(20, 0);
}

ErrorCode CompressedFile::writeHeader()
{
    // The 40 header bytes are followed by the 64 slot words; slots beyond the index size stay
    // zero. The bytes go to the file's current position.
    uint8_t bytes[kHeaderBytes + kIndexSlotBytes] = {};
    std::memcpy(bytes, _header.data(), kHeaderBytes);
    for (int i = 0; i < kIndexSlots && i < int(_index.size()); ++i)
        zel::storeLE32(bytes + kHeaderBytes + 4 * i, _index[size_t(i)]);
    return _file->write(bytes, sizeof bytes) == int64_t(sizeof bytes) ? Err::Ok : Err::CannotWrite;
}

ErrorCode CompressedFile::_create(const AudioFormat& newFormat)
{
    if (_file)
        return Err::AlreadyOpen;
    // Above 24 bits a first value no longer fits its control word.
    if (newFormat.sampleFormat < 0 || newFormat.sampleFormat > 2 || newFormat.channels < 1 ||
        newFormat.channels > 255)
        return Err::FormatMismatch;
    _file = std::make_unique<RawBinFile>(0, 0);
    if (!_file->open(_path.constData(), true)) {
        _file.reset();
        return Err::CannotCreate;
    }
    _writing = true;
    format = newFormat;
    // The format code gives the bit depth: 0, 1 and 2 give 8, 16 and 24 bits.
    const int b = 8 * (newFormat.sampleFormat + 1);
    _header.fill(0);
    std::memcpy(_header.data(), "Q2CF", 4);
    _header[4] = 1;
    _header[6] = 1;
    _header[8] = uint8_t(newFormat.sampleFormat);
    _header[9] = uint8_t(newFormat.channels);
    _header[10] = uint8_t(b);
    _header[11] = uint8_t(b);
    setHeaderWord(12, uint32_t(newFormat.frequency));
    setHeaderWord(28, kBlockBytes);
    setHeaderWord(32, kIndexSlots);
    setHeaderWord(36, kGroupFrames);
    // The scale maps full-scale integers to ±1; for example, 16 bits give 1/32768.
    _scale = 1.0f / float(1 << (b - 1));
    length.store(0, std::memory_order_release);
    prepare();
    // The header and empty slots come first, so block 0's own header starts at word (40 + 256) / 4
    // = 74, which is where the reader looks.
    if (const ErrorCode rc = writeHeader()) {
        release();
        return rc;
    }
    return Err::Ok;
}

int32_t CompressedFile::quantise(float x) const
{
    // For example, at 16 bits full is 32768: 0.5 rounds to 16384, 1.0 gives 32768 and clamps to
    // 32767, and NaN becomes -32768.
    const int b = _header[10];
    const float full = float(1 << (b - 1));
    if (std::isnan(x))
        return -(1 << (b - 1));
    const float v = std::round(x * full); // half away from zero
    if (v >= full - 1.0f)
        return (1 << (b - 1)) - 1;
    if (v <= -full)
        return -(1 << (b - 1));
    return int32_t(v);
}

void CompressedFile::putBits(uint32_t value, int width)
{
    // Each field is masked to its width and placed above the bits already held, LSB first. Once 32
    // bits are held, a word goes to _data and the remainder stays in the buffer.
    _bitBuffer |= uint64_t(value & uint32_t((uint64_t(1) << width) - 1)) << _bitCount;
    _bitCount += width;
    if (_bitCount >= 32) {
        _data.push_back(uint32_t(_bitBuffer));
        _bitBuffer >>= 32;
        _bitCount -= 32;
    }
}

void CompressedFile::flushGroup()
{
    const int n = _groupFrames;
    _groupFrames = 0;
    if (n == 0)
        return;
    for (ChannelGroup& g : _groups) {
        // Equal widths choose values; a lone frame has no fields.
        const bool values = n == 1 || g.value.width <= g.difference.width;
        const int w = n == 1 ? 1 : values ? g.value.width : g.difference.width;
        // The control word holds the mode in bit 0, the width from bit 1 and the first value from
        // bit 8 up. A negative first value fills the top bits, which the block reader restores
        // with an arithmetic shift.
        _controls.push_back((values ? 1u : 0u) | uint32_t(w) << 1 | uint32_t(g.values[0]) << 8);
        for (int k = 1; k < n; ++k)
            putBits(uint32_t(values ? g.values[size_t(k)] : g.values[size_t(k)] - g.values[size_t(k) - 1]), w);
    }
}

ErrorCode CompressedFile::flushBlock(uint32_t endFrame)
{
    // A partly filled bit word is written out as a whole word, its unused high bits zero.
    if (_bitCount > 0) {
        _data.push_back(uint32_t(_bitBuffer));
        _bitCount = 0;
        _bitBuffer = 0;
    }
    // The index records the block's first frame; the block's own header records its frame count
    // and its control count.
    _index.push_back(_blockStart);
    std::vector<uint8_t> bytes(4 * (2 + _controls.size() + _data.size()));
    uint8_t* out = bytes.data();
    auto put = [&out](uint32_t v) {
        zel::storeLE32(out, v);
        out += 4;
    };
    put(endFrame - _blockStart);
    put(uint32_t(_controls.size()));
    for (uint32_t c : _controls)
        put(c);
    for (uint32_t d : _data)
        put(d);
    _controls.clear();
    _data.clear();
    _blockStart = endFrame;
    return _file->write(bytes.data(), int64_t(bytes.size())) == int64_t(bytes.size()) ? Err::Ok : Err::CannotWrite;
}

ErrorCode CompressedFile::padBlock()
{
    static const uint8_t zeros[256] = {};
    // Pads up to the next 4096-byte boundary; for example, position 5000 needs 3192 zero bytes,
    // and an aligned position needs none.
    int64_t missing = (kBlockBytes - _file->position() % kBlockBytes) % kBlockBytes;
    while (missing > 0) {
        const int64_t piece = std::min<int64_t>(missing, sizeof zeros);
        if (_file->write(zeros, piece) != piece)
            return Err::CannotWrite;
        missing -= piece;
    }
    return Err::Ok;
}

int32_t CompressedFile::write(int32_t start, int32_t count, float* const* data, int32_t offset)
{
    const uint32_t total = headerWord(16);
    // Writing only appends: start must equal the frames written so far, which header word 16
    // holds.
    if (!_writing || start < 0 || uint32_t(start) != total || count < 0)
        return Err::InvalidArgument;
    const int channels = int(_groups.size());
    for (int32_t i = 0; i < count; ++i) {
        // k is this frame's slot in the open group.
        const int k = _groupFrames;
        for (int c = 0; c < channels; ++c) {
            ChannelGroup& g = _groups[size_t(c)];
            // The statistics are saved before this frame so they can be restored if the frame does
            // not fit the block.
            g.savedValue = g.value;
            g.savedDifference = g.difference;
            // Missing data or a null channel pointer writes silence.
            const int32_t v = quantise(data && data[c] ? data[c][offset + i] : 0.0f);
            g.values[size_t(k)] = v;
            if (k < 1)
                continue;
            const int32_t d = v - g.values[size_t(k) - 1];
            // The second frame starts both statistics from its own value and difference; frame 0
            // is not counted, because it goes into the control word.
            if (k == 1) {
                g.value = {v, v, valueWidth(v)};
                g.difference = {d, d, valueWidth(d)};
                continue;
            }
            auto widen = [](Stats& s, int32_t x) {
                if (x < s.min) {
                    s.min = x;
                    s.width = std::max(s.width, valueWidth(x));
                }
                if (x > s.max) {
                    s.max = x;
                    s.width = std::max(s.width, valueWidth(x));
                }
            };
            widen(g.value, v);
            widen(g.difference, d);
        }
        // The estimate is each channel's cheaper width times k fields, which covers frames 1..k
        // with this frame included.
        int64_t fields = 0;
        for (const ChannelGroup& g : _groups)
            fields += int64_t(std::min(g.value.width, g.difference.width)) * k;
        const int64_t dataBytes = (int64_t(_data.size()) * 32 + _bitCount + fields + 31) / 8 / 4 * 4;
        // The need counts block 0's 74-word prefix, the two header words, the controls already
        // written, the data rounded up to whole words, and one control word per channel for the
        // open group.
        const int64_t need = (_index.empty() ? kFirstBlockHeaderWord * 4 : 0) + 8 + 4 * int64_t(_controls.size()) +
                             dataBytes + 4 * int64_t(channels);
        if (need <= kBlockBytes) {
            if (++_groupFrames == kGroupFrames)
                flushGroup();
            continue;
        }
        // The frame does not fit. The statistics are restored, the group is closed without this
        // frame, and the block ends at this frame and is padded.
        for (ChannelGroup& g : _groups) {
            g.value = g.savedValue;
            g.difference = g.savedDifference;
        }
        // Setting _groupFrames to k closes the group with frames 0..k-1 only.
        _groupFrames = k;
        flushGroup();
        if (const ErrorCode rc = flushBlock(uint32_t(start + i)))
            return rc;
        if (const ErrorCode rc = padBlock())
            return rc;
        // The current frame moves to slot 0, so it becomes the first value of the next block's
        // first group.
        for (ChannelGroup& g : _groups)
            g.values[0] = g.values[size_t(k)];
        // The next frame then takes slot 1 and restarts the statistics.
        _groupFrames = 1;
    }
    setHeaderWord(16, uint32_t(start + count));
    length.store(start + count, std::memory_order_release);
    return count;
}

ErrorCode CompressedFile::flush()
{
    if (!_writing)
        return Err::Ok;
    _writing = false;
    flushGroup();
    ErrorCode rc = flushBlock(headerWord(16));
    setHeaderWord(20, uint32_t(_index.size()));
    // With more than 64 blocks, the whole index, not just the overflow, goes after the last block,
    // and its offset goes into header word 24.
    if (_index.size() > size_t(kIndexSlots)) {
        setHeaderWord(24, uint32_t(_file->position()));
        std::vector<uint8_t> bytes(4 * _index.size());
        for (size_t i = 0; i < _index.size(); ++i)
            zel::storeLE32(&bytes[4 * i], _index[i]);
        if (_file->write(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()))
            rc = Err::CannotWrite;
    }
    // The header and the first 64 slots are rewritten in place at offset 0.
    if (_file->seek(0, 0) != 0 || writeHeader() != Err::Ok)
        rc = Err::CannotWrite;
    return rc;
}

ErrorCode CompressedFile::close()
{
    if (_writing) {
        // If flush fails, the file stays held and the error is returned, and _writing is already
        // false.
        if (const ErrorCode rc = flush()) {
            LOG_FAILURE("CompressedFile::_close", "flush()", rc);
            return rc;
        }
    }
    release();
    return Err::Ok;
}

bool CompressedFile::loadIndex()
{
    const int count = blockCount();
    // With 64 or fewer blocks the slots already hold the whole index, and the resize trims it to
    // the count.
    if (int(_index.size()) >= count) {
        _index.resize(size_t(count));
        return true;
    }
    const int64_t at = headerWord(24);
    const int64_t bytes = int64_t(count) * 4;
    // The full index must lie past block 0 and inside the file.
    if (at < kBlockBytes || at + bytes > _file->size() || _file->seek(at, 0) != 0)
        return false;
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    if (_file->read(raw.data(), bytes) != bytes)
        return false;
    _index.resize(size_t(count));
    for (int i = 0; i < count; ++i)
        _index[size_t(i)] = zel::loadLE32(&raw[4 * size_t(i)]);
    return true;
}

ErrorCode CompressedFile::_open(RawBinFile* archive)
{
    if (_file)
        return Err::AlreadyOpen;
    // From an archive, the file reuses the archive's handle, with the window offset added to the
    // archive's base.
    _file = archive ? std::make_unique<RawBinFile>(archive->handle(), false, archive->base() + _windowOffset,
                                                   _windowSize)
                    : std::make_unique<RawBinFile>(_windowOffset, _windowSize);
    if (!_file->open(_path.constData(), false)) {
        _file.reset();
        return Err::CannotOpen;
    }
    _writing = false;
    if (_file->read(_header.data(), kHeaderBytes) != kHeaderBytes || std::memcmp(_header.data(), "Q2CF", 4) != 0) {
        release();
        return Err::FormatMismatch;
    }
    // Only the layout this reader decodes: 8 to 24 bits, fixed block, slot
    // and group sizes, 32-bit frame counts.
    const int code = _header[8];
    // Only codes 0 to 2 with their matching bit depth, a nonzero channel count and the fixed sizes
    // are accepted. A total above INT32_MAX is refused because length holds an int32_t.
    if (code > 2 || _header[9] == 0 || _header[10] != 8 * (code + 1) || headerWord(28) != uint32_t(kBlockBytes) ||
        headerWord(32) != uint32_t(kIndexSlots) || headerWord(36) != uint32_t(kGroupFrames) ||
        headerWord(16) > uint32_t(INT32_MAX)) {
        release();
        return Err::FormatMismatch;
    }
    format = compressedFileType();
    format.frequency = int32_t(std::min<uint32_t>(headerWord(12), INT32_MAX));
    format.channels = _header[9];
    format.sampleFormat = int8_t(code);
    format.byteOrder = 0;
    _scale = 1.0f / float(1 << (_header[10] - 1));
    const uint32_t blocks = headerWord(20);
    prepare();
    uint8_t slots[kIndexSlotBytes];
    // The block count must be at least 1 and no more than the file's 4096-byte blocks, rounded up;
    // a 10000-byte file allows 3.
    bool ok = blocks >= 1 && blocks <= uint64_t(_file->size() + kBlockBytes - 1) / kBlockBytes &&
              _file->read(slots, kIndexSlotBytes) == kIndexSlotBytes;
    if (ok) {
        // The slots are read straight after the 40-byte header.
        _index.resize(size_t(std::min<uint32_t>(blocks, kIndexSlots)));
        for (size_t i = 0; i < _index.size(); ++i)
            _index[i] = zel::loadLE32(slots + 4 * i);
        ok = loadIndex();
    }
    if (!ok) {
        release();
        return Err::ReadFailed;
    }
    length.store(int32_t(headerWord(16)), std::memory_order_release);
    return Err::Ok;
}

CompressedBlockReader* CompressedFile::loadBlock(int b)
{
    if (!_file || b < 0 || b >= int(_index.size()))
        return nullptr;
    if (b == _bufferedBlock)
        return &_reader;
    // The mark is cleared first, so a failed load does not leave a half-overwritten _block marked
    // as buffered.
    _bufferedBlock = -1;
    if (_file->seek(int64_t(b) * kBlockBytes, 0) != 0)
        return nullptr;
    uint8_t bytes[kBlockBytes];
    const int64_t got = _file->read(bytes, kBlockBytes);
    // Only the last block may come back short, because flush does not pad it.
    if (got < kBlockBytes && b + 1 != int(_index.size()))
        return nullptr;
    const int words = int(got / 4);
    for (int i = 0; i < words; ++i)
        _block[size_t(i)] = zel::loadLE32(bytes + 4 * i);
    if (!_reader.load(_block.data(), words, b == 0, _header[9]))
        return nullptr;
    _bufferedBlock = b;
    return &_reader;
}

int CompressedFile::blockOf(uint32_t frame) const
{
    // The buffered block is tried first. Otherwise the index is scanned for the first start above
    // frame; for example, starts 0, 5000 and 9800 with frame 7000 give block 1.
    if (_bufferedBlock >= 0 && frame >= _index[size_t(_bufferedBlock)] &&
        frame - _index[size_t(_bufferedBlock)] < uint32_t(_reader.frames()))
        return _bufferedBlock;
    for (size_t i = 1; i < _index.size(); ++i)
        if (_index[i] > frame)
            return int(i) - 1;
    return int(_index.size()) - 1;
}

int32_t CompressedFile::read(int32_t start, int32_t count, float* const* data, int32_t offset)
{
    const int32_t total = Length();
    if (!_file || _writing || start < 0 || start >= total || count <= 0)
        return 0;
    count = std::min(count, total - start);
    const int channels = _header[9];
    int32_t delivered = 0;
    while (delivered < count) {
        const uint32_t a = uint32_t(start + delivered);
        const int b = blockOf(a);
        CompressedBlockReader* reader = loadBlock(b);
        // A frame the found block does not cover fails the whole read.
        if (!reader || a < _index[size_t(b)] || a - _index[size_t(b)] >= uint32_t(reader->frames()))
            return Err::ReadFailed;
        int f = int(a - _index[size_t(b)]);
        int m = std::min(reader->frames() - f, count - delivered);
        while (m > 0) {
            // Reads are split at group boundaries, because one unpack stays inside a group; for
            // example, f 250 and m 20 read 6 frames and then 14.
            const int piece = std::min(m, kGroupFrames - f % kGroupFrames);
            // A null channel pointer skips that channel, but its frames still count as delivered.
            for (int c = 0; c < channels; ++c)
                if (data && data[c])
                    reader->unpackChannel(f, piece, c, _scale, data[c] + offset + delivered);
            f += piece;
            m -= piece;
            delivered += piece;
        }
    }
    return delivered;
}
