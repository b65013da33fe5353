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
// end), or -1 on an error. The read observer sees every call first.
int64_t readFileAt(int fd, int64_t offset, void* buffer, int64_t length);
// Writes all length bytes at offset; answers the bytes written, short only
// on an error.
int64_t writeFileAt(int fd, int64_t offset, const void* buffer, int64_t length);
// Hints that the range will be read soon, in order.
void adviseWillRead(int fd, int64_t offset, int64_t length);

// The slow-disk seam: told of every readFileAt before it reads, on the
// reading thread. Tests count reads here, or delay them.
class FileReadObserver {
public:
    virtual ~FileReadObserver() = default;
    virtual void beforeRead(int fd, int64_t offset, int64_t length) = 0;
};
// Installs the observer (null: none) and answers the previous one. The
// caller keeps the observer alive until it is replaced.
FileReadObserver* setFileReadObserver(FileReadObserver* observer);

} // namespace zel::platform
