#pragma once
#include <cstdint>

// The layout of compressed sample files ("Q2CF"): 4096-byte blocks, each a
// header (frames, control words), one control word per 256-frame group and
// channel, then the fields of the groups' further frames packed LSB first.
namespace q2cf {

constexpr int kBlockBytes = 4096;
constexpr int kBlockWords = kBlockBytes / 4;
constexpr int kGroupFrames = 256;
constexpr int kIndexSlots = 64;
constexpr int kHeaderBytes = 40;
// Block 0 holds the file header and the index slots before its own header.
constexpr int kFirstBlockHeaderWord = (kHeaderBytes + 4 * kIndexSlots) / 4; // 74

// Two's-complement width of x: 1 + ceil(log2 e), e = -x (x < 0) or x + 1;
// 32 from e = 2^30 on.
inline int valueWidth(int32_t x)
{
    if (x == INT32_MIN)
        return 32;
    const uint32_t e = x < 0 ? uint32_t(-int64_t(x)) : uint32_t(x) + 1;
    if (e >= (1u << 30))
        return 32;
    int w = 1;
    while ((1u << (w - 1)) < e)
        ++w;
    return w;
}

} // namespace q2cf

// Decodes one loaded block: checks its header, control words and field
// widths against the words that arrived (load), then answers any frame of
// any channel without reading outside the block.
class CompressedBlockReader {
public:
    // words: the block's words as read (little-endian already applied);
    // validWords of them arrived. False when the block does not hold what
    // its header claims.
    bool load(const uint32_t* words, int validWords, bool firstBlock, int channels);

    int frames() const { return _frames; }
    // Positions the bit stream for frame f (within the block) of channel c
    // and answers that frame's value.
    int32_t seek(int f, int c);
    // The next field of width w, sign-extended.
    int32_t readValue(int w);
    // Frames f .. f + m - 1 of channel c (inside one group), times scale,
    // to out[0 .. m - 1].
    void unpackChannel(int f, int m, int c, float scale, float* out);
    // The same frames into an interleaved buffer, stride floats apart.
    void unpackInterleaved(int f, int m, int c, float scale, float* out, int stride);

private:
    int groupLength(int g) const;

    const uint32_t* _words = nullptr;
    int _frames = 0;
    int _channels = 0;
    int _controlStart = 0;
    int _dataStart = 0;
    int _dataEnd = 0;
    // Bit offset of the fields of each control word from the data start.
    int32_t _bitOffset[q2cf::kBlockWords] = {};
    // Bit-stream state.
    int _word = 0;
    int _bit = 0;
    int _width = 0;
    bool _valueMode = true;
};
