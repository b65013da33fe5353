#pragma once
// Fixtures shared by the clip tests: memory files in the library's registry
// holding frames computed by the test.

#include <QDir>
#include <QTemporaryDir>
#include <functional>
#include <vector>

#include "Doc/ClipDoc.h"
#include "Doc/LibraryContext.h"
#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/ChannelBuffer.h"
#include "File/MemoryFile.h"

namespace cliptest {

// Registers the memory-file type with the library's registry unless it has
// it (a test may have put a new registry in place).
inline void registerMemoryFiles()
{
    AudioFactory& factory = *FileContext::instance().audioFactory;
    if (!factory.findFormat(memFileTypeAt(0)->formatName))
        factory.registerFileTypes(&memFileTypeAt, QByteArray());
}

// Memory files made for one test; each stays registered (one use held here)
// until the fixture goes.
class MemoryFiles {
public:
    MemoryFiles() { registerMemoryFiles(); }
    ~MemoryFiles()
    {
        for (AudioFile* file : _files)
            FileContext::instance().audioFactory->releaseAudioFile(file);
    }
    MemoryFiles(const MemoryFiles&) = delete;
    MemoryFiles& operator=(const MemoryFiles&) = delete;

    // A file of length frames; channel c, frame i holds value(c, i). Answers
    // its registered name.
    QString make(const QString& name, int32_t channels, int32_t length,
                 const std::function<float(int32_t c, int32_t i)>& value)
    {
        AudioFormat format = *memFileTypeAt(0);
        format.channels = int16_t(channels);
        AudioFile* file = FileContext::instance().audioFactory->createAudioFile(_dir.filePath(name), format);
        if (!file)
            return QString();
        std::vector<std::vector<float>> data{size_t(channels), std::vector<float>(size_t(length))};
        std::vector<float*> pointers;
        for (int32_t c = 0; c < channels; ++c) {
            for (int32_t i = 0; i < length; ++i)
                data[size_t(c)][size_t(i)] = value(c, i);
            pointers.push_back(data[size_t(c)].data());
        }
        file->write(0, length, pointers.data(), 0);
        _files.push_back(file);
        return QString::fromUtf8(file->Name());
    }

    QString folder() const { return QDir::cleanPath(_dir.path()); }

private:
    QTemporaryDir _dir;
    std::vector<AudioFile*> _files;
};

// A buffer of frames filled with a marker value, so that untouched frames
// show.
struct Frames {
    Frames(int32_t frames, int32_t channels, float fill = 99.0f) : buffer(frames)
    {
        buffer.setChannels(channels);
        for (int32_t c = 0; c < channels; ++c)
            for (int32_t i = 0; i < frames; ++i)
                buffer.channel(c)[i] = fill;
    }
    float at(int32_t c, int32_t i) const { return buffer.channel(c)[i]; }
    ChannelBuffer buffer;
};

} // namespace cliptest
