#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

class AudioFormat;

// The sample-file types of the audio-file registry: "Linear Wave" (".wav")
// at index 0, "Linear Aiff" (".aiff.aif") at 1, null at every other index.
// Both make an OldQ2File and start as 48000 Hz stereo float.
const AudioFormat* sampleFileTypeAt(int index);
// Makes sampleFileTypeAt the sample-file step of the library registration.
void installSampleFileTypes();

// The one buffer every sample-frame conversion (read and write, of every
// sample file) goes through, with the lock that serialises them.
struct SampleConversion {
    static constexpr size_t kBufferBytes = 524288;
    static std::mutex& lock();
    // kBufferBytes bytes, page-aligned; only under lock().
    static uint8_t* buffer();
};
