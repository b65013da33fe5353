/*
 * Walks chunk-based audio containers and hands each chunk to a handler. readFile resets the
 * per-file state, checks the file length and calls walkFile. walkFile recognises the container
 * from its first bytes and works out how many chunk bytes follow the form header. parseChunks then
 * steps through the chunk headers, checks each size against the bytes still remaining and calls
 * the virtual handleChunk, whose default recurses into LIST chunks. Every read goes through
 * readChunkData, which refills one scratch buffer and moves the current position, so a returned
 * pointer lasts only until the next read. A handler can push the walk forward through the jump
 * position.
 */
#include "OldQ2ChunkParser.h"

#include "zelByteOrder.h"
#include "zelFourCC.h"
#include "zelLogging.h"
#include "zelNumberText.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <utility>

using zel::fourCC;

namespace {
// Nested "LIST" chunks deeper than this are skipped, not walked.
constexpr int kMaxListDepth = 16;
// The same text is stored as the error text and printed by failCorrupt.
const char kCorrupt[] = "File is corrupt";
} // namespace

OldQ2ChunkParser::~OldQ2ChunkParser() = default;

// Formats into a std::string first, then copies it into the fixed 256-byte _errorText bounded by
// that size, so a long text such as one carrying a path is cut.
void OldQ2ChunkParser::setError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = zel::vformatC(format, args);
    va_end(args);
    zel::snprintfC(_errorText, sizeof _errorText, "%s", text.c_str());
}

// Returns false so a walk step can abort with return failCorrupt().
bool OldQ2ChunkParser::failCorrupt()
{
    setError(kCorrupt);
    Zel::Q2::q2Print(0, kCorrupt);
    return false;
}

const uint8_t* OldQ2ChunkParser::readChunkData(int64_t length, int64_t position)
{
    if (position < 0)
        position = _currentPosition;
    if (length < 0 || seek(position, SEEK_SET) != 0)
        return nullptr;
    // Sizing to at least one byte keeps data() pointing into the vector even for a zero-length
    // read, so callers can take a non-null result as success.
    _scratch.resize(size_t(std::max<int64_t>(length, 1)));
    if (length > 0 && read(_scratch.data(), length) != length)
        return nullptr;
    // The position moves only after a full read. For example, readChunkData(8, 0) followed by
    // readChunkData(32) reads file bytes 8 to 39 and leaves the position at 40.
    _currentPosition = position + length;
    return _scratch.data();
}

bool OldQ2ChunkParser::readFile(const char* path)
{
    // The parser can be reused, so the error text and walk state from an earlier file are cleared
    // here.
    _errorText[0] = 0;
    _hostBigEndian = false;
    if (!fileOpen(path))
        return false;
    _jumpPosition = 0;
    _currentPosition = 0;
    _listDepth = 0;
    _length = fileLength();
    // The length must be positive and fit in 32 bits. On failure the file is closed before
    // returning false.
    if (_length <= 0 || _length > INT32_MAX) {
        setError("OldQ2ChunkParser::readFile() - Invalid file length");
        Zel::Q2::q2Print(0, "OldQ2ChunkParser::readFile() - Invalid file length %lld for file %s",
                         static_cast<long long>(_length), path);
        close();
        return false;
    }
    bool ok = walkFile(path);
    close();
    // The scratch buffer can grow to the largest chunk read, so it is released after each file.
    _scratch.clear();
    _scratch.shrink_to_fit();
    if (!ok)
        Zel::Q2::q2Print(0, "%s", _errorText);
    return ok;
}

bool OldQ2ChunkParser::walkFile(const char* path)
{
    int64_t chunkBytes = 0;
    uint32_t walkType = 0;
    if (const uint8_t* head = readChunkData(8, 0)) {
        const uint32_t id = zel::loadBE32(head);
        if (id == fourCC("FORM") || id == fourCC("RF64") || id == fourCC("RIFF")) {
            _fileBigEndian = id == fourCC("FORM");
            // Casting through int32_t sign-extends, so a stored 0xFFFFFFFF becomes -1, the RF64
            // marker tested next.
            int64_t size = int32_t(_fileBigEndian ? zel::loadBE32(head + 4) : zel::loadLE32(head + 4));
            _rf64DataSize = -1;
            if (id == fourCC("RF64") && size == -1) {
                // The real sizes are in the "ds64" chunk that comes first.
                const uint8_t* ds64 = readChunkData(36, 12);
                // The ds64 chunk sits at byte 12. Its stated size must be at least 24 so that both
                // 64-bit sizes (bytes 8 to 15 and 16 to 23 of the chunk) are present. Each size is
                // clamped so the signed values stay non-negative.
                if (ds64 && zel::loadBE32(ds64) == fourCC("ds64") && zel::loadLE32(ds64 + 4) >= 24) {
                    size = int64_t(std::min<uint64_t>(zel::loadLE64(ds64 + 8), uint64_t(INT32_MAX)));
                    _rf64DataSize = int64_t(std::min<uint64_t>(zel::loadLE64(ds64 + 16), uint64_t(INT64_MAX)));
                }
            }
            // Reading the form type leaves the position at 12, where parseChunks starts. The form
            // size counts those 4 type bytes, hence size - 4. Any other form type leaves
            // chunkBytes at 0 and ends in "File length error".
            if (const uint8_t* form = readChunkData(4, 8)) {
                walkType = zel::loadBE32(form);
                if (walkType == fourCC("WAVE") || walkType == fourCC("AIFF") || walkType == fourCC("AIFC"))
                    chunkBytes = size - 4;
            }
        } else if (id == fourCC("caff")) {
            _fileBigEndian = true;
            // CAF has no overall size here, so the walk covers everything from byte 8 to the end
            // of the file.
            chunkBytes = _length - 8;
            walkType = fourCC("caff");
        } else if (id == fourCC("riff")) {
            _fileBigEndian = false;
            walkType = fourCC("wave");
            // Reads bytes 8 to 39, so the chunk walk starts at byte 40. The size is the low 32
            // bits at file offset 16 and the type is at offset 24; the 40 header bytes are taken
            // off.
            if (const uint8_t* rest = readChunkData(32)) {
                const int32_t size = int32_t(zel::loadLE32(rest + 8));
                if (zel::loadBE32(rest + 16) == fourCC("wave"))
                    chunkBytes = int64_t(size) - 40;
            }
        } else {
            setError("File format not recognized, type=%d, filepath=%.256s", int32_t(id), path);
        }
    }
    // A file too short for its first 8 bytes also ends here, with "File length error". For a
    // 1000-byte RIFF file, a size field of 992 gives 988 chunk bytes. A field of 988, 4 bytes
    // short, gives 984, which equals 1000 - 16 and is raised to 988.
    if (chunkBytes <= 0 || chunkBytes >= _length) {
        if (!_errorText[0])
            setError("File length error");
        return false;
    }
    // A size field 4 bytes short of the file is tolerated.
    return parseChunks(walkType, chunkBytes == _length - 16 ? chunkBytes + 4 : chunkBytes);
}

// Each pass reads one header at pos, derives the data size, checks it, hands the chunk on and
// moves pos past the padded data. The walk starts at the current position, which the caller's last
// read has set.
bool OldQ2ChunkParser::parseChunks(uint32_t walkType, int64_t remaining)
{
    const bool wave64 = walkType == fourCC("wave");
    const bool caf = walkType == fourCC("caff");
    // Wave64 chunk headers are 24 bytes with the size at byte 16. CAF headers are a 4-byte id plus
    // a 64-bit size. The other containers use a 4-byte id and a 32-bit size.
    const int headerLength = wave64 ? 24 : caf ? 12 : 8;
    int64_t pos = _currentPosition;
    // A tail of 8 bytes or fewer is ignored rather than read as a header.
    while (remaining > 8) {
        const uint8_t* h = readChunkData(headerLength, pos);
        if (!h)
            return failCorrupt();
        const uint32_t id = zel::loadBE32(h);
        int64_t size;
        if (caf) {
            const uint64_t stated = zel::loadBE64(h + 4);
            // A last "data" chunk of size -1 runs to the end of the file.
            size = stated == ~uint64_t(0) && id == fourCC("data") ? remaining - headerLength
                                                                  : int64_t(std::min<uint64_t>(stated, INT64_MAX));
        } else if (wave64) {
            // Wave64 sizes include their own 24-byte header, and only the low 32 bits are read.
            size = int64_t(int32_t(zel::loadLE32(h + 16))) - 24;
        } else {
            // Read as signed 32-bit, so 0xFFFFFFFF gives -1. Only a "data" chunk with a ds64 size
            // replaces that value; anything else negative fails the check below.
            size = int32_t(_fileBigEndian ? zel::loadBE32(h + 4) : zel::loadLE32(h + 4));
            if (size == -1 && id == fourCC("data") && _rf64DataSize >= 0)
                size = _rf64DataSize;
        }
        // The header is taken off first, so the size is checked only against the bytes that follow
        // it.
        remaining -= headerLength;
        if (size < 0 || size > remaining)
            return failCorrupt();
        const int64_t data = pos + headerLength;
        if (!handleChunk(walkType, id, int32_t(size), data))
            return false;
        // RIFF and AIFF data is padded to even length and Wave64 data to a multiple of 8. For
        // example, a RIFF chunk of size 5 whose data starts at 20 puts the next header at 26.
        const int64_t padded = wave64 ? (size + 7) & ~int64_t(7) : caf ? size : (size + 1) & ~int64_t(1);
        remaining -= padded;
        pos = data + padded;
        // std::exchange clears the jump so it applies once. If a handler at a chunk ending at 200
        // sets 500, remaining drops by 300 and the walk resumes at 500.
        if (_jumpPosition > 0) {
            const int64_t jump = std::exchange(_jumpPosition, 0);
            // Going back, or into the chunk, would walk it again for ever.
            if (jump < pos)
                return failCorrupt();
            remaining += pos - jump;
            pos = jump;
        }
    }
    return true;
}

bool OldQ2ChunkParser::handleChunk(uint32_t walkType, uint32_t id, int32_t size, int64_t position)
{
    // Wave64 and CAF walks never descend, and every non-LIST chunk is skipped by returning true.
    if (id != fourCC("LIST") || walkType == fourCC("wave") || walkType == fourCC("caff"))
        return true;
    // A LIST too small to hold its type, or one past the depth limit, is skipped without failing
    // the walk.
    if (size < 4 || _listDepth >= kMaxListDepth)
        return true;
    const uint8_t* type = readChunkData(4, position);
    if (!type)
        return failCorrupt();
    // The depth is counted around the recursion, so sibling lists see the same depth whether or
    // not the nested walk failed.
    ++_listDepth;
    // The nested walk starts at the current position, which the type read has just left 4 bytes
    // into the list. The list type becomes its walk type.
    const bool ok = parseChunks(zel::loadBE32(type), size - 4);
    --_listDepth;
    return ok;
}

// The default accepts every data chunk.
bool OldQ2ChunkParser::dataChunk(int32_t) { return true; }
