/*
 * Reads and writes files through C streams while keeping its own position and a 32-bit length
 * measured at open. Also supplies the default path handler, which opens plain files for reading
 * and refuses paths that only Windows understands.
 */
#include "q2File.h"

#include "q2ContentPaths.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>

namespace Zel::Q2 {

Q2File_stdio* Q2File_stdio::open(const char* path, bool forWriting)
{
    if (!path || !*path)
        return nullptr;
    auto* file = new Q2File_stdio;
    file->_file = std::fopen(path, forWriting ? "wb" : "rb");
    if (!file->_file) {
        delete file;
        return nullptr;
    }
    struct stat st{};
    // Reading accepts only regular files; writing also accepts a character device such as
    // /dev/null.
    if (::fstat(fileno(file->_file), &st) != 0 || !(S_ISREG(st.st_mode) || (forWriting && S_ISCHR(st.st_mode)))) {
        delete file;
        return nullptr;
    }
    if (forWriting) {
        std::setvbuf(file->_file, nullptr, _IONBF, 0);
        return file;
    }
    // The length is measured by seeking to the end and back; a file above INT32_MAX bytes is
    // refused because lengths are 32-bit.
    if (std::fseek(file->_file, 0, SEEK_END) != 0) {
        delete file;
        return nullptr;
    }
    long end = std::ftell(file->_file);
    if (end < 0 || end > INT32_MAX || std::fseek(file->_file, 0, SEEK_SET) != 0) {
        delete file;
        return nullptr;
    }
    file->_length = int32_t(end);
    return file;
}

Q2File_stdio::~Q2File_stdio()
{
    if (_file)
        std::fclose(_file);
}

bool Q2File_stdio::seek(int offset)
{
    _position = offset;
    if (!_file || offset < 0)
        return false;
    return std::fseek(_file, offset, SEEK_SET) == 0;
}

int Q2File_stdio::read(void* buffer, int count)
{
    if (!_file || count <= 0)
        return 0;
    int64_t left = int64_t(_length) - _position;
    if (left <= 0)
        return 0;
    // Example: length 100, position 90 and count 20 read 10 bytes.
    if (count > left)
        count = int(left);
    _position += count;
    return int(std::fread(buffer, 1, size_t(count), _file));
}

bool Q2File_stdio::write(const void* data, int count)
{
    if (count < 0)
        return false;
    _position += count;
    if (!_file)
        return false;
    // A zero count succeeds without touching the stream.
    if (count == 0)
        return true;
    return std::fwrite(data, 1, size_t(count), _file) == size_t(count);
}

DefaultQ2PathHandler* DefaultQ2PathHandler::create() { return new DefaultQ2PathHandler; }

// No path is rewritten, so callers keep the path as given.
bool DefaultQ2PathHandler::resolvePath(char*, int) { return false; }

// A drive-letter or "\\" path from stored data has no meaning here; opening it
// as given would reach a relative "C:" folder, so it is refused.
Q2File* DefaultQ2PathHandler::open(const char* path)
{
    if (!path || isWindowsAbsolutePath(path))
        return nullptr;
    return Q2File_stdio::open(path, false);
}

// No symbolic folders are known.
const char* DefaultQ2PathHandler::getNamedPath(const char*) { return nullptr; }

} // namespace Zel::Q2
