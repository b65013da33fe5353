#include "DebugCapture.h"
#include "InteropFiles.h"
#include "OldQ2File.h"
#include "OldQ2SampleFile.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>

namespace files_interop_test {

using namespace fixtures;

// The sampler's sample files against files the common tools write, read as
// another tool decodes them. Forms this layer refuses on its own (32-bit
// integers in WAVE, 64-bit floats) fail to open; 32-bit AIFF holds floats
// here, as this layer's writer stores them, so a tool's 32-bit integer AIFF
// is left out; the forms no reader takes are refused with the parser's
// error text. Loop points come from libsndfile's smpl chunk.
TEST(SamplerFileInterop, ToolWrittenFilesReadAsAnotherToolDecodesThem)
{
    if (!interopToolsPresent())
        GTEST_SKIP() << "sox and sndfile-convert are test dependencies (scripts/common.sh)";
    TempFolder folder;
    const std::vector<InteropFile> files = makeInteropFiles(folder.path());
    ASSERT_GE(files.size(), 20u);
    int looped = 0;
    const std::set<std::string> refusedHere = {"w32.wav", "wf64.wav"};
    for (const InteropFile& f : files) {
        SCOPED_TRACE(f.path);
        const zel::test::DebugCapture log; // a refusal prints its error text
        OldQ2File file(QByteArray::fromStdString(f.path));
        const ErrorCode opened = file._open(nullptr);
        const std::string name = f.path.substr(f.path.rfind('/') + 1);
        if (!f.accepted) {
            EXPECT_NE(opened, Err::Ok);
            EXPECT_NE(log.all().find(f.error), std::string::npos) << log.all();
            continue;
        }
        if (name == "a32.aiff")
            continue;
        if (refusedHere.count(name)) {
            EXPECT_NE(opened, Err::Ok);
            continue;
        }
        ASSERT_EQ(opened, Err::Ok);
        EXPECT_EQ(file.Channels(), f.channels);
        EXPECT_EQ(file.SampleRate(), f.rate);
        ASSERT_EQ(int64_t(file.Length()) * f.channels, int64_t(f.decoded.size()));
        std::vector<std::vector<float>> data(size_t(f.channels), std::vector<float>(size_t(file.Length())));
        std::vector<float*> pointers;
        for (auto& d : data)
            pointers.push_back(d.data());
        ASSERT_EQ(file.read(0, file.Length(), pointers.data(), 0), file.Length());
        double worstError = 0.0;
        for (size_t i = 0; i < f.decoded.size(); ++i)
            worstError = std::max(worstError, std::fabs(double(data[i % size_t(f.channels)][i / size_t(f.channels)]) -
                                                        f.decoded[i]));
        EXPECT_LE(worstError, f.step());
        if (f.loopEnd >= 0) {
            char text[32] = {};
            ASSERT_EQ(file.getHeaderValue("LoopStartMarker", text, sizeof text), Err::Ok);
            EXPECT_EQ(std::string(text), std::to_string(f.loopStart));
            ASSERT_EQ(file.getHeaderValue("LoopEndMarker", text, sizeof text), Err::Ok);
            EXPECT_EQ(std::string(text), std::to_string(f.loopEnd));
            ++looped;
        }
    }
    if (interopLoopsWritten()) {
        EXPECT_GT(looped, 0);
    }
}

} // namespace files_interop_test
