/*
 * Thin wrappers over POSIX descriptors. Reads and writes use pread and pwrite at explicit offsets,
 * and first consult a process-wide observer that setFileIOObserver swaps atomically.
 */
#include "FileIO.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zel::platform {
namespace {
std::atomic<FileIOObserver*> g_observer{nullptr};
}

int openFileForReading(const char* path)
{
    int fd = path ? ::open(path, O_RDONLY | O_CLOEXEC) : -1;
    // Only a hint; its result is ignored.
    if (fd >= 0)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    return fd;
}

int createFileForWriting(const char* path)
{
    // Mode 0644 applies only when the file is created, and the process umask still narrows it.
    return path ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
}

void closeFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

int64_t fileLength(int fd)
{
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

int64_t readFileAt(int fd, int64_t offset, void* buffer, int64_t length)
{
    // The observer is told even of calls that then fail on bad arguments.
    if (FileIOObserver* observer = g_observer.load(std::memory_order_acquire))
        observer->beforeRead(fd, offset, length);
    if (fd < 0 || offset < 0 || length < 0)
        return -1;
    int64_t done = 0;
    while (done < length) {
        // Each pass asks for the remainder at offset + done; 100 bytes with a first return of 60
        // next asks for 40 at offset + 60.
        ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // An error after some bytes answers the partial count, so -1 means nothing was read.
        if (n < 0)
            return done > 0 ? done : -1;
        // A zero return is end of file, leaving a short count.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

int64_t writeFileAt(int fd, int64_t offset, const void* buffer, int64_t length)
{
    // A refused write answers -1 before the file is touched.
    if (FileIOObserver* observer = g_observer.load(std::memory_order_acquire))
        if (!observer->allowWrite(fd, offset, length))
            return -1;
    if (fd < 0 || offset < 0 || length < 0)
        return -1;
    int64_t done = 0;
    while (done < length) {
        ssize_t n = ::pwrite(fd, static_cast<const char*>(buffer) + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // An error or a zero-byte write stops the loop and answers the bytes written so far,
        // possibly 0.
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

FileIOObserver* setFileIOObserver(FileIOObserver* observer)
{
    // Answers the old observer so that the caller can restore it later.
    return g_observer.exchange(observer, std::memory_order_acq_rel);
}

} // namespace zel::platform
