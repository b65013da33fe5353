#pragma once
#include <QString>
#include <vector>

#include "File/AudioFile.h"
#include "File/DisplayFile.h"

class AudioFormat;

// An audio file put together from channel files played side by side, each
// shifted by a delay, described by a ".multi" XML file:
//   <MultiFile>
//    <MasterChannels>0,1</MasterChannels>  <ClickChannels>…</ClickChannels>
//    <MultiFileChannel><Filename>…</Filename><Name>…</Name><Delay>ms</Delay>
//    </MultiFileChannel> …
//    <MinimumLength>frames</MinimumLength>
//   </MultiFile>
// Read-only. Channel file names are outside input: a relative name is taken
// in the ".multi" file's folder (never above it), an absolute one that does
// not exist and a Windows-style one by its file name there.
//
// Opened and read on any thread that reads files; not for the audio thread.
class MultiFile : public AudioFile {
public:
    explicit MultiFile(const QByteArray& name);
    // Releases the channel files.
    ~MultiFile() override;

    // "MasterChannels", "ClickChannels" (normalised channel lists),
    // "ChannelName[i]" (-971 outside the channels) and "ModificationTime";
    // -996 for other keys.
    ErrorCode getHeaderValue(const char* key, char* buffer, int size) override;
    ErrorCode setHeaderValue(const char* key, const char* value) override; // -996
    // Each channel file delayed by its delay: silence before its start and
    // after its end.
    int32_t read(int32_t start, int32_t count, float* const* data, int32_t offset) override;
    int32_t write(int32_t start, int32_t count, float* const* data, int32_t offset) override; // -996
    // Reads the ".multi" file: -982 (cannot read it or a channel file), -948
    // (not XML, or a delay beyond 32-bit frame shifts), -985 (channel files
    // at different rates); a failed open leaves no channels and length 0.
    ErrorCode _openExisting(bool existing) override;
    ErrorCode _create(const AudioFormat& format) override; // -984
    // Releases the channel files.
    ErrorCode close() override;
    // A MultiDisplayFile over the channel files' display data.
    DisplayFile* createDisplayFile() override;

    struct Channel {
        AudioFile* file = nullptr; // one use held
        QString name;
        float delay = 0.0f; // milliseconds
    };
    const std::vector<Channel>& channelFiles() const { return _channels; }
    // Frames by which the channel file's delay shifts it.
    int32_t shiftOf(const Channel& channel) const;

    // The type record: "Multi File", ".multi".
    static const AudioFormat* typeAt(int index);

private:
    void releaseChannels();
    void fail();

    std::vector<Channel> _channels;
    QString _masterChannels;
    QString _clickChannels;
    int32_t _minimumLength = 0;
};

// The display data of a multi-file: the channel files' own display data
// (from the registry's cache, pinned while this lives), each shifted by its
// channel file's delay.
class MultiDisplayFile : public DisplayFile {
public:
    explicit MultiDisplayFile(MultiFile* file) : _multi(file) {}
    ~MultiDisplayFile() override;

    // Values per channel; the channel files' values side by side, silence
    // before a delayed file's start; the longest answer counts, shorter
    // channels are cleared up to it.
    int readDisplayData(int level, int32_t startFrame, int32_t frameCount, int16_t* const* data, int offset) override;
    DisplayFileWriter* openWriter(int mode) override;  // none
    ErrorCode regenerate() override;                   // 0
    ErrorCode close() override;                        // 0
    // -977 when a file is attached; -982 when a channel file has no display
    // data (those obtained stay).
    ErrorCode open(AudioFile* audioFile, ProgressCallback* callback, const QString& outputFilename, int mode,
                   bool removeAndCreateIfInvalid) override;

private:
    int readChannelFile(size_t index, int level, int64_t start, int32_t count, int16_t* const* data, int offset);

    MultiFile* _multi;
    std::vector<DisplayFile*> _displays; // one per channel file, pinned
};

// The program documents' start-up: fills the samplerLibraryHooks() entries
// of this library (the ".multi" file type) before registerSamplerLibraryTypes.
void registerProgramDocumentHooks();
