/*
 * Reads uncompressed sample files for the sampler, from disk or from a window inside an archive.
 * _open parses the file through Q2SampleFile, and _updateFormat turns the sample record into the
 * AudioFormat, the bit depth and the scale that maps integers to floats. read converts interleaved
 * frames from the file into per-channel float arrays under the process-wide conversion lock,
 * reopening a closed file when a format is already known. getHeaderValue reports the format text
 * at any time and the record's sampler fields while the sample file is open.
 */
#include "OldQ2File.h"

#include "ErrorLog.h"
#include "SampleFileTypes.h"
#include "q2Sample.h"
#include "zelByteOrder.h"
#include "zelNumberText.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

namespace {

// The first registered sample file type serves as the base that each format fill starts from, so
// no stale fields carry over.
AudioFormat defaultFormat() { return *sampleFileTypeAt(0); }

// One sample of bytesPerSample bytes as a float in [-1, 1) (floats as they are).
float sampleValue(const uint8_t* b, int bytesPerSample, bool bigEndian, float scale)
{
    // An 8-bit AIFF sample is signed, and an 8-bit WAVE sample is unsigned around 128, so WAVE
    // byte 0 gives -128 / 128 = -1.
    switch (bytesPerSample) {
    case 1: return float(bigEndian ? int(int8_t(b[0])) : int(b[0]) - 128) / scale;
    case 2: return float(int16_t(bigEndian ? zel::loadBE16(b) : zel::loadLE16(b))) / scale;
    case 3: {
        const uint32_t u = bigEndian ? uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2]
                                     : uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
        // Shifting left then arithmetically right by 8 sign-extends the 24-bit value. For example,
        // 0x800000 becomes -8388608, which divided by 8388608 gives -1.
        return float(int32_t(u << 8) >> 8) / scale;
    }
    // Four-byte samples are stored as IEEE floats and returned without scaling.
    default: return std::bit_cast<float>(bigEndian ? zel::loadBE32(b) : zel::loadLE32(b));
    }
}

} // namespace

OldQ2File::OldQ2File(const QByteArray& name) : OldQ2File(name, name, 0, 0) {}

OldQ2File::OldQ2File(const QByteArray& name, const QByteArray& filePath, int64_t windowOffset, int64_t windowSize)
    : AudioFile(name), _path(filePath), _windowOffset(windowOffset), _windowSize(windowSize)
{
    // The default format stands until _open or _create fills in the real one.
    format = defaultFormat();
}

// close() finalizes a file that was created for writing, so the destructor completes such a file.
OldQ2File::~OldQ2File() { OldQ2File::close(); }

// The byte order comes from the parsed container and is false while nothing is open.
bool OldQ2File::bigEndianData() const { return _sampleFile && _sampleFile->fileBigEndian(); }

ErrorCode OldQ2File::_open(RawBinFile* archive)
{
    // A second open on an open file is refused rather than replacing the parser.
    if (_sampleFile)
        return Err::AlreadyOpen;
    _sampleFile = archive ? std::make_unique<Q2SampleFile>(*archive, _windowOffset, _windowSize)
                          : std::make_unique<Q2SampleFile>(_windowOffset, _windowSize);
    // On a parse failure close() drops the parser, so a later open can start fresh.
    if (!_sampleFile->parse(_path.constData())) {
        close();
        return Err::CannotOpen;
    }
    if (const ErrorCode rc = _updateFormat()) {
        LOG_FAILURE("OldQ2File::_open", "_updateFormat()", rc);
        return rc;
    }
    // The frame count and data offset are taken only after the format is known, and read relies on
    // both.
    length.store(_sampleFile->sample()->frames, std::memory_order_release);
    _dataPosition = _sampleFile->dataPosition();
    return Err::Ok;
}

ErrorCode OldQ2File::_updateFormat()
{
    const Zel::Q2::Sample& s = *_sampleFile->sample();
    _bits = s.bitDepth;
    int8_t code;
    // Bit depths are bucketed by bytes per sample: a 20-bit file gets code 2 and scale 2^23 and is
    // read 3 bytes per sample. Depths from 25 to 32 are taken as floats with scale 1.
    if (_bits <= 8) {
        code = 0;
        _scale = 128.0;
    } else if (_bits <= 16) {
        code = 1;
        _scale = 32768.0;
    } else if (_bits <= 24) {
        code = 2;
        _scale = 8388608.0;
    } else if (_bits <= 32) {
        code = 4;
        _scale = 1.0;
    } else {
        // Zeroing _bits also stops read from trying to reopen a file of this format.
        _bits = 0;
        return Err::FormatMismatch;
    }
    // The format's channel count is 16-bit; callers pass that many arrays.
    if (s.channels > INT16_MAX)
        return Err::FormatMismatch;
    const bool big = _sampleFile->fileBigEndian();
    format = defaultFormat();
    format.formatName = big ? "Linear Aiff" : "Linear Wave";
    format.extension = big ? ".aiff" : ".wav";
    // The rate is clamped into the int32 range, so a negative rate becomes 0.
    format.frequency = int32_t(std::clamp<double>(s.sampleRate, 0.0, double(INT32_MAX)));
    format.channels = int16_t(s.channels);
    format.sampleFormat = code;
    format.byteOrder = big ? 1 : 0;
    return Err::Ok;
}

int32_t OldQ2File::read(int32_t start, int32_t count, float* const* data, int32_t offset)
{
    // A closed file whose format is known reopens itself for reading. It is marked as not created
    // here, so the next close does not finalize it. If the reopen fails, _bits is set to 0 and no
    // retry follows.
    if (!_sampleFile && _bits > 0) {
        _sampleFile = std::make_unique<Q2SampleFile>(_windowOffset, _windowSize);
        _createdForWriting = false; // reopened for reading only
        if (!_sampleFile->parse(_path.constData()) || _updateFormat() != Err::Ok) {
            _bits = 0;
            _sampleFile.reset();
        } else {
            _dataPosition = _sampleFile->dataPosition();
        }
    }
    if (!_sampleFile || start < 0 || count <= 0 || start >= Length())
        return 0;
    // count is cut to the frames left, so reading 100 frames from 990 of a 1000-frame file
    // delivers at most 10.
    count = std::min(count, Length() - start);
    const int bytesPerSample = (_bits + 7) / 8;
    const int channels = format.channels;
    const int64_t frameSize = int64_t(bytesPerSample) * channels;
    if (frameSize <= 0)
        return 0;
    const bool big = bigEndianData();
    const float scale = float(_scale);
    RawBinFile& file = _sampleFile->file();

    std::lock_guard<std::mutex> lock(SampleConversion::lock());
    uint8_t* buffer = SampleConversion::buffer();
    int32_t delivered = 0;
    while (delivered < count) {
        // The buffer is filled at the same offset within a page as the file position, and each
        // pass takes only the whole frames that fit after that offset, never more than are still
        // wanted.
        const int64_t p = _dataPosition + int64_t(start) * frameSize;
        const int64_t inPage = p % RawBinFile::kPageSize;
        const int64_t wanted = std::min<int64_t>((int64_t(SampleConversion::kBufferBytes) - inPage) / frameSize,
                                                 count - delivered);
        if (wanted <= 0 || file.seek(p, 0) != 0)
            break;
        const int64_t bytes = wanted * frameSize;
        // A short read counts as zero frames, so a partly read block is dropped whole and the loop
        // stops.
        const int64_t frames = file.read(buffer + inPage, bytes) == bytes ? wanted : 0;
        const uint8_t* in = buffer + inPage;
        for (int64_t f = 0; f < frames; ++f) {
            for (int c = 0; c < channels; ++c, in += bytesPerSample) {
                // A null channel array skips that channel, but its bytes are still stepped over.
                if (data[c])
                    data[c][offset + delivered + f] = sampleValue(in, bytesPerSample, big, scale);
            }
        }
        delivered += int32_t(frames);
        start += int32_t(frames);
        if (frames < wanted)
            break;
    }
    return delivered;
}

ErrorCode OldQ2File::getHeaderValue(const char* key, char* buffer, int size)
{
    // "format" needs no open file; every other key needs the parsed sample record.
    if (!key || !buffer || size <= 0)
        return Err::NotSupported;
    if (std::strcmp(key, "format") == 0) {
        zel::snprintfC(buffer, size_t(size), "Len:%d, Freq:%d, Ch:%d, SF:%d, BO:%d", int(Length()),
                       int(format.frequency), int(format.channels), int(format.sampleFormat), int(format.byteOrder));
        return Err::Ok;
    }
    const Zel::Q2::Sample* s = _sampleFile ? _sampleFile->sample() : nullptr;
    if (!s)
        return Err::NotSupported;
    // Writes low, high and a terminator, cut to size and always terminated: a size of 2 leaves
    // only the low byte. The full range 0 to 127 is written but reported as not supported.
    auto rangeBytes = [&](uint8_t low, uint8_t high) {
        const char bytes[3] = {char(low), char(high), 0};
        std::memcpy(buffer, bytes, size_t(std::min(size, 3)));
        buffer[std::min(size, 3) - 1] = 0;
        return low == 0 && high == 127 ? Err::NotSupported : Err::Ok;
    };
    // Detune is fineTune scaled by 100. LoopStartMarker is loopEnd minus loopLength and
    // loopFraction; for example, 1000, 200 and 0.25 give 799.75.
    if (std::strcmp(key, "BaseKey") == 0)
        zel::snprintfC(buffer, size_t(size), "%d", int(s->rootKey));
    else if (std::strcmp(key, "Detune") == 0)
        zel::snprintfC(buffer, size_t(size), "%g", double(s->fineTune) * 100.0);
    else if (std::strcmp(key, "LoopStartMarker") == 0)
        zel::snprintfC(buffer, size_t(size), "%g", double(s->loopEnd) - s->loopLength - s->loopFraction);
    else if (std::strcmp(key, "LoopEndMarker") == 0)
        zel::snprintfC(buffer, size_t(size), "%d", int(s->loopEnd));
    else if (std::strcmp(key, "KeyRangeMetadata") == 0)
        return rangeBytes(s->zone.lowKey, s->zone.highKey);
    else if (std::strcmp(key, "VelRangeMetadata") == 0)
        return rangeBytes(s->zone.lowVelocity, s->zone.highVelocity);
    else
        return Err::NotSupported;
    return Err::Ok;
}
