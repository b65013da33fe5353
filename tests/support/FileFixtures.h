#pragma once
// Builders for the sample-file fixtures of these tests: every container is
// written byte by byte here, from the layouts the readers accept.
#include "q2File.h"
#include "zelByteOrder.h"
#include "zelRandom.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

struct Chunk {
    std::string id; // four characters
    Bytes body;
    int64_t declaredSize = -1; // overrides the size field when >= 0
};

inline void put(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
inline void putText(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }

inline Bytes le16(int v) { Bytes b(2); zel::storeLE16(b.data(), uint16_t(v)); return b; }
inline Bytes le32(int64_t v) { Bytes b(4); zel::storeLE32(b.data(), uint32_t(v)); return b; }
inline Bytes be16(int v) { Bytes b(2); zel::storeBE16(b.data(), uint16_t(v)); return b; }
inline Bytes be32(int64_t v) { Bytes b(4); zel::storeBE32(b.data(), uint32_t(v)); return b; }
inline Bytes be64(uint64_t v) { Bytes b(8); zel::storeBE64(b.data(), v); return b; }
inline Bytes le64(uint64_t v) { Bytes b(8); zel::storeLE64(b.data(), v); return b; }

template <typename... T>
Bytes cat(const T&... parts)
{
    Bytes out;
    (put(out, parts), ...);
    return out;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// RIFF or RF64 WAVE: little-endian sizes, bodies padded to an even length.
inline Bytes riff(const std::vector<Chunk>& chunks, const std::string& magic = "RIFF", int sizeAdjust = 0,
                  const std::string& form = "WAVE")
{
    Bytes body;
    for (const Chunk& c : chunks) {
        putText(body, c.id);
        put(body, le32(c.declaredSize >= 0 ? c.declaredSize : int64_t(c.body.size())));
        put(body, c.body);
        if (c.body.size() & 1)
            body.push_back(0);
    }
    Bytes out = text(magic);
    put(out, le32(int64_t(body.size()) + 4 + sizeAdjust));
    putText(out, form);
    put(out, body);
    return out;
}

// FORM AIFF / AIFC: big-endian sizes, bodies padded to an even length.
inline Bytes form(const std::string& type, const std::vector<Chunk>& chunks)
{
    Bytes body;
    for (const Chunk& c : chunks) {
        putText(body, c.id);
        put(body, be32(c.declaredSize >= 0 ? c.declaredSize : int64_t(c.body.size())));
        put(body, c.body);
        if (c.body.size() & 1)
            body.push_back(0);
    }
    Bytes out = text("FORM");
    put(out, be32(int64_t(body.size()) + 4));
    putText(out, type);
    put(out, body);
    return out;
}

// CAF: an 8-byte file header, 64-bit big-endian chunk sizes, no padding.
// kCafToEnd as a declared size writes -1 (data to the end of the file).
constexpr int64_t kCafToEnd = INT64_MAX;
inline Bytes caf(const std::vector<Chunk>& chunks)
{
    Bytes out = cat(text("caff"), be16(1), be16(0));
    for (const Chunk& c : chunks) {
        putText(out, c.id);
        put(out, be64(c.declaredSize == kCafToEnd ? ~uint64_t(0)
                                                  : uint64_t(c.declaredSize >= 0 ? c.declaredSize : int64_t(c.body.size()))));
        put(out, c.body);
    }
    return out;
}

// Wave64: 16-byte identifiers, sizes that include the 24-byte chunk header
// (and the 40-byte file header), bodies padded to a multiple of 8.
inline Bytes wave64(const std::vector<Chunk>& chunks)
{
    const Bytes guidTail = {0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a};
    Bytes body;
    for (const Chunk& c : chunks) {
        putText(body, c.id);
        put(body, guidTail);
        put(body, le64(uint64_t(c.body.size()) + 24));
        put(body, c.body);
        while (body.size() % 8)
            body.push_back(0);
    }
    Bytes out = text("riff");
    put(out, guidTail);
    put(out, le64(uint64_t(body.size()) + 40));
    putText(out, "wave");
    put(out, guidTail);
    put(out, body);
    return out;
}

inline Bytes fmt(int tag, int channels, int rate, int bits, int blockAlign = -1)
{
    if (blockAlign < 0)
        blockAlign = channels * ((bits + 7) / 8);
    return cat(le16(tag), le16(channels), le32(rate), le32(int64_t(rate) * blockAlign), le16(blockAlign), le16(bits));
}

// WAVE_FORMAT_EXTENSIBLE: the plain fields, then valid bits, channel mask
// and the sub-format GUID naming the plain tag (subTag) or, with foreign
// set, a GUID of another family.
inline Bytes extensibleFmt(int subTag, int channels, int rate, int bits, bool foreign = false)
{
    const Bytes tail = foreign ? Bytes(14, 0x5a)
                               : Bytes{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    return cat(fmt(0xfffe, channels, rate, bits), le16(22), le16(bits), le32(channels == 1 ? 4 : 3), le16(subTag),
               tail);
}

// 'smpl' with a unity note, pitch fraction and one loop (or none when loopEnd < 0).
inline Bytes smpl(int unity, uint32_t fraction, int loopStart, int loopEnd)
{
    Bytes b = cat(le32(0), le32(0), le32(22676), le32(unity), le32(fraction), le32(0), le32(0),
                  le32(loopEnd >= 0 ? 1 : 0), le32(0));
    if (loopEnd >= 0)
        put(b, cat(le32(0), le32(0), le32(loopStart), le32(loopEnd), le32(0), le32(0)));
    return b;
}

inline Bytes pcm16le(const std::vector<int16_t>& v)
{
    Bytes b;
    for (int16_t s : v)
        put(b, le16(s));
    return b;
}
inline Bytes pcm16be(const std::vector<int16_t>& v)
{
    Bytes b;
    for (int16_t s : v)
        put(b, be16(s));
    return b;
}

// 80-bit extended float of an integer rate.
inline Bytes extended(double rate)
{
    int e = int(std::floor(std::log2(rate)));
    uint64_t mantissa = uint64_t(rate * std::ldexp(1.0, 63 - e));
    return cat(be16(16383 + e), be64(mantissa));
}

inline Bytes comm(int channels, int frames, int bits, double rate, const std::string& compression = "")
{
    Bytes b = cat(be16(channels), be32(frames), be16(bits), extended(rate));
    if (!compression.empty()) {
        putText(b, compression);
        b.push_back(0); // empty counted name
        b.push_back(0);
    }
    return b;
}

inline Bytes ssnd(const Bytes& data, int offset = 0)
{
    Bytes b = cat(be32(offset), be32(0));
    b.resize(b.size() + size_t(offset));
    put(b, data);
    return b;
}

// AIFF "INST": base note, detune (cents), key and velocity ranges, and a
// sustain loop (play mode, begin and end marker ids).
inline Bytes inst(int note, int cents, int lowKey, int highKey, int lowVelocity, int highVelocity, int playMode = 0,
                  int beginMarker = 0, int endMarker = 0)
{
    return cat(Bytes{uint8_t(note), uint8_t(cents), uint8_t(lowKey), uint8_t(highKey), uint8_t(lowVelocity),
                     uint8_t(highVelocity)},
               be16(0), be16(playMode), be16(beginMarker), be16(endMarker), be16(0), be16(0), be16(0));
}

// AIFF "MARK": markers {id, position, name}; each counted name padded to even.
struct AiffMarker {
    int id;
    uint32_t position;
    std::string name;
};
inline Bytes mark(const std::vector<AiffMarker>& markers)
{
    Bytes b = be16(int(markers.size()));
    for (const AiffMarker& m : markers) {
        put(b, cat(be16(m.id), be32(m.position)));
        b.push_back(uint8_t(m.name.size()));
        putText(b, m.name);
        if ((m.name.size() + 1) & 1)
            b.push_back(0);
    }
    return b;
}

// Apple Loops "trns": the marker count at 74, frames from 80, 24 bytes apart.
inline Bytes trns(const std::vector<int>& frames)
{
    Bytes b(74, 0);
    put(b, be16(int(frames.size())));
    b.resize(80, 0);
    for (int f : frames) {
        put(b, be32(f));
        b.resize(b.size() + 20, 0);
    }
    return b;
}

// Apple Loops "basc": beats at 6, root key at 8, time signature at 12 and 14.
inline Bytes basc(int beats, int key, int numerator, int denominator)
{
    return cat(be32(1), be16(0), be16(beats), be16(key), be16(0), be16(numerator), be16(denominator), be16(0));
}

// CAF "desc": rate, format id, flags, bytes per packet, frames per packet,
// channels, bits.
inline Bytes cafDesc(double rate, const std::string& format, int flags, int channels, int bits)
{
    return cat(be64(std::bit_cast<uint64_t>(rate)), text(format), be32(flags), be32(channels * bits / 8), be32(1),
               be32(channels), be32(bits));
}

// CAF "mark" with a sustain loop from start to end.
inline Bytes cafMark(int start, int end)
{
    Bytes b = cat(be32(0), be32(2));
    for (auto [type, frame] : {std::pair<const char*, int>{"slbg", start}, {"slen", end}}) {
        put(b, cat(text(type), be64(std::bit_cast<uint64_t>(double(frame))), be32(0), be32(0), be32(0), be32(0)));
    }
    return b;
}

// One to three random mutations of a file: a byte, a hostile 16- or 32-bit
// value in either byte order, a truncation, or inserted filler bytes.
inline Bytes mutateBytes(Bytes b, zel::Random15& random)
{
    static const uint32_t hostile32[] = {0,           1,           2,          7,       0x7fffffff, 0x80000000u,
                                         0xffffffffu, 0xfffffff8u, 0x7ffffff0, 0x10000, 0x01000000};
    static const uint16_t hostile16[] = {0, 1, 0x7fff, 0x8000, 0xffff, 3, 64};
    const int mutations = 1 + random.next() % 3;
    for (int m = 0; m < mutations && !b.empty(); ++m) {
        const size_t at = size_t(random.next()) * 7919 % b.size();
        switch (random.next() % 5) {
        case 0: b[at] = uint8_t(random.next()); break;
        case 1:
            if (at + 4 <= b.size()) {
                const uint32_t v = hostile32[random.next() % std::size(hostile32)];
                random.next() & 1 ? zel::storeLE32(&b[at], v) : zel::storeBE32(&b[at], v);
            }
            break;
        case 2:
            if (at + 2 <= b.size()) {
                const uint16_t v = hostile16[random.next() % std::size(hostile16)];
                random.next() & 1 ? zel::storeLE16(&b[at], v) : zel::storeBE16(&b[at], v);
            }
            break;
        case 3: b.resize(at); break;
        default: b.insert(b.begin() + long(at), size_t(1 + random.next() % 9), 0xa5); break;
        }
    }
    return b;
}

// A temporary folder, removed with its contents.
class TempFolder {
public:
    TempFolder()
    {
        char name[] = "/tmp/zel-files-XXXXXX";
        const char* made = mkdtemp(name);
        _path = made ? made : "/tmp";
    }
    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(_path, ec);
    }
    const std::string& path() const { return _path; }
    std::string file(const std::string& name) const { return _path + "/" + name; }
    std::string write(const std::string& name, const Bytes& bytes) const
    {
        std::string p = file(name);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        FILE* f = std::fopen(p.c_str(), "wb");
        if (f) {
            if (!bytes.empty())
                std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return p;
    }

private:
    std::string _path;
};

inline Bytes readFile(const std::string& path)
{
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return out;
}

// An in-memory file; seeks from failSeekFrom on fail, as on a broken medium.
class MemoryFile : public Zel::Q2::Q2File {
public:
    explicit MemoryFile(Bytes bytes) : _bytes(std::move(bytes)) {}
    int length() override { return int(_bytes.size()); }
    int position() override { return _position; }
    bool seek(int offset) override
    {
        bool ok = offset >= 0 && offset < failSeekFrom && offset <= length();
        if (ok)
            _position = offset;
        return ok;
    }
    int read(void* buffer, int count) override
    {
        int n = std::max(0, std::min(count, length() - _position));
        if (n > 0)
            std::memcpy(buffer, _bytes.data() + _position, size_t(n));
        _position += n;
        return n;
    }
    bool write(const void*, int) override { return false; }

    int failSeekFrom = INT32_MAX;

private:
    Bytes _bytes;
    int _position = 0;
};

} // namespace fixtures
