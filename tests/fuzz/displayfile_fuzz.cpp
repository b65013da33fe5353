// Waveform display data: the bytes as the ".rdd" file beside an audio file,
// opened by the display-file reader and read at every level. The first byte
// gives the audio's channels (low three bits, plus one) and whether an
// invalid file may be rebuilt (top bit); the next two its length in blocks
// of 4 frames.
#include "FuzzInput.h"
#include "File/AudioFile.h"
#include "File/DisplayFile.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// An audio file of silence, with no file behind it.
class Silence : public AudioFile {
public:
    Silence(const QString& name, int channels, int32_t frames) : AudioFile(name.toUtf8())
    {
        format.formatName = "Silence";
        format.channels = int16_t(channels);
        format.frequency = 48000;
        length = frames;
    }
    int32_t read(int32_t start, int32_t count, float* const* data, int32_t offset) override
    {
        const int32_t n = std::max(0, std::min(count, Length() - start));
        for (int c = 0; c < Channels(); ++c)
            std::fill_n(data[c] + offset, n, 0.0f);
        return n;
    }
    int32_t write(int32_t, int32_t, float* const*, int32_t) override { return 0; }
    ErrorCode _openExisting(bool) override { return 0; }
    ErrorCode _create(const AudioFormat&) override { return 0; }
    ErrorCode close() override { return 0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1u << 20))
        return 0;
    static fuzz::InputFile file(".wav.rdd");
    const std::string& rdd = file.write(data + 3, size - 3);
    const int channels = (data[0] & 7) + 1;
    const int32_t frames = int32_t(data[1] | (data[2] << 8)) * 4;
    const QString audioName = QString::fromStdString(rdd.substr(0, rdd.size() - 4));
    Silence audio(audioName, channels, frames);
    ref_ptr<DisplayFile> display(new DisplayFile);
    if (display->open(&audio, nullptr, QString(), 0, (data[0] & 0x80) != 0) == 0) {
        int64_t width = 64;
        for (int level = 1; level <= 5; ++level, width *= 32) {
            const size_t room = size_t(2 * (frames / width + 2) + 3);
            std::vector<std::vector<int16_t>> out(static_cast<size_t>(channels), std::vector<int16_t>(room));
            std::vector<int16_t*> pointers;
            for (auto& o : out)
                pointers.push_back(o.data());
            (void)display->readDisplayData(level, 0, frames, pointers.data(), 3);
            (void)display->readDisplayData(level, frames / 3, frames / 2 + 1, pointers.data(), 0);
        }
    }
    display->close();
    return 0;
}
