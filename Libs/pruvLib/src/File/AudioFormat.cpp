/*
 * Builds audio format descriptions in two ways: by taking creator, extension and flags from the
 * format the factory has registered under the given name and adding the caller's sample settings,
 * or directly as a type record for registration.
 */
#include "File/AudioFormat.h"

#include "File/AudioFactory.h"
#include "File/FileContext.h"

AudioFormat::AudioFormat(const QByteArray& formatName, int32_t frequency, int16_t channels,
                         int8_t sampleFormat, int8_t byteOrder)
{
    std::optional<AudioFormat> type = FileContext::instance().audioFactory->findFormat(formatName);
    if (!type)
        return;
    creator = type->creator;
    extension = type->extension;
    flags = type->flags;
    this->formatName = formatName;
    this->frequency = frequency;
    this->channels = channels;
    this->sampleFormat = sampleFormat;
    this->byteOrder = byteOrder;
}

AudioFormat::AudioFormat(AudioFileCreator creator, const QByteArray& formatName, const QByteArray& extension,
                         uint32_t flags)
    : creator(creator), formatName(formatName), extension(extension), flags(flags)
{
}
