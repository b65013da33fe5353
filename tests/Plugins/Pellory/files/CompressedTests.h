#pragma once
// Compressed-file fixtures: integer frames written through the encoder and
// read back, so every expected value is exact.
#include "ArchiveFixtures.h"
#include "CompressedFile.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fixtures {

inline AudioFormat compressedFormat(int bits, int channels, int rate = 48000)
{
    AudioFormat f = compressedFileType();
    f.sampleFormat = int8_t(bits / 8 - 1);
    f.channels = int16_t(channels);
    f.frequency = rate;
    return f;
}

// Integer sample values as the floats that quantise back to them.
inline std::vector<std::vector<float>> toFloats(const Frames& values, int bits)
{
    std::vector<std::vector<float>> out;
    for (const auto& channel : values) {
        out.emplace_back();
        for (int32_t v : channel)
            out.back().push_back(float(v) / float(1 << (bits - 1)));
    }
    return out;
}

// Writes the frames in pieces of `piece` frames and closes the file.
inline Bytes writeCompressed(const std::string& path, int bits, const Frames& values, int piece = 1000)
{
    CompressedFile f(QByteArray::fromStdString(path));
    EXPECT_EQ(f._create(compressedFormat(bits, int(values.size()))), Err::Ok);
    auto floats = toFloats(values, bits);
    std::vector<float*> pointers;
    for (auto& c : floats)
        pointers.push_back(c.data());
    const int32_t frames = int32_t(values[0].size());
    for (int32_t at = 0; at < frames; at += piece) {
        const int32_t n = std::min(piece, frames - at);
        EXPECT_EQ(f.write(at, n, pointers.data(), at), n);
    }
    EXPECT_EQ(f.close(), Err::Ok);
    return readFile(path);
}

// count frames from start as integers (value / scale), -1e9 where nothing came.
inline Frames readBack(AudioFile& f, int32_t start, int32_t count, int bits, int32_t* delivered = nullptr)
{
    const int channels = f.Channels();
    std::vector<std::vector<float>> data(size_t(channels), std::vector<float>(size_t(count), -1e9f));
    std::vector<float*> pointers;
    for (auto& d : data)
        pointers.push_back(d.data());
    const int32_t n = f.read(start, count, pointers.data(), 0);
    if (delivered)
        *delivered = n;
    Frames out(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        for (float x : data[size_t(c)])
            out[size_t(c)].push_back(x == -1e9f ? INT32_MIN : int32_t(std::lround(double(x) * (1 << (bits - 1)))));
    return out;
}

} // namespace fixtures
