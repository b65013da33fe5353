#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "RefCount.h"

// One platform file shared by every window on it: the last reference closes
// the descriptor. Reads are positioned, so windows on different threads may
// read through one handle at the same time.
class RawSharedFileHandle : public ref_base {
public:
    RawSharedFileHandle(int fd, std::string path) : path(std::move(path)), _fd(fd) {}
    ~RawSharedFileHandle() override;
    RawSharedFileHandle(const RawSharedFileHandle&) = delete;
    RawSharedFileHandle& operator=(const RawSharedFileHandle&) = delete;

    // Reads up to length bytes at an absolute file offset; answers the bytes
    // that arrived (0 when none did).
    int64_t readAt(int64_t offset, void* buffer, int64_t length) const;
    // Writes all length bytes at an absolute offset; answers the bytes written.
    int64_t writeAt(int64_t offset, const void* buffer, int64_t length) const;
    int64_t fileLength() const;
    int descriptor() const { return _fd; }

    // Set for every handle opened by RawBinFile::open.
    const bool _isGeneric = true;
    // The path the handle was opened with (UTF-8); stream readers open their
    // own handle on it.
    const std::string path;

private:
    int _fd;
};

// A whole file, or a byte window (base, size) inside a larger one, read
// through a one-page buffer with page-aligned platform reads. Positions and
// sizes are 64-bit. One thread uses a RawBinFile at a time.
class RawBinFile {
public:
    static constexpr int64_t kPageSize = 4096;

    // Standalone: no handle until open; (0, 0) is a whole file. A size of 0
    // becomes the file's length (from base on) when it is opened.
    RawBinFile(int64_t base, int64_t size);
    // A window on an open handle (one more reference on it).
    RawBinFile(RawSharedFileHandle* handle, bool forWrite, int64_t base, int64_t size);
    virtual ~RawBinFile();
    RawBinFile(const RawBinFile&) = delete;
    RawBinFile& operator=(const RawBinFile&) = delete;

    // With a handle attached (a window, or opened before): rewinds and
    // answers it; nothing is reopened. Otherwise opens (for reading) or
    // creates (for writing) the file. Null when that fails.
    virtual RawSharedFileHandle* open(const char* path, bool forWrite);
    virtual int64_t size() const { return _size; }
    virtual int64_t position() const { return _position; }
    // whence 0: from the start, 2: from the end, else from the position.
    // 0, or -1 when a file open for writing cannot be positioned there.
    virtual int seek(int64_t offset, int whence);
    // Delivers bytes of the window from the position on; never a byte past
    // the window's end. Answers the bytes delivered.
    virtual int64_t read(void* destination, int64_t n);
    // Only a complete write counts: answers n, or 0 with the position kept.
    virtual int64_t write(const void* buffer, int64_t n);
    // Releases the handle unless keep-open is set; the page buffer stays.
    virtual void close();
    // Stores a new window size; the file is not changed.
    virtual void setSize(int64_t size) { _size = size; }

    RawSharedFileHandle* handle() const { return _handle.get(); }
    int64_t base() const { return _base; }
    bool openForWrite() const { return _openForWrite; }
    bool keepOpen = false;

private:
    bool fillPage(int64_t pageStart, int64_t windowEnd);

    ref_ptr<RawSharedFileHandle> _handle;
    bool _openForWrite = false;
    int64_t _base;
    int64_t _size;
    int64_t _position = 0;
    std::unique_ptr<uint8_t[]> _page;
    int64_t _pageStart = 0;
    int64_t _pageLength = 0;
};
