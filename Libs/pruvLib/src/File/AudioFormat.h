#pragma once
#include <QByteArray>
#include <cstdint>
#include <map>
#include <memory>

class AudioFile;

// Makes a new audio file of one type for a file name (UTF-8), or null.
using AudioFileCreator = AudioFile* (*)(const QByteArray& name);

// Description of an audio format, and (with creator, name and extension) of a
// registered file type. A value type; copies share their texts.
class AudioFormat {
public:
    // An empty format: no creator, no texts, codes -1.
    AudioFormat() = default;
    // Takes creator, extension and flags from the registered type of this
    // exact format name; without such a type the result is an empty format,
    // whatever values were given.
    AudioFormat(const QByteArray& formatName, int32_t frequency, int16_t channels, int8_t sampleFormat,
                int8_t byteOrder);
    // A type record for registration.
    AudioFormat(AudioFileCreator creator, const QByteArray& formatName, const QByteArray& extension,
                uint32_t flags);

    AudioFileCreator creator = nullptr;
    QByteArray formatName;
    QByteArray extension; // one or more extensions, each with its ".": ".aiff.aif"
    int32_t frequency = 0;
    int16_t channels = 0;
    int8_t sampleFormat = -1;
    int8_t byteOrder = -1;
    uint32_t flags = 0;
    // Header values applied to a file created with this format, or none.
    std::shared_ptr<const std::map<QByteArray, QByteArray>> headerValues;
};
