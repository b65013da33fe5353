#pragma once
// Talmaro program files written from their layout: big-endian "FORM"
// files with the chunks of the reader, padded to the 256 bytes the reader
// asks for.
#include "FileFixtures.h"

#include <string>
#include <vector>

namespace fixtures::talmaro {

struct Chunk {
    std::string id;
    Bytes body;
};

// A name field: length byte and characters, within `width` bytes.
inline Bytes nameField(const std::string& name, size_t width)
{
    Bytes b(width, 0);
    b[0] = uint8_t(name.size());
    std::copy(name.begin(), name.begin() + long(std::min(name.size(), width - 1)), b.begin() + 1);
    return b;
}

// The whole file; an "ANNO" chunk pads it to 256 bytes. formLength < 0
// writes the true length, otherwise the value given.
inline Bytes file(const std::string& type, const std::vector<Chunk>& chunks, int64_t formLength = -1,
                  bool pad = true)
{
    Bytes body;
    for (const Chunk& c : chunks)
        put(body, cat(text(c.id), be32(int64_t(c.body.size())), c.body));
    if (pad && body.size() + 12 < 256)
        put(body, cat(text("ANNO"), be32(int64_t(256 - 20 - body.size())), Bytes(256 - 20 - body.size(), 0)));
    return cat(text("FORM"), be32(formLength >= 0 ? formLength : int64_t(body.size() + 4)), text(type), body);
}

inline Chunk version(const std::string& mark = "Monk") { return {"FVER", text(mark)}; }

constexpr int kFileStride = 64;
inline Chunk fileList(const std::vector<std::string>& names)
{
    Bytes b = cat(be32(int64_t(names.size())), be32(kFileStride));
    for (const std::string& n : names)
        put(b, cat(Bytes(32, 0), nameField(n, kFileStride - 32)));
    return {"FILP", b};
}

struct SampleRecord {
    int fileIndex = 0;
    int length = 1000;
    std::string name = "s";
    bool loops = false;
};
constexpr int kSampleStride = 64;
inline Chunk sampleList(const std::vector<SampleRecord>& records)
{
    Bytes b = cat(be32(int64_t(records.size())), be32(kSampleStride), be32(0));
    for (const SampleRecord& r : records) {
        Bytes e(kSampleStride, 0);
        zel::storeBE16(&e[2], uint16_t(r.fileIndex));
        zel::storeBE32(&e[14], uint32_t(r.length));
        const Bytes n = nameField(r.name, 32);
        std::copy(n.begin(), n.end(), e.begin() + 18);
        zel::storeBE16(&e[60], r.loops ? 1 : 0);
        put(b, e);
    }
    return {"KeyS", b};
}

struct Layer {
    int sample = 0;
    int step = 0;
    int level = 99;
    int start = 0; // units of 256 frames
    int root = 60;
};
struct Zone {
    int top = 127;
    int pan = 0;
    std::vector<Layer> layers{Layer{}};
};
inline Chunk keyZones(const std::vector<Zone>& zones)
{
    Bytes b = cat(be16(int(zones.size())), be16(0), be16(0));
    for (const Zone& z : zones) {
        put(b, cat(be16(z.top), be16(z.pan), be16(int(z.layers.size()))));
        for (const Layer& l : z.layers)
            put(b, cat(be16(0), be16(l.sample), be32(0), be16(l.step), be16(l.level), be16(0), be16(l.start),
                       be16(l.root)));
    }
    return {"KeyP", b};
}

// A body of 16-bit values at the given offsets.
inline Bytes values16(size_t size, std::initializer_list<std::pair<size_t, int>> fields)
{
    Bytes b(size, 0);
    for (const auto& [at, v] : fields)
        zel::storeBE16(&b[at], uint16_t(v));
    return b;
}

struct General {
    int lowKey = 0, highKey = 127, octaves = 0, semitones = 0, fine = 0, fineSwitch = 1, tracking = 1;
    int resonance = 0, filterMode = 2, pan = 0, level = 99, bend = 2, cutoff = 255;
};
inline Chunk general(const General& g)
{
    return {"GenP", values16(60, {{4, g.lowKey}, {6, g.highKey}, {8, g.octaves}, {10, g.semitones}, {12, g.fine},
                                  {14, g.fineSwitch}, {16, g.tracking}, {28, g.resonance}, {30, g.filterMode},
                                  {38, g.pan}, {46, g.level}, {52, g.bend}, {58, g.cutoff}})};
}

// One wave file, one sample record, one zone over every key: a program
// that reads completely.
inline std::vector<Chunk> oneSample(const std::string& fileName, SampleRecord record = {}, Zone zone = {})
{
    return {version(), fileList({fileName}), sampleList({record}), keyZones({zone})};
}

} // namespace fixtures::talmaro
