/*
 * Base defaults: no header values, no type-specific display data, and the stored format.
 */
#include "File/AudioFile.h"

// originalName keeps this name when name changes.
AudioFile::AudioFile(const QByteArray& name) : name(name), originalName(name) {}

AudioFile::~AudioFile() = default;

AudioFormat AudioFile::Format() const { return format; }

ErrorCode AudioFile::getHeaderValue(const char*, char*, int) { return Err::NotSupported; }

ErrorCode AudioFile::setHeaderValue(const char*, const char*) { return Err::NotSupported; }

DisplayFile* AudioFile::createDisplayFile() { return nullptr; }
