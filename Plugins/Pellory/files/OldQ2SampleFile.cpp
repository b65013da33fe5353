/*
 * Connects the chunk parser to a RawBinFile window and turns a parsed sample into one whose frame
 * count matches the data that is really present. The window is either a standalone file or a slice
 * of an open archive's handle. parse sets keepOpen around parseSample, so the parser's closes
 * leave the handle attached and later reads and seeks still work. dataChunk records the data
 * offset and size as the walk reaches the data chunk. parse then cuts the size at the file's end
 * and the frames to the whole frames inside it.
 */
#include "OldQ2SampleFile.h"

#include "q2Sample.h"

#include <algorithm>

Q2SampleFile::Q2SampleFile(int64_t offset, int64_t size) : _file(std::make_unique<RawBinFile>(offset, size)) {}

Q2SampleFile::Q2SampleFile(RawBinFile& archive, int64_t offset, int64_t size)
{
    const bool forWrite = archive.openForWrite();
    // A write window keeps size 0 and grows as data is written.
    if (!forWrite && size == 0)
        size = archive.size() - offset;
    _file = std::make_unique<RawBinFile>(archive.handle(), forWrite, archive.base() + offset, size);
    _file->keepOpen = true;
}

Q2SampleFile::~Q2SampleFile()
{
    if (_sample)
        _sample->release();
    _file->close();
    _handle = nullptr;
}

void* Q2SampleFile::fileOpen(const char* path) { return _handle = _file->open(path, false); }

void Q2SampleFile::close()
{
    _file->close();
    _handle = nullptr;
}

bool Q2SampleFile::dataChunk(int32_t size)
{
    _dataPosition = _currentPosition;
    _dataSize = size;
    // Bytes per sample round the depth up, so 24 bits gives 3 and stereo gives 6 bytes per frame,
    // and 600 data bytes make 100 frames; a negative depth gives no positive byte count, so the
    // frames stay as they were.
    const int bytes = (_sample->bitDepth + 7) / 8;
    if (bytes > 0 && _sample->channels > 0)
        _sample->frames = int32_t(size / (int64_t(bytes) * _sample->channels));
    return true;
}

bool Q2SampleFile::parse(const char* path)
{
    if (!_sample)
        _sample = new Zel::Q2::Sample(path);
    _dataPosition = -1;
    _dataSize = 0;
    _file->keepOpen = true;
    bool usable = parseSample(_sample, path);
    _file->keepOpen = false;
    // Frames are only what the data holds: neither a header's count nor a
    // data size reaches past the file, and a sample without data has
    // nothing to read.
    const int64_t frameBytes = int64_t((_sample->bitDepth + 7) / 8) * _sample->channels;
    if (_dataPosition >= 0)
        _dataSize = std::clamp<int64_t>(_file->size() - _dataPosition, 0, _dataSize);
    if (usable && frameBytes > 0 && _dataPosition >= 0) {
        Zel::Q2::Sample& s = *_sample;
        s.frames = int32_t(std::min<int64_t>(s.frames, _dataSize / frameBytes));
        s.clampLoop();
    }
    return usable && _dataPosition >= 0 && _sample->frames > 0;
}

bool Q2SampleFile::create(const char* path) { return (_handle = _file->open(path, true)) != nullptr; }
