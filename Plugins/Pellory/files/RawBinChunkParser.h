/*
 * Wraps any chunk parser so that its file callbacks go through an owned whole-file RawBinFile.
 * Each open and close is mirrored into the parser's _handle.
 */
#pragma once
#include <cstdio>
#include <memory>

#include "RawBinFile.h"

// Binds a chunk parser to an owned whole-file RawBinFile instead of the C
// library's streams.
template <class Parser>
class RawBinChunkParser : public Parser {
public:
    RawBinChunkParser() : _file(std::make_unique<RawBinFile>(0, 0)) {}
    // The qualified call releases the handle when the wrapper dies, unless the file was set to
    // stay open.
    ~RawBinChunkParser() override { RawBinChunkParser::close(); }

    void* fileOpen(const char* path) override { return this->_handle = _file->open(path, false); }
    int64_t fileLength() override { return _file->size(); }
    int64_t tell() override { return _file->position(); }
    int seek(int64_t offset, int whence) override { return _file->seek(offset, whence); }
    int64_t read(void* buffer, int64_t length) override { return _file->read(buffer, length); }
    void close() override
    {
        _file->close();
        this->_handle = nullptr;
    }

    RawBinFile& file() { return *_file; }

private:
    std::unique_ptr<RawBinFile> _file;
};
