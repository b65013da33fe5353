/*
 * Tests the recorder that takes audio blocks pushed from an audio thread and writes them to a WAV
 * file. One test reads the file back frame by frame once the recorder has been destroyed. The
 * other checks that a repeated push allocates no memory.
 */
#include "AllocationCounter.h"
#include "OutputRecorder.h"
#include "TolvaneFixtures.h"

#include <gtest/gtest.h>
#include <thread>

namespace outputrecorder_test {

using namespace tolvane;

// The audio thread pushes blocks while the writer thread drains them: the
// file holds every frame in order, both channels, the first channel doubled
// for a mono source.
TEST(OutputRecorder, WritesEveryPushedFrameInOrder)
{
    test::TempFolders folders;
    const auto file = folders.home().getChildFile("rec/out.wav");
    // 441 frames at 44100 Hz is 10 ms per block, so 400 blocks make 4 s.
    constexpr int kBlock = 441, kBlocks = 400;
    {
        OutputRecorder recorder(file, 44100.0);
        ASSERT_TRUE(recorder.isOpen());
        std::thread audio([&] {
            juce::AudioBuffer<float> stereo(2, kBlock), mono(1, kBlock);
            for (int b = 0; b < kBlocks; ++b) {
                for (int i = 0; i < kBlock; ++i) {
                    // A sawtooth over the global frame index n = b * 441 + i, with period 1000 and
                    // range -0.5 to 0.499. The reader recomputes it from n alone, so a lost,
                    // repeated or reordered frame shows up as wrong values.
                    const float v = float((b * kBlock + i) % 1000) / 1000.0f - 0.5f;
                    stereo.setSample(0, i, v);
                    stereo.setSample(1, i, -v);
                    mono.setSample(0, i, v);
                }
                // Even blocks are stereo with the second channel negated. Odd blocks are mono, so
                // the file should hold the first channel in both.
                if (b % 2 == 0)
                    recorder.push(stereo, 0, kBlock);
                else
                    recorder.push(mono, 0, kBlock);
                // The pause paces the pushes while the writer drains them, and the test expects no
                // dropped frames.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        audio.join();
        EXPECT_EQ(recorder.framesDropped(), 0);
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(reader->lengthInSamples, kBlock * kBlocks);
    EXPECT_EQ(reader->numChannels, 2u);
    juce::AudioBuffer<float> back(2, kBlock * kBlocks);
    reader->read(&back, 0, kBlock * kBlocks, 0, true, true);
    int wrong = 0;
    for (int n = 0; n < kBlock * kBlocks; ++n) {
        const float v = float(n % 1000) / 1000.0f - 0.5f;
        // An odd block index n / 441 marks a mono push, where channel 1 holds +v instead of -v.
        const bool monoBlock = (n / kBlock) % 2 == 1;
        wrong += std::abs(back.getSample(0, n) - v) > 1e-5f;
        wrong += std::abs(back.getSample(1, n) - (monoBlock ? v : -v)) > 1e-5f;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(OutputRecorder, PushAllocatesNothing)
{
    // No file, so no writer thread allocating meanwhile: the push alone.
    OutputRecorder recorder(juce::File("/proc/no-such-folder/a.wav"), 48000.0);
    EXPECT_FALSE(recorder.isOpen());
    juce::AudioBuffer<float> block(2, 512);
    block.clear();
    recorder.push(block, 0, 512);
    EXPECT_NO_ALLOCATION(recorder.push(block, 0, 512));
}

} // namespace outputrecorder_test
