#pragma once
#include <QByteArray>
#include <atomic>
#include <cstdint>

#include "File/AudioFormat.h"
#include "File/ErrorCode.h"

class AudioFactory;
class DisplayFile;

// Base of every audio file. Files are made by their type's creator and then
// owned by the AudioFactory, which shares one object per name and deletes it
// when its last user gives it back.
class AudioFile {
public:
    explicit AudioFile(const QByteArray& name);
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // The file's format (rate, channels, codes).
    virtual AudioFormat Format() const;
    // Copies a header value as text into buffer (always terminated when
    // size > 0). -996 when the type has no such value.
    virtual ErrorCode getHeaderValue(const char* key, char* buffer, int size);
    // -996 for a key the type does not know, -971 for a bad value.
    virtual ErrorCode setHeaderValue(const char* key, const char* value);
    // Fills count frames from start into data[c] + offset, one float array
    // per channel. Answers the frames read or a negative code.
    virtual int32_t read(int32_t start, int32_t count, float* const* data, int32_t offset) = 0;
    // Writes count frames from data[c] + offset at start. Answers the frames
    // written or a negative code.
    virtual int32_t write(int32_t start, int32_t count, float* const* data, int32_t offset) = 0;
    // The display data of this kind of file, or null for the plain kind.
    virtual DisplayFile* createDisplayFile();
    virtual ~AudioFile();
    // Opens the file's data from its name.
    virtual ErrorCode _openExisting(bool openArgument) = 0;
    // Makes the file new with the given format.
    virtual ErrorCode _create(const AudioFormat& format) = 0;
    // Releases the file's data.
    virtual ErrorCode close() = 0;

    int32_t Channels() const { return Format().channels; }
    int32_t Length() const { return length.load(std::memory_order_acquire); }
    int32_t SampleRate() const { return Format().frequency; }
    const QByteArray& Name() const { return name; }

    // Users counted by the factory.
    int32_t useCount() const { return _useCount.load(std::memory_order_acquire); }

    QByteArray name;         // absolute path (UTF-8) under which the file is registered
    QByteArray originalName; // the name given at construction
    std::atomic<int32_t> length{0};
    AudioFormat format;
    // Made by createAudioFile and not reopened since.
    bool created = false;

private:
    friend class AudioFactory;
    std::atomic<int32_t> _useCount{0};
};
