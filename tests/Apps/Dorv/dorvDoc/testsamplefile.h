#pragma once
// An audio-file type of the program-document tests (extensions ".tsmp",
// and ".alg" and ".wav" in any letter case): a text file of "key=value"
// lines that the test writes. "Channels", "Length", "SampleRate" and
// "SampleFormat" make the format; every line is also a header value. The
// frames are silence, or a sine with "SineHz".

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <map>

#include "Doc/LibraryContext.h"
#include "File/AudioFactory.h"
#include "File/AudioFile.h"

namespace dorvtest {

class TestSampleFile : public AudioFile {
public:
    explicit TestSampleFile(const QByteArray& name) : AudioFile(name) {}

    ErrorCode getHeaderValue(const char* key, char* buffer, int size) override
    {
        auto it = _values.find(QByteArray(key ? key : ""));
        if (it == _values.end())
            return Err::NotSupported;
        if (size > 0) {
            const int n = std::min(int(it->second.size()), size - 1);
            std::memcpy(buffer, it->second.constData(), size_t(n));
            buffer[n] = '\0';
        }
        return 0;
    }
    // Silence, or with "SineHz" a sine of amplitude 0.5 in every channel.
    int32_t read(int32_t position, int32_t count, float* const* data, int32_t offset) override
    {
        framesRead() += count;
        const double hz = _values.count("SineHz") ? _values["SineHz"].toDouble() : 0.0;
        const double step = 2.0 * 3.141592653589793 * hz / format.frequency;
        for (int c = 0; c < Channels(); ++c)
            for (int32_t k = 0; k < count; ++k)
                data[c][offset + k] = hz > 0.0 ? float(0.5 * std::sin(step * double(position + k))) : 0.0f;
        return count;
    }
    // Frames handed out by every test file so far.
    static int64_t& framesRead()
    {
        static int64_t n = 0;
        return n;
    }
    int32_t write(int32_t, int32_t, float* const*, int32_t) override { return Err::NotSupported; }
    ErrorCode _openExisting(bool) override
    {
        QFile file(QString::fromUtf8(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return Err::CannotOpen;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const int at = line.indexOf('=');
            if (at > 0)
                _values[line.left(at)] = line.mid(at + 1);
        }
        format = *typeAt(0);
        format.channels = int16_t(_values["Channels"].toInt());
        format.frequency = _values.count("SampleRate") ? _values["SampleRate"].toInt() : 48000;
        format.sampleFormat = int8_t(_values.count("SampleFormat") ? _values["SampleFormat"].toInt() : 1);
        length.store(_values["Length"].toInt());
        return 0;
    }
    ErrorCode _create(const AudioFormat&) override { return Err::CannotCreate; }
    ErrorCode close() override { return 0; }

    static AudioFile* make(const QByteArray& name) { return new TestSampleFile(name); }
    static const AudioFormat* typeAt(int index)
    {
        static const AudioFormat type(&TestSampleFile::make, "Test Sample", ".tsmp", 0);
        return index == 0 ? &type : nullptr;
    }

private:
    std::map<QByteArray, QByteArray> _values;
};

// Test sample files in a temporary folder; the type is registered with the
// library's registry unless it has it already.
class TestSamples {
public:
    TestSamples() { registerType(); }

    // The library start-up puts a new registry in place, which the type is
    // registered with again. False when the registration fails.
    static bool registerType()
    {
        AudioFactory& factory = *FileContext::instance().audioFactory;
        return factory.findFormat("Test Sample") ||
               factory.registerFileTypes(&TestSampleFile::typeAt, ".alg.wav") == 0;
    }
    // Writes name.tsmp with the lines; answers its path.
    QString write(const QString& name, const QByteArray& lines) { return writeAs(name + ".tsmp", lines); }
    // The same under a name with its extension.
    QString writeAs(const QString& fileName, const QByteArray& lines)
    {
        const QString path = _dir.filePath(fileName);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(lines);
        return path;
    }

private:
    QTemporaryDir _dir;
};

} // namespace dorvtest
