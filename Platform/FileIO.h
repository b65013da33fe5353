#pragma once
#include <cstdint>

namespace zel::platform {

// Plain file calls on descriptors: positioned 64-bit reads and writes, so
// that several users of one descriptor never race on a shared file pointer.
// A descriptor is -1 when there is none.

// Opens an existing file for reading with a random-access hint.
int openFileForReading(const char* path);
// Creates (or truncates) a file for writing only.
int createFileForWriting(const char* path);
void closeFile(int fd);
// The file's length in bytes, or -1.
int64_t fileLength(int fd);

// Reads up to length bytes at offset, retrying interrupted and partial
// reads until the end of the file; answers the bytes read (0 at or past the
// end), or -1 on an error. The observer sees every call first.
int64_t readFileAt(int fd, int64_t offset, void* buffer, int64_t length);
// Writes all length bytes at offset; answers the bytes written, short only
// on an error (or when the observer refuses the write).
int64_t writeFileAt(int fd, int64_t offset, const void* buffer, int64_t length);

// The slow-disk seam: told of every readFileAt and writeFileAt before it
// runs, on the calling thread. Tests count and delay reads here, or make
// writes fail as on a full disk.
class FileIOObserver {
public:
    virtual ~FileIOObserver() = default;
    virtual void beforeRead(int fd, int64_t offset, int64_t length) = 0;
    // False fails the write before anything is written.
    virtual bool allowWrite(int /*fd*/, int64_t /*offset*/, int64_t /*length*/) { return true; }
};
// Installs the observer (null: none) and answers the previous one. The
// caller keeps the observer alive until it is replaced.
FileIOObserver* setFileIOObserver(FileIOObserver* observer);

} // namespace zel::platform
