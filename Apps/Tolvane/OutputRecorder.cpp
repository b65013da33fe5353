/*
 * Records the output to a 24-bit stereo WAV file. The audio thread's push copies frames into two
 * planar halves of _ring, with the AbstractFifo handing out indices. The writer thread drains the
 * ring in chunks of up to 4096 frames every 20 ms. The destructor stops that thread before a last
 * drain.
 */
#include "OutputRecorder.h"

namespace tolvane {
namespace {
// Holds 131072 frames per channel, which is about 2.7 s at 48 kHz.
constexpr int kRingFrames = 1 << 17;
constexpr int kChunkFrames = 4096;
} // namespace

OutputRecorder::OutputRecorder(const juce::File& file, double sampleRate)
    : juce::Thread("Tolvane recorder"), _fifo(kRingFrames), _ring(2 * size_t(kRingFrames)), _chunk(2, kChunkFrames)
{
    file.deleteFile();
    file.getParentDirectory().createDirectory();
    std::unique_ptr<juce::FileOutputStream> out = file.createOutputStream();
    if (!out)
        return;
    juce::WavAudioFormat wav;
    // If creating the writer fails, the unique_ptr still owns the stream and closes it when it
    // goes out of scope.
    _writer.reset(wav.createWriterFor(out.get(), sampleRate, 2, 24, {}, 0));
    if (_writer)
        out.release(); // the writer owns the stream now
    // Without a writer the thread never starts and push only fills the ring until frames are
    // dropped.
    if (_writer)
        startThread();
}

OutputRecorder::~OutputRecorder()
{
    // The thread is stopped first so that the final drain is the only reader of the fifo.
    stopThread(2000);
    if (_writer)
        drain();
}

void OutputRecorder::push(const juce::AudioBuffer<float>& buffer, int start, int count)
{
    const int channels = buffer.getNumChannels();
    if (channels == 0)
        return;
    int s1, n1, s2, n2;
    _fifo.prepareToWrite(count, s1, n1, s2, n2);
    for (int c = 0; c < 2; ++c) {
        // A mono buffer is written to both channels, because min(1, 0) makes channel 1 read
        // channel 0.
        const float* from = buffer.getReadPointer(std::min(c, channels - 1), start);
        float* ring = _ring.data() + size_t(c) * kRingFrames;
        std::copy(from, from + n1, ring + s1);
        std::copy(from + n1, from + n1 + n2, ring + s2);
    }
    _fifo.finishedWrite(n1 + n2);
    if (n1 + n2 < count)
        _dropped.fetch_add(count - n1 - n2);
}

void OutputRecorder::drain()
{
    for (;;) {
        int s1, n1, s2, n2;
        _fifo.prepareToRead(kChunkFrames, s1, n1, s2, n2);
        if (n1 + n2 == 0)
            return;
        for (int c = 0; c < 2; ++c) {
            const float* ring = _ring.data() + size_t(c) * kRingFrames;
            float* chunk = _chunk.getWritePointer(c);
            std::copy(ring + s1, ring + s1 + n1, chunk);
            std::copy(ring + s2, ring + s2 + n2, chunk + n1);
        }
        _fifo.finishedRead(n1 + n2);
        _writer->writeFromAudioSampleBuffer(_chunk, 0, n1 + n2);
    }
}

void OutputRecorder::run()
{
    while (!threadShouldExit()) {
        drain();
        wait(20);
    }
}

} // namespace tolvane
