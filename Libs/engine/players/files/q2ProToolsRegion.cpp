/*
 * Builds one float sample from a host region description. Each line names a file, a frame range in
 * that file and a position in the region, and every piece is added into one zeroed, interleaved
 * buffer. Left and right come from .L/.R file names or from consecutive lines with equal numbers.
 */
#include "q2ProToolsRegion.h"

#include "q2ContentPaths.h"
#include "q2File.h"
#include "q2SampleFile.h"
#include "zelByteOrder.h"
#include "zelNumberText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace Zel::Q2 {
namespace {

// One description line: position is the region frame where the piece begins, start and end are the
// frame range in the file, and channel is 0 for left, 1 for right, -1 when unknown.
struct Piece {
    int64_t position, start, end;
    std::string path;
    int channel;
};

// Line feed, carriage return, NUL and the other control bytes up to 10 end a line; tab does not.
bool isLineEnd(unsigned char c) { return c == 0 || (c <= 10 && c != '\t') || c == '\r'; }

bool endsWith(std::string_view text, std::string_view tail)
{
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// ".L." / ".Ls." before a three-letter extension: left (0); ".R." / ".Rs.": right (1); else -1.
int channelOf(std::string_view path)
{
    if (path.size() < 4 || path[path.size() - 4] != '.')
        return -1;
    // Example: "take.Rs.wav" gives the stem "take.Rs." and channel 1; "kick.wav" gives -1.
    std::string_view stem = path.substr(0, path.size() - 3);
    if (endsWith(stem, ".L.") || endsWith(stem, ".Ls."))
        return 0;
    if (endsWith(stem, ".R.") || endsWith(stem, ".Rs."))
        return 1;
    return -1;
}

// A decimal integer after optional blanks; false when there is none.
bool readInteger(const char*& p, int64_t& value)
{
    while (*p == ' ')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    value = 0;
    while (*p >= '0' && *p <= '9') {
        // Values saturate at INT32_MAX, so a long run of digits cannot overflow.
        value = std::min<int64_t>(value * 10 + (*p - '0'), INT32_MAX);
        ++p;
    }
    return true;
}

} // namespace

ProToolsRegion::ProToolsRegion(const char* description) : Sample(nullptr)
{
    if (!description || static_cast<unsigned char>(description[0]) != 0x01)
        return;
    const char* p = description + 1;
    int64_t rate = 0;
    // Rates below 40000 leave the region empty; the rest of the first line, the name, is skipped.
    if (!readInteger(p, rate) || rate < 40000)
        return;
    while (!isLineEnd(static_cast<unsigned char>(*p)))
        ++p;

    std::vector<Piece> pieces;
    bool leftSeen = false;
    bool rightSeen = false;
    while (*p) {
        while (*p && isLineEnd(static_cast<unsigned char>(*p)))
            ++p;
        if (!*p)
            break;
        const char* line = p;
        while (!isLineEnd(static_cast<unsigned char>(*p)))
            ++p;
        const char* lineEnd = p;

        const char* q = line;
        Piece piece{};
        // Lines without three numbers followed by a tab are skipped.
        if (!readInteger(q, piece.position) || !readInteger(q, piece.start) || !readInteger(q, piece.end))
            continue;
        const char* tab = static_cast<const char*>(std::memchr(q, '\t', size_t(lineEnd - q)));
        if (!tab)
            continue;
        piece.path.assign(tab + 1, lineEnd);
        // Paths longer than 1023 bytes or with a ".." step are dropped.
        if (piece.path.empty() || piece.path.size() > 1023 || hasParentStep(piece.path))
            continue;
        piece.channel = channelOf(piece.path);
        if (piece.channel == 0)
            leftSeen = true;
        else if (piece.channel == 1)
            rightSeen = true;
        // Until both channels are known, a line repeating the previous line's three numbers takes
        // the other channel: after a right piece it is left, otherwise right. Example: lines "0 0
        // 48000" for a.wav and b.wav make b.wav right and the region stereo, while a.wav keeps -1
        // and fills the left slot.
        if (!pieces.empty() && !(leftSeen && rightSeen)) {
            const Piece& before = pieces.back();
            if (before.position == piece.position && before.start == piece.start && before.end == piece.end) {
                int other = before.channel == 1 ? 1 : 0;
                piece.channel = 1 - other;
                leftSeen = rightSeen = true;
            }
        }
        pieces.push_back(std::move(piece));
    }
    if (pieces.empty())
        return;

    int64_t first = pieces[0].position;
    for (const Piece& piece : pieces)
        first = std::min(first, piece.position);
    // Positions are shifted so the earliest piece starts at 0, and total is the furthest piece
    // end. Example: pieces at 1000 (frames 0..500) and 1200 (frames 0..600) become 0 and 200, so
    // total is max(500, 800) = 800.
    int64_t total = 0;
    for (Piece& piece : pieces) {
        piece.position -= first;
        total = std::max(total, piece.position + piece.end - piece.start);
    }
    const int stereo = leftSeen && rightSeen ? 2 : 1;
    // At most 1000 seconds of frames at the given rate, and at most kMaxBytes of floats.
    if (total < 1 || total > rate * 1000 || total * stereo * 4 > kMaxBytes)
        return;

    // Zeroed because pieces are added into it; calloc pairs with the std::free in the item's
    // destructor. The fields are set only after this succeeds, so a failure leaves frames 0.
    auto* floats = static_cast<float*>(std::calloc(size_t(total) * stereo, sizeof(float)));
    if (!floats)
        return;
    sampleRate = float(rate);
    channels = stereo;
    frames = int32_t(total);
    dataFormat = 32;
    bitDepth = 32;
    data = floats;
    size = int32_t(total * stereo * 4);
    for (const Piece& piece : pieces) {
        if (piece.end <= piece.start)
            continue;
        // Frames are interleaved, so the right channel starts one float later; the capacity stops
        // a piece at the end of the buffer.
        float* destination = floats + piece.position * stereo;
        if (stereo == 2)
            destination += piece.channel == 1 ? 1 : 0;
        mixRegionPiece(piece.path.c_str(), int(piece.start), int(piece.end), destination, stereo,
                       int(total - piece.position));
    }
}

std::string regionFileName(const char* description)
{
    std::string name;
    if (description && static_cast<unsigned char>(description[0]) == 0x01) {
        const char* p = description + 1;
        // Skips the rate up to the first blank; the rest of the first line is the name.
        while (*p && *p != ' ' && !isLineEnd(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == ' ')
            ++p;
        for (; !isLineEnd(static_cast<unsigned char>(*p)); ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            name += (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') ? '_' : char(c);
        }
    }
    size_t keep = 0;
    while (keep < name.size() && (name[keep] == '.' || name[keep] == ' '))
        ++keep;
    name.erase(0, keep);
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    if (name.size() > 200)
        name.resize(200);
    return name.empty() ? std::string("Region") : name;
}

void mixBigEndian24(const uint8_t* bytes, int count, bool bigEndian, float* destination, int stride)
{
    for (int i = 0; i < count; ++i) {
        const uint8_t* b = bytes + 3 * i;
        uint32_t u = bigEndian ? (uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | b[2])
                               : (uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]);
        // Shifting up 8 and back sign-extends the 24-bit value: bytes FF FF FF give -1, and the
        // 2^-23 scale maps full scale to about ±1.
        int32_t v = int32_t(u << 8) >> 8;
        destination[int64_t(i) * stride] += float(v) * 0x1p-23f;
    }
}

void mixRegionPiece(const char* path, int start, int end, float* destination, int stride, int capacityFrames)
{
    if (!path || start < 0 || end <= start || !destination || stride < 1)
        return;
    std::unique_ptr<Q2File> file(Q2File_stdio::open(path, false));
    if (!file)
        return;

    Sample probe(nullptr);
    SampleFileReadDataLater parser;
    // The parse fills header fields only, through a throwaway Sample; the piece's frames are read
    // directly below.
    parser.parse(&probe, file.get(), 0, true, 0.0f);

    int width;
    bool bigEndian;
    int64_t dataStart;
    int64_t available;
    if (parser.dataPosition >= 1 && (parser.width() == 16 || parser.width() == 24)) {
        width = parser.width();
        bigEndian = parser.dataIsBigEndian;
        dataStart = parser.dataPosition + int64_t(start) * width / 8;
        available = parser.dataSize - int64_t(start) * width / 8;
    } else {
        // Without a usable header, a file shorter than end × 3 bytes cannot hold 24-bit frames up
        // to end, so 16-bit is assumed. Example: end 1000 and length 2500 give 16-bit.
        width = file->length() < int64_t(end) * 3 ? 16 : 24;
        bigEndian = true;
        dataStart = int64_t(start) * width / 8;
        available = file->length() - int64_t(start) * width / 8 - parser.dataPosition;
    }
    const int bytesPerSample = width / 8;
    int64_t count = int64_t(end) - start;
    int64_t bytes = count * bytesPerSample;
    // A range past the available data is cut to the whole frames that fit, then below to
    // capacityFrames.
    if (bytes > available) {
        std::fputs("The number of frames given to us by ProTools exceeds the length of the file\n"
                   "Reading as much as possible\n",
                   stderr);
        bytes = available;
        count = bytes / bytesPerSample;
    }
    count = std::min<int64_t>(count, capacityFrames);
    bytes = count * bytesPerSample;
    // Seek takes an int, so a start beyond INT32_MAX drops the piece, as does a short read below.
    if (bytes <= 0 || dataStart > INT32_MAX || !file->seek(int(dataStart)))
        return;
    std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
    if (file->read(buffer.data(), int(bytes)) != int(bytes))
        return;
    if (width == 16) {
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* b = buffer.data() + 2 * i;
            int16_t v = int16_t(bigEndian ? zel::loadBE16(b) : zel::loadLE16(b));
            destination[i * stride] += float(v) * 0x1p-15f;
        }
    } else {
        mixBigEndian24(buffer.data(), int(count), bigEndian, destination, stride);
    }
}

} // namespace Zel::Q2
