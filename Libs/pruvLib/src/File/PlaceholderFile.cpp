/*
 * Implements a placeholder audio file whose length and format exist only as header values. Reads
 * fill silence, writes only move the length, and header values set or report length, rate,
 * channels and format. Its display file answers zero-filled display data sized from the attached
 * file's length and the requested level. The type record built here supplies the defaults
 * _openExisting starts from, with the rate then taken from the library settings.
 */
#include "File/PlaceholderFile.h"

#include <algorithm>
#include <cstring>

#include "File/FileContext.h"
#include "zelNumberText.h"

namespace {

// The largest length setHeaderValue accepts; write clamps its end to it, so the stored length
// always fits int32_t.
constexpr int64_t maxLength = 2147483646;

AudioFile* makeAlgFile(const QByteArray& name) { return new AlgFile(name); }

AudioFormat makeAlgFileType()
{
    AudioFormat type(&makeAlgFile, "Alg File", ".alg", 8);
    type.frequency = 48000;
    type.channels = 1;
    type.sampleFormat = 4;
    type.byteOrder = 0;
    return type;
}

// The C library's atoi, without its overflow: saturates instead.
int64_t decimal(const char* text)
{
    // Null text counts as 0: "Length" with no value sets the length to 0, while "Channels" or
    // "SampleRate" with none fail their range checks.
    return text ? int64_t(zel::strtolC(text, nullptr, 10)) : 0;
}

bool validChannels(int64_t n) { return n >= 1 && n <= 32; }
bool validLength(int64_t n) { return n >= 0 && n <= maxLength; }
bool validRate(int64_t n) { return n > 0 && n <= INT32_MAX; }

} // namespace

const AudioFormat* algFileTypeAt(int index)
{
    // One record shared by every caller, built on first use.
    static const AudioFormat type = makeAlgFileType();
    return index == 0 ? &type : nullptr;
}

AlgFile::AlgFile(const QByteArray& name) : AudioFile(name) {}

ErrorCode AlgFile::getHeaderValue(const char* key, char* buffer, int size)
{
    // "format" in its setter's form, so a program written with a placeholder
    // keeps the file's length and format on the next read.
    if (!key || std::strcmp(key, "format") != 0 || !buffer || size <= 0)
        return Err::NotSupported;
    // Uses the same labels and order that the "format" branch of setHeaderValue parses back.
    zel::snprintfC(buffer, size_t(size), "Len:%d, Freq:%d, Ch:%d, SF:%d, BO:%d", int(Length()),
                   int(format.frequency), int(format.channels), int(format.sampleFormat), int(format.byteOrder));
    return 0;
}

ErrorCode AlgFile::setHeaderValue(const char* key, const char* value)
{
    if (!key)
        return Err::NotSupported;
    // Each key checks its range before storing, so a bad value leaves the file unchanged.
    if (std::strcmp(key, "Length") == 0) {
        const int64_t n = decimal(value);
        if (!validLength(n))
            return Err::InvalidArgument;
        length.store(int32_t(n));
        return 0;
    }
    if (std::strcmp(key, "Channels") == 0) {
        const int64_t n = decimal(value);
        if (!validChannels(n))
            return Err::InvalidArgument;
        format.channels = int16_t(n);
        return 0;
    }
    if (std::strcmp(key, "SampleRate") == 0) {
        const int64_t n = decimal(value);
        if (!validRate(n))
            return Err::InvalidArgument;
        format.frequency = int32_t(n);
        return 0;
    }
    if (std::strcmp(key, "format") == 0) {
        long long len = 0, freq = 0, ch = 0, sf = 0, bo = 0;
        // All five fields must be read, or nothing changes.
        if (!value || zel::sscanfC(value, "Len:%lld, Freq:%lld, Ch:%lld, SF:%lld, BO:%lld", &len, &freq, &ch, &sf,
                                   &bo) != 5)
            return Err::InvalidArgument;
        // The same ranges as the single keys: a channel count of 0 would
        // leave a file that reads nothing.
        if (!validLength(len) || !validRate(freq) || !validChannels(ch))
            return Err::InvalidArgument;
        // Fields are stored only after every check has passed, so a rejected format leaves the old
        // one whole.
        length.store(int32_t(len));
        format.frequency = int32_t(freq);
        format.channels = int16_t(ch);
        format.sampleFormat = int8_t(sf);
        format.byteOrder = int8_t(bo);
        return 0;
    }
    return Err::NotSupported;
}

int32_t AlgFile::read(int32_t, int32_t count, float* const* data, int32_t offset)
{
    // start is ignored: any range reads as count frames of zeros, and only non-null channel
    // pointers are filled.
    if (count > 0 && data) {
        for (int c = 0; c < format.channels; ++c)
            if (data[c])
                std::fill_n(data[c] + offset, count, 0.0f);
    }
    return count;
}

int32_t AlgFile::write(int32_t start, int32_t count, float* const*, int32_t)
{
    // The end is clamped to maxLength and the length only grows: with length 120, start 100 and
    // count 50 it becomes 150; with start 0 and count 50 it stays 120.
    const int64_t end = std::min<int64_t>(int64_t(start) + count, maxLength);
    if (end > length.load())
        length.store(int32_t(end));
    return count;
}

DisplayFile* AlgFile::createDisplayFile() { return new AlgDisplayFile(this); }

ErrorCode AlgFile::_openExisting(bool)
{
    // Copies the type record, which has one channel, and replaces only its rate with the library's
    // default.
    format = *algFileTypeAt(0);
    format.frequency = FileContext::instance().settings->defaultSampleRate;
    length.store(0);
    return 0;
}

ErrorCode AlgFile::_create(const AudioFormat& newFormat)
{
    format = newFormat;
    length.store(0);
    return 0;
}

ErrorCode AlgFile::close() { return 0; }

ErrorCode AlgDisplayFile::open(AudioFile* audioFile, ProgressCallback*, const QString&, int, bool)
{
    // close does not clear _audiofile, so a second open answers AlreadyOpen.
    if (_audiofile)
        return Err::AlreadyOpen;
    _audiofile = audioFile;
    return 0;
}

int AlgDisplayFile::readDisplayData(int level, int32_t startFrame, int32_t frameCount, int16_t* const* data,
                                    int offset)
{
    // Works from the attached file's length and channels, not from the placeholder given to the
    // constructor.
    if (!_audiofile || level < 1 || startFrame < 0)
        return 0;
    // frameCount is cut at the file's length; nothing is filled when the start is at or past it.
    const int64_t n = std::min<int64_t>(frameCount, int64_t(_audiofile->Length()) - startFrame);
    if (n <= 0)
        return 0;
    // A block is 2 × 32^level frames (level 1: 64, level 2: 2048); the loop stops growing once the
    // width reaches 2^40.
    int64_t width = 2;
    for (int i = 0; i < level && width < (int64_t(1) << 40); ++i)
        width *= 32;
    const int64_t end = startFrame + n;
    // Counts the blocks that [startFrame, end) touches, two values each. Level 1 with startFrame
    // 100 and 100 frames gives end 200, touching blocks 1 to 3, so 3 pairs and 6 zeros per
    // channel.
    const int64_t pairs = ((end + width - 1) / width) - (startFrame / width);
    const int values = int(std::min<int64_t>(2 * pairs, INT32_MAX - 1));
    const int channels = _audiofile->Channels();
    for (int c = 0; c < channels; ++c)
        if (data[c])
            std::fill_n(data[c] + offset, values, int16_t(0));
    return values;
}
