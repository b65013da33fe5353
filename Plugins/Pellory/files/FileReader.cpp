/*
 * Implements FileReader over C stdio: the handle is a FILE* opened in binary read mode, and each
 * call answers 0, -1 or null while no file is open.
 */
#include "FileReader.h"

#include "zelLogging.h"

#include <cstdio>

namespace {
std::FILE* stream(void* handle) { return static_cast<std::FILE*>(handle); }
} // namespace

FileReader::~FileReader() { FileReader::close(); }

void* FileReader::fileOpen(const char* path)
{
    _handle = path ? std::fopen(path, "rb") : nullptr;
    if (!_handle)
        Zel::Q2::q2Print(0, "FileReader::fileOpen(%s) failed", path ? path : "");
    return _handle;
}

int64_t FileReader::fileLength()
{
    if (!_handle)
        return 0;
    // Measures by seeking to the end and back, so the read position is unchanged; a failed seek to
    // the end gives 0.
    int64_t here = ftello(stream(_handle));
    if (fseeko(stream(_handle), 0, SEEK_END) != 0)
        return 0;
    int64_t length = ftello(stream(_handle));
    fseeko(stream(_handle), here, SEEK_SET);
    return length;
}

int64_t FileReader::tell() { return _handle ? ftello(stream(_handle)) : -1; }

int FileReader::seek(int64_t offset, int whence)
{
    return _handle ? fseeko(stream(_handle), offset, whence) : -1;
}

int64_t FileReader::read(void* buffer, int64_t length)
{
    // May return fewer bytes than asked at end of file or on a read error.
    return _handle && length > 0 ? int64_t(std::fread(buffer, 1, size_t(length), stream(_handle))) : 0;
}

void FileReader::close()
{
    if (_handle)
        std::fclose(stream(_handle));
    _handle = nullptr;
}
