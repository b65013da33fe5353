/*
 * Checks the two sample file type records that sampleFileTypeAt returns, and that
 * installSampleFileTypes points the sampler library hook at it. It also checks that an
 * AudioFactory registered with those records can create an AIFF, write frames into it and open it
 * again as an OldQ2File that reads the same frames back.
 */
#include "AudioFactory.h"
#include "OldQ2File.h"
#include "SampleFileTests.h"
#include "SampleFileTypes.h"
#include "SamplerLibrary.h"

#include <gtest/gtest.h>
#include <memory>

namespace sampletypes_test {

using namespace fixtures;

TEST(SampleFileTypes, TwoRecordsThatMakeSampleFiles)
{
    struct Row {
        int index;
        const char* name;
        const char* extensions;
    };
    // Both records carry the same 48000 Hz stereo defaults, and the creator of either one, given
    // the name x.wav, is expected to yield an OldQ2File whose format is Linear Wave.
    for (const Row& r : {Row{0, "Linear Wave", ".wav"}, Row{1, "Linear Aiff", ".aiff.aif"}}) {
        SCOPED_TRACE(r.name);
        const AudioFormat* type = sampleFileTypeAt(r.index);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->formatName, r.name);
        EXPECT_EQ(type->extension, r.extensions);
        EXPECT_EQ(type->frequency, 48000);
        EXPECT_EQ(type->channels, 2);
        EXPECT_EQ(type->sampleFormat, 4);
        EXPECT_EQ(type->byteOrder, 0);
        std::unique_ptr<AudioFile> file(type->creator("x.wav"));
        auto* sampleFile = dynamic_cast<OldQ2File*>(file.get());
        ASSERT_NE(sampleFile, nullptr);
        EXPECT_EQ(sampleFile->format.formatName, "Linear Wave");
        EXPECT_EQ(sampleFile->format.frequency, 48000);
    }
    // Indexes outside 0 and 1 give null.
    EXPECT_EQ(sampleFileTypeAt(2), nullptr);
    EXPECT_EQ(sampleFileTypeAt(-1), nullptr);

    SamplerLibraryHooks& hooks = samplerLibraryHooks();
    // The hook is saved and put back so other tests see it unchanged.
    const auto before = hooks.sampleFileTypes;
    installSampleFileTypes();
    EXPECT_EQ(hooks.sampleFileTypes, &sampleFileTypeAt);
    hooks.sampleFileTypes = before;
}

// Through the registry: a file created by type, then opened by extension.
TEST(SampleFileTypes, TheRegistryCreatesAndOpensSampleFiles)
{
    TempFolder folder;
    AudioFactory factory;
    ASSERT_EQ(factory.registerFileTypes(&sampleFileTypeAt, ""), Err::Ok);
    AudioFormat format = *factory.findFormat("Linear Aiff");
    // The found record is copied and changed to mono 44100 Hz with sample format 1 before the file
    // is created.
    format.sampleFormat = 1;
    format.channels = 1;
    format.frequency = 44100;
    const QString path = QString::fromStdString(folder.file("made.aif"));
    AudioFile* made = factory.createAudioFile(path, format);
    ASSERT_NE(made, nullptr);
    std::vector<float> ramp(100);
    for (int i = 0; i < 100; ++i)
        ramp[size_t(i)] = float(i) / 128.0f;
    float* channels[] = {ramp.data()};
    EXPECT_EQ(made->write(0, 100, channels, 0), 100);
    // The created file is released before the path is opened again, this time chosen by its .aif
    // extension.
    factory.releaseAudioFile(made);

    AudioFile* opened = factory.openAudioFile(path, false, true);
    ASSERT_NE(opened, nullptr);
    ASSERT_NE(dynamic_cast<OldQ2File*>(opened), nullptr);
    EXPECT_EQ(opened->Length(), 100);
    EXPECT_EQ(opened->format.formatName, "Linear Aiff");
    std::vector<float> back(100);
    float* out[] = {back.data()};
    EXPECT_EQ(opened->read(0, 100, out, 0), 100);
    // The ramp i/128 is expected back exactly, not within a tolerance.
    EXPECT_EQ(back, ramp);
    factory.releaseAudioFile(opened);
}

} // namespace sampletypes_test
