// Program export into WAV and AIFF files, read back with the sample-file
// readers: channel selection and splitting, trimming, loop and release
// files, rate conversion, header values, the overwrite question and
// failures that leave nothing behind.

#include "ArchiveTests.h"
#include "StreamTests.h"
#include "dorvDoc/ExportProgramSettings.h"
#include "dorvDoc/ProgramDoc.h"
#include "dorvDoc/ProgramExport.h"
#include "dorvDoc/SegmentDoc.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace programexport_test {

using namespace fixtures;

namespace {

// Writes float sources to disk through the sampler registry, wraps each in a segment, runs the
// program export with chosen settings and reads every output back through the same registry to
// compare it frame by frame with the source. The fixture clears the export's record of created
// files before and after each test and removes the confirm hook at tear-down. plain() is the
// baseline of float output, rate 0 and no trimming, so sample comparisons can be exact, and each
// test then turns single options on. Output paths carry a %R pattern that the export expands into
// the names the tests list, and RefusingFile supplies a format whose files accept no frames.
constexpr double kPi = 3.141592653589793;

// A file that is made on disk but takes no frames.
class RefusingFile : public AudioFile {
public:
    explicit RefusingFile(const QByteArray& name) : AudioFile(name) {}
    // Both directions report zero frames for every request. The export answers that with -979 and
    // leaves the output folder without files, as the last part of RateHeadersAndFailures shows.
    int32_t read(int32_t, int32_t, float* const*, int32_t) override { return 0; }
    int32_t write(int32_t, int32_t, float* const*, int32_t) override { return 0; }
    // Opening an existing file always fails, so this format can only serve as an export target.
    ErrorCode _openExisting(bool) override { return Err::CannotOpen; }
    // Stores the requested format and makes a real, empty file, so the failure path has a file on
    // disk to take away.
    ErrorCode _create(const AudioFormat& f) override
    {
        format = f;
        QFile file(QString::fromUtf8(name));
        return file.open(QIODevice::WriteOnly) ? 0 : Err::CannotCreate;
    }
    ErrorCode close() override { return 0; }
    // Factory passed to AudioFormat in RateHeadersAndFailures; the export creates its output
    // through it.
    static AudioFile* make(const QByteArray& name) { return new RefusingFile(name); }
};

// Each test builds its sources and its outputs under the base fixture's folder and reads them back
// through the registry.
class ProgramExport : public SamplerRegistryTest {
protected:
    void SetUp() override
    {
        SamplerRegistryTest::SetUp();
        // Cleared before and after each test, and between exports inside a test, so one export's
        // record does not carry into the next.
        clearExportCreatedFiles();
    }
    void TearDown() override
    {
        clearExportCreatedFiles();
        // Dropping the confirm hook keeps a hook that answers Abort from reaching a later test.
        setExportConfirmHook(nullptr);
        SamplerRegistryTest::TearDown();
    }

    // A 32-bit float file of that content; a segment over it.
    ref_ptr<SegmentDoc> segment(const std::string& name, int channels, int frames, int rate,
                                const std::function<float(int, int)>& value, const char* type = "Linear Wave")
    {
        const QString path = q(folder.file(name));
        // The format takes the given type, rate and channel count with 4 bytes per sample,
        // matching the 32-bit float content.
        AudioFile* file = registry().createAudioFile(path, AudioFormat(type, rate, int16_t(channels), 4, 0));
        EXPECT_NE(file, nullptr);
        // A failed create is recorded by the EXPECT and turned into a null segment for the caller.
        if (!file)
            return nullptr;
        std::vector<std::vector<float>> data(size_t(channels), std::vector<float>(static_cast<size_t>(frames)));
        std::vector<float*> pointers;
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < frames; ++i)
                data[size_t(c)][size_t(i)] = value(c, i);
            pointers.push_back(data[size_t(c)].data());
        }
        // Every frame must be written in one call from frame 0, with one pointer per channel.
        EXPECT_EQ(file->write(0, frames, pointers.data(), 0), frames);
        registry().releaseAudioFile(file);
        // The written file is released and reopened, so the segment is built from what a reader
        // gets back.
        file = registry().openAudioFile(path, true, true);
        // Start 0 and -1: the tests compare exports with every source frame, so the segment covers
        // the whole file.
        ref_ptr<SegmentDoc> s = SegmentDoc::createFromAudioFile(file, 0, -1);
        registry().releaseAudioFile(file);
        return s;
    }
    ref_ptr<SegmentDoc> ramp(int channels = 2, int frames = 1000)
    {
        // Frame i of channel c is (i % 500) / 1000 - 0.25c. Frame 499 of channel 0 is 0.499 and
        // frame 500 is 0, and channel 1 is always 0.25 lower, so the channels never match and a
        // swapped split shows.
        return segment("ramp.wav", channels, frames, 44100,
                       [](int c, int i) { return float(i % 500) / 1000.0f - 0.25f * float(c); });
    }
    // Every channel of a file.
    std::vector<std::vector<float>> readBack(const QString& path)
    {
        AudioFile* file = registry().openAudioFile(path, true, true);
        EXPECT_NE(file, nullptr) << path.toStdString();
        if (!file)
            return {};
        // Length is in frames and each channel gets a buffer of that size, so an empty file gives
        // channels with no frames.
        const int32_t n = file->Length();
        std::vector<std::vector<float>> data(size_t(file->Channels()), std::vector<float>(static_cast<size_t>(n)));
        std::vector<float*> pointers;
        for (auto& d : data)
            pointers.push_back(d.data());
        // The read must deliver all n frames, or the caller would compare zero-filled buffers.
        EXPECT_EQ(file->read(0, n, pointers.data(), 0), n);
        registry().releaseAudioFile(file);
        return data;
    }
    static ExportProgramSettings plain()
    {
        ExportProgramSettings s;
        // With rate 0 the tests expect the source's own frames; only the rate test sets a real
        // rate.
        s.sampleRate = 0;
        s.bitsCode = 3; // float samples: exact comparisons
        // No trimming, so the full file keeps every frame of the segment.
        s.trim = false;
        return s;
    }
    // The pattern is passed unchanged; the export expands %R, and the tests see it become full,
    // full-N, rel and loop.
    QString out(const std::string& pattern) { return q(folder.file(pattern)); }
    std::vector<std::string> filesIn(const std::string& sub)
    {
        std::vector<std::string> names;
        // Only files, sorted by name, so the lists compare as vectors; a folder that was never
        // made yields an empty list.
        for (const QString& n : QDir(q(folder.file(sub))).entryList(QDir::Files, QDir::Name))
            names.push_back(n.toStdString());
        return names;
    }
};

TEST_F(ProgramExport, ChannelsSplitAndSelected)
{
    ref_ptr<SegmentDoc> s = ramp();
    ExportProgramSettings settings = plain();
    // An empty channel mask is refused with -946, and no file appears.
    settings.channelMask = 0;
    EXPECT_EQ(exportHalionSample(nullptr, nullptr, nullptr, nullptr, s, out("x/%R.wav"), settings, 0, nullptr), -946);
    EXPECT_TRUE(filesIn("x").empty());
    settings.channelMask = -1;
    // Asking for the program mixer without a program is refused with -971.
    settings.programMixer = true; // needs a program
    EXPECT_EQ(exportHalionSample(nullptr, nullptr, nullptr, nullptr, s, out("x/%R.wav"), settings, 0, nullptr), -971);
    EXPECT_TRUE(filesIn("x").empty());

    settings.programMixer = false;
    // Splitting writes one mono file per channel, its name suffixed with -1, -2 after what %R
    // gives.
    settings.splitChannels = 1;
    ASSERT_EQ(exportHalionSample(nullptr, nullptr, nullptr, nullptr, s, out("x/%R.wav"), settings, 0, nullptr), 0);
    EXPECT_EQ(filesIn("x"), (std::vector<std::string>{"full-1.wav", "full-2.wav"}));
    const auto whole = readBack(q(folder.file("ramp.wav")));
    for (int c = 0; c < 2; ++c) {
        const auto part = readBack(out("x/full-" + std::to_string(c + 1) + ".wav"));
        ASSERT_EQ(part.size(), 1u);
        EXPECT_EQ(part[0], whole[size_t(c)]);
    }

    clearExportCreatedFiles();
    // Mask 2 keeps only the second channel, and with a single channel the name takes no suffix.
    settings.channelMask = 2;
    ASSERT_EQ(exportHalionSample(nullptr, nullptr, nullptr, nullptr, s, out("y/%R.wav"), settings, 0, nullptr), 0);
    EXPECT_EQ(filesIn("y"), (std::vector<std::string>{"full.wav"}));
    const auto one = readBack(out("y/full.wav"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], whole[1]);

    // Split AIFF files keep their own extension.
    clearExportCreatedFiles();
    settings.channelMask = -1;
    AudioFormat aiff("Linear Aiff", 44100, 2, 4, 1);
    // The pattern says .aif, but the files come out as .aiff.
    ASSERT_EQ(exportHalionSample(nullptr, nullptr, nullptr, nullptr, s, out("z/%R.aif"), settings, 0, &aiff), 0);
    EXPECT_EQ(filesIn("z"), (std::vector<std::string>{"full-1.aiff", "full-2.aiff"}));
    EXPECT_EQ(readBack(out("z/full-2.aiff"))[0], whole[1]);
}

TEST_F(ProgramExport, TrimLoopAndReleaseFiles)
{
    ref_ptr<SegmentDoc> s = ramp(1, 1000);
    // The attack starts at frame 100, and the release range runs from 700 to 900, with its end set
    // before its start.
    ASSERT_EQ(s->_setRangeStart(SegmentDoc::AttackRange, 100), 0);
    ASSERT_EQ(s->_setRangeEnd(SegmentDoc::ReleaseRange, 900), 0);
    ASSERT_EQ(s->_setRangeStart(SegmentDoc::ReleaseRange, 700), 0);
    const SegmentDoc::RangeValue attack = s->range(SegmentDoc::AttackRange);
    const SegmentDoc::RangeValue release = s->range(SegmentDoc::ReleaseRange);
    ASSERT_EQ(attack.start, 100);
    ASSERT_EQ(release.start + release.length, 900);

    ref_ptr<ProgramDoc> program(new ProgramDoc);
    // -6.0206 dB is a factor of 10^(-6.0206/20), about 0.5, which the release check below expects.
    program->releaseGain = -6.0206f;
    ref_ptr<VariationDoc> variation(new VariationDoc);
    ExportProgramSettings settings = plain();
    // Trimming keeps attack start to release end, 100 to 900, so full.wav holds 800 frames
    // starting at source frame 100.
    settings.trim = true;
    // The release file holds the 200 frames of the release range with the program's release gain
    // applied.
    settings.writeRelease = true;
    settings.releaseGain = true;
    ASSERT_EQ(exportHalionSample(program, nullptr, nullptr, variation, s, out("t/%R.wav"), settings, 0, nullptr), 0);
    const auto whole = readBack(q(folder.file("ramp.wav")))[0];
    const auto full = readBack(out("t/full.wav"))[0];
    ASSERT_EQ(full.size(), 800u);
    EXPECT_TRUE(std::equal(full.begin(), full.end(), whole.begin() + 100));
    const auto rel = readBack(out("t/rel.wav"))[0];
    ASSERT_EQ(rel.size(), 200u);
    for (size_t i = 0; i < rel.size(); ++i)
        ASSERT_NEAR(rel[i], 0.5f * full[600 + i], 1e-6f) << i;

    // A sine looped over whole periods: the loop file ends at loop end +
    // right crossfade + 8 and stays close to the sine around the loop end.
    clearExportCreatedFiles();
    const double period = 100.0;
    // A period of 100 frames, so the loop from 1000 to 2000 spans exactly ten periods.
    ref_ptr<SegmentDoc> sine = segment("sine.wav", 1, 4000, 44100,
                                       [&](int, int i) { return float(0.5 * std::sin(2 * kPi * i / period)); });
    ASSERT_EQ(sine->_setRangeStart(SegmentDoc::LoopRange, 1000), 0);
    ASSERT_EQ(sine->_setRangeEnd(SegmentDoc::LoopRange, 2000), 0);
    ASSERT_EQ(sine->setLoopXFade(200, 50, 0.0, 0.0, 0.0), 0);
    settings = plain();
    settings.writeLoop = true;
    // Only the loop file is wanted; with writeFull off no full.wav is made.
    settings.writeFull = false;
    ASSERT_EQ(exportHalionSample(nullptr, nullptr, nullptr, nullptr, sine, out("l/%R.wav"), settings, 0, nullptr), 0);
    const auto loop = readBack(out("l/loop.wav"))[0];
    ASSERT_EQ(loop.size(), size_t(2000 + 50 + 8));
    double worst = 0.0;
    // From frame 1700 to the end: the stretch before the loop end and every frame written after
    // it.
    for (size_t i = 1700; i < loop.size(); ++i)
        worst = std::max(worst, std::fabs(loop[i] - 0.5 * std::sin(2 * kPi * double(i) / period)));
    // The error relative to the amplitude 0.5 must be below -60 dB, so the worst frame must be
    // within 0.0005. Adding 1e-12 keeps the log finite when the match is exact.
    EXPECT_LT(20.0 * std::log10(worst / 0.5 + 1e-12), -60.0) << worst;
}

TEST_F(ProgramExport, RateHeadersAndFailures)
{
    // 44.1 -> 48 kHz keeps the sine's frequency.
    const double hz = 441.0;
    // One second of 441 Hz at 44100, which is 100 frames a period.
    ref_ptr<SegmentDoc> sine = segment("sine.wav", 1, 44100, 44100,
                                       [&](int, int i) { return float(0.5 * std::sin(2 * kPi * hz * i / 44100.0)); });
    ExportProgramSettings settings = plain();
    settings.sampleRate = 48000;
    ASSERT_EQ(exportHalionSample(nullptr, nullptr, nullptr, nullptr, sine, out("r/%R.wav"), settings, 0, nullptr), 0);
    const auto up = readBack(out("r/full.wav"))[0];
    // One second at 48 kHz is about 48000 frames, and more than 47000 are required.
    ASSERT_GT(up.size(), 47000u);
    int first = -1, last = -1, crossings = 0;
    // Counts upward zero crossings and ignores 1000 frames at each end.
    for (size_t i = 1000; i + 1000 < up.size(); ++i)
        if (up[i - 1] < 0.0f && up[i] >= 0.0f) {
            if (first < 0)
                first = int(i);
            last = int(i);
            ++crossings;
        }
    ASSERT_GT(crossings, 10);
    // crossings - 1 whole periods span last - first frames at 48000 per second. At 441 Hz a period
    // is about 108.8 frames, and the tolerance is 0.441 Hz.
    const double measured = double(crossings - 1) * 48000.0 / double(last - first);
    EXPECT_NEAR(measured, hz, hz * 0.001);

    // Header values only for a base key and a detune.
    clearExportCreatedFiles();
    ref_ptr<SegmentDoc> s = ramp(1, 200);
    settings = plain();
    settings.writeSampleInfo = true;
    // Base key -1 with detune 0 is the case in which the export writes no header values.
    s->Tags()->setBaseKey(-1);
    s->Tags()->setDetune(0);
    ASSERT_EQ(exportHalionSample(nullptr, nullptr, nullptr, nullptr, s, out("h/a.wav"), settings, 0, nullptr), 0);
    // The same export without sample info is the reference for what the writer puts in on its own.
    settings.writeSampleInfo = false;
    ASSERT_EQ(exportHalionSample(nullptr, nullptr, nullptr, nullptr, s, out("h/none.wav"), settings, 0, nullptr), 0);
    settings.writeSampleInfo = true;
    s->Tags()->setBaseKey(72);
    s->Tags()->setDetune(-12);
    ASSERT_EQ(exportHalionSample(nullptr, nullptr, nullptr, nullptr, s, out("h/b.wav"), settings, 0, nullptr), 0);
    // Gives the header value, or none when the file does not open, the lookup fails or the value
    // is empty. A file that opened is released on both paths.
    const auto header = [this](const std::string& name, const char* key) {
        AudioFile* f = registry().openAudioFile(out(name), true, true);
        char value[64] = {};
        const bool has = f && f->getHeaderValue(key, value, int(sizeof value)) == 0 && value[0];
        if (f)
            registry().releaseAudioFile(f);
        return has ? std::string(value) : std::string("none");
    };
    // Nothing written: the writer's own values, as in a file without info.
    EXPECT_EQ(header("h/a.wav", "BaseKey"), header("h/none.wav", "BaseKey"));
    EXPECT_EQ(header("h/a.wav", "Detune"), header("h/none.wav", "Detune"));
    EXPECT_EQ(header("h/b.wav", "BaseKey"), "72");
    EXPECT_EQ(header("h/b.wav", "Detune"), "-12");

    // One name made twice in an export asks; "Abort" removes what it made.
    clearExportCreatedFiles();
    // The hook lambda captures nothing, so the counter is static, and it is reset because a static
    // keeps its value from an earlier run.
    static int asked = 0;
    asked = 0;
    setExportConfirmHook([](const QString&, const QString& text) {
        ++asked;
        EXPECT_TRUE(text.contains("has already been created by this export"));
        // Answering false is the Abort choice.
        return false;
    });
    settings = plain();
    // With writeLoop on and a fixed name without %R, the full and loop files map to one path,
    // which raises the question once.
    settings.writeLoop = true;
    EXPECT_EQ(exportHalionSample(nullptr, nullptr, nullptr, nullptr, s, out("c/same.wav"), settings, 0, nullptr),
              -984);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(filesIn("c").empty());
    // A file that takes no frames: -979, nothing left.
    clearExportCreatedFiles();
    // A one-channel format whose files take no frames, built through RefusingFile::make.
    AudioFormat refusing(&RefusingFile::make, "Refusing", ".ref", 0);
    refusing.channels = 1;
    EXPECT_EQ(exportHalionSample(nullptr, nullptr, nullptr, nullptr, s, out("f/%R.ref"), plain(), 0, &refusing), -979);
    // The folder made for the output stays, while the file created in it is gone.
    EXPECT_TRUE(QDir(out("f")).exists());
    EXPECT_TRUE(filesIn("f").empty());

    // "Ignore" goes on.
    clearExportCreatedFiles();
    // A hook that answers true lets the second file reuse the name, and the export succeeds.
    setExportConfirmHook([](const QString&, const QString&) { return true; });
    EXPECT_EQ(exportHalionSample(nullptr, nullptr, nullptr, nullptr, s, out("c/same.wav"), settings, 0, nullptr), 0);
}

} // namespace

} // namespace programexport_test
