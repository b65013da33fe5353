/*
 * Decodes one Q2CF block. load checks the header and the control words and works out the bit
 * offset of each control word's fields; seek jumps to one frame of one channel; readValue pulls
 * sign-extended fields from the packed stream. A control word covers one 256-frame group of one
 * channel: its upper 24 bits hold the group's first value, bits 1..5 hold the field width, and bit
 * 0 says whether fields are plain values or differences from the previous frame.
 */
#include "CompressedBlock.h"

#include <algorithm>

using namespace q2cf;

namespace {
// Differences of hostile blocks may overflow: they wrap instead.
int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
} // namespace

// Every group holds 256 frames except the last; for example, 600 frames give groups of 256, 256
// and 88.
int CompressedBlockReader::groupLength(int g) const { return std::min(_frames - kGroupFrames * g, kGroupFrames); }

bool CompressedBlockReader::load(const uint32_t* words, int validWords, bool firstBlock, int channels)
{
    _words = words;
    _frames = 0;
    const int header = firstBlock ? kFirstBlockHeaderWord : 0;
    validWords = std::min(validWords, kBlockWords);
    // The header needs two words, the frame count and the control count, after the file prefix in
    // block 0.
    if (channels <= 0 || header + 2 > validWords)
        return false;
    const int64_t frames = words[header];
    const int64_t controls = words[header + 1];
    const int64_t groups = (frames + kGroupFrames - 1) / kGroupFrames;
    // There must be exactly one control word per group and channel; for example, 600 frames in 2
    // channels need 3 * 2 = 6 control words.
    if (controls != groups * channels || header + 2 + controls > validWords)
        return false;
    _frames = int(frames);
    _channels = channels;
    _controlStart = header + 2;
    _dataStart = _controlStart + int(controls);
    _dataEnd = validWords;
    int64_t bits = 0;
    for (int j = 0; j < int(controls); ++j) {
        // Control word j belongs to group j / channels. A group of n frames stores n - 1 fields,
        // because its first frame is held in the control word.
        const int fields = groupLength(j / channels) - 1;
        const int w = int(words[_controlStart + j] >> 1) & 31;
        // A zero width where fields must be read leaves the loop, and the block is then rejected
        // below.
        if (fields > 0 && w == 0)
            break;
        _bitOffset[j] = int32_t(bits);
        bits += int64_t(w) * fields;
        // The running total of field bits must fit within the data words that arrived.
        if (bits > int64_t(_dataEnd - _dataStart) * 32) {
            _frames = 0;
            return false;
        }
        if (j + 1 == int(controls))
            return true;
    }
    if (controls == 0)
        return true;
    _frames = 0;
    return false;
}

int32_t CompressedBlockReader::readValue(int w)
{
    const int64_t at = int64_t(_word) * 32 + _bit;
    const int word = int(at / 32);
    const int shift = int(at % 32);
    uint64_t window = _words[word];
    // A field can straddle two words, so the next word is joined above bit 32.
    if (shift + w > 32)
        window |= uint64_t(_words[word + 1]) << 32;
    const uint32_t field = uint32_t(window >> shift) & uint32_t((uint64_t(1) << w) - 1);
    _word = int((at + w) / 32);
    _bit = int((at + w) % 32);
    // Sign extension from bit w - 1.
    const uint32_t sign = 1u << (w - 1);
    // For example, with w = 4 and field 14: (14 ^ 8) - 8 = 6 - 8 = -2.
    return int32_t((field ^ sign) - sign);
}

int32_t CompressedBlockReader::seek(int f, int c)
{
    const int n = c + _channels * (f / kGroupFrames);
    const uint32_t control = _words[_controlStart + n];
    // The arithmetic shift keeps the sign of the 24-bit first value.
    const int32_t first = int32_t(control) >> 8;
    _valueMode = (control & 1) != 0;
    _width = int(control >> 1) & 31;
    const int64_t offset = int64_t(_dataStart) * 32 + _bitOffset[n];
    _word = int(offset / 32);
    _bit = int(offset % 32);
    const int r = f % kGroupFrames;
    if (r == 0)
        return first;
    // In value mode the field of frame r is at index r - 1 and is reached directly. In difference
    // mode all r fields are summed onto the first value.
    if (_valueMode) {
        const int64_t at = offset + int64_t(r - 1) * _width;
        _word = int(at / 32);
        _bit = int(at % 32);
        return readValue(_width);
    }
    int32_t value = first;
    for (int k = 0; k < r; ++k)
        value = wrapAdd(value, readValue(_width));
    return value;
}

void CompressedBlockReader::unpackInterleaved(int f, int m, int c, float scale, float* out, int stride)
{
    if (m <= 0)
        return;
    int32_t value = seek(f, c);
    out[0] = float(value) * scale;
    // After seek, the stream sits right behind frame f's field, so each further readValue gives
    // the next frame.
    if (_valueMode) {
        for (int k = 1; k < m; ++k)
            out[k * stride] = float(readValue(_width)) * scale;
    } else {
        for (int k = 1; k < m; ++k) {
            value = wrapAdd(value, readValue(_width));
            out[k * stride] = float(value) * scale;
        }
    }
}

void CompressedBlockReader::unpackChannel(int f, int m, int c, float scale, float* out)
{
    unpackInterleaved(f, m, c, scale, out, 1);
}
