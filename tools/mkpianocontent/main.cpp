// Synthesises the piano's samples (48 kHz stereo decaying harmonic tones at
// each root's equal-tempered pitch, level by layer) and builds the content
// archive "Brevando.big" from them with the content builder.
#include "ContentBuilder.h"
#include "PianoSamples.h"
#include "zelByteOrder.h"


#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = piano::kSampleRate * 3 / 10;

std::vector<uint8_t> toneWav(const piano::PianoSample& s)
{
    std::vector<uint8_t> out(44 + size_t(kFrames) * 4);
    auto text = [&](size_t at, const char* t) { std::copy(t, t + 4, out.begin() + long(at)); };
    auto le32 = [&](size_t at, uint32_t v) { zel::storeLE32(out.data() + at, v); };
    auto le16 = [&](size_t at, uint16_t v) { zel::storeLE16(out.data() + at, v); };
    text(0, "RIFF");
    le32(4, uint32_t(out.size() - 8));
    text(8, "WAVE");
    text(12, "fmt ");
    le32(16, 16);
    le16(20, 1);
    le16(22, 2);
    le32(24, piano::kSampleRate);
    le32(28, piano::kSampleRate * 4);
    le16(32, 4);
    le16(34, 16);
    text(36, "data");
    le32(40, uint32_t(kFrames) * 4);
    const double f = 440.0 * std::pow(2.0, (s.root - 69) / 12.0);
    const double level = piano::layerLevel(s.layer);
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < kFrames; ++i) {
        const double t = double(i) / piano::kSampleRate;
        double v = 0.0;
        for (int h = 1; h <= 6 && h * f < piano::kSampleRate / 2; ++h)
            v += std::sin(2.0 * pi * f * h * t) * std::exp(-t * 4.0 * h) / h;
        const double fade = std::min(1.0, double(kFrames - i) / 480.0);
        v *= level * fade * 0.6;
        const auto left = int16_t(std::lround(v * 32767.0));
        const auto right = int16_t(std::lround(v * 0.9 * 32767.0));
        le16(44 + size_t(i) * 4, uint16_t(left));
        le16(46 + size_t(i) * 4, uint16_t(right));
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkpianocontent <output folder>\n");
        return 2;
    }
    const fs::path folder = argv[1];
    const fs::path samples = folder / "Samples";
    std::error_code ec;
    fs::remove_all(samples, ec);
    fs::create_directories(samples);
    std::ofstream mapping(folder / "mapping.tsv", std::ios::binary);
    for (const piano::PianoSample& s : piano::allSamples()) {
        const std::string file = s.name() + ".wav";
        const std::vector<uint8_t> bytes = toneWav(s);
        std::ofstream(samples / file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              std::streamsize(bytes.size()));
        mapping << file << '\t' << s.root << '\t' << s.keyLow << '\t' << s.keyHigh << '\t' << s.velocityLow << '\t'
                << s.velocityHigh << "\tsustain\n";
    }
    mapping.close();
    ContentBuildOptions options;
    options.inputFolder = samples.string();
    options.mappingPath = (folder / "mapping.tsv").string();
    options.outputPath = (folder / "Brevando.big").string();
    std::string error;
    if (!buildContentArchive(options, error)) {
        std::fprintf(stderr, "mkpianocontent: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
