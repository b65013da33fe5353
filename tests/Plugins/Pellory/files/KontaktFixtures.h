#pragma once
// Kontakt containers and HALion presets written from their layouts.
#include "ArchiveFixtures.h"
#include "FileFixtures.h"

#include <QByteArray>
#include <QString>
#include <string>
#include <vector>

namespace fixtures {

// A zlib stream (starting 78 9C): qCompress without its length word.
inline Bytes zlibStream(const std::string& text)
{
    const QByteArray packed = qCompress(QByteArray::fromStdString(text));
    return Bytes(packed.begin() + 4, packed.end());
}

inline Bytes chunkHead(uint32_t id) { return cat(le32(id), Bytes(10, 0)); }

struct KontaktName {
    uint32_t value;
    int kind; // 2 file, else folder
    std::string name;
};

inline Bytes kontaktNameTable(const std::vector<KontaktName>& entries)
{
    Bytes b = cat(chunkHead(0x5E70AC54), le32(int64_t(entries.size())), le32(2), Bytes(2, 0));
    for (const KontaktName& e : entries) {
        const QString name = QString::fromStdString(e.name);
        put(b, cat(le16(8 + 2 * (int(name.size()) + 1)), le32(e.value), le16(e.kind)));
        for (QChar c : name)
            put(b, le16(c.unicode()));
        put(b, le16(0));
    }
    return b;
}

inline Bytes kontaktSample(const Bytes& file)
{
    return cat(chunkHead(0x16CCF80A), le32(0), Bytes{2, 9, 9}, le32(int64_t(file.size())), le32(3), le32(0), file,
               Bytes(3, 0));
}

// A chunk of the kind that is skipped, a + b bytes long.
inline Bytes kontaktFiller(int a, int b) { return cat(chunkHead(0x0040179F), le32(a), le32(b), Bytes(size_t(a + b), 7)); }

// Version 2 header up to its first 16-bit value (no extension).
inline Bytes kontakt2Head(uint32_t first = 0x7FA89012, uint32_t second = 0)
{
    return cat(le32(first), le32(second), Bytes(12, 0), le32(0x12345678), Bytes(12, 0));
}

inline Bytes kontakt2Compressed(const std::string& xml, uint32_t first = 0x7FA89012)
{
    return cat(kontakt2Head(first), zlibStream(xml));
}

// Version 1 header with the given marker in place of the stream's 78 9C.
inline Bytes kontakt1File(const std::string& xml, Bytes marker = {0x78, 0x9C}, uint32_t first = 0xB36EE55E,
                          uint32_t second = 0)
{
    const Bytes z = zlibStream(xml);
    return cat(le32(first), le32(second), Bytes(28, 0), marker, Bytes(z.begin() + 2, z.end()));
}

inline Bytes kontaktInstrument(const Bytes& inner) { return cat(chunkHead(0x4916E63C), le32(0), le32(0), le32(0), inner); }

// A monolith: a name table with a folder, a second table (its files,
// placed at 4096 by a filler) holding names, the samples, the instrument.
inline Bytes kontaktMonolith(const std::string& folder, const std::vector<std::string>& names,
                             const std::vector<Bytes>& samples, const std::string& xml, uint32_t folderValue = 4096)
{
    Bytes b = cat(kontakt2Head(), kontaktNameTable({{folderValue, 1, folder}}));
    put(b, kontaktFiller(int(4096 - b.size() - 22), 0));
    std::vector<KontaktName> files;
    for (const std::string& n : names)
        files.push_back({0, 2, n});
    put(b, kontaktNameTable(files));
    for (const Bytes& s : samples)
        put(b, kontaktSample(s));
    put(b, kontaktInstrument(kontakt2Compressed(xml)));
    return b;
}

// HALion preset: header, then chunks.
inline Bytes halionPreset(const std::vector<Bytes>& chunks, int headerLength = 6)
{
    Bytes b = cat(text("CcnK"), Bytes(56, 0), text("HaPa"), be32(headerLength), Bytes(size_t(headerLength), 0));
    for (const Bytes& c : chunks)
        put(b, c);
    return b;
}

struct HalionSample {
    int version = 4110;
    std::string path;
    int keyLow = 0, keyHigh = 127, velLow = 0, velHigh = 127, root = 60;
    int fixedPitch = 0, octave = 5, semitone = 0;
    float fine = 0.5f;
    double volume = 1.0;
    struct Loop {
        double start = 0, end = 0;
        int crossfade = 0;
        bool on = false;
    } loops[4];
};

// A "HaSm" chunk of either layout (4111: 1400-byte fixed part).
inline Bytes halionSampleChunk(const HalionSample& s)
{
    Bytes body = cat(be32(s.version), Bytes(4, 0), text(s.path), Bytes{0}, text("x"), Bytes{0});
    const bool late = s.version >= 4111;
    const size_t base = late ? body.size() + 88 : body.size();
    Bytes fields(late ? 1312 : 800, 0);
    auto at = [&](int offset4110, int offset4111) { return fields.data() + (late ? offset4111 : offset4110); };
    auto byte = [&](int a, int b, int v) { *at(a, b) = uint8_t(v); };
    auto word = [&](int a, int b, int64_t v) { zel::storeBE32(at(a, b), uint32_t(v)); };
    auto real = [&](int a, int b, double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        zel::storeBE64(at(a, b), bits);
    };
    byte(687, 1157, s.keyLow);
    byte(691, 1161, s.keyHigh);
    byte(695, 1165, s.velLow);
    byte(699, 1169, s.velHigh);
    byte(715, 39, s.root);
    word(764, 52, s.fixedPitch);
    word(700, 40, s.octave);
    word(772, 44, s.semitone);
    uint32_t fine;
    std::memcpy(&fine, &s.fine, 4);
    word(616, 48, fine);
    real(584, 0, s.volume);
    for (int k = 0; k < 4; ++k) {
        real(48 * k, 926 + 48 * k, s.loops[k].start);
        real(8 + 48 * k, 934 + 48 * k, s.loops[k].end);
        word(40 + 48 * k, 966 + 48 * k, s.loops[k].crossfade);
        byte(47 + 48 * k, 973 + 48 * k, s.loops[k].on ? 1 : 0);
    }
    body.resize(base, 0);
    put(body, fields);
    return cat(text("HaSm"), be32(int64_t(body.size())), body);
}

// A 440 Hz sine, 16-bit mono.
inline Bytes sineWav(int frames, int rate = 44100, double hz = 440.0)
{
    Frames f(1);
    for (int i = 0; i < frames; ++i)
        f[0].push_back(int32_t(std::lround(12000.0 * std::sin(6.283185307179586 * hz * i / rate))));
    return wav16(f, rate);
}

} // namespace fixtures
