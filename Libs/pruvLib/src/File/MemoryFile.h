#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "File/AudioFile.h"

// An audio file that keeps its samples in memory, one float array per
// channel (type "Memory File", extension ".mem"). One thread writes it (and
// may take write buffers) while another reads it; growing waits until no
// read and no write buffer uses the old arrays before it frees them.
class MemFile : public AudioFile {
public:
    explicit MemFile(const QByteArray& name);
    ~MemFile() override;

    ErrorCode getHeaderValue(const char* key, char* buffer, int size) override; // -996
    ErrorCode setHeaderValue(const char* key, const char* value) override;      // -996
    // Frames up to the end of the file; -973 for a file never created.
    int32_t read(int32_t start, int32_t count, float* const* data, int32_t offset) override;
    // Grows by 10 percent beyond what is needed; a null channel pointer
    // leaves that channel as it is. -973 for a file never created.
    int32_t write(int32_t start, int32_t count, float* const* data, int32_t offset) override;
    DisplayFile* createDisplayFile() override; // the plain kind, kept in memory
    ErrorCode _openExisting(bool openArgument) override; // -996: nothing on disk
    ErrorCode _create(const AudioFormat& format) override;
    // Frees the samples; the channel count and the capacity stay.
    ErrorCode close() override;

    // Hands out pointers into the file's arrays at start, grown to hold
    // start + count frames, for writing in place. -979 while a buffer is out
    // or a write runs, or when memory runs out. With out null only the length
    // grows.
    virtual ErrorCode getWriteBuffer(float** out, int32_t start, int32_t count);
    // Ends the use of a handed-out buffer. A release without a buffer out is
    // reported and ignored.
    virtual ErrorCode releaseWriteBuffer(float** pointers);

    int32_t capacity() const { return _capacity.load(std::memory_order_acquire); }

private:
    int channelCount() const;
    ErrorCode grow(int64_t frames);
    void endUse(std::atomic<int32_t>& counter);
    void freeTable(float** table, int channels);

    std::atomic<float**> _table{nullptr};
    int _tableChannels = 0;
    std::atomic<int32_t> _capacity{0};
    std::mutex _waitMutex;
    std::condition_variable _wait;
    std::atomic<int32_t> _readers{0};
    std::atomic<int32_t> _writing{0};
};

// The type record of memory files at index 0; null at every other index.
const AudioFormat* memFileTypeAt(int index);
