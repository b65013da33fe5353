/*
 * Keeps an audio file's samples in memory as one heap float array per channel, reached through a
 * pointer table that is swapped atomically. Writes and handed-out write buffers grow the storage
 * by building a new table, copying the frames written so far, zero-filling the rest and publishing
 * it. The old table is freed only after the _readers and _writing counters reach zero, which
 * endUse and releaseWriteBuffer signal through the condition variable. _create is the only place
 * that makes a table, so read, write and getWriteBuffer answer MemoryFileEmpty until it has run.
 */
#include "File/MemoryFile.h"

#include <QtDebug>
#include <chrono>
#include <cstring>
#include <new>

namespace {

AudioFile* makeMemFile(const QByteArray& name) { return new MemFile(name); }

AudioFormat makeMemFileType()
{
    AudioFormat type(&makeMemFile, "Memory File", ".mem", 8);
    type.frequency = 48000;
    type.channels = 2;
    type.sampleFormat = 4;
    type.byteOrder = 0;
    return type;
}

} // namespace

const AudioFormat* memFileTypeAt(int index)
{
    // Built once on first call (function-local statics are initialized once under C++11), so every
    // caller gets the same address.
    static const AudioFormat type = makeMemFileType();
    return index == 0 ? &type : nullptr;
}

MemFile::MemFile(const QByteArray& name) : AudioFile(name) {}

MemFile::~MemFile() { freeTable(_table.exchange(nullptr), _tableChannels); }

// Frees the first `channels` arrays and then the table itself; grow passes the count built so far
// to undo a partial build, and null entries are harmless because delete[] of null does nothing.
void MemFile::freeTable(float** table, int channels)
{
    if (!table)
        return;
    for (int c = 0; c < channels; ++c)
        delete[] table[c];
    delete[] table;
}

// Zero before _create, after close, and when the format asked for no channels; read, write and
// getWriteBuffer then answer MemoryFileEmpty.
int MemFile::channelCount() const { return _table.load() ? _tableChannels : 0; }

ErrorCode MemFile::getHeaderValue(const char*, char*, int) { return Err::NotSupported; }

ErrorCode MemFile::setHeaderValue(const char*, const char*) { return Err::NotSupported; }

DisplayFile* MemFile::createDisplayFile() { return nullptr; }

ErrorCode MemFile::_openExisting(bool) { return Err::NotSupported; }

ErrorCode MemFile::_create(const AudioFormat& newFormat)
{
    // Freed with the old channel count, before _tableChannels is overwritten.
    freeTable(_table.exchange(nullptr), _tableChannels);
    format = newFormat;
    length.store(0);
    _capacity.store(0);
    _tableChannels = std::max<int>(newFormat.channels, 0);
    // The channel arrays start null with capacity 0; the first grow creates them and copies
    // nothing.
    _table.store(new float*[size_t(_tableChannels) + 1]());
    return 0;
}

ErrorCode MemFile::close()
{
    freeTable(_table.exchange(nullptr), _tableChannels);
    length.store(0);
    return 0;
}

void MemFile::endUse(std::atomic<int32_t>& counter)
{
    // fetch_sub answers the previous value, so only the user that takes the count from 1 to 0
    // wakes a waiting grow.
    if (counter.fetch_sub(1) == 1)
        _wait.notify_all(); // a waiter also looks again every 10 ms
}

ErrorCode MemFile::grow(int64_t frames)
{
    const int32_t capacity = _capacity.load();
    // A request equal to the capacity still rebuilds, but both callers only grow when the end
    // passes the capacity.
    if (frames < capacity)
        return 0;
    if (frames > INT32_MAX)
        return Err::CannotWrite;
    const int channels = _tableChannels;
    float** old = _table.load();
    // nothrow allocation turns running out of memory into CannotWrite instead of an exception.
    float** table = new (std::nothrow) float*[size_t(channels) + 1]();
    if (!table)
        return Err::CannotWrite;
    // Only frames below the length hold written data: a length of 700 with capacity 1100 copies
    // 700 frames per channel and zeroes the rest.
    const int64_t keep = std::min<int64_t>(std::max(length.load(), 0), capacity);
    for (int c = 0; c < channels; ++c) {
        table[c] = new (std::nothrow) float[size_t(frames)];
        if (!table[c]) {
            freeTable(table, c);
            return Err::CannotWrite;
        }
        if (keep > 0)
            std::memcpy(table[c], old[c], size_t(keep) * sizeof(float));
        // Frames never written read as silence.
        std::memset(table[c] + keep, 0, size_t(frames - keep) * sizeof(float));
    }
    // Published before the wait, so any read that starts from here on already loads the new table.
    _table.store(table);
    _capacity.store(int32_t(frames));

    // Reads in progress and handed-out buffers may still use the old arrays.
    {
        std::unique_lock<std::mutex> lock(_waitMutex);
        while (_readers.load() != 0 || _writing.load() != 0)
            _wait.wait_for(lock, std::chrono::milliseconds(10));
    }
    // After the wait no counted read or buffer can still point into the old arrays.
    freeTable(old, channels);
    return 0;
}

int32_t MemFile::write(int32_t start, int32_t count, float* const* data, int32_t offset)
{
    if (channelCount() == 0)
        return Err::MemoryFileEmpty;
    if (start < 0)
        return Err::InvalidArgument;
    const int64_t end = int64_t(start) + count;
    if (end > capacity()) {
        // Ten percent headroom: an end of 1000 grows the arrays to 1100 frames, so steady appends
        // do not rebuild on every call.
        const ErrorCode rc = grow(int64_t(double(end) * 1.1));
        if (rc != 0)
            return rc;
    }
    // Counted during the copy, which also makes getWriteBuffer refuse meanwhile.
    _writing.fetch_add(1);
    float** table = _table.load();
    if (count > 0 && data) {
        for (int c = 0; c < _tableChannels; ++c)
            if (data[c])
                std::memcpy(table[c] + start, data[c] + offset, size_t(count) * sizeof(float));
    }
    // The length only grows; rewriting frames below it leaves it as it is.
    if (end > length.load())
        length.store(int32_t(end));
    endUse(_writing);
    return count;
}

int32_t MemFile::read(int32_t start, int32_t count, float* const* data, int32_t offset)
{
    if (channelCount() == 0)
        return Err::MemoryFileEmpty;
    if (start < 0)
        return Err::InvalidArgument;
    _readers.fetch_add(1);
    float** table = _table.load(); // after counting the read: a growth now waits for it
    if (!table) {
        endUse(_readers);
        return Err::MemoryFileEmpty;
    }
    const int32_t available = length.load();
    // Clamped to the length: with length 500, start 450 and count 100, 50 frames are copied; a
    // start at or past 500 copies none.
    if (int64_t(start) + count > available)
        count = std::max(available - start, 0);
    if (count > 0 && data) {
        for (int c = 0; c < _tableChannels; ++c)
            if (data[c])
                std::memcpy(data[c] + offset, table[c] + start, size_t(count) * sizeof(float));
    }
    endUse(_readers);
    return count;
}

ErrorCode MemFile::getWriteBuffer(float** out, int32_t start, int32_t count)
{
    if (channelCount() == 0)
        return Err::MemoryFileEmpty;
    if (start < 0)
        return Err::InvalidArgument;
    // Only one buffer at a time, and none while a write is copying.
    if (_writing.load() > 0)
        return Err::CannotWrite;
    const int64_t end = int64_t(start) + count;
    if (end > capacity()) {
        // Grown to the exact end, without write's headroom.
        const ErrorCode rc = grow(end);
        if (rc != 0)
            return rc;
    }
    if (out) {
        _writing.fetch_add(1);
        float** table = _table.load();
        for (int c = 0; c < _tableChannels; ++c)
            out[c] = table[c] + start;
    }
    // The length covers the buffer as soon as it is handed out, so a reader meanwhile sees zeros
    // or earlier data in frames the caller has not filled.
    if (end > length.load())
        length.store(int32_t(end));
    return 0;
}

ErrorCode MemFile::releaseWriteBuffer(float**)
{
    int32_t writing = _writing.load();
    if (writing != 1)
        qDebug("MemFile::releaseWriteBuffer: _writing != 1");
    // A release without a buffer out leaves the count at 0, so that the next
    // growth does not wait forever.
    while (writing > 0 && !_writing.compare_exchange_weak(writing, writing - 1)) {
    }
    // Only the release that took the count from 1 to 0 wakes a grow; a failed
    // compare_exchange_weak reloads writing before the next try.
    if (writing == 1)
        _wait.notify_all();
    return 0;
}
