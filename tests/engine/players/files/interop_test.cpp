/*
 * Feeds tool-written sample files through ContentPoolReaders::readSampleFile and compares each
 * decoded value with another decoder's output for the same file. makeInteropFiles gives each file
 * its expected channels, rate, width, loop points and values, or, for refused forms, the exact
 * error text.
 */
#include "FileFixtures.h"
#include "InteropFiles.h"
#include "Q2ContentPoolReaders.h"
#include "q2Sample.h"

#include <cstring>
#include <gtest/gtest.h>

namespace files_interop_test {

using namespace fixtures;
using Zel::Q2::Sample;

namespace {

// Reads element i of the data as a value in -1..1 by dataFormat: 16 and 24 are signed integers
// scaled by 32768 and 8388608, and anything else is a float.
double sampleAt(const Sample& s, size_t i)
{
    switch (s.dataFormat) {
    case 16: return static_cast<const int16_t*>(s.data)[i] / 32768.0;
    case 24: {
        const auto* p = static_cast<const uint8_t*>(s.data) + 3 * i;
        // The three little-endian bytes fill the top of a 32-bit word and the signed shift by 8
        // sign-extends them: bytes 00 00 80 give 0x80000000 >> 8 = -8388608, so -1.0.
        const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        return v / 8388608.0;
    }
    default: return static_cast<const float*>(s.data)[i];
    }
}

// Expected bitDepth: 48 for 32-bit float, 64 for 64-bit float, otherwise the integer bit count.
int widthCode(const InteropFile& f)
{
    if (f.bits == "32f")
        return 48;
    return f.bits == "64f" ? 64 : f.bitCount();
}

} // namespace

// Files the common tools write, in every container and encoding the reader
// claims, read as another tool decodes them; every other form refused with
// its error text.
TEST(SampleFileInterop, ToolWrittenFilesReadAsAnotherToolDecodesThem)
{
    if (!interopToolsPresent())
        GTEST_SKIP() << "sox and sndfile-convert are test dependencies (scripts/common.sh)";
    TempFolder folder;
    const std::vector<InteropFile> files = makeInteropFiles(folder.path());
    ASSERT_GE(files.size(), 20u);
    int looped = 0;
    for (const InteropFile& f : files) {
        SCOPED_TRACE(f.path);
        MemoryFile file(readFile(f.path));
        Sample sample("interop");
        std::string message;
        const bool ok = Zel::Q2::ContentPoolReaders().readSampleFile(sample, file, true, 0.0f, message);
        if (!f.accepted) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(message, f.error);
            continue;
        }
        ASSERT_TRUE(ok) << message;
        EXPECT_EQ(message, "");
        EXPECT_EQ(sample.channels, f.channels);
        EXPECT_EQ(sample.sampleRate, float(f.rate));
        EXPECT_EQ(sample.bitDepth, widthCode(f));
        // Counts must agree before values are compared element by element.
        ASSERT_EQ(size_t(sample.frames) * size_t(f.channels), f.decoded.size());
        size_t worst = 0;
        double worstError = 0.0;
        for (size_t i = 0; i < f.decoded.size(); ++i) {
            const double e = std::fabs(sampleAt(sample, i) - f.decoded[i]);
            if (e > worstError) {
                worstError = e;
                worst = i;
            }
        }
        EXPECT_LE(worstError, f.step()) << "sample " << worst;
        if (f.loopEnd >= 0) {
            EXPECT_EQ(sample.loopEnd, f.loopEnd);
            EXPECT_EQ(sample.loopLength, f.loopEnd - f.loopStart);
            ++looped;
        }
    }
    // Loops are required only when the tools wrote any.
    if (interopLoopsWritten()) {
        EXPECT_GT(looped, 0);
    }
}

} // namespace files_interop_test
