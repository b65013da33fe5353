#pragma once
#include "File/AudioFile.h"
#include "File/DisplayFile.h"

// Stands in for audio that is not there (type "Alg File", extension ".alg"):
// length, channels and rate come from header values, it reads as silence and
// takes writes only by growing.
class AlgFile : public AudioFile {
public:
    explicit AlgFile(const QByteArray& name);

    // "format" as setHeaderValue takes it; -996 for other keys.
    ErrorCode getHeaderValue(const char* key, char* buffer, int size) override;
    // "Length" (0..2147483646), "Channels" (1..32), "SampleRate" (above 0) and
    // "format" ("Len:%d, Freq:%d, Ch:%d, SF:%d, BO:%d", the same ranges);
    // keys are compared exactly. -971 for a bad value, -996 for other keys.
    ErrorCode setHeaderValue(const char* key, const char* value) override;
    // count frames of silence on every channel, also past the end.
    int32_t read(int32_t start, int32_t count, float* const* data, int32_t offset) override;
    // Ignores the samples; the length grows to start + count.
    int32_t write(int32_t start, int32_t count, float* const* data, int32_t offset) override;
    DisplayFile* createDisplayFile() override;
    // The placeholder defaults: one channel at the library's default rate,
    // length 0. Nothing is read.
    ErrorCode _openExisting(bool openArgument) override;
    ErrorCode _create(const AudioFormat& format) override;
    ErrorCode close() override;
};

// Display data of a placeholder: all zero, nothing stored.
class AlgDisplayFile : public DisplayFile {
public:
    explicit AlgDisplayFile(AlgFile* file) : _algfile(file) {}

    int readDisplayData(int level, int32_t startFrame, int32_t frameCount, int16_t* const* data, int offset) override;
    ErrorCode regenerate() override { return 0; }
    // Keeps the audio file attached.
    ErrorCode close() override { return 0; }
    // -977 when an audio file is attached, else attaches it.
    ErrorCode open(AudioFile* audioFile, ProgressCallback* callback, const QString& outputFilename, int mode,
                   bool removeAndCreateIfInvalid) override;

    AlgFile* algFile() const { return _algfile; }

private:
    AlgFile* _algfile;
};

// The type record of placeholder files at index 0; null at every other index.
const AudioFormat* algFileTypeAt(int index);
