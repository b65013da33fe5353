// Writing WAVE and AIFF sample files with OldQ2File.
#include "OldQ2File.h"

#include "ErrorLog.h"
#include "SampleFileTypes.h"
#include "zelAiffRate.h"
#include "zelByteOrder.h"
#include "zelNumberText.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Sizes in these containers are 32-bit fields that the readers take as
// signed: files stay below 2 GiB, with room for the closing chunks.
constexpr int64_t kLargestFile = INT32_MAX - 4096;
// The MIDI manufacturer code of "smpl" chunks (one-byte form).
constexpr uint32_t kSmplManufacturer = 0x01000000u | 0x7d;

// Truncates toward zero after clamping into the int32 range, so -1.7 gives -1 and NaN or infinity
// give 0; no double reaches an out-of-range conversion.
int32_t wholePart(double v)
{
    return std::isfinite(v) ? int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX))) : 0;
}

// x in [-1, 1] as an integer sample: rounded half away from zero, clamped.
int32_t integerSample(float x, double scale)
{
    // With scale 32768, 1.0 gives 32768.5, clamped to 32767; -1.0 gives -32768.5, clamped to
    // -32768; and 0.00002 gives 1.155, truncated to 1.
    if (std::isnan(x))
        return 0;
    double v = double(x) * scale + (x >= 0.0f ? 0.5 : -0.5);
    return int32_t(std::clamp(v, -scale, scale - 1.0));
}

} // namespace

ErrorCode OldQ2File::writeBytes(const void* bytes, int64_t n)
{
    // A partial write counts as failure.
    return _sampleFile->write(bytes, n) == n ? Err::Ok : Err::CannotWrite;
}

ErrorCode OldQ2File::writeU16(uint16_t v)
{
    uint8_t b[2];
    // WAVE fields are little-endian and AIFF fields are big-endian, chosen by _wave, which _create
    // sets.
    _wave ? zel::storeLE16(b, v) : zel::storeBE16(b, v);
    return writeBytes(b, 2);
}

ErrorCode OldQ2File::writeU32(uint32_t v)
{
    uint8_t b[4];
    _wave ? zel::storeLE32(b, v) : zel::storeBE32(b, v);
    return writeBytes(b, 4);
}

ErrorCode OldQ2File::_create(const AudioFormat& newFormat)
{
    if (_sampleFile)
        return Err::AlreadyOpen;
    // The file is marked as created only once the whole header is written, so a close() on any
    // failure below does not finalize a half-written file.
    _createdForWriting = false;
    _sampleFile = std::make_unique<Q2SampleFile>(0, 0);
    format = newFormat;
    if (format.formatName == "Linear Wave" || format.formatName == "Linear Aiff") {
        _wave = format.formatName == "Linear Wave";
    } else {
        close();
        return Err::FormatMismatch;
    }
    // Code 0 gives 8-bit, 2 gives 24-bit and 4 gives 32-bit float. Code 3 is refused, and every
    // other code, 1 included, gives 16-bit.
    switch (format.sampleFormat) {
    case 0: _bits = 8; _scale = 128.0; break;
    case 2: _bits = 24; _scale = 8388608.0; break;
    case 3: close(); return Err::FormatMismatch;
    case 4: _bits = 32; _scale = 1.0; break;
    default: _bits = 16; _scale = 32768.0; break;
    }
    if (!_sampleFile->create(_path.constData())) {
        close();
        return Err::CannotCreate;
    }
    const int bytesPerSample = _bits / 8;
    const uint32_t rate = uint32_t(std::max(format.frequency, 0));
    // The form size is written as 0 here and patched by _finalize once the file length is known.
    ErrorCode rc = writeBytes(_wave ? "RIFF" : "FORM", 4);
    if (!rc)
        rc = writeU32(0);
    if (!rc)
        rc = writeBytes(_wave ? "WAVEfmt " : "AIFFCOMM", 8);
    if (!rc && _wave) {
        const uint16_t blockAlign = uint16_t(format.channels * bytesPerSample);
        // The WAVE format tag is 3 (IEEE float) for 32-bit data and 1 (PCM) otherwise.
        const uint16_t fields[] = {uint16_t(_bits == 32 ? 3 : 1), uint16_t(format.channels)};
        rc = writeU32(16);
        for (uint16_t v : fields)
            rc = rc ? rc : writeU16(v);
        rc = rc ? rc : writeU32(rate);
        // The byte rate is rate × block align; 44100 Hz stereo at 16 bits gives a block align of 4
        // and 176400 bytes per second.
        rc = rc ? rc : writeU32(rate * blockAlign);
        rc = rc ? rc : writeU16(blockAlign);
        rc = rc ? rc : writeU16(uint16_t(_bits));
    } else if (!rc) {
        uint8_t comm[18];
        zel::storeBE16(comm, uint16_t(format.channels));
        // The frame count lands at file offset 22 (12 form bytes, the 8-byte COMM header, 2
        // channel bytes). It stays 0 until _finalize writes Length() there. The rate follows as a
        // 10-byte extended float.
        zel::storeBE32(comm + 2, 0);
        zel::storeBE16(comm + 6, uint16_t(_bits));
        zel::aiffRateToExtended(rate, comm + 8);
        rc = writeU32(18);
        rc = rc ? rc : writeBytes(comm, sizeof comm);
    }
    if (rc) {
        close();
        return rc;
    }
    // Both are reset before startDataChunk sets them, so a failed start leaves no data position
    // behind.
    _pendingHeaderUpdate = 0;
    _dataPosition = -1;
    if ((rc = startDataChunk())) {
        LOG_FAILURE("OldQ2File::_create", "startDataChunk()", rc);
        close();
        return rc;
    }
    _createdForWriting = true;
    return Err::Ok;
}

ErrorCode OldQ2File::startDataChunk()
{
    // WAVE writes "data" and a size. AIFF writes "SSND", a size, an offset and a block size, all 0
    // for now.
    ErrorCode rc = writeBytes(_wave ? "data" : "SSND", 4);
    for (int i = 0; i < (_wave ? 1 : 3) && !rc; ++i)
        rc = writeU32(0); // size (and for AIFF: offset, block size)
    if (rc)
        return rc;
    // _dataPosition is the first sample byte, so _finalize finds the size field 4 bytes back for
    // WAVE and 12 bytes back for AIFF. Setting the pending update makes close patch the sizes even
    // if no frame is written.
    _dataPosition = _sampleFile->file().position();
    _pendingHeaderUpdate = 1;
    return Err::Ok;
}

int32_t OldQ2File::write(int32_t start, int32_t count, float* const* data, int32_t offset)
{
    const int64_t frameSize = frameBytes();
    if (!_sampleFile || _dataPosition < 0 || frameSize <= 0 || start < 0 || count <= 0)
        return 0;
    // Frame start maps directly to a byte offset from the data start, so frames can be rewritten
    // in place.
    const int64_t position = _dataPosition + int64_t(start) * frameSize;
    if (position + int64_t(count) * frameSize > kLargestFile)
        return Err::CannotWrite;
    RawBinFile& file = _sampleFile->file();
    // A seek happens only when the file is not already at the target, so sequential writes go on
    // without one.
    if (file.position() != position && file.seek(position, 0) != 0)
        return 0;
    const int bytesPerSample = _bits / 8;
    const int channels = format.channels;
    const bool wave = _wave;
    const double scale = _scale;

    std::lock_guard<std::mutex> lock(SampleConversion::lock());
    uint8_t* buffer = SampleConversion::buffer();
    // Frames are converted one buffer at a time, with each buffer holding as many whole frames as
    // fit.
    const int64_t chunkFrames = int64_t(SampleConversion::kBufferBytes) / frameSize;
    int32_t written = 0;
    while (written < count && chunkFrames > 0) {
        const int64_t frames = std::min<int64_t>(chunkFrames, count - written);
        uint8_t* out = buffer;
        for (int64_t f = 0; f < frames; ++f) {
            for (int c = 0; c < channels; ++c, out += bytesPerSample) {
                const float x = data[c] ? data[c][offset + written + f] : 0.0f;
                // For 32-bit samples the float is scaled by _scale, which is 1 here, and its bits
                // are stored as they are.
                if (bytesPerSample == 4) {
                    const uint32_t bits = std::bit_cast<uint32_t>(float(double(x) * scale));
                    wave ? zel::storeLE32(out, bits) : zel::storeBE32(out, bits);
                    continue;
                }
                const int32_t v = integerSample(x, scale);
                if (bytesPerSample == 1)
                    out[0] = uint8_t(wave ? v + 128 : v);
                else if (bytesPerSample == 2)
                    wave ? zel::storeLE16(out, uint16_t(v)) : zel::storeBE16(out, uint16_t(v));
                else if (wave) {
                    // A 24-bit WAVE sample is stored low byte first and an AIFF one high byte
                    // first.
                    out[0] = uint8_t(v);
                    out[1] = uint8_t(v >> 8);
                    out[2] = uint8_t(v >> 16);
                } else {
                    out[0] = uint8_t(v >> 16);
                    out[1] = uint8_t(v >> 8);
                    out[2] = uint8_t(v);
                }
            }
        }
        // A failed write stops the loop, and only the frames of earlier full buffers are counted.
        if (writeBytes(buffer, frames * frameSize) != Err::Ok)
            break;
        written += int32_t(frames);
    }
    // The length only grows, so rewriting earlier frames never shortens it.
    length.store(std::max(Length(), start + written), std::memory_order_release);
    _pendingHeaderUpdate += written;
    return written;
}

ErrorCode OldQ2File::setHeaderValue(const char* key, const char* value)
{
    if (!key || !value)
        return Err::NotSupported;
    // Parses the same text getHeaderValue produces. With fewer than 5 fields it returns
    // InvalidArgument and leaves the format unchanged. A non-zero byte order selects AIFF.
    if (std::strcmp(key, "format") == 0) {
        int len, freq, ch, sf, bo;
        if (zel::sscanfC(value, "Len:%d, Freq:%d, Ch:%d, SF:%d, BO:%d", &len, &freq, &ch, &sf, &bo) < 5)
            return Err::InvalidArgument;
        format = *sampleFileTypeAt(0);
        format.formatName = bo ? "Linear Aiff" : "Linear Wave";
        format.extension = bo ? ".aiff" : ".wav";
        format.frequency = freq;
        format.channels = int16_t(ch);
        format.sampleFormat = int8_t(sf);
        format.byteOrder = int8_t(bo);
        // Here code 1 maps to 16 bits and every code above 2 maps to 32.
        _bits = sf == 0 ? 8 : sf == 1 ? 16 : sf == 2 ? 24 : 32;
        length.store(len, std::memory_order_release);
        return Err::Ok;
    }
    // Each sampler key is recorded with its flag bit and only used when close writes the sampler
    // chunk. BaseKey is parsed as a base-10 integer and the others as doubles.
    const double number = zel::strtodC(value);
    if (std::strcmp(key, "BaseKey") == 0) {
        _baseKey = int(zel::strtolC(value, nullptr, 10));
        _samplerFlags |= kBaseKey;
    } else if (std::strcmp(key, "Detune") == 0) {
        _detuneCents = number;
        _samplerFlags |= kDetune;
    } else if (std::strcmp(key, "LoopStartMarker") == 0) {
        _loopStart = number;
        _samplerFlags |= kLoopStart;
    } else if (std::strcmp(key, "LoopEndMarker") == 0) {
        _loopEnd = number;
        _samplerFlags |= kLoopEnd;
    } else {
        return Err::NotSupported;
    }
    return Err::Ok;
}

ErrorCode OldQ2File::addChunk(const char* id, uint32_t size, const void* data)
{
    RawBinFile& file = _sampleFile->file();
    // Chunks are appended at the current end of the file, after the data.
    if (file.seek(file.size(), 0) != 0)
        return Err::CannotWrite;
    ErrorCode rc = writeBytes(id, 4);
    // Appending a chunk changes the form size, so close must patch the header even if no frame was
    // written.
    _pendingHeaderUpdate = std::max<int64_t>(_pendingHeaderUpdate, 1);
    rc = rc ? rc : writeU32(size);
    if (!rc && size && data)
        rc = writeBytes(data, size);
    // Odd-sized data gets one pad byte to keep the next chunk even-aligned.
    if (!rc && (size & 1))
        rc = writeBytes("", 1);
    return rc;
}

ErrorCode OldQ2File::_addSamplerChunkAIFF(int key, double detune, double loopStart, double loopLength)
{
    // The note is the pitch rounded half up, and the remainder becomes cents. With key 60, a
    // detune of 0.45 gives note 60 and +45 cents, and a detune of 0.6 gives note 61 and -40 cents.
    const double pitch = key + detune;
    int note = wholePart(pitch + 0.5);
    // Rounded, not truncated: -30 cents would otherwise come out as -29.
    const int8_t cents = int8_t(std::clamp(wholePart(std::round((pitch - note) * 100.0)), -128, 127));
    // The note is clamped only after the cents are taken, so the cents still refer to the
    // unclamped note.
    note = std::clamp(note, 0, 127);
    uint8_t inst[20] = {};
    inst[0] = uint8_t(note);
    inst[1] = uint8_t(cents);
    // The low and high notes both equal the base note. The velocity range is 0 to 127 and the gain
    // bytes stay 0.
    inst[2] = inst[3] = uint8_t(note);
    inst[4] = 0;
    inst[5] = 127;
    // With a negative length only INST is written, its sustain loop fields left at 0.
    if (loopLength < 0.0)
        return addChunk("INST", sizeof inst, inst); // an empty sustain loop

    zel::storeBE16(inst + 8, 1); // forward, from marker 1 to marker 2
    zel::storeBE16(inst + 10, 1);
    zel::storeBE16(inst + 12, 2);
    // Two 14-byte markers follow the count: an id, a 4-byte position and a 7-character name with
    // its length byte. That makes 2 + 28 = 30 bytes.
    uint8_t mark[30];
    zel::storeBE16(mark, 2);
    const char* names[] = {"LoopBeg", "LoopEnd"};
    // Positions are rounded half up: a start of 100.4 and a length of 50.3 give markers at 100 and
    // 151.
    const double positions[] = {loopStart + 0.5, loopStart + loopLength + 0.5};
    for (int i = 0; i < 2; ++i) {
        uint8_t* m = mark + 2 + 14 * i;
        zel::storeBE16(m, uint16_t(i + 1));
        zel::storeBE32(m + 2, uint32_t(wholePart(positions[i])));
        m[6] = 7;
        std::memcpy(m + 7, names[i], 7);
    }
    // MARK goes before INST, which refers to marker ids 1 and 2.
    if (ErrorCode rc = addChunk("MARK", sizeof mark, mark)) {
        LOG_FAILURE("OldQ2File::_addSamplerChunkAIFF", "addChunk( \"MARK\", sizeof( mark ), &mark )", rc);
        return rc;
    }
    if (ErrorCode rc = addChunk("INST", sizeof inst, inst)) {
        LOG_FAILURE("OldQ2File::_addSamplerChunkAIFF", "addChunk( \"INST\", sizeof( inst ), &inst )", rc);
        return rc;
    }
    return Err::Ok;
}

ErrorCode OldQ2File::_finalize()
{
    RawBinFile& file = _sampleFile->file();
    // The data size is frames × frame bytes, with a negative frame size taken as 0.
    const int64_t frameSize = std::max(frameBytes(), 0);
    const int64_t dataBytes = frameSize * Length();
    ErrorCode result = Err::Ok;
    // note keeps the first error for the result and tells the caller whether this step succeeded,
    // so later size patches are skipped after a failure.
    auto note = [&](ErrorCode rc) {
        if (rc && !result)
            result = rc;
        return rc == Err::Ok;
    };

    // The pad byte goes after the data, wherever the last write left off.
    const int64_t dataEnd = _dataPosition >= 0 ? _dataPosition + dataBytes : file.size();
    // For example, 3 frames of 8-bit mono end the data on an odd byte, so one zero pad byte
    // follows it. The pad byte is not counted in the data size written below.
    if (dataEnd & 1) {
        if (file.seek(dataEnd, 0) != 0 || writeBytes("", 1) != Err::Ok)
            return Err::CannotWrite;
    }

    if (_samplerFlags) {
        // A loop is written only when both markers were set. Detune is kept in cents and passed on
        // as semitones.
        const bool loop = (_samplerFlags & kLoopStart) && (_samplerFlags & kLoopEnd);
        const double loopStart = loop ? _loopStart : 0.0;
        const double loopLength = loop ? _loopEnd - _loopStart : 0.0;
        const double detune = _samplerFlags & kDetune ? _detuneCents * 0.01 : 0.0;
        const int key = _samplerFlags & kBaseKey ? _baseKey : 60;
        if (_wave) {
            const double pitch = key + detune;
            // The unity note is the truncated pitch and the pitch fraction is the rest × 2^32. The
            // sample period is in nanoseconds, so 44100 Hz gives 22675.
            const int32_t unity = wholePart(pitch);
            uint8_t smpl[60] = {};
            const uint32_t period = format.frequency > 0 ? uint32_t(1000000000 / format.frequency) : 0;
            const uint32_t fields[] = {kSmplManufacturer, 0, period, uint32_t(unity),
                                       uint32_t(int64_t((pitch - unity) * 4294967296.0)), 0, 0,
                                       loopLength > 0.0 ? 1u : 0u, 0};
            for (size_t i = 0; i < std::size(fields); ++i)
                zel::storeLE32(smpl + 4 * i, fields[i]);
            if (loopLength > 0.0) {
                // The loop end is inclusive, hence the -1, and the fractional length goes into the
                // fraction field. A start of 1000 and a length of 500.5 give an end of 1499 and a
                // fraction of 2147483648.
                const int32_t first = wholePart(loopStart);
                zel::storeLE32(smpl + 44, uint32_t(first));
                zel::storeLE32(smpl + 48, uint32_t(wholePart(first + loopLength - 1.0)));
                zel::storeLE32(smpl + 52, uint32_t(int64_t((loopLength - std::trunc(loopLength)) * 4294967296.0)));
            }
            // The chunk is 36 bytes of fields alone, or 60 with the one loop record.
            note(addChunk("smpl", loopLength > 0.0 ? 60 : 36, smpl));
        } else {
            note(_addSamplerChunkAIFF(key, detune, loopStart, loopLength));
        }
        // Clearing the flags means a repeated finalize does not append a second sampler chunk.
        _samplerFlags = 0;
    }

    if (_pendingHeaderUpdate) {
        const int64_t fileLength = file.size();
        // The form size excludes its own 8-byte header.
        bool ok = note(file.seek(4, 0) == 0 ? writeU32(uint32_t(fileLength - 8)) : Err::CannotWrite);
        if (ok && _dataPosition >= 0) {
            // The SSND size also counts its 8 bytes of offset and block size. The AIFF frame count
            // at offset 22 is patched only after that succeeds.
            ok = note(file.seek(_dataPosition - (_wave ? 4 : 12), 0) == 0
                          ? writeU32(uint32_t(dataBytes + (_wave ? 0 : 8)))
                          : Err::CannotWrite);
            if (ok && !_wave)
                note(file.seek(22, 0) == 0 ? writeU32(uint32_t(Length())) : Err::CannotWrite);
        }
        _pendingHeaderUpdate = 0;
    }
    return result;
}

ErrorCode OldQ2File::close()
{
    if (!_sampleFile)
        return Err::Ok;
    ErrorCode rc = Err::Ok;
    // Only a file created here and still open for writing is finalized; a file opened for reading
    // is just released.
    if (_createdForWriting && _sampleFile->file().openForWrite())
        rc = _finalize();
    _sampleFile.reset();
    return rc;
}
