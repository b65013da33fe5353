/*
 * Writes plain sample files. An audio file the registry opens is copied block by block, keeping
 * its rate, channel count and sample format. A REX loop is loaded whole, split from interleaved
 * floats into one array per channel and written in one call. Raw bytes get a hand-built AIFF
 * header. Targets take the default recording format, completed from the registry when it lacks a
 * creator, and are named uniquely in the project folder. Failures come back as negative Err codes,
 * and a short write marks the partial target for removal when its reference is released.
 */
#include "SampleConversion.h"

#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/ErrorCode.h"
#include "File/FileContext.h"
#include "File/LibraryHelpers.h"
#include "RexLoop.h"
#include "zelByteOrder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <vector>

namespace {

// Limits buffer memory to 32768 floats, 128 KiB, per channel.
constexpr int32_t kBlockFrames = 32768;

// Null when no factory is set. copyAudio and convertLoop run only after convertToSampleFile has
// checked it.
AudioFactory* registry() { return FileContext::instance().audioFactory.get(); }

// Writes frames at 0 from one array per channel; -979 when the target takes
// fewer (the target's disk file then goes with its release).
int writeAll(AudioFileRef& target, std::vector<std::vector<float>>& channels, int32_t start, int32_t count)
{
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back(c.data());
    if (target->write(start, count, pointers.data(), 0) != count) {
        // The target stays open until its reference goes, and the flag makes that release delete
        // the partial file.
        target.removeOnRelease = true;
        return Err::CannotWrite;
    }
    return 0;
}

int copyAudio(AudioFile& source, const QString& targetPath)
{
    // Only the creator, extension and flags of the default are kept; rate, channels and sample
    // format follow the source.
    AudioFormat format = defaultTargetFormat();
    format.frequency = source.SampleRate();
    format.channels = int16_t(source.Channels());
    format.sampleFormat = source.Format().sampleFormat;
    AudioFileRef target(registry()->createAudioFile(targetPath, format));
    if (!target)
        return Err::CannotCreate;
    // max(0, ...) turns a negative channel count into no buffers rather than a huge size_t.
    std::vector<std::vector<float>> buffer(size_t(std::max(0, source.Channels())),
                                           std::vector<float>(kBlockFrames));
    std::vector<float*> pointers;
    for (auto& c : buffer)
        pointers.push_back(c.data());
    int32_t total = source.Length();
    for (int32_t p = 0; p < total;) {
        const int32_t n = std::min(total - p, kBlockFrames);
        // A short read shortens total so the loop ends after writing what was read. With total
        // 100000, a read at 65536 returning 20000 sets total to 85536, writes 20000 frames, and p
        // then moves to 98304, past total. A negative result counts as 0.
        const int32_t r = std::max(0, source.read(p, n, pointers.data(), 0));
        if (r < n)
            total = p + r;
        if (int rc = writeAll(target, buffer, p, r))
            return rc;
        p += n;
    }
    return 0;
}

int convertLoop(const QString& sourcePath, const QString& targetPath)
{
    RexLoop loop(sourcePath);
    if (!loop.sample)
        return Err::FormatMismatch;
    const Zel::Q2::Sample& s = *loop.sample;
    AudioFormat format = defaultTargetFormat();
    format.frequency = int32_t(s.sampleRate);
    format.channels = int16_t(s.channels);
    format.sampleFormat = 4;
    const size_t channels = size_t(s.channels);
    std::vector<std::vector<float>> split(channels, std::vector<float>(size_t(s.frames)));
    // RexLoop keeps only samples whose dataFormat is 32, so the data is read as interleaved
    // floats: channel c of frame i sits at i * channels + c, for example index 7 for the second
    // channel of frame 3 in stereo.
    const float* interleaved = static_cast<const float*>(s.data);
    for (size_t i = 0; i < size_t(s.frames); ++i)
        for (size_t c = 0; c < channels; ++c)
            split[c][i] = interleaved[i * channels + c];
    // The target is created only after the whole loop has been split, so a failed split never
    // leaves an empty file.
    AudioFileRef target(registry()->createAudioFile(targetPath, format));
    if (!target)
        return Err::CannotCreate;
    return writeAll(target, split, 0, s.frames);
}

} // namespace

AudioFormat defaultTargetFormat()
{
    AudioFormat format = FileContext::instance().defaultFormat();
    // The registry is asked only when the default format has no creator, and the lookup is by the
    // format's name.
    if (!format.creator && registry())
        if (std::optional<AudioFormat> type = registry()->findFormat(format.formatName)) {
            format.creator = type->creator;
            format.extension = type->extension;
            format.flags = type->flags;
        }
    return format;
}

QString conversionTargetPath(const QString& sourcePath)
{
    const QString& project = FileContext::instance().projectFolder;
    const QString folder = project.isEmpty() ? QDir::currentPath() : project;
    QByteArray extension = defaultTargetFormat().extension;
    // The search starts at index 1 so a leading dot is kept, and everything from the next dot is
    // cut: ".aif.aiff" becomes ".aif".
    const int dot = int(extension.indexOf('.', 1));
    if (dot > 0)
        extension.truncate(dot);
    const QString name = QFileInfo(sourcePath).completeBaseName() + QString::fromUtf8(extension);
    return uniqueFileName(name, folder, QStringLiteral("[%1]"));
}

int convertToSampleFile(const QString& sourcePath, const QString& targetPath)
{
    if (!registry())
        return Err::FormatMismatch;
    // The registry always gets the first try, and the REX extensions matter only for files it
    // cannot open.
    AudioFileRef source(registry()->openAudioFile(sourcePath, true, true));
    if (source)
        return copyAudio(*source.get(), targetPath);
    if (!sourcePath.endsWith(QLatin1String(".rex"), Qt::CaseInsensitive) &&
        !sourcePath.endsWith(QLatin1String(".rx2"), Qt::CaseInsensitive))
        return Err::FormatMismatch;
    return convertLoop(sourcePath, targetPath);
}

int writeAiffFromRawData(const QString& sourcePath, const QString& targetPath, int bits, int channels)
{
    // Bits and channels must fit the 16-bit COMM fields they are written into.
    if (bits <= 0 || channels <= 0 || channels > 0xffff || bits > 0xffff)
        return Err::InvalidArgument;
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return Err::ReadFailed;
    const QByteArray data = source.readAll();
    source.close();
    if (data.size() < 32)
        return Err::SourceTooShort;
    const int64_t length = data.size();
    // The FORM size is a 32-bit field and equals length + 46, so that sum must fit.
    if (length + 46 > int64_t(UINT32_MAX))
        return Err::InvalidArgument;

    // A 54-byte header: 12 bytes of FORM, 26 of COMM, then the SSND id, size, offset and block
    // size, with the last two left zero.
    uint8_t head[54] = {};
    auto text = [&head](int at, const char* id) { std::copy(id, id + 4, head + at); };
    text(0, "FORM");
    // FORM counts everything after its own 8 bytes: 54 + length - 8. With 1000 data bytes that is
    // 1046.
    zel::storeBE32(head + 4, uint32_t(length + 46));
    text(8, "AIFF");
    text(12, "COMM");
    zel::storeBE32(head + 16, 18);
    zel::storeBE16(head + 20, uint16_t(channels));
    // Each sample is rounded up to whole bytes. 24-bit stereo gives 6 bytes per frame, so 1000
    // bytes make 166 frames, and the 4 bytes left over are still written as data.
    const int64_t bytesPerFrame = int64_t(channels) * ((bits + 7) / 8);
    zel::storeBE32(head + 22, uint32_t(length / bytesPerFrame));
    zel::storeBE16(head + 26, uint16_t(bits));
    // The COMM rate field is a 10-byte extended float and is copied as given.
    const uint8_t rate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    std::copy(rate44100, rate44100 + 10, head + 28);
    text(38, "SSND");
    // The SSND size covers the 8 bytes of offset and block size plus the data.
    zel::storeBE32(head + 42, uint32_t(length + 8));

    QFile target(targetPath);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return Err::CannotCreate;
    // The && chain stops at the first failed write, so a later step never runs after an earlier
    // one fails.
    const bool written = target.write(reinterpret_cast<const char*>(head), sizeof head) == qint64(sizeof head) &&
                         target.write(data) == length && target.flush();
    target.close();
    if (!written) {
        // The file is removed only after close, so a partial target does not stay on disk.
        target.remove();
        return Err::CannotWrite;
    }
    return 0;
}
