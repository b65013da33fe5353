/*
 * Fixed-order integer and float encoding over raw bytes: the load and store functions build values
 * one byte at a time, so neither alignment nor host byte order matters. ByteReader walks a byte
 * range it does not copy, using a cursor. Every typed read passes one bounds check; once that
 * check fails it keeps failing and the reads yield zeros. ByteWriter appends to a vector it owns,
 * growing it before each store, and can patch fixed-width fields written earlier once later data
 * is known.
 */
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zel {

// Unaligned big- and little-endian loads and stores.
inline uint16_t loadBE16(const void* p) { auto b = static_cast<const uint8_t*>(p); return uint16_t(b[0] << 8 | b[1]); }
inline uint16_t loadLE16(const void* p) { auto b = static_cast<const uint8_t*>(p); return uint16_t(b[1] << 8 | b[0]); }
// Each byte is widened to 32 bits before shifting, so b[0] << 24 never goes through a signed int;
// bytes 12 34 56 78 give 0x12345678.
inline uint32_t loadBE32(const void* p)
{
    auto b = static_cast<const uint8_t*>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
inline uint32_t loadLE32(const void* p)
{
    auto b = static_cast<const uint8_t*>(p);
    return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}
// Two 32-bit halves are joined, and the first four bytes form the high half.
inline uint64_t loadBE64(const void* p)
{
    auto b = static_cast<const uint8_t*>(p);
    return uint64_t(loadBE32(b)) << 32 | loadBE32(b + 4);
}
// Here the second four bytes form the high half: bytes 01 00 00 00 00 00 00 00 give 1.
inline uint64_t loadLE64(const void* p)
{
    auto b = static_cast<const uint8_t*>(p);
    return uint64_t(loadLE32(b + 4)) << 32 | loadLE32(b);
}
// Each stored byte is the shifted value truncated by the cast; 0x1234 writes 12 34 big-endian and
// 34 12 little-endian.
inline void storeBE16(void* p, uint16_t v) { auto b = static_cast<uint8_t*>(p); b[0] = uint8_t(v >> 8); b[1] = uint8_t(v); }
inline void storeLE16(void* p, uint16_t v) { auto b = static_cast<uint8_t*>(p); b[0] = uint8_t(v); b[1] = uint8_t(v >> 8); }
inline void storeBE32(void* p, uint32_t v)
{
    auto b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v >> 24); b[1] = uint8_t(v >> 16); b[2] = uint8_t(v >> 8); b[3] = uint8_t(v);
}
inline void storeLE32(void* p, uint32_t v)
{
    auto b = static_cast<uint8_t*>(p);
    b[0] = uint8_t(v); b[1] = uint8_t(v >> 8); b[2] = uint8_t(v >> 16); b[3] = uint8_t(v >> 24);
}
inline void storeBE64(void* p, uint64_t v) { auto b = static_cast<uint8_t*>(p); storeBE32(b, uint32_t(v >> 32)); storeBE32(b + 4, uint32_t(v)); }
inline void storeLE64(void* p, uint64_t v) { auto b = static_cast<uint8_t*>(p); storeLE32(b, uint32_t(v)); storeLE32(b + 4, uint32_t(v >> 32)); }

// Bounds-checked reader over a byte range. A read past the end yields zeros
// and clears ok(); callers check ok() once after a group of reads.
class ByteReader {
public:
    // The reader starts at position 0 with ok() true; the bytes must stay alive while it reads.
    ByteReader(const void* data, size_t size) : _data(static_cast<const uint8_t*>(data)), _size(size) {}

    size_t size() const { return _size; }
    size_t pos() const { return _pos; }
    // A position past the end answers 0 rather than a wrapped unsigned difference.
    size_t remaining() const { return _pos <= _size ? _size - _pos : 0; }
    bool ok() const { return _ok; }
    bool atEnd() const { return _pos >= _size; }
    const uint8_t* current() const { return _data + _pos; }

    // Any position from 0 to size inclusive is accepted. A larger one clears ok() and leaves the
    // position unchanged.
    bool seek(size_t p)
    {
        if (p > _size) { _ok = false; return false; }
        _pos = p;
        return true;
    }
    // A skip past the end clears ok() and does not move; the value of the assignment, false, is
    // the answer.
    bool skip(size_t n) { return n <= remaining() ? seek(_pos + n) : (_ok = false); }

    // When a read fails, each typed read returns 0 and the position stays where it was.
    uint8_t u8() { const uint8_t* p = take(1); return p ? *p : 0; }
    uint16_t be16() { const uint8_t* p = take(2); return p ? loadBE16(p) : 0; }
    uint16_t le16() { const uint8_t* p = take(2); return p ? loadLE16(p) : 0; }
    uint32_t be32() { const uint8_t* p = take(4); return p ? loadBE32(p) : 0; }
    uint32_t le32() { const uint8_t* p = take(4); return p ? loadLE32(p) : 0; }
    uint64_t be64() { const uint8_t* p = take(8); return p ? loadBE64(p) : 0; }
    uint64_t le64() { const uint8_t* p = take(8); return p ? loadLE64(p) : 0; }
    // Floats reuse the integer reads and reinterpret the bits, so a failed read gives +0.0.
    float beF32() { return std::bit_cast<float>(be32()); }
    float leF32() { return std::bit_cast<float>(le32()); }
    double beF64() { return std::bit_cast<double>(be64()); }
    double leF64() { return std::bit_cast<double>(le64()); }

    // On failure the n bytes at out are zero-filled, so out holds defined bytes either way.
    bool bytes(void* out, size_t n)
    {
        const uint8_t* p = take(n);
        if (!p) { std::memset(out, 0, n); return false; }
        std::memcpy(out, p, n);
        return true;
    }

private:
    // This is the single gate for every read. Once ok() is false, every later read fails, even one
    // that would fit, so one ok() check after a group catches the first failure. Example: with
    // size 5 and pos 3, take(4) fails and pos stays 3.
    const uint8_t* take(size_t n)
    {
        if (!_ok || n > remaining()) { _ok = false; return nullptr; }
        const uint8_t* p = _data + _pos;
        _pos += n;
        return p;
    }

    const uint8_t* _data;
    size_t _size;
    size_t _pos = 0;
    // Set false by any failed read, seek or skip; nothing sets it back to true.
    bool _ok = true;
};

// Appending writer into a byte vector.
class ByteWriter {
public:
    // Direct access to the buffer, for taking the finished bytes or editing them in place.
    std::vector<uint8_t>& bytes() { return _bytes; }
    const std::vector<uint8_t>& bytes() const { return _bytes; }
    size_t size() const { return _bytes.size(); }

    void u8(uint8_t v) { _bytes.push_back(v); }
    // Multi-byte writes first resize the vector, then store into the new tail.
    void be16(uint16_t v) { storeBE16(grow(2), v); }
    void le16(uint16_t v) { storeLE16(grow(2), v); }
    void be32(uint32_t v) { storeBE32(grow(4), v); }
    void le32(uint32_t v) { storeLE32(grow(4), v); }
    void be64(uint64_t v) { storeBE64(grow(8), v); }
    void le64(uint64_t v) { storeLE64(grow(8), v); }
    // Floats are written as their bit patterns through the integer writes.
    void beF32(float v) { be32(std::bit_cast<uint32_t>(v)); }
    void leF32(float v) { le32(std::bit_cast<uint32_t>(v)); }
    void beF64(double v) { be64(std::bit_cast<uint64_t>(v)); }
    void leF64(double v) { le64(std::bit_cast<uint64_t>(v)); }
    // An empty write is skipped, so memcpy is never called with n equal to 0.
    void raw(const void* p, size_t n) { if (n) std::memcpy(grow(n), p, n); }
    // Only the characters are written, with no length and no terminator.
    void text(const std::string& s) { raw(s.data(), s.size()); }
    // Overwrites 4 bytes at an earlier position (chunk sizes).
    void patchBE32(size_t at, uint32_t v) { storeBE32(_bytes.data() + at, v); }
    // The 4 bytes at the position must already have been written. Typically this fills a size
    // field reserved earlier, once the length of the data after it is known.
    void patchLE32(size_t at, uint32_t v) { storeLE32(_bytes.data() + at, v); }

private:
    // Returns a pointer to the n new zero-filled bytes at the end. It stays valid only until the
    // next growth, so each caller stores through it at once.
    uint8_t* grow(size_t n)
    {
        size_t at = _bytes.size();
        _bytes.resize(at + n);
        return _bytes.data() + at;
    }
    std::vector<uint8_t> _bytes;
};

} // namespace zel
