#pragma once
#include <cstdint>

// The file interface the chunk parsers are written against. The default
// reads through the C library; the sample-file classes read through a
// RawBinFile instead. Positions are 64-bit.
class FileReader {
public:
    FileReader() = default;
    // Closes the file.
    virtual ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens the file for reading; the handle, or null (the default prints
    // "FileReader::fileOpen(%s) failed").
    virtual void* fileOpen(const char* path);
    virtual int64_t fileLength();
    virtual int64_t tell();
    // whence as for fseek; 0 on success.
    virtual int seek(int64_t offset, int whence);
    virtual int64_t read(void* buffer, int64_t length);
    virtual void close();

    bool isOpen() const { return _handle != nullptr; }

protected:
    // Non-null while a file is open.
    void* _handle = nullptr;
};
