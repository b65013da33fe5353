#pragma once
#include <QBuffer>
#include <QDataStream>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <atomic>
#include <cstdint>
#include <vector>

#include "File/ErrorCode.h"
#include "File/RefCount.h"

class AudioFile;
class DisplayFileWriter;
class ProgressCallback;

// The waveform display data of one audio file: kept in a ".rdd" file beside
// the audio file (or in the project or cache folder), or in memory for
// memory files. Made and cached by the AudioFactory; holders pin it (its
// reference count) while they use it.
class DisplayFile : public ref_base {
public:
    DisplayFile();
    ~DisplayFile() override;

    // Copies the (minimum, maximum) pairs of one level that cover the frames
    // into data[c] from index offset on. Answers the values written per
    // channel (2 per pair).
    virtual int readDisplayData(int level, int32_t startFrame, int32_t frameCount, int16_t* const* data, int offset);
    // Starts writing the display data live (recordings); the existing writer
    // when there is one; null on failure. Mode: where the ".rdd" file goes,
    // as for open.
    virtual DisplayFileWriter* openWriter(int mode);
    // Closes the writer and opens again, rebuilding invalid data.
    virtual ErrorCode regenerate();
    // Detaches the audio file. Always 0.
    virtual ErrorCode close();
    // Attaches the audio file and opens or builds its display data. -977 when
    // an audio file is already attached. Mode 0: beside the audio file;
    // 1: beside it, else in the project folder; 2: the project folder, else
    // beside it; 3: the project folder only.
    virtual ErrorCode open(AudioFile* audioFile, ProgressCallback* callback, const QString& outputFilename, int mode,
                           bool removeAndCreateIfInvalid);

    ErrorCode _open(ProgressCallback* callback, const QString& outputFilename, int mode, bool removeAndCreateIfInvalid);
    ErrorCode _tryOpen(ProgressCallback* callback, const QString& fileName, bool removeAndCreateIfInvalid);
    ErrorCode _generateDisplayData(ProgressCallback* callback);

    // Where a display-data file goes in the project folder: unchanged when it
    // lies there already, else the whole path made one file name (':' -> '#',
    // "//" and two backslashes -> "$$", '\' and '/' -> '~') appended to the
    // project folder. Without a project folder the user's cache folder is
    // used.
    static QString s_rddFileInProjectDir(const QString& rddfile);

    DisplayFileWriter* writer() const { return _writer.load(std::memory_order_acquire); }
    QString displayDataFileName() const { return _ddFile.fileName(); }
    AudioFile* audioFile() const { return _audiofile; }
    int32_t values() const { return _values; }
    int32_t factor() const { return _factor; }
    int32_t dataOffset() const { return _dataOffset; }
    bool generating() const { return _generating; }

    // Local time of the last open, read or generation; the factory evicts the
    // least recently used display file.
    QDateTime lastUse() const { return QDateTime::fromMSecsSinceEpoch(_lastUse.load(std::memory_order_relaxed)); }
    void setLastUse(const QDateTime& time) { _lastUse.store(time.toMSecsSinceEpoch(), std::memory_order_relaxed); }

protected:
    AudioFile* _audiofile = nullptr;

private:
    bool isMemoryKind() const;
    // Checks the header at the device's start against the audio file and
    // takes factor, values and data offset from a valid one.
    bool readHeader(QIODevice* device);
    void deleteWriter();
    void closeDevices();
    void dropReadBuffer();
    void touch() { setLastUse(QDateTime::currentDateTime()); }

    QBuffer _memory;
    QFile _ddFile;
    QDataStream _stream;
    int32_t _values = 0;
    int32_t _factor = 64;
    int32_t _dataOffset = 0;
    std::atomic<DisplayFileWriter*> _writer{nullptr};
    bool _generating = false;
    std::atomic<int64_t> _lastUse{0}; // milliseconds since the epoch

    // Read-ahead of stored data: level, byte position and values held.
    std::vector<int16_t> _readBuffer;
    int _bufferLevel = 0;
    int64_t _bufferPosition = 0;
    int64_t _bufferValues = 0;
};
