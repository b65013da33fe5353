/*
 * Implements RawBinFile on a reference-counted descriptor that does positioned reads and writes.
 * Each window keeps its own position and a one-page read cache. A read serves what the cached page
 * holds, then fills one page to reach alignment, then copies whole pages straight into the
 * caller's buffer, and finally fills one more page for the tail. Writes bypass the page and go
 * directly to base + position.
 */
#include "RawBinFile.h"

#include "FileIO.h"
#include "zelAssertReport.h"

#include <algorithm>
#include <cstring>

namespace fio = zel::platform;

RawSharedFileHandle::~RawSharedFileHandle() { fio::closeFile(_fd); }

int64_t RawSharedFileHandle::readAt(int64_t offset, void* buffer, int64_t length) const
{
    // A negative platform result becomes 0, so callers only ever see a byte count.
    return std::max<int64_t>(fio::readFileAt(_fd, offset, buffer, length), 0);
}

int64_t RawSharedFileHandle::writeAt(int64_t offset, const void* buffer, int64_t length) const
{
    return std::max<int64_t>(fio::writeFileAt(_fd, offset, buffer, length), 0);
}

int64_t RawSharedFileHandle::fileLength() const { return fio::fileLength(_fd); }

RawBinFile::RawBinFile(int64_t base, int64_t size)
    : _base(base), _size(size), _page(std::make_unique<uint8_t[]>(size_t(kPageSize)))
{
}

RawBinFile::RawBinFile(RawSharedFileHandle* handle, bool forWrite, int64_t base, int64_t size)
    : _handle(handle), _openForWrite(forWrite), _base(base), _size(size),
      _page(std::make_unique<uint8_t[]>(size_t(kPageSize)))
{
}

RawBinFile::~RawBinFile() = default;

RawSharedFileHandle* RawBinFile::open(const char* path, bool forWrite)
{
    // An attached handle means a window or an earlier open: path and forWrite are ignored and only
    // the position is rewound.
    if (_handle) {
        _position = 0;
        return _handle.get();
    }
    _openForWrite = forWrite;
    int fd = forWrite ? fio::createFileForWriting(path) : fio::openFileForReading(path);
    if (fd < 0)
        return nullptr;
    _handle = new RawSharedFileHandle(fd, path);
    // Base 100 on a 1000-byte file gives size 900; a base past the end gives 0.
    if (_size == 0)
        _size = std::max<int64_t>(_handle->fileLength() - _base, 0);
    _position = 0;
    _pageLength = 0;
    return _handle.get();
}

int RawBinFile::seek(int64_t offset, int whence)
{
    // For reading, any position is stored, even a negative one or one past the end; read then
    // answers 0 there.
    _position = whence == 0 ? offset : whence == 2 ? _size + offset : _position + offset;
    if (!_openForWrite)
        return 0;
    if (!_handle || !ZEL_CHECK(_handle->_isGeneric))
        return -1;
    // Writes are positioned: the file pointer is base + position itself.
    return _base + _position >= 0 ? 0 : -1;
}

int64_t RawBinFile::write(const void* buffer, int64_t n)
{
    ZEL_CHECK(_openForWrite); // attempted anyway: a read handle refuses it
    if (!_handle || !ZEL_CHECK(_handle->_isGeneric) || n <= 0 || _base + _position < 0)
        return 0;
    if (_handle->writeAt(_base + _position, buffer, n) != n)
        return 0;
    _position += n;
    // Writing past the end grows the window, so a created file's size follows what was written.
    _size = std::max(_size, _position);
    return n;
}

void RawBinFile::close()
{
    if (!keepOpen)
        _handle.reset();
}

bool RawBinFile::fillPage(int64_t pageStart, int64_t windowEnd)
{
    int64_t got = _handle->readAt(pageStart, _page.get(), kPageSize);
    _pageStart = pageStart;
    // Only bytes that arrived are valid, and none past the window.
    _pageLength = std::max<int64_t>(std::min({kPageSize, windowEnd - pageStart, got}), 0);
    return _pageLength > 0;
}

int64_t RawBinFile::read(void* destination, int64_t n)
{
    if (!_handle || n <= 0 || _position < 0 || _base < 0 || _position >= _size)
        return 0;
    auto* out = static_cast<uint8_t*>(destination);
    n = std::min(n, _size - _position);
    const int64_t windowEnd = _base + _size;
    int64_t delivered = 0;
    auto advance = [&](int64_t k) {
        out += k;
        n -= k;
        _position += k;
        delivered += k;
    };
    auto copyFromPage = [&]() {
        const int64_t at = _base + _position;
        if (at < _pageStart || at >= _pageStart + _pageLength)
            return int64_t(0);
        const int64_t k = std::min(n, _pageStart + _pageLength - at);
        std::memcpy(out, _page.get() + (at - _pageStart), size_t(k));
        advance(k);
        return k;
    };

    copyFromPage();
    // When the cache missed and the position is mid-page, the surrounding aligned page is loaded;
    // base + position 5000 loads the page at 4096 and copies from offset 904 in it.
    if (n > 0 && (_base + _position) % kPageSize != 0) {
        const int64_t pageStart = (_base + _position) / kPageSize * kPageSize;
        if (!fillPage(pageStart, windowEnd) || copyFromPage() == 0)
            return delivered;
    }
    if (n >= kPageSize) {
        // Buffered handles need no aligned destination: whole pages go
        // straight to the caller.
        const int64_t whole = n / kPageSize * kPageSize;
        // A short read delivers what came and stops there.
        const int64_t got = _handle->readAt(_base + _position, out, whole);
        advance(got);
        if (got < whole)
            return delivered;
    }
    // The remainder, under one page, goes through a fresh page, so a following small read can hit
    // the cache.
    if (n > 0 && fillPage(_base + _position, windowEnd))
        copyFromPage();
    return delivered;
}
