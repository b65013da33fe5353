#pragma once
// Helpers of the sample-file tests: chunk builders the shared fixtures do
// not have, and parsing a fixture through a sample file.
#include "FileFixtures.h"
#include "OldQ2SampleFile.h"
#include "q2Sample.h"

#include <bit>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace fixtures {

// WAVE "acid": flags, root note, detune, tempo.
inline Bytes acid(uint32_t flags, int rootNote, float detune, float tempo)
{
    return cat(le32(flags), le16(rootNote), le16(0), le32(std::bit_cast<uint32_t>(detune)), le32(0), le32(0),
               le32(std::bit_cast<uint32_t>(tempo)));
}

// CAF "inst": base note (float), then key and velocity ranges, padded to 28.
inline Bytes cafInst(float baseNote, int lowKey, int highKey, int lowVelocity, int highVelocity)
{
    Bytes b = cat(be32(std::bit_cast<uint32_t>(baseNote)), Bytes{uint8_t(lowKey), uint8_t(highKey),
                                                                uint8_t(lowVelocity), uint8_t(highVelocity)});
    b.resize(28, 0);
    return b;
}

// 16-bit frames: n frames of channels samples, value i * 3 for sample i.
inline Bytes pcmFrames(int frames, int channels, bool bigEndian)
{
    Bytes b;
    for (int i = 0; i < frames * channels; ++i)
        put(b, bigEndian ? be16(i * 3) : le16(i * 3));
    return b;
}

// A sample file parsed from bytes written to a temporary file.
struct ParsedSample {
    std::unique_ptr<Q2SampleFile> file;
    bool usable = false;
    std::string error;
    const Zel::Q2::Sample& sample() const { return *file->sample(); }
};

inline ParsedSample parseSampleBytes(const TempFolder& folder, const Bytes& bytes, const std::string& name = "s.bin")
{
    ParsedSample p;
    const std::string path = folder.write(name, bytes);
    p.file = std::make_unique<Q2SampleFile>(0, 0);
    p.usable = p.file->parse(path.c_str());
    p.error = p.file->errorText();
    return p;
}

// A test with a temporary folder and fresh file names in it.
class SampleFileTest : public ::testing::Test {
protected:
    std::string nextName() { return "f" + std::to_string(++_count); }
    std::string nextPath() { return folder.file(nextName()); }
    TempFolder folder;

private:
    int _count = 0;
};

} // namespace fixtures
