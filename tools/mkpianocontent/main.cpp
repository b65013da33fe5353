// Synthesises the piano's samples (48 kHz mono 16-bit struck strings,
// hammer knocks and sympathetic rings, see PianoTone.h) and builds the
// content archive "Brevando.big" from them with the content builder.
#include "ContentBuilder.h"
#include "PianoSamples.h"
#include "PianoTone.h"
#include "zelByteOrder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds a WAV file in memory. It writes a 44-byte RIFF header for 16-bit PCM (format 1): one
// channel, kSampleRate, byte rate kSampleRate × 2 and block align 2. The samples follow, so 48000
// frames give 96044 bytes.
std::vector<uint8_t> toneWav(const piano::PianoSample& s)
{
    const std::vector<float> tone = piano::pianoTone(s);
    const size_t frames = tone.size();
    std::vector<uint8_t> out(44 + frames * 2);
    auto text = [&](size_t at, const char* t) { std::copy(t, t + 4, out.begin() + long(at)); };
    auto le32 = [&](size_t at, uint32_t v) { zel::storeLE32(out.data() + at, v); };
    auto le16 = [&](size_t at, uint16_t v) { zel::storeLE16(out.data() + at, v); };
    text(0, "RIFF");
    // The RIFF size leaves out the "RIFF" tag and this field itself, hence minus 8: 96044 bytes
    // give 96036.
    le32(4, uint32_t(out.size() - 8));
    text(8, "WAVE");
    text(12, "fmt ");
    le32(16, 16);
    le16(20, 1);
    le16(22, 1);
    le32(24, piano::kSampleRate);
    le32(28, piano::kSampleRate * 2);
    le16(32, 2);
    le16(34, 16);
    text(36, "data");
    le32(40, uint32_t(frames * 2));
    for (size_t i = 0; i < frames; ++i) {
        // Scales ±1.0 to ±32767 and clamps anything louder, so 1.2 becomes 32767 rather than
        // wrapping.
        const long v = std::clamp(std::lround(double(tone[i]) * 32767.0), -32768L, 32767L);
        // Converting through int16_t keeps the two's complement pattern, so −1 is stored as
        // 0xFFFF.
        le16(44 + i * 2, uint16_t(int16_t(v)));
    }
    return out;
}

// Writes every sample's file, on as many threads as the machine has; false
// when one could not be written.
bool writeSamples(const std::vector<piano::PianoSample>& all, const fs::path& folder)
{
    // Each worker claims the next unwritten index with an atomic increment, so every sample is
    // written exactly once, in no fixed order.
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    auto work = [&] {
        for (size_t i = next++; i < all.size(); i = next++) {
            const std::vector<uint8_t> bytes = toneWav(all[i]);
            std::ofstream file(folder / (all[i].name() + ".wav"), std::ios::binary);
            // An ofstream that failed to open also fails the write, so this one check covers both
            // cases; the remaining samples are still written.
            if (!file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size())))
                ok = false;
        }
    };
    // hardware_concurrency may report 0 when unknown; the clamp turns that into 1 and caps the
    // pool at 8.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(work);
    // The calling thread is itself a worker, which is why the loop above starts at 1.
    work();
    for (std::thread& t : pool)
        t.join();
    return ok;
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
    // Emptying the folder drops files left from an earlier run; the error code keeps a missing
    // folder from throwing.
    fs::remove_all(samples, ec);
    fs::create_directories(samples);
    const std::vector<piano::PianoSample> all = piano::allSamples();
    if (!writeSamples(all, samples)) {
        std::fprintf(stderr, "mkpianocontent: cannot write the samples in %s\n", samples.c_str());
        return 1;
    }
    std::ofstream mapping(folder / "mapping.tsv", std::ios::binary);
    for (const piano::PianoSample& s : all)
        mapping << s.name() << ".wav\t" << s.root << '\t' << s.keyLow << '\t' << s.keyHigh << '\t' << s.velocityLow
                << '\t' << s.velocityHigh << "\tsustain\n";
    // Closing flushes the mapping to disk before the builder reads it.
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
