/*
 * Builds a WAVE file in one pass. open writes the RIFF header and a 16-byte fmt chunk with the
 * RIFF size left blank, write24 and writeChunk append chunks at the end, and close seeks back to
 * byte 4 to fill in the size. Every write after a failed open or after close returns false, so the
 * calls must come in that order.
 */
#include "q2WavWriter.h"

#include "q2File.h"
#include "zelByteOrder.h"
#include "zelFourCC.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace Zel::Q2 {

bool WavWriter::open(const char* path, int sampleRate, int bitsPerSample, int channels)
{
    close();
    _file = Q2File_stdio::open(path, true);
    if (!_file)
        return false;
    zel::ByteWriter header;
    // The four bytes after RIFF hold the size, which close overwrites; with the fmt chunk the
    // header comes to 36 bytes.
    header.text("RIFF____WAVEfmt ");
    header.le32(16);
    header.le16(bitsPerSample == 32 ? 3 : 1);
    header.le16(uint16_t(channels));
    header.le32(uint32_t(sampleRate));
    // The byte rate is computed in 64 bits before it is narrowed to the 32-bit field.
    header.le32(uint32_t(int64_t(sampleRate) * bitsPerSample * channels / 8));
    header.le16(uint16_t(bitsPerSample * channels / 8));
    header.le16(uint16_t(bitsPerSample));
    return _file->write(header.bytes().data(), int(header.size()));
}

bool WavWriter::writeAcid(float tempo)
{
    zel::ByteWriter acid;
    acid.le32(5);
    acid.le16(0);
    acid.le16(0);
    acid.leF32(0.0f);
    acid.le32(0);
    acid.le16(4);
    acid.le16(4);
    acid.leF32(tempo);
    return writeChunk(zel::fourCC("acid"), acid.bytes().data(), int(acid.size()));
}

bool WavWriter::writeChunk(uint32_t id, const void* bytes, int count)
{
    if (!_file || count < 0)
        return false;
    uint8_t head[8];
    zel::storeBE32(head, id);
    zel::storeLE32(head + 4, uint32_t(count));
    if (!_file->write(head, 8))
        return false;
    bool ok = _file->write(bytes, count);
    // RIFF keeps chunks at even offsets, so an odd count gets one pad byte that the size field
    // does not count; the pad is written even when the data write failed.
    if (count & 1) {
        const uint8_t pad = 0;
        ok = _file->write(&pad, 1) && ok;
    }
    return ok;
}

bool WavWriter::write24(const float* samples, int count)
{
    // The limit keeps count × 3 within int32 for the chunk's size field.
    if (!_file || count < 0 || count > (INT32_MAX - 1) / 3)
        return false;
    std::vector<uint8_t> bytes(size_t(count) * 3);
    // previous starts at zero on each call, so the dither sequence restarts with every chunk.
    double previous = 0.0;
    for (int i = 0; i < count; ++i) {
        // r runs from 0 to about 1 step (a 15-bit value over 32767); subtracting the previous r
        // gives high-pass triangular dither between −1 and +1 step.
        double r = _random.next() * 3.0518509e-5;
        double v = double(samples[i]) * 8388608.0 + r - previous;
        previous = r;
        int32_t value;
        // NaN writes silence and values clip to the 24-bit range. Negatives are truncated toward
        // zero and then lowered by one, so −2.5 becomes −3.
        if (std::isnan(v))
            value = 0;
        else if (v >= 0.0)
            value = v >= 8388607.0 ? 8388607 : int32_t(v);
        else
            value = v <= -8388608.0 ? -8388608 : std::max(int32_t(v) - 1, int32_t(-8388608));
        // The low three bytes of value, least significant first.
        uint8_t* p = bytes.data() + size_t(i) * 3;
        p[0] = uint8_t(value);
        p[1] = uint8_t(value >> 8);
        p[2] = uint8_t(value >> 16);
    }
    return writeChunk(zel::fourCC("data"), bytes.data(), int(bytes.size()));
}

bool WavWriter::close()
{
    if (!_file)
        return false;
    uint8_t size[4];
    // The size covers everything after the first eight bytes: a file holding only the header has
    // position 36 and gets 28.
    zel::storeLE32(size, uint32_t(_file->position() - 8));
    bool ok = _file->seek(4) && _file->write(size, 4);
    delete _file;
    _file = nullptr;
    return ok;
}

} // namespace Zel::Q2
