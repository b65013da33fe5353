/*
 * Converts between Unix nanoseconds and 100-ns file-time units, and reads or sets a path's
 * modification time in file-time units.
 */
#include "FileTime.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace zel::platform {

int64_t fileTimeFromUnixNs(int64_t ns)
{
    // Integer division truncates toward zero, so anything finer than 100 ns is lost.
    return ns / 100 + kUnixEpochInFileTime;
}

int64_t unixNsFromFileTime(int64_t fileTime)
{
    return (fileTime - kUnixEpochInFileTime) * 100;
}

std::optional<int64_t> fileModificationTime(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return fileTimeFromUnixNs(int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
}

bool setFileModificationTime(const std::string& path, int64_t fileTime)
{
    int64_t ns = unixNsFromFileTime(fileTime);
    timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is; only the modification time changes.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ns / 1000000000);
    times[1].tv_nsec = long(ns % 1000000000);
    // Before 1970 the remainder is negative: ns = -1 gives seconds 0 and nanoseconds -1, which are
    // normalised to seconds -1 and 999999999.
    if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000;
        times[1].tv_sec -= 1;
    }
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

} // namespace zel::platform
