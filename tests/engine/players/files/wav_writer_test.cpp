/*
 * Checks WAV output byte by byte: Sample::writeWav and WavWriter are compared against the RIFF
 * layout, and 16-bit output is read back through SampleFile. makeSample builds an in-memory Sample
 * over zeroed data sized from bit depth, channels and frames, and sample24 decodes the
 * little-endian 24-bit values for the dither checks. The error test covers an unopened writer,
 * unwritable paths, an unsupported format and a frame count larger than the data.
 */
#include "FileFixtures.h"
#include "q2Sample.h"
#include "q2SampleFile.h"
#include "q2WavWriter.h"
#include "zelFourCC.h"

#include <gtest/gtest.h>

namespace wav_writer_test {

using namespace fixtures;
using namespace Zel::Q2;

namespace {

int32_t sample24(const Bytes& b, size_t at)
{
    // Puts the three little-endian bytes in the top 24 bits, then an arithmetic shift right by 8
    // sign-extends: bytes ff ff 7f give 8388607.
    return int32_t(uint32_t(b[at]) << 8 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 24) >> 8;
}

Sample* makeSample(int format, int channels, int frames)
{
    // format is bits per sample, so 16-bit stereo with 1000 frames is 1000 × 2 × 2 = 4000 bytes.
    int bytes = frames * channels * (format / 8);
    auto* s = new Sample("memory", std::calloc(size_t(bytes), 1), bytes);
    s->dataFormat = int8_t(format);
    s->channels = channels;
    s->frames = frames;
    s->sampleRate = 44100.0f;
    return s;
}

} // namespace

TEST(WavWriter, SixteenBitStereoLayout)
{
    TempFolder folder;
    std::unique_ptr<Sample> s(makeSample(16, 2, 1000));
    auto* data = static_cast<int16_t*>(s->data);
    for (int i = 0; i < 2000; ++i)
        data[i] = int16_t(i * 3 - 1000);
    std::string path = folder.file("out.wav");
    // The last argument asks for reduced output; 16-bit data stays 16-bit, and the sample's path
    // becomes the written file.
    ASSERT_TRUE(s->writeWav(path.c_str(), 0, true));
    EXPECT_STREQ(s->path, path.c_str());

    Bytes b = readFile(path);
    // 44 header bytes plus 4000 data bytes; the RIFF size is 4044 - 8 and the byte rate 44100 × 4.
    ASSERT_EQ(b.size(), 4044u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 4), text("RIFF"));
    EXPECT_EQ(zel::loadLE32(&b[4]), 4036u);
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 16), text("WAVEfmt "));
    EXPECT_EQ(zel::loadLE32(&b[16]), 16u);
    EXPECT_EQ(zel::loadLE16(&b[20]), 1);     // integer PCM
    EXPECT_EQ(zel::loadLE16(&b[22]), 2);     // channels
    EXPECT_EQ(zel::loadLE32(&b[24]), 44100u);
    EXPECT_EQ(zel::loadLE32(&b[28]), 176400u);
    EXPECT_EQ(zel::loadLE16(&b[32]), 4);
    EXPECT_EQ(zel::loadLE16(&b[34]), 16);
    EXPECT_EQ(Bytes(b.begin() + 36, b.begin() + 40), text("data"));
    EXPECT_EQ(zel::loadLE32(&b[40]), 4000u);
    EXPECT_EQ(int16_t(zel::loadLE16(&b[44 + 2 * 1999])), data[1999]);

    // And the reader takes it back.
    MemoryFile file(b);
    Sample back("back.wav");
    SampleFile parser;
    ASSERT_TRUE(parser.parse(&back, &file, 0, true, 0.0f));
    EXPECT_EQ(back.frames, 1000);
    EXPECT_EQ(std::memcmp(back.data, s->data, 4000), 0);
}

TEST(WavWriter, FloatsAsFloatOrDitheredTwentyFour)
{
    TempFolder folder;
    std::unique_ptr<Sample> s(makeSample(32, 2, 3));
    auto* f = static_cast<float*>(s->data);
    const float values[6] = {1.0f, -1.0f, 0.5f, -0.25f, 0.0f, 2.0f};
    std::copy(values, values + 6, f);
    // With a marker and a tempo set, the output carries an 'acid' chunk after the data.
    s->allocateMarkers(1);
    s->tempo = 97.5f;

    std::string floatPath = folder.file("float.wav");
    ASSERT_TRUE(s->writeWav(floatPath.c_str(), 0, false));
    Bytes b = readFile(floatPath);
    // Header 44, six floats 24, acid chunk 8 + 24.
    ASSERT_EQ(b.size(), 44u + 24 + 32);
    // Format 3 is IEEE float; offset 44 + 12 holds the fourth value, -0.25.
    EXPECT_EQ(zel::loadLE16(&b[20]), 3);
    EXPECT_EQ(zel::loadLE16(&b[34]), 32);
    EXPECT_EQ(std::bit_cast<float>(zel::loadLE32(&b[44 + 12])), -0.25f);
    // The 'acid' chunk follows the data: flags 5, 4/4 and the tempo.
    size_t acid = 44 + 24;
    EXPECT_EQ(Bytes(b.begin() + long(acid), b.begin() + long(acid) + 4), text("acid"));
    EXPECT_EQ(zel::loadLE32(&b[acid + 4]), 24u);
    EXPECT_EQ(zel::loadLE32(&b[acid + 8]), 5u);
    EXPECT_EQ(zel::loadLE16(&b[acid + 24]), 4);
    EXPECT_EQ(std::bit_cast<float>(zel::loadLE32(&b[acid + 28])), 97.5f);
    EXPECT_EQ(zel::loadLE32(&b[4]), uint32_t(b.size() - 8));

    std::string path24 = folder.file("reduced.wav");
    // Reduced output turns floats into dithered 24-bit PCM: six samples × 3 bytes = 18 data bytes.
    ASSERT_TRUE(s->writeWav(path24.c_str(), 0, true));
    b = readFile(path24);
    EXPECT_EQ(zel::loadLE16(&b[20]), 1);
    EXPECT_EQ(zel::loadLE16(&b[32]), 6); // block alignment 3 × channels
    EXPECT_EQ(zel::loadLE16(&b[34]), 24);
    EXPECT_EQ(zel::loadLE32(&b[40]), 18u);
    // 1.0 maps to 8388607 and -1.0 to -8388608; dither allows a step or two on the inner values,
    // and 2.0 clips to the maximum.
    EXPECT_EQ(sample24(b, 44), 8388607);
    EXPECT_EQ(sample24(b, 47), -8388608);
    EXPECT_NEAR(sample24(b, 50), 4194304, 1);
    EXPECT_NEAR(sample24(b, 53), -2097152, 2);
    EXPECT_NEAR(sample24(b, 56), 0, 1);
    EXPECT_EQ(sample24(b, 59), 8388607); // clipped
}

TEST(WavWriter, OddDataIsPaddedAndEmptyFilesAreHeaders)
{
    TempFolder folder;
    std::string path = folder.file("odd.wav");
    WavWriter writer;
    ASSERT_TRUE(writer.open(path.c_str(), 48000, 24, 1));
    const float three[3] = {0.0f, 0.0f, 0.0f};
    ASSERT_TRUE(writer.write24(three, 3));
    ASSERT_TRUE(writer.close());
    Bytes b = readFile(path);
    // Three mono 24-bit samples are 9 bytes; the odd data chunk gets one zero pad byte, so 36 + 8
    // + 9 + 1 = 54.
    ASSERT_EQ(b.size(), 36u + 8 + 9 + 1);
    EXPECT_EQ(zel::loadLE32(&b[40]), 9u);
    EXPECT_EQ(b.back(), 0);

    std::string emptyPath = folder.file("empty.wav");
    ASSERT_TRUE(writer.open(emptyPath.c_str(), 44100, 16, 2));
    ASSERT_TRUE(writer.close());
    // Closed with nothing written, the file holds only the 36 bytes of RIFF and fmt headers with
    // no data chunk, and a RIFF size of 28.
    b = readFile(emptyPath);
    ASSERT_EQ(b.size(), 36u);
    EXPECT_EQ(zel::loadLE32(&b[4]), 28u);
}

TEST(WavWriter, WriteErrorsAreReported)
{
    TempFolder folder;
    WavWriter writer;
    const float one = 0.5f;
    // The folder does not exist, so open fails and each later call on the unopened writer fails
    // too.
    EXPECT_FALSE(writer.open(folder.file("missing/x.wav").c_str(), 44100, 24, 1));
    EXPECT_FALSE(writer.write24(&one, 1));
    EXPECT_FALSE(writer.writeChunk(zel::fourCC("data"), &one, 4));
    EXPECT_FALSE(writer.close());

    std::unique_ptr<Sample> s(makeSample(16, 1, 10));
    EXPECT_FALSE(s->writeWav(folder.file("missing/y.wav").c_str(), 0, false));
    // /dev/full accepts opens but fails writes, so the write-error path runs where the device
    // exists.
    if (FILE* probe = std::fopen("/dev/full", "wb")) {
        std::fclose(probe);
        EXPECT_FALSE(s->writeWav("/dev/full", 0, false));
    }

    // Only 16-bit and float data are written; a short data block is refused.
    std::unique_ptr<Sample> packed(makeSample(24, 1, 10));
    EXPECT_FALSE(packed->writeWav(folder.file("packed.wav").c_str(), 0, false));
    // A refused format leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(folder.file("packed.wav")));
    // The data block stays sized for 10 frames.
    s->frames = 11;
    EXPECT_FALSE(s->writeWav(folder.file("short.wav").c_str(), 0, false));
}

} // namespace wav_writer_test
