/*
 * Builds EXS instrument files in memory for the reader and conversion tests. Each record builder
 * (instrument header, zone, group, sample, parameters) lays out its fields through a Writer in the
 * chosen byte order and returns a Chunk. chunk() adds the header, and file() joins chunks in the
 * given order with nothing before or between them. Sizes, declared sizes, types and signatures can
 * be changed afterwards to build damaged files from the same builders.
 */
#pragma once
// EXS instrument files written from their layout: 84-byte chunk headers in
// either byte order, then the chunk's data.
#include "FileFixtures.h"

#include <string>
#include <vector>

namespace fixtures::exs {

// Values in one chunk's byte order.
struct Writer {
    explicit Writer(bool little) : little(little) {}
    bool little;
    Bytes out;
    // Only the low byte is kept, so a fine tune of -50 is stored as 206.
    Writer& u8(int v) { return out.push_back(uint8_t(v)), *this; }
    Writer& u16(int v) { return put(out, little ? le16(v) : be16(v)), *this; }
    Writer& u32(int64_t v) { return put(out, little ? le32(v) : be32(v)), *this; }
    Writer& zeros(size_t n) { return out.insert(out.end(), n, 0), *this; }
    // Always writes n bytes: the text is cut to n or zero-padded, and it has no terminating zero
    // when it fills the field.
    Writer& textField(const std::string& s, size_t n)
    {
        Bytes b(n, 0);
        std::copy(s.begin(), s.begin() + long(std::min(s.size(), n)), b.begin());
        return put(out, b), *this;
    }
};

struct Chunk {
    int type = 0;     // stored as given (0x80 and up: the top-bit forms)
    Bytes data;
    std::string name;
    bool little = true;
    int64_t size = -1; // declared data size; -1: the data's size
    std::string signature = "TBOS";
};

inline Bytes chunk(const Chunk& c)
{
    Writer w(c.little);
    // Header: a byte order flag (1 little, 0 big), two zero bytes, the type, the size word, two
    // zero words, the 4-byte signature and the 64-byte name, 84 bytes in all.
    w.u8(c.little ? 1 : 0).u8(0).u8(0).u8(c.type);
    w.u32(c.size >= 0 ? c.size : int64_t(c.data.size())).u32(0).u32(0);
    w.textField(c.signature, 4).textField(c.name, 64);
    put(w.out, c.data);
    return w.out;
}

inline Bytes file(const std::vector<Chunk>& chunks)
{
    Bytes out;
    for (const Chunk& c : chunks)
        put(out, chunk(c));
    return out;
}

inline Chunk instrument(int zones, int groups, int samples, bool little = true)
{
    Writer w(little);
    // Ten words, 40 bytes: a zero word, the zone, group and sample counts, then six zero words.
    w.u32(0).u32(zones).u32(groups).u32(samples);
    for (int i = 4; i < 10; ++i)
        w.u32(0);
    return {0, w.out, "Instrument", little};
}

struct Zone {
    int flags = 0, root = 60, fine = 0, pan = 0, volume = 0;
    int keyLow = 0, keyHigh = 127, velLow = 0, velHigh = 127;
    int64_t start = 0, end = 4999, loopStart = 0, loopEnd = 0, crossfade = 0;
    int loopFlags = 0, coarse = 0;
    int64_t group = 0, sample = 0;
    size_t size = 104;
};
inline Chunk zone(const Zone& z, bool little = true)
{
    Writer w(little);
    w.u8(z.flags).u8(z.root).u8(z.fine).u8(z.pan).u8(z.volume).u8(0).u8(z.keyLow).u8(z.keyHigh).u8(0);
    w.u8(z.velLow).u8(z.velHigh).u8(0).u32(z.start).u32(z.end).u32(z.loopStart).u32(z.loopEnd).u32(z.crossfade);
    // The group index sits at byte 88 and the sample index at 92. The two 7 words fill 96..103, so
    // a size of 96 cuts them off.
    w.u8(0).u8(z.loopFlags).zeros(2 + 44).u8(z.coarse).zeros(7).u32(z.group).u32(z.sample).u32(7).u32(7);
    w.out.resize(z.size, 0);
    return {1, w.out, "Zone", little};
}

struct Group {
    int volume = 0, pan = 0, voices = 16, velLow = 0, velHigh = 127;
    int64_t attack = 0, decay = 0, sustain = 0, release = 0;
    int selectType = 0, controller = 0, selectLow = 0, selectHigh = 127, keyLow = 0, keyHigh = 127;
    size_t size = 96;
};
inline Chunk group(const std::string& name, const Group& g, bool little = true)
{
    Writer w(little);
    w.u8(g.volume).u8(g.pan).u8(g.voices).u8(0).u8(0).u8(g.velLow).u8(g.velHigh).zeros(5);
    // The envelope words start at byte 56 and the selection bytes at 84.
    w.zeros(28 + 4 + 12).u32(g.attack).u32(g.decay).u32(g.sustain).u32(g.release).zeros(12);
    w.u8(g.selectType).u8(g.controller).u8(g.selectLow).u8(g.selectHigh).u8(g.keyLow).u8(g.keyHigh).zeros(6);
    w.out.resize(g.size, 0);
    return {2, w.out, name, little};
}

inline Chunk sample(const std::string& fileName, const std::string& folder, bool little = true)
{
    Writer w(little);
    // 336 bytes: 80 zeros, then the folder; the chunk name holds the file name.
    w.zeros(80).textField(folder, 256);
    return {3, w.out, fileName, little};
}

inline Chunk parameters(const std::vector<std::pair<int, int>>& values, bool little = true)
{
    Writer w(little);
    // Writes the full pair count but only the first 100 ids (one byte each) and values (two bytes
    // each), 304 bytes in all.
    w.u32(int64_t(values.size()));
    for (size_t i = 0; i < 100; ++i)
        w.u8(i < values.size() ? values[i].first : 0);
    for (size_t i = 0; i < 100; ++i)
        w.u16(i < values.size() ? values[i].second : 0);
    return {4, w.out, "Parameters", little};
}

} // namespace fixtures::exs
