/*
 * Reads WAVE, RF64, Wave64, AIFF/AIFC and CAF sample files into a Sample. ChunkParser::parse
 * recognises the container from its first bytes and either loads the whole file (below the memory
 * limit) or serves pieces through a 64 KiB window. walkChunks then steps over the chunk headers of
 * that container and hands each body to the virtual handleChunk, whose base version descends into
 * LIST chunks. SampleFile overrides handleChunk to read format, data and information chunks into
 * the sample, holds an AIFF sound chunk until its COMM arrives, and saves MARK until the walk
 * ends, when loops, tempo and clamping are settled. readData converts frames to 16-bit, packed
 * 24-bit or float; SampleFileReadDataLater only records where the data lies.
 */
#include "q2SampleFile.h"

#include "q2File.h"
#include "q2Sample.h"
#include "zelAiffRate.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"
#include "zelNumberText.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace Zel::Q2 {

using zel::ByteReader;
using zel::fourCC;

namespace {
// LIST chunks nested this deep are skipped without an error rather than walked.
constexpr int kMaxListDepth = 8;
// Pieces up to this size are served from the window; larger ones are read whole into _memory,
// which is otherwise unused when streaming.
constexpr int kWindowBytes = 64 * 1024;
// SampleFile::parse compares the error text with this one: a walk that fails as corrupt can still
// yield a sample whose data was already read.
const char kCorrupt[] = "File is corrupt";
const char kInvalidLength[] = "Invalid file length";
// The sub-format GUID of WAVE_FORMAT_EXTENSIBLE after its leading format tag.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
} // namespace

// ---------------------------------------------------------------- ChunkParser

void ChunkParser::setError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = zel::vformatC(format, args);
    va_end(args);
    // Longer messages are cut to the buffer, keeping one byte for the terminator.
    size_t n = std::min(text.size(), sizeof(_errorText) - 1);
    std::memcpy(_errorText, text.data(), n);
    _errorText[n] = 0;
}

// Returns n bytes at _position and moves _position past them. The pointer lives in _memory or
// _window, so it is only valid until the next piece is read.
const uint8_t* ChunkParser::readPiece(int n)
{
    int start = _position;
    // The end is computed in 64 bits so start + n cannot overflow; a negative count or position
    // gives null.
    if (n < 0 || start < 0 || int64_t(start) + n > _length)
        return nullptr;
    _position = start + n;
    if (_wholeFile)
        return _memory.data() + start;
    if (n <= kWindowBytes) {
        // The window is reused only if the whole piece lies inside it. Example: a window at 0
        // holding 65536 bytes, a request for 8 bytes at 65530 ends at 65538, so the window is
        // reloaded starting at 65530.
        if (_windowStart < 0 || start < _windowStart || int64_t(start) + n > int64_t(_windowStart) + int64_t(_window.size())) {
            // Because start + n never exceeds _length, this count is always at least n.
            const int count = int(std::min<int64_t>(kWindowBytes, int64_t(_length) - start));
            // The window is marked invalid before refilling, so a failed read never leaves stale
            // bytes that look current.
            _windowStart = -1;
            _window.resize(size_t(count));
            if (!_file || !_file->seek(start) || _file->read(_window.data(), count) != count)
                return nullptr;
            _windowStart = start;
        }
        return _window.data() + (start - _windowStart);
    }
    if (!_file || !_file->seek(start))
        return nullptr;
    // Each large piece overwrites the previous one in _memory.
    _memory.resize(size_t(n));
    if (n > 0 && _file->read(_memory.data(), n) != n)
        return nullptr;
    return _memory.data();
}

bool ChunkParser::parse(Q2File* file, int memoryLimitMiB, int length)
{
    _errorText[0] = 0;
    _position = 0;
    _file = file;
    _wholeFile = false;
    _container = Container::None;
    _listDepth = 0;
    _memory.clear();
    _window.clear();
    _windowStart = -1;
    _rf64DataSize = -1;
    // A length of 0 means the file's own length.
    _length = length ? length : (file ? file->length() : 0);
    if (_length < 1 || !file) {
        setError(kInvalidLength);
        return false;
    }
    // With the limit of 5 that SampleFile passes, a file under 5,242,880 bytes is read whole.
    if (int64_t(_length) < int64_t(memoryLimitMiB) * 1048576) {
        _memory.resize(size_t(_length));
        int got = file->seek(0) ? file->read(_memory.data(), _length) : 0;
        if (got < 1) {
            setError(kInvalidLength);
            return false;
        }
        // From here on the length is the number of bytes actually read.
        _length = got;
        _memory.resize(size_t(got));
        _wholeFile = true;
    }

    const uint8_t* head = readAt(0, 8);
    if (!head)
        return false;
    uint32_t magic = zel::loadBE32(head);
    int headerBytes;
    int64_t bodyLimit;
    uint32_t formType;
    if (magic == fourCC("RIFF") || magic == fourCC("RF64")) {
        // Read as signed, so a RIFF size of 2 GiB or more is negative and ends in the bodyLimit
        // check below.
        int64_t size = int32_t(zel::loadLE32(head + 4));
        const uint8_t* form = readPiece(4);
        if (!form)
            return false;
        formType = zel::loadBE32(form);
        _container = Container::Riff;
        _bigEndian = false;
        headerBytes = 12;
        // A RIFF size of all ones in an RF64 file defers to 'ds64'.
        if (magic == fourCC("RF64") && size == -1) {
            // The real sizes are in the 'ds64' chunk that comes first.
            const uint8_t* ds64 = readAt(12, 8);
            // The 'ds64' body starts at byte 20: a 64-bit RIFF size, then a 64-bit data size, each
            // clamped to INT32_MAX.
            const bool found = ds64 && zel::loadBE32(ds64) == fourCC("ds64") && zel::loadLE32(ds64 + 4) >= 24;
            const uint8_t* sizes = found ? readAt(20, 16) : nullptr;
            if (!sizes) {
                setError(kCorrupt);
                return false;
            }
            size = int64_t(std::min<uint64_t>(zel::loadLE64(sizes), uint64_t(INT32_MAX)));
            _rf64DataSize = int64_t(std::min<uint64_t>(zel::loadLE64(sizes + 8), uint64_t(INT32_MAX)));
        }
        // bodyLimit counts the bytes after the form type; any RIFF form other than WAVE gets 0 and
        // is refused below.
        bodyLimit = formType == fourCC("WAVE") ? size - 4 : 0;
    } else if (magic == fourCC("FORM")) {
        int32_t size = int32_t(zel::loadBE32(head + 4));
        const uint8_t* form = readPiece(4);
        if (!form)
            return false;
        formType = zel::loadBE32(form);
        _container = Container::Form;
        _bigEndian = true;
        headerBytes = 12;
        bodyLimit = (formType == fourCC("AIFF") || formType == fourCC("AIFC")) ? int64_t(size) - 4 : 0;
    } else if (magic == fourCC("caff")) {
        formType = fourCC("caff");
        _container = Container::Caf;
        _bigEndian = true;
        headerBytes = 8;
        // CAF has no overall size, so the body is the rest of the file.
        bodyLimit = int64_t(_length) - 8;
    } else if (magic == fourCC("riff")) {
        const uint8_t* rest = readPiece(32);
        if (!rest)
            return false;
        int64_t size = zel::loadLE32(rest + 8); // file bytes 16-19
        formType = zel::loadBE32(rest + 16);    // file bytes 24-27
        _container = Container::Wave64;
        _bigEndian = false;
        headerBytes = 40;
        // The Wave64 size counts the whole file, its 40 header bytes included.
        bodyLimit = formType == fourCC("wave") ? size - 40 : 0;
    } else if (magic == fourCC("RIFX")) {
        // Big-endian RIFF: a sample file, but not one this reader takes.
        setError("Unsupported file type (RIFX)");
        return false;
    } else {
        // No error text is set, which tells a caller the content is simply not a sample file.
        return false; // no sample file: other content
    }
    if (bodyLimit <= 0) {
        // A sample-file container this reader does not take, or a stream
        // whose sizes were never filled in.
        const bool known = formType == fourCC("WAVE") || formType == fourCC("AIFF") ||
                           formType == fourCC("AIFC") || formType == fourCC("wave");
        if (known) {
            setError(kInvalidLength);
        } else {
            // The form type's four bytes, highest first, printed as text.
            const char name[5] = {char(formType >> 24), char(formType >> 16), char(formType >> 8), char(formType), 0};
            setError("Unsupported file type (%s)", name);
        }
        return false;
    }

    int64_t available = int64_t(_length) - headerBytes;
    // A file exactly four bytes longer than its header states is walked to its end; otherwise the
    // walk stops at the shorter of the two. Example: 1012 bytes with RIFF size 1000 walks 1000;
    // size 2000 (a cut file) also walks 1000.
    int64_t walk = available == bodyLimit + 4 ? available : std::min(bodyLimit, available);
    return walkChunks(formType, headerBytes, walk, 0);
}

bool ChunkParser::walkChunks(uint32_t formType, int start, int64_t bytes, int depth)
{
    // Wave64 headers are a 16-byte GUID plus an 8-byte size, CAF headers a 4-byte id plus an
    // 8-byte size, all others an id plus a 4-byte size.
    const int headerBytes = _container == Container::Wave64 ? 24 : _container == Container::Caf ? 12 : 8;
    int64_t remaining = bytes;
    int64_t pos = start;
    // Up to 8 trailing bytes are ignored; a longer tail that still cannot hold a header is
    // reported as corrupt.
    while (remaining > 8) {
        const uint8_t* h = remaining >= headerBytes ? readAt(int(pos), headerBytes) : nullptr;
        if (!h) {
            setError(kCorrupt);
            return false;
        }
        uint32_t id = zel::loadBE32(h);
        int64_t size;
        switch (_container) {
        case Container::Riff:
            // A 'data' size of all ones in RF64 takes the size from 'ds64'.
            size = int32_t(zel::loadLE32(h + 4));
            if (size == -1 && id == fourCC("data") && _rf64DataSize >= 0)
                size = _rf64DataSize;
            break;
        case Container::Form: size = int32_t(zel::loadBE32(h + 4)); break;
        case Container::Caf:
            // 64-bit CAF sizes above INT64_MAX are clamped before the range check.
            size = int64_t(std::min<uint64_t>(zel::loadBE64(h + 4), uint64_t(INT64_MAX)));
            // A last 'data' chunk of size -1 runs to the end of the file.
            if (zel::loadBE64(h + 4) == ~uint64_t(0) && id == fourCC("data"))
                size = remaining - headerBytes;
            break;
        // Wave64 sizes include their own 24-byte header.
        default: size = int64_t(int32_t(zel::loadLE32(h + 16))) - 24; break;
        }
        remaining -= headerBytes;
        // A chunk that claims more bytes than are left stops the walk as corrupt.
        if (size < 0 || size > remaining) {
            setError(kCorrupt);
            return false;
        }
        int64_t body = pos + headerBytes;
        // Tells handleChunk how deep this chunk is nested.
        _listDepth = depth;
        if (!handleChunk(formType, id, int(size), int(body)))
            return false;
        // RIFF and FORM bodies are padded to even sizes, Wave64 to multiples of 8, CAF not at all.
        // Example: size 5 advances 6 in RIFF and 8 in Wave64. A missing last pad byte makes
        // remaining negative, which simply ends the loop.
        int64_t padded = size;
        if (_container == Container::Riff || _container == Container::Form)
            padded = (size + 1) & ~int64_t(1);
        else if (_container == Container::Wave64)
            padded = (size + 7) & ~int64_t(7);
        remaining -= padded;
        pos = body + padded;
    }
    return true;
}

bool ChunkParser::handleChunk(uint32_t, uint32_t id, int size, int start)
{
    // Only RIFF and FORM have LIST chunks; a LIST too short for its type is skipped.
    if (id != fourCC("LIST") || _container == Container::Wave64 || _container == Container::Caf || size < 4)
        return true;
    int depth = _listDepth;
    if (depth >= kMaxListDepth)
        return true;
    const uint8_t* type = readAt(start, 4);
    if (!type)
        return true;
    uint32_t listType = zel::loadBE32(type);
    // The children are walked with the list type as their form type.
    bool ok = walkChunks(listType, start + 4, size - 4, depth + 1);
    // The nested walk overwrote the depth, so it is restored for the chunks that follow.
    _listDepth = depth;
    return ok;
}

// ----------------------------------------------------------------- SampleFile

bool SampleFile::parse(Sample* sample, Q2File* file, int length, bool allowDeepData, float longestSeconds)
{
    // All per-parse state is reset, so one SampleFile can parse several files in turn.
    _sample = sample;
    _mark.clear();
    _haveMark = false;
    _sustainBegin = _sustainEnd = 0;
    _beats = 0.0f;
    _allowDeepData = allowDeepData;
    _longestSeconds = longestSeconds;
    _width = 0;
    _pendingSoundStart = -1;
    _pendingSoundSize = 0;

    // Walks with a 5 MiB in-memory threshold.
    bool walked = ChunkParser::parse(file, 5, length);
    // Runs after the walk because the INST and MARK chunks it needs can come in either order.
    loopFromMarkers();
    _mark.clear();
    _memory.clear();
    _memory.shrink_to_fit();
    _window.clear();
    _window.shrink_to_fit();
    // A walk that failed as corrupt falls through so that data read before the fault is kept.
    if (!walked && std::strcmp(_errorText, kCorrupt) != 0)
        return false;

    Sample& s = *sample;
    // A beat count from 'basc' gives the tempo and replaces one from 'acid'. Example: 44100 Hz, 8
    // beats, 176400 frames gives 44100 × 8 × 60 / 176400 = 120 bpm. Markers get beats in
    // proportion to their frames, and the extra last entry holds the end frame and the total
    // beats.
    if (s.sampleRate * _beats > 0.0f && s.frames > 0) {
        s.tempo = s.sampleRate * _beats * 60.0f / float(s.frames);
        if (s.markers) {
            for (int i = 0; i < s.markerCount; ++i)
                s.markers[i].beat = float(s.markers[i].frame) * _beats / float(s.frames);
            s.markers[s.markerCount] = {s.frames, _beats};
        }
    }
    // With markers but no loop, the whole sample becomes the loop.
    if (s.markers && s.loopLength == 0)
        s.loopEnd = s.loopLength = s.frames;

    // Checked before clamping; the clamp's message is kept only when no earlier error was
    // recorded.
    bool playable = s.data && s.frames > 0 && s.bitDepth > 0 && s.channels > 0;

    const char* cut = s.clampLoop();
    if (cut && !_errorText[0])
        setError("%s", cut);
    return playable;
}

bool SampleFile::handleChunk(uint32_t formType, uint32_t id, int size, int start)
{
    const bool wave = formType == fourCC("WAVE") || formType == fourCC("wave");
    const bool aiff = formType == fourCC("AIFF") || formType == fourCC("AIFC");
    const bool caf = formType == fourCC("caff");

    // Reads the whole chunk body; large bodies go through _memory.
    auto body = [&]() { return readAt(start, size); };

    // Once data is in memory its format is fixed: a later format chunk would
    // make the sample claim channels or frames that the data does not hold.
    if (_sample->data && (id == fourCC("fmt ") || id == fourCC("COMM") || id == fourCC("desc")))
        return true;

    switch (id) {
    case fourCC("fmt "):
        if (!wave)
            return true;
        if (const uint8_t* p = body())
            return readFormat(p, size);
        setError(kCorrupt);
        return false;
    case fourCC("data"):
        if (wave) {
            // readData reads from _position, so it is set to the body first. A CAF data body
            // starts with a 4-byte edit count, skipped here.
            _position = start;
            return readData(size);
        }
        if (caf && size >= 4) {
            _position = start + 4;
            return readData(size - 4);
        }
        return true;
    case fourCC("COMM"):
        if (!aiff)
            return true;
        if (const uint8_t* p = body()) {
            if (!readCommon(formType, p, size))
                return false;
            // A sound chunk that came before this COMM is read now that the format is known.
            if (_pendingSoundStart < 0)
                return true;
            const int soundStart = _pendingSoundStart;
            _pendingSoundStart = -1;
            return readSound(soundStart, _pendingSoundSize);
        }
        setError(kCorrupt);
        return false;
    case fourCC("SSND"):
        if (!aiff)
            return true;
        // Only the first early SSND is held; another one before COMM reaches readData without a
        // width and fails as an unknown format.
        if (_width == 0 && _pendingSoundStart < 0) {
            // Chunks come in any order: the sound waits for its 'COMM'.
            _pendingSoundStart = start;
            _pendingSoundSize = size;
            return true;
        }
        return readSound(start, size);
    case fourCC("desc"):
        if (!caf)
            return true;
        if (const uint8_t* p = body())
            return readDescription(p, size);
        setError(kCorrupt);
        return false;
    case fourCC("zeli"):
        // Such a file ends the walk with this error.
        setError("Unsupported Pellory file");
        return false;
    case fourCC("minf"):
        _sample->minfSeen = 1;
        return true;
    default: break;
    }

    // Chunks that only add information: a body that cannot be read, or is
    // too short for its fields, is skipped.
    const bool wanted = (wave && (id == fourCC("smpl") || id == fourCC("acid"))) ||
                        (aiff && (id == fourCC("INST") || id == fourCC("MARK") || id == fourCC("basc") ||
                                  (id == fourCC("trns") && !_sample->markers))) ||
                        (caf && (id == fourCC("mark") || id == fourCC("inst"))) || id == fourCC("Qxmo");
    if (!wanted)
        return true;
    const uint8_t* p = body();
    if (!p)
        return true;
    switch (id) {
    case fourCC("smpl"): readSampler(p, size); break;
    case fourCC("acid"): readAcid(p, size); break;
    case fourCC("INST"): readInstrument(p, size); break;
    case fourCC("MARK"):
        // Only the first MARK is kept. It is copied because the body pointer is overwritten by the
        // next read.
        if (!_haveMark) {
            _mark.assign(p, p + size);
            _haveMark = true;
        }
        break;
    case fourCC("basc"): readBasc(p, size); break;
    case fourCC("trns"): readTransients(p, size); break;
    case fourCC("mark"): readCafMarkers(p, size); break;
    case fourCC("inst"): readCafInstrument(p, size); break;
    case fourCC("Qxmo"): readMakerChunk(p, size); break;
    default: break;
    }
    return true;
}

bool SampleFile::readSound(int start, int size)
{
    // An SSND body starts with a 4-byte offset and a 4-byte block size; the frames begin offset
    // bytes after them.
    const uint8_t* p = size >= 8 ? readAt(start, 8) : nullptr;
    if (!p)
        return false;
    int32_t offset = int32_t(zel::loadBE32(p));
    if (offset < 0 || offset > size - 8 || offset > _length - _position)
        return false;
    // Example: size 1008 with offset 0 reads 1000 bytes starting 8 bytes into the body.
    _position = start + 8 + offset;
    return readData(size - 8 - offset);
}

bool SampleFile::readFormat(const uint8_t* p, int size)
{
    if (size < 16) {
        setError("Short format chunk (%d bytes)", size);
        return false;
    }
    // The fields read are format tag, channels, rate, byte rate (skipped), block align and bits,
    // of which only the low byte counts.
    ByteReader r(p, size);
    int tag = r.le16();
    int16_t channels = int16_t(r.le16());
    int32_t rate = int32_t(r.le32());
    r.skip(4);
    int blockAlign = r.le16();
    int bits = r.le16() & 0xff;

    if (tag != 1 && tag != 3 && tag != 0xfffe) {
        setError("Unsupported data format (%d)", int(int16_t(tag)));
        return false;
    }
    if (tag == 0xfffe) {
        // The sub-format GUID names the plain tag whose path the data takes.
        if (size < 40 || std::memcmp(p + 26, kSubFormatTail, sizeof kSubFormatTail) != 0) {
            setError("Unsupported data format (%d)", int(int16_t(tag)));
            return false;
        }
        // The first two bytes of the sub-format GUID.
        tag = zel::loadLE16(p + 24);
        if (tag != 1 && tag != 3) {
            setError("Unsupported data format (%d)", int(int16_t(tag)));
            return false;
        }
    }
    // Bit counts round up to whole bytes: 20 bits give 24, 12 give 16.
    int width = (bits + 7) / 8 * 8;
    if (width == 24 && blockAlign == channels * 4)
        width = 32; // 24-bit integers left-justified in 4 bytes
    else if (width == 32 && tag == 3)
        width = 48;
    bool accepted = width == 8 || width == 16 || width == 24 || width == 32 || ((width == 48 || width == 64) && tag != 1);
    if (!accepted) {
        setError("Unsupported bit depth (%d)", width);
        return false;
    }
    // Frames are not set here; readData takes them from the size of the data chunk.
    _sample->channels = channels;
    _sample->sampleRate = float(rate);
    _width = width;
    return true;
}

bool SampleFile::readCommon(uint32_t formType, const uint8_t* p, int size)
{
    const bool compressed = formType == fourCC("AIFC");
    // A short COMM fails without an error text.
    if (size < (compressed ? 22 : 18))
        return false;
    // COMM holds channels, frames and bits, then an 80-bit extended rate at byte 8; AIFC adds a
    // compression type at byte 18.
    ByteReader r(p, size);
    int16_t channels = int16_t(r.be16());
    int32_t frames = int32_t(r.be32());
    int width = (int(r.be16() & 0xff) + 7) / 8 * 8;
    double rate = zel::aiffRateFromExtended(p + 8);

    if (compressed) {
        uint32_t type = zel::loadBE32(p + 18);
        if (type == fourCC("fl32") || type == fourCC("FL32")) {
            width = 48;
        } else if (type == fourCC("fl64") || type == fourCC("FL64")) {
            width = 64;
        } else if (type == fourCC("sowt")) {
            if (width != 16 && width != 24) {
                setError("Unsupported bit depth (%d)", -width);
                return false;
            }
            // A negative width tells readData to read the data in the opposite byte order to the
            // container.
            width = -width;
        } else if (type == fourCC("NONE") || type == fourCC("twos") || type == fourCC("in24") ||
                   type == fourCC("raw ")) {
            if (width != 16 && width != 24 && width != 32) {
                setError("Unsupported bit depth (%d)", width);
                return false;
            }
        } else {
            // Prints the four type bytes as text.
            setError("Unsupported data format (%4.4s)", reinterpret_cast<const char*>(p + 18));
            return false;
        }
    }
    _sample->channels = channels;
    // A negative count becomes 0, which makes readData take the count from the sound chunk.
    _sample->frames = std::max(frames, int32_t(0));
    _sample->sampleRate = float(rate);
    _width = width;
    return true;
}

bool SampleFile::readDescription(const uint8_t* p, int size)
{
    if (size < 32)
        return false;
    // The 'desc' fields are a 64-bit float rate, a format id and flags; channels sit at byte 24
    // and bits at byte 28.
    ByteReader r(p, size);
    double rate = r.beF64();
    uint32_t format = r.be32();
    uint32_t flags = r.be32();
    if (format != fourCC("lpcm")) {
        setError("Unsupported data format (%4.4s)", reinterpret_cast<const char*>(p + 8));
        return false;
    }
    int32_t channels = int32_t(zel::loadBE32(p + 24));
    int width = int(zel::loadBE32(p + 28) & 0xff);
    if (width != 16 && width != 24) {
        setError("Unsupported bit depth (%d)", width);
        return false;
    }
    // This flag marks little-endian data in a big-endian container, so the order is flipped.
    if (flags & 2)
        width = -width;
    // A rate that is not finite or lies outside 0 to 10 MHz becomes 0, which turns off the tempo
    // and the length limit in parse and readData.
    if (!std::isfinite(rate) || rate < 0.0 || rate > 1.0e7)
        rate = 0.0;
    _sample->sampleRate = float(rate);
    _sample->channels = channels;
    _width = width;
    return true;
}

void SampleFile::readSampler(const uint8_t* p, int size)
{
    if (size < 36)
        return;
    Sample& s = *_sample;
    // The unity note sits at byte 12 and the pitch fraction at byte 16, in units of 2^-32
    // semitone.
    s.rootKey = int32_t(zel::loadLE32(p + 12));
    int32_t fraction = int32_t(zel::loadLE32(p + 16));
    // The fraction is read as signed, so values from 0x80000000 up are negative. Example:
    // 0xC0000000 gives −0.25, and the root key goes up by one so the pitch stays at note + 0.75.
    s.fineTune = float(double(fraction) * 0x1p-32);
    if (s.fineTune < 0.0f && s.rootKey < INT32_MAX)
        s.rootKey += 1;
    // The first loop's start and inclusive end sit at bytes 44 and 48, its fraction at 52, and
    // need at least 56 bytes. Example: start 100, end 199 give loopEnd 200 and loopLength 100.
    if (zel::loadLE32(p + 28) != 0 && size >= 56) {
        int32_t loopStart = int32_t(zel::loadLE32(p + 44));
        int32_t loopLast = int32_t(zel::loadLE32(p + 48));
        s.loopEnd = int32_t(int64_t(loopLast) + 1);
        s.loopLength = int32_t(int64_t(loopLast) - loopStart + 1);
        s.loopFraction = float(double(zel::loadLE32(p + 52)) * 0x1p-32);
    }
}

void SampleFile::readInstrument(const uint8_t* p, int size)
{
    if (size < 14)
        return;
    // The base note and detune are signed bytes; detune is in cents, hence 0.01 for semitones.
    _sample->rootKey = int8_t(p[0]);
    _sample->fineTune = float(int8_t(p[1])) * 0.01f;
    // Only a sustain loop with play mode 1 is taken; its marker ids are resolved to frames later
    // from MARK.
    if (zel::loadBE16(p + 8) == 1) {
        _sustainBegin = int16_t(zel::loadBE16(p + 10));
        _sustainEnd = int16_t(zel::loadBE16(p + 12));
    }
}

void SampleFile::readAcid(const uint8_t* p, int size)
{
    if (size < 24)
        return;
    ByteReader r(p, size);
    uint32_t flags = r.le32();
    int rootNote = r.le16();
    r.skip(2);
    float fine = r.leF32();
    r.skip(8);
    float tempo = r.leF32();
    // A tempo is taken only when flag 4 is set and it lies strictly between 20 and 1000.
    if ((flags & 4) && tempo > 20.0f && tempo < 1000.0f)
        _sample->tempo = tempo;
    if (flags & 2) {
        _sample->rootKey = rootNote & 127;
        _sample->fineTune = fine;
    }
}

void SampleFile::readBasc(const uint8_t* p, int size)
{
    if (size < 16)
        return;
    int16_t key = int16_t(zel::loadBE16(p + 8));
    // The key replaces the root key only when that is 0.
    if (key != 0 && _sample->rootKey == 0)
        _sample->rootKey = key + 12;
    int16_t beats = int16_t(zel::loadBE16(p + 6));
    int16_t denominator = int16_t(zel::loadBE16(p + 14));
    // Beats are scaled to quarter notes: 6 beats over a denominator of 8 give 3.0.
    if (denominator > 0)
        _beats = float(beats) * 4.0f / float(denominator);
}

void SampleFile::readTransients(const uint8_t* p, int size)
{
    if (size < 76)
        return;
    // The count sits at byte 74 and the first frame at byte 80, with records 24 bytes apart.
    int count = int16_t(zel::loadBE16(p + 74));
    // The last record's frame field must fit: 3 records need 80 + 48 + 4 = 132 bytes.
    if (count <= 0 || 80 + int64_t(24) * (count - 1) + 4 > size)
        return;
    // One more entry than count; parse fills the last one with the end frame.
    _sample->allocateMarkers(count);
    for (int i = 0; i < count; ++i)
        _sample->markers[i].frame = int32_t(zel::loadBE32(p + 80 + 24 * i));
}

void SampleFile::readCafMarkers(const uint8_t* p, int size)
{
    if (size < 8)
        return;
    // Each marker is 28 bytes: a type, then the frame as a 64-bit float at byte 4.
    uint32_t count = zel::loadBE32(p + 4);
    if (8 + int64_t(count) * 28 > size)
        return;
    double start = 0.0;
    double end = -1.0;
    bool haveEnd = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* m = p + 8 + 28 * i;
        uint32_t type = zel::loadBE32(m);
        double frame = std::bit_cast<double>(zel::loadBE64(m + 4));
        // Frames that are not finite, are negative or exceed INT32_MAX are skipped.
        if (!std::isfinite(frame) || frame < 0.0 || frame > double(INT32_MAX))
            continue;
        if (type == fourCC("slbg"))
            start = frame;
        else if (type == fourCC("slen")) {
            end = frame;
            haveEnd = true;
        }
    }
    if (haveEnd)
        _sample->loopEnd = int32_t(end);
    // Without an end marker the existing loop end is used. Example: start 1000 and end 5000 give
    // length 4000; a start at or past the end leaves the length alone.
    if (int32_t(start) < _sample->loopEnd)
        _sample->loopLength = _sample->loopEnd - int32_t(start);
}

void SampleFile::readCafInstrument(const uint8_t* p, int size)
{
    if (size < 4)
        return;
    float note = std::bit_cast<float>(zel::loadBE32(p));
    if (!std::isfinite(note) || note < -1000.0f || note > 1000.0f)
        return;
    // The note is split so the fine part lies in −0.5 to 0.5 and is never above 0.5. Example: 60.7
    // gives root 61 and fine −0.3.
    int root = int(note);
    float fine = note - float(root);
    if (fine > 0.5f) {
        root += 1;
        fine -= 1.0f;
    }
    _sample->rootKey = root;
    _sample->fineTune = fine;
}

void SampleFile::readMakerChunk(const uint8_t* p, int size)
{
    Sample& s = *_sample;
    // The chunk is kept whole on the sample unless it holds a pitch curve.
    s.privateChunks = std::make_unique<uint8_t[]>(size_t(size));
    std::memcpy(s.privateChunks.get(), p, size_t(size));
    s.privateChunksSize = size;

    const uint8_t* copy = s.privateChunks.get();
    int64_t pos = 0;
    // The copy is walked as sub-chunks with a big-endian id and a little-endian length; an id of 0
    // or a length past the end stops the walk.
    while (pos + 8 <= size) {
        uint32_t id = zel::loadBE32(copy + pos);
        if (id == 0)
            break;
        int32_t length = int32_t(zel::loadLE32(copy + pos + 4));
        if (length < 0 || length > size - pos - 8)
            break;
        if (id == fourCC("PitA")) {
            s.addChunkData(int32_t(id), length, copy + pos + 8, _hostBigEndian);
            // Reset only after addChunkData, since the bytes it was given point into this copy.
            s.privateChunks.reset();
            s.privateChunksSize = 0;
            break;
        }
        pos += 8 + length;
    }
}

void SampleFile::loopFromMarkers()
{
    // A loop needs a MARK and two different sustain marker ids.
    if (!_haveMark || _sustainBegin == _sustainEnd || _mark.size() < 2)
        return;
    ByteReader r(_mark.data(), _mark.size());
    // Only the low byte of the marker count is used.
    int count = r.be16() & 0xff;
    int32_t start = 0;
    bool haveEnd = false;
    int32_t end = 0;
    for (int i = 0; i < count; ++i) {
        int16_t id = int16_t(r.be16());
        uint32_t position = r.be32();
        int nameLength = r.u8();
        // Names are counted strings padded to an even total with their count byte. Example: 3
        // letters skip 3 bytes, 4 letters skip 5.
        r.skip(size_t(nameLength + ((nameLength + 1) & 1)));
        // Marker data that ends early stops the scan, keeping what was found.
        if (!r.ok())
            break;
        if (position > uint32_t(INT32_MAX))
            continue;
        if (id == _sustainBegin)
            start = int32_t(position);
        if (id == _sustainEnd) {
            end = int32_t(position);
            haveEnd = true;
        }
    }
    // Without the end marker no loop is set; the length is set only when the end lies after the
    // start.
    if (haveEnd) {
        _sample->loopEnd = end;
        if (end > start)
            _sample->loopLength = end - start;
    }
}

bool SampleFile::readData(int size)
{
    Sample& s = *_sample;
    if (s.channels <= 0 || _width == 0) {
        setError("Unknown data format");
        return false;
    }
    bool dataBigEndian = _bigEndian;
    int width = _width;
    // A negative width means the data uses the other byte order from the container.
    if (width < 0) {
        width = -width;
        dataBigEndian = !dataBigEndian;
    }
    // 48 denotes 4-byte floats, so it is the one width whose byte count is not width / 8.
    const int bytesPerSample = width == 48 ? 4 : width / 8;
    const int64_t frameBytes = int64_t(bytesPerSample) * s.channels;
    // Partial frames are dropped. Example: 16-bit stereo with 1000 bytes gives 250 frames.
    const int64_t framesInChunk = frameBytes > 0 ? size / frameBytes : 0;
    // WAVE and CAF leave frames at 0, so the chunk decides; AIFF frames from COMM are capped
    // below.
    if (s.frames == 0)
        s.frames = int32_t(framesInChunk);
    s.bitDepth = int8_t(width);
    // bitDepth is set before this check, so it holds the width even when the data is refused.
    if (width >= 32 && !_allowDeepData) {
        setError("Unsupported bit depth (%d)", width);
        return false;
    }
    // A frame count from a header never reaches past the data that is there.
    if (s.frames > framesInChunk)
        s.frames = int32_t(framesInChunk);
    // Example: a 10-second limit at 48000 Hz keeps 480000 of 600000 frames and records 120000 left
    // out.
    if (_longestSeconds > 0.0f && s.sampleRate > 0.0f) {
        double limit = double(_longestSeconds) * s.sampleRate;
        if (limit < double(s.frames)) {
            s.framesLeftOut = s.frames - int32_t(limit);
            s.frames = int32_t(limit);
        }
    }

    int outBytes;
    int8_t format;
    switch (width) {
    case 8: outBytes = 2; format = 16; break;
    case 16: outBytes = 2; format = 16; break;
    case 24: outBytes = 3; format = 24; break;
    case 32:
    case 48:
    case 64: outBytes = 4; format = 32; break;
    default: return true; // no conversion: the sample stays without data
    }
    const int64_t count = int64_t(s.frames) * s.channels;
    const int64_t inBytes = count * bytesPerSample;
    // The converted size must fit the sample's 32-bit size; if not, the sample stays without data.
    if (count * outBytes > INT32_MAX)
        return true;
    // Reads from _position, set by handleChunk or readSound.
    const uint8_t* in = readPiece(int(inBytes));
    if (!in) {
        setError(kCorrupt);
        return false;
    }
    // At least one byte is allocated, so a sample with zero frames still gets a pointer.
    void* out = std::malloc(size_t(std::max<int64_t>(count * outBytes, 1)));
    if (!out) {
        setError("Not enough memory");
        return false;
    }
    switch (width) {
    case 8: {
        auto* o = static_cast<int16_t*>(out);
        // 8-bit data is unsigned in WAVE and Wave64 and signed in AIFF. Example: byte 0x80 becomes
        // 0 when unsigned and −32768 when signed.
        const bool unsignedBytes = _container == Container::Riff || _container == Container::Wave64;
        for (int64_t i = 0; i < count; ++i)
            o[i] = unsignedBytes ? int16_t(in[i] * 256 - 32768) : int16_t(int8_t(in[i]) * 256);
        break;
    }
    case 16: {
        auto* o = static_cast<int16_t*>(out);
        for (int64_t i = 0; i < count; ++i)
            o[i] = int16_t(dataBigEndian ? zel::loadBE16(in + 2 * i) : zel::loadLE16(in + 2 * i));
        break;
    }
    case 24: {
        auto* o = static_cast<uint8_t*>(out);
        // 24-bit samples stay packed in three bytes but are stored in host order.
        const bool swap = dataBigEndian != _hostBigEndian;
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* a = in + 3 * i;
            uint8_t* b = o + 3 * i;
            if (swap) {
                b[0] = a[2];
                b[1] = a[1];
                b[2] = a[0];
            } else {
                b[0] = a[0];
                b[1] = a[1];
                b[2] = a[2];
            }
        }
        break;
    }
    case 32: {
        auto* o = static_cast<float*>(out);
        for (int64_t i = 0; i < count; ++i) {
            int32_t v = int32_t(dataBigEndian ? zel::loadBE32(in + 4 * i) : zel::loadLE32(in + 4 * i));
            // Scaled so 0x40000000 gives 0.5; 24-bit data left-justified in 4 bytes fits the same
            // scale.
            o[i] = float(double(v) * 0x1p-31);
        }
        break;
    }
    case 48: {
        auto* o = static_cast<float*>(out);
        for (int64_t i = 0; i < count; ++i)
            o[i] = std::bit_cast<float>(dataBigEndian ? zel::loadBE32(in + 4 * i) : zel::loadLE32(in + 4 * i));
        // A last value not strictly between −10 and 10, NaN included, is set to 0.
        if (count > 0 && !(o[count - 1] > -10.0f && o[count - 1] < 10.0f))
            o[count - 1] = 0.0f;
        break;
    }
    case 64: {
        auto* o = static_cast<float*>(out);
        for (int64_t i = 0; i < count; ++i)
            o[i] = float(std::bit_cast<double>(dataBigEndian ? zel::loadBE64(in + 8 * i) : zel::loadLE64(in + 8 * i)));
        break;
    }
    default: break;
    }
    // Any earlier data is freed before being replaced; size is in bytes.
    std::free(s.data);
    s.data = out;
    s.size = int32_t(count * outBytes);
    s.dataFormat = format;
    return true;
}

bool SampleFileReadDataLater::readData(int size)
{
    // Only the place, size and container byte order are recorded; nothing is read or converted.
    dataPosition = _position;
    dataSize = size;
    dataIsBigEndian = _bigEndian;
    return true;
}

} // namespace Zel::Q2
