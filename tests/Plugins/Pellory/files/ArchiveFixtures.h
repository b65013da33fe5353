#pragma once
// Sample frames and sample archives written byte by byte (no test framework,
// so the benchmarks share them).
#include "FileFixtures.h"
#include "zelByteOrder.h"
#include "zelRandom.h"

#include <algorithm>
#include <string>
#include <vector>

namespace fixtures {

using Frames = std::vector<std::vector<int32_t>>; // [channel][frame]

// Noise with a slow drift: values mode in some groups, differences in others.
inline Frames mixedFrames(int channels, int frames, int bits, uint32_t seed)
{
    zel::Random15 random(seed);
    const int32_t full = 1 << (bits - 1);
    Frames out(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        int32_t v = 0;
        for (int i = 0; i < frames; ++i) {
            if ((i / 256) % 3 == 0)
                v = int32_t((int64_t(random.next()) * random.next()) % (2 * int64_t(full))) - full;
            else
                v = std::clamp(v + (random.next() % 61) - 30, -full, full - 1);
            out[size_t(c)].push_back(v);
        }
    }
    return out;
}

struct Member {
    std::string name;      // stored in "zels"
    Bytes file;            // the member's sample file
    std::string indexName; // in "zell" ("" for none)
};

struct ArchiveOptions {
    uint8_t flags = 0x05;        // "zeli" byte 3
    bool bigEndianInfo = false;  // "zeli" byte 0 = 0
    int64_t zellOffsetAdjust = 0; // lies in word 5
    int64_t zellSizeAdjust = 0;   // lies in word 6
    int64_t memberSizeAdjust = 0; // lies in every w6
};

// RIFF/WAVE: "fmt ", "zeli", one "zels" per member, "zell" last.
inline Bytes archiveBytes(const std::vector<Member>& members, const ArchiveOptions& o = {})
{
    Bytes body = cat(text("fmt "), le32(16), fmt(1, 2, 48000, 16));
    const size_t zeliData = 12 + body.size() + 8;
    put(body, cat(text("zeli"), le32(36), Bytes(36, 0)));
    Bytes records;
    for (const Member& m : members) {
        const size_t at = 12 + body.size() + 8;
        Bytes data = cat(le32(int64_t(m.name.size())), text(m.name));
        if (m.name.size() & 1)
            data.push_back(0);
        const int64_t evenName = int64_t(m.name.size() + 1) & ~1;
        put(data, m.file);
        put(body, cat(text("zels"), le32(int64_t(data.size())), data));
        if (data.size() & 1)
            body.push_back(0);
        if (!m.indexName.empty())
            put(records, cat(be32(0), be32(0), be32(0), be32(0), be32(0), be32(int64_t(at)),
                             be32(int64_t(m.file.size()) + evenName - 4 + o.memberSizeAdjust),
                             be32(int64_t(m.indexName.size())), text(m.indexName)));
    }
    const size_t zell = 12 + body.size();
    put(body, cat(text("zell"), le32(int64_t(records.size())), records));
    if (records.size() & 1)
        body.push_back(0);
    Bytes out = cat(text("RIFF"), le32(int64_t(body.size()) + 4), text("WAVE"), body);
    const size_t z = zeliData;
    out[z] = o.bigEndianInfo ? 0 : 1;
    out[z + 1] = 0;
    out[z + 2] = 1;
    out[z + 3] = o.flags;
    auto word = [&](int n, int64_t v) {
        o.bigEndianInfo ? zel::storeBE32(&out[z + 4 * size_t(n)], uint32_t(v))
                        : zel::storeLE32(&out[z + 4 * size_t(n)], uint32_t(v));
    };
    word(1, int64_t(zell) + o.zellOffsetAdjust);
    word(5, int64_t(zell) + o.zellOffsetAdjust);
    word(6, int64_t(records.size()) + o.zellSizeAdjust);
    return out;
}

// 16-bit PCM WAV of integer frames.
inline Bytes wav16(const Frames& values, int rate = 48000)
{
    Bytes data;
    for (size_t i = 0; i < values[0].size(); ++i)
        for (const auto& c : values)
            put(data, le16(c[i]));
    return riff({{"fmt ", fmt(1, int(values.size()), rate, 16)}, {"data", data}});
}

inline Frames rampFrames(int channels, int frames, int step)
{
    Frames out(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            out[size_t(c)].push_back((i * step + c * 1000) % 30000 - 15000);
    return out;
}

} // namespace fixtures
