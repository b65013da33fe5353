#pragma once
// What the fuzz targets share: the input as the readers receive it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace fuzz {

// A std::malloc'd copy with a NUL after the bytes, as the content pool hands
// a file image to its readers.
inline void* mallocCopy(const uint8_t* data, size_t size)
{
    auto* p = static_cast<char*>(std::malloc(size + 1));
    if (size)
        std::memcpy(p, data, size);
    p[size] = '\0';
    return p;
}

// The host's bytes in a heap buffer of exactly their size, so a read past
// them is a memory error.
inline std::unique_ptr<char[]> exactCopy(const uint8_t* data, size_t size)
{
    std::unique_ptr<char[]> bytes(new char[size]);
    if (size)
        std::memcpy(bytes.get(), data, size);
    return bytes;
}

// Reads every byte, so a size that overstates the buffer shows.
inline void touch(const void* p, size_t n)
{
    static volatile unsigned sink = 0;
    unsigned sum = 0;
    for (size_t i = 0; p && i < n; ++i)
        sum += static_cast<const uint8_t*>(p)[i];
    sink = sink + sum;
}

// One file per process for readers that take a path: written anew for every
// input, removed at exit.
class InputFile {
public:
    explicit InputFile(const char* suffix)
    {
        const char* dir = std::getenv("TMPDIR");
        _path = std::string(dir && *dir ? dir : "/tmp") + "/zelfuzz-" + std::to_string(getpid()) + suffix;
    }
    ~InputFile() { std::remove(_path.c_str()); }
    const std::string& write(const uint8_t* data, size_t size)
    {
        if (FILE* f = std::fopen(_path.c_str(), "wb")) {
            if (size)
                std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
        return _path;
    }

private:
    std::string _path;
};

} // namespace fuzz
