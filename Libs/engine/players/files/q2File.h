#pragma once
#include <cstdint>
#include <cstdio>

namespace Zel::Q2 {

// The engine's file. Positions and lengths are signed 32-bit byte counts:
// files of 2 GiB and more are not supported.
class Q2File {
public:
    virtual ~Q2File() = default;
    virtual int length() = 0;
    virtual int position() = 0;
    // Moves to offset bytes from the start; false when it cannot.
    virtual bool seek(int offset) = 0;
    // Reads at most count bytes, never past the length; returns the bytes read.
    virtual int read(void* buffer, int count) = 0;
    // Writes count bytes at the position; true only when all were written.
    virtual bool write(const void* data, int count) = 0;
};

// A file over the C library's streams. Files opened for writing are
// unbuffered, so a failed write is reported by the write itself.
class Q2File_stdio : public Q2File {
public:
    // Null when the path cannot be opened, is not a regular file, or is too
    // long for a 32-bit length.
    static Q2File_stdio* open(const char* path, bool forWriting);
    ~Q2File_stdio() override;

    int length() override { return _length; }
    int position() override { return _position; }
    bool seek(int offset) override;
    int read(void* buffer, int count) override;
    bool write(const void* data, int count) override;

private:
    Q2File_stdio() = default;

    int32_t _position = 0;
    int32_t _length = 0;
    FILE* _file = nullptr;
};

// Opens content files and resolves the paths a host relocates.
class Q2PathHandler {
public:
    virtual ~Q2PathHandler() = default;
    // May rewrite an absolute path in place (at most capacity bytes with the
    // terminator) to where the file really is; true when it did.
    virtual bool resolvePath(char* path, int capacity) = 0;
    // A file opened for reading, owned by the caller; null when it cannot be opened.
    virtual Q2File* open(const char* path) = 0;
    // The folder a host assigns to a symbolic name such as "%Session"; null for none.
    virtual const char* getNamedPath(const char* name) = 0;
};

// Opens plain files and resolves nothing.
class DefaultQ2PathHandler : public Q2PathHandler {
public:
    static DefaultQ2PathHandler* create();

    bool resolvePath(char* path, int capacity) override;
    Q2File* open(const char* path) override;
    const char* getNamedPath(const char* name) override;
};

} // namespace Zel::Q2
