// The sample description chunks: from the chunks of a sample file to one
// Zel::Q2::Sample record.
#include "OldQ2ChunkParser.h"

#include "q2Sample.h"
#include "zelAiffRate.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

using zel::fourCC;
using Zel::Q2::Sample;

namespace {

// Saturates to the int32 range, so 5e9 becomes INT32_MAX instead of wrapping.
int32_t clampToInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A frame position stored as a floating-point number, or -1 when it is none.
int64_t wholeFrame(double v) { return std::isfinite(v) && v >= 0.0 && v <= double(INT32_MAX) ? int64_t(v) : -1; }

// Rounds up to whole bytes: 12 becomes 16, 20 becomes 24, and 0 stays 0.
int roundBits(int bits) { return (bits + 7) / 8 * 8; }

// The text of four characters of a chunk for "%4.4s".
struct FourChars {
    explicit FourChars(const uint8_t* p) { std::memcpy(text, p, 4); }
    // The fifth byte stays zero, so the text is terminated whatever the four id bytes are.
    char text[5] = {};
};

} // namespace

// The walk calls this once per chunk, passing the form type the chunk sits in; true goes on and
// false stops the walk. A chunk in the wrong form is ignored, so a COMM inside a WAVE changes
// nothing. Multi-byte fields follow the file's byte order, except the FourCC types and the CAF
// fields read with loadBE.
bool OldQ2ChunkParser::handleSampleChunk(uint32_t walkType, uint32_t id, int32_t size, int64_t position)
{
    const bool wave = walkType == fourCC("WAVE") || walkType == fourCC("wave");
    const bool aiff = walkType == fourCC("AIFF") || walkType == fourCC("AIFC");
    const bool caf = walkType == fourCC("caff");
    Sample& s = *_sample;
    const bool big = _fileBigEndian;
    auto u16 = [big](const uint8_t* p) { return big ? zel::loadBE16(p) : zel::loadLE16(p); };
    auto u32 = [big](const uint8_t* p) { return big ? zel::loadBE32(p) : zel::loadLE32(p); };
    auto f32 = [&](const uint8_t* p) { return std::bit_cast<float>(u32(p)); };

    // The chunk's bytes; a chunk too short for its fields is skipped, one
    // that cannot be read fails the walk.
    const uint8_t* p = nullptr;
    bool readFailed = false;
    // A size below the minimum answers false without setting readFailed, so result() then answers
    // true and the chunk is skipped.
    auto body = [&](int minimum) {
        if (size < minimum)
            return false;
        p = readChunkData(size, position);
        readFailed = !p;
        return p != nullptr;
    };
    // Turns a skipped chunk into true and a failed read into failCorrupt's answer.
    auto result = [&]() { return readFailed ? failCorrupt() : true; };

    switch (id) {
    case fourCC("fmt "): {
        if (!wave)
            return true;
        // A fmt chunk shorter than 16 bytes stops the walk, unlike the other short chunks, which
        // are skipped.
        if (size < 16)
            return false;
        if (!body(16))
            return result();
        int tag = u16(p);
        const int channels = u16(p + 2);
        const int blockAlign = u16(p + 12);
        // Only the low byte of the stored depth counts, rounded up to whole bytes.
        int bits = roundBits(u16(p + 14) & 0xff);
        if (tag != 1 && tag != 3 && tag != 0xfffe) {
            setError("Unsupported data format (%d)", tag);
            return false;
        }
        if (tag == 0xfffe) {
            // The sub-format GUID names the plain tag whose path the data takes.
            static constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            // The chunk is read again requiring 40 bytes; sizes 16 to 39 are refused below. After
            // the tail at 26 matches the table, the two bytes at 24 replace the tag.
            if (size >= 40 && !body(40))
                return result();
            if (size < 40 || std::memcmp(p + 26, kSubFormatTail, sizeof kSubFormatTail) != 0) {
                setError("Unsupported data format (%d)", tag);
                return false;
            }
            tag = u16(p + 24);
            if (tag != 1 && tag != 3) {
                setError("Unsupported data format (%d)", tag);
                return false;
            }
        }
        // For example, stereo with blockAlign 8 and 24 bits is taken as 32-bit float data.
        if (bits == 24 && blockAlign == 4 * channels) {
            bits = 32; // 24-bit samples in 4 bytes are floating point
            tag = 3;
        }
        s.channels = channels;
        s.sampleRate = float(u32(p + 4));
        // Accepts 8, 16 and 24 bits, and 32 or 64 only for float data. Channels and rate are
        // stored even when the depth is then refused.
        if (!(bits == 8 || bits == 16 || bits == 24 || ((bits == 32 || bits == 64) && tag != 1))) {
            setError("Unsupported bit depth (%d)", bits);
            return false;
        }
        s.bitDepth = int8_t(bits);
        return true;
    }
    case fourCC("data"):
        if (aiff)
            return true;
        // Outside CAF, the data starts at the chunk's position.
        if (!caf) {
            _currentPosition = position;
            return dataChunk(size);
        }
        // A CAF data chunk too short for its edit count is ignored and leaves no data position.
        if (size < 4)
            return true;
        _currentPosition = position + 4; // after the edit count
        return dataChunk(size - 4);
    case fourCC("smpl"): {
        if (!wave || !body(36))
            return result();
        const bool looped = u32(p + 28) != 0;
        // A looped smpl chunk needs its first loop record, which ends at byte 60.
        if (looped && size < 60)
            return true;
        s.rootKey = int32_t(u32(p + 12));
        // The signed fraction of a semitone is scaled by 2^32, so 0x80000000 gives -0.5 and the
        // root key then moves up one.
        s.fineTune = float(double(int32_t(u32(p + 16))) * 0x1p-32);
        if (s.fineTune < 0.0f)
            s.rootKey += 1; // base key + detune = unity note + fraction
        if (looped) {
            const int64_t start = u32(p + 44);
            const int64_t end = u32(p + 48);
            // The stored end is inclusive: start 100 and end 199 give loopEnd 200 and loopLength
            // 100.
            s.loopEnd = clampToInt32(end + 1);
            s.loopLength = clampToInt32(end - start + 1);
            s.loopFraction = float(double(int32_t(u32(p + 52))) * 0x1p-32);
        }
        return true;
    }
    case fourCC("inst"):
        if (caf) {
            if (!body(28))
                return result();
            // The float note is split into key and tune with the tune kept within ±0.5: 60.7 gives
            // key 61 and tune about -0.3, while 60.3 stays key 60 with 0.3.
            const float note = f32(p);
            if (std::isfinite(note) && std::fabs(note) < 1000.0f) {
                s.rootKey = int32_t(note);
                s.fineTune = note - float(s.rootKey);
                if (s.fineTune > 0.5f) {
                    s.rootKey += 1;
                    s.fineTune -= 1.0f;
                }
            }
            s.zone.lowKey = p[4];
            s.zone.highKey = p[5];
            s.zone.lowVelocity = p[6];
            s.zone.highVelocity = p[7];
        } else if (wave) {
            if (!body(7))
                return result();
            // A root key set earlier, for example by smpl, wins here; 0 counts as unset.
            if (s.rootKey == 0)
                s.rootKey = p[0];
            s.zone.lowKey = p[3];
            s.zone.highKey = p[4];
            s.zone.lowVelocity = p[5];
            s.zone.highVelocity = p[6];
        }
        return true;
    case fourCC("acid"): {
        if (!wave || !body(24))
            return result();
        const uint32_t flags = u32(p);
        const float tempo = f32(p + 20);
        // Tempo is taken only with flag 4 and only strictly between 20 and 1000. Root and detune
        // are taken only with flag 2, and then override earlier values.
        if ((flags & 4) && tempo > 20.0f && tempo < 1000.0f)
            s.tempo = tempo;
        if (flags & 2) {
            s.rootKey = int32_t(u32(p + 4) & 127);
            const float detune = f32(p + 8);
            s.fineTune = std::isfinite(detune) ? detune : 0.0f;
        }
        return true;
    }
    case fourCC("COMM"): {
        const bool compressed = walkType == fourCC("AIFC");
        // AIFC's COMM carries its compression type at 18, so it needs 22 bytes.
        if (!aiff || !body(compressed ? 22 : 18))
            return result();
        s.channels = int16_t(u16(p));
        // dataChunk later recomputes the frames from the data size when the depth and channels are
        // positive.
        s.frames = clampToInt32(u32(p + 2));
        int bits = roundBits(u16(p + 6) & 0xff);
        s.sampleRate = float(zel::aiffRateFromExtended(p + 8));
        if (compressed) {
            const uint32_t type = zel::loadBE32(p + 18);
            bool accepted = false;
            if (type == fourCC("fl32") || type == fourCC("FL32")) {
                bits = 32;
                accepted = true;
            } else if (type == fourCC("fl64") || type == fourCC("FL64")) {
                bits = 64;
                accepted = true;
            } else if (type == fourCC("sowt")) {
                // For example, sowt 16 becomes -16: dataChunk derives no frames from it and
                // parseSample's depth test fails.
                bits = -bits; // little-endian data: kept, but not usable
                accepted = bits == -16 || bits == -24;
            } else if (type != fourCC("NONE") && type != fourCC("twos") && type != fourCC("in24") &&
                       type != fourCC("raw ")) {
                setError("Unsupported data format (%4.4s)", FourChars(p + 18).text);
                return false;
            }
            // The uncompressed types pass only with 16 or 24 bits, so twos with 8 bits is refused;
            // plain AIFF skips this test.
            if (!accepted && bits != 16 && bits != 24) {
                setError("Unsupported bit depth (%d)", bits);
                return false;
            }
        }
        s.bitDepth = int8_t(bits);
        return true;
    }
    case fourCC("SSND"): {
        if (!aiff || !body(8))
            return result();
        // Data begins offset bytes after the 8-byte header. Size 1008 with offset 0 gives 1000
        // data bytes at position + 8, and an offset past the chunk or the file stops the walk.
        const int64_t offset = u32(p); // the block size at 4 is not used
        _currentPosition = position + 8;
        if (offset > _length - _currentPosition || offset > int64_t(size) - 8)
            return false;
        _currentPosition += offset;
        return dataChunk(int32_t(size - 8 - offset));
    }
    case fourCC("INST"):
        if (!aiff || !body(20))
            return result();
        // The detune byte is in cents, so -50 gives -0.5.
        s.rootKey = int8_t(p[0]);
        s.fineTune = float(int8_t(p[1])) * 0.01f;
        if (u16(p + 8) == 1) { // forward sustain loop
            _sustainBegin = int16_t(u16(p + 10));
            _sustainEnd = int16_t(u16(p + 12));
        }
        s.zone.lowKey = p[2];
        s.zone.highKey = p[3];
        s.zone.lowVelocity = p[4];
        s.zone.highVelocity = p[5];
        return true;
    case fourCC("MARK"):
        // Only the first MARK is kept. Its bytes are copied, and markers are resolved after the
        // walk, once INST's sustain ids are known.
        if (!aiff || _haveMark || !body(0))
            return result();
        _mark.assign(p, p + size);
        _haveMark = true;
        return true;
    case fourCC("basc"): {
        if (!aiff || !body(16))
            return result();
        const int root = u16(p + 8);
        // Applies only when no key is set yet; a root of 48 gives key 60.
        if (root != 0 && s.rootKey == 0)
            s.rootKey = root + 12;
        const int beats = int16_t(u16(p + 6));
        const int denominator = int16_t(u16(p + 14));
        // Beats are scaled to quarter notes: 6 beats over denominator 8 gives 3.
        if (denominator != 0)
            _beatCount = float(beats) * 4.0f / float(denominator);
        return true;
    }
    case fourCC("trns"): {
        // Markers come from the first trns only: a count at 74, then 24-byte records from 80, each
        // beginning with a frame. A count that runs past the chunk leaves no markers.
        if (!aiff || s.markerCount > 0 || !body(80))
            return result();
        const int count = int16_t(u16(p + 74));
        if (count <= 0 || 80 + int64_t(24) * count > size)
            return true;
        s.allocateMarkers(count);
        for (int i = 0; i < count; ++i)
            s.markers[size_t(i)].frame = clampToInt32(u32(p + 80 + 24 * i));
        return true;
    }
    case fourCC("desc"): {
        if (!caf || !body(32))
            return result();
        if (zel::loadBE32(p + 8) != fourCC("lpcm")) {
            setError("Unsupported data format (%4.4s)", FourChars(p + 8).text);
            return false;
        }
        const double rate = std::bit_cast<double>(zel::loadBE64(p));
        // A non-finite rate, or one out of range, becomes 0.
        s.sampleRate = std::isfinite(rate) && rate >= 0.0 && rate <= 1.0e7 ? float(rate) : 0.0f;
        s.channels = clampToInt32(u32(p + 24));
        const uint32_t flags = u32(p + 12);
        int bits = int(u32(p + 28) & 0xff);
        // Floating-point data is refused along with every other depth.
        if (bits != 16 && bits != 24) {
            setError("Unsupported bit depth (%d)", bits);
            return false;
        }
        // Flag 2 stores the depth as negative, which parseSample then does not accept.
        s.bitDepth = int8_t(flags & 2 ? -bits : bits);
        return true;
    }
    case fourCC("mark"): {
        if (!caf || !body(8))
            return result();
        // Each marker is 28 bytes from offset 8, with its type at 0 and its frame as a big-endian
        // double at 4. Invalid frames are skipped, and for each type the last valid marker wins.
        const int64_t count = u32(p + 4);
        if (8 + 28 * count > size)
            return true;
        int64_t start = 0;
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* m = p + 8 + 28 * i;
            const int64_t frame = wholeFrame(std::bit_cast<double>(zel::loadBE64(m + 4)));
            if (frame < 0)
                continue;
            if (zel::loadBE32(m) == fourCC("slbg"))
                start = frame;
            else if (zel::loadBE32(m) == fourCC("slen"))
                s.loopEnd = int32_t(frame);
        }
        // Slbg 100 and slen 300 give a loop length of 200; with no slbg the start is 0.
        if (start < s.loopEnd)
            s.loopLength = s.loopEnd - int32_t(start);
        return true;
    }
    case fourCC("minf"):
        s.minfSeen = 1;
        return true;
    case fourCC("Qxmo"): {
        if (!body(0))
            return result();
        // At least one byte is allocated, so an empty chunk still has a buffer.
        s.privateChunks = std::make_unique<uint8_t[]>(size_t(std::max(size, 1)));
        s.privateChunksSize = size;
        uint8_t* copy = s.privateChunks.get();
        std::memcpy(copy, p, size_t(size));
        // Records up to a zero id: id, 32-bit little-endian length, payload.
        // Each id becomes a native integer with its first character high.
        int64_t at = 0;
        while (at + 8 <= size) {
            const uint32_t record = zel::loadBE32(copy + at);
            const int64_t length = zel::loadLE32(copy + at + 4);
            // Stops at a zero id or at a length that runs past the chunk; the records after it
            // stay as stored.
            if (record == 0 || length > size - at - 8)
                break;
            std::memcpy(copy + at, &record, 4);
            at += 8 + length;
        }
        return true;
    }
    default: return true;
    }
}

// Resets the per-file state, walks the chunks, then resolves the AIFF loop and derives tempo and
// marker beats. The answer rests only on the record: frames, a positive depth and channels.
bool OldQ2ChunkParser::parseSample(Sample* sample, const char* path)
{
    _sample = sample;
    _mark.clear();
    _haveMark = false;
    _sustainBegin = _sustainEnd = 0;
    _beatCount = 0.0f;
    readFile(path);
    applyLoopMarkers();
    finishSample();
    Sample& s = *sample;
    return s.frames > 0 && s.bitDepth > 0 && s.channels > 0;
}

void OldQ2ChunkParser::applyLoopMarkers()
{
    // Only an INST sustain loop with distinct ids uses MARK. Each marker holds an id, a position
    // and a counted name padded to even, so a name length of 3 skips 3 bytes and a length of 4
    // skips 5.
    if (_haveMark && _sustainBegin != _sustainEnd) {
        zel::ByteReader r(_mark.data(), _mark.size());
        const int count = r.be16();
        int64_t start = 0;
        for (int i = 0; i < count; ++i) {
            const int16_t id = int16_t(r.be16());
            const int32_t position = clampToInt32(r.be32());
            const int nameLength = r.u8();
            r.skip(size_t(nameLength + ((nameLength + 1) & 1))); // the counted name is padded to even
            // A truncated chunk stops at the first marker that runs past its bytes.
            if (!r.ok())
                break;
            if (id == _sustainEnd)
                _sample->loopEnd = position;
            if (id == _sustainBegin)
                start = position;
        }
        if (start < _sample->loopEnd)
            _sample->loopLength = _sample->loopEnd - int32_t(start);
    }
    _mark.clear();
    _haveMark = false;
}

void OldQ2ChunkParser::finishSample()
{
    Sample& s = *_sample;
    if (s.frames > 0) {
        if (double(s.sampleRate) * _beatCount > 0.0)
            s.tempo = s.sampleRate * _beatCount * 60.0f / float(s.frames);
        if (s.markers) {
            for (int i = 0; i < s.markerCount; ++i)
                s.markers[size_t(i)].beat = _beatCount / float(s.frames) * float(s.markers[size_t(i)].frame);
            // The end entry at index markerCount, after the filled markers, holds the total frames
            // and beats.
            s.markers[size_t(s.markerCount)] = {s.frames, _beatCount};
        }
    }
    if (s.markers && s.loopLength == 0)
        s.loopEnd = s.loopLength = s.frames; // a sliced loop plays whole
    // clampLoop answers a message when it had to cut the loop; it is stored only when no error
    // text exists yet.
    const char* cut = s.clampLoop();
    if (cut && !_errorText[0])
        setError("%s", cut); // kept for the caller, not printed
    // Reversed ranges are swapped so that low never exceeds high.
    if (s.zone.lowKey > s.zone.highKey)
        std::swap(s.zone.lowKey, s.zone.highKey);
    if (s.zone.lowVelocity > s.zone.highVelocity)
        std::swap(s.zone.lowVelocity, s.zone.highVelocity);
}
