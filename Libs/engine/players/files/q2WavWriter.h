#pragma once
#include "zelRandom.h"

#include <cstdint>

namespace Zel::Q2 {

class Q2File;

// Writes a plain RIFF WAVE file: a 36-byte header, then "data" chunks and
// optional further chunks; close() fills in the RIFF size.
class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter() { close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates the file and writes the header (format tag 3 for 32 bits, else 1).
    // False when the file cannot be created or the header is not written;
    // a writer without a file makes every later write fail.
    bool open(const char* path, int sampleRate, int bitsPerSample, int channels);
    bool isOpen() const { return _file != nullptr; }

    // One "data" chunk of count samples reduced to 24 bits with dither.
    bool write24(const float* samples, int count);
    // One chunk: id, byte count, the bytes and a pad byte when the count is odd.
    bool writeChunk(uint32_t id, const void* bytes, int count);
    // The 24-byte "acid" chunk of a 4/4 loop: flags 5, root note 0, no
    // beat count, meter 4/4 and the tempo.
    bool writeAcid(float tempo);
    // Writes the RIFF size and closes the file; false when that write failed
    // or there was no file.
    bool close();

    // The dither's 15-bit generator (seedable for tests).
    zel::Random15& random() { return _random; }

private:
    Q2File* _file = nullptr;
    zel::Random15 _random;
};

} // namespace Zel::Q2
