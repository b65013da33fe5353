/*
 * Reads a ".multi" XML description into a MultiFile that joins several opened channel files side
 * by side and serves their samples and display data, each shifted by its own delay. _openExisting
 * hands a Reading record through nested handler tables and opens each channel file as its element
 * is met, then checks rates and delays and fixes channel count, flags, rate and length. read and
 * MultiDisplayFile::readDisplayData both walk _channels in order, giving each file the next block
 * of output buffers. Any failed open calls fail, which releases the opened channel files and
 * zeroes length and format.
 */
#include "dorvBasic/MultiFile.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Doc/DocumentXml.h"
#include "Doc/SamplerLibrary.h"
#include "File/AudioFactory.h"
#include "File/DisplayData.h"
#include "File/FileContext.h"
#include "File/PathMapping.h"
#include "dorvBasic/ChannelList.h"

namespace {

// Factory entry of the type record; it makes an unopened MultiFile, which is then opened through
// _openExisting.
AudioFile* makeMultiFile(const QByteArray& name) { return new MultiFile(name); }

AudioFormat multiType()
{
    // Starting format only: _openExisting copies it into format before reading, then replaces
    // channels, flags and frequency with values from the channel files.
    AudioFormat type(&makeMultiFile, "Multi File", ".multi", 2);
    type.frequency = 48000;
    type.channels = 2;
    type.sampleFormat = 4;
    type.byteOrder = 0;
    return type;
}

// Copies text into the caller's buffer, never past it.
void copyText(const QByteArray& text, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return;
    // Truncates to size - 1 bytes and always terminates: a 10-byte text in a 4-byte buffer gives
    // its first 3 bytes and a NUL.
    const int n = std::min(int(text.size()), size - 1);
    std::memcpy(buffer, text.constData(), size_t(n));
    buffer[n] = '\0';
}

// While a ".multi" file is read.
struct Reading {
    MultiFile* file;
    QString folder;
    // The pointers aim at the MultiFile's own members, so the element readers fill them directly.
    std::vector<MultiFile::Channel>* channels;
    QString* master;
    QString* click;
    int32_t* minimumLength;
    int32_t rate = 0; // of the first channel file, for the delay bound
};

// Where a channel file named in the ".multi" file is looked for; empty when
// the name climbs out of the folder.
QString channelPath(const QString& folder, const QString& stored)
{
    // Backslashes become slashes first, so a Windows-style name such as "a\b\take.wav" still
    // yields only its last part.
    const QString fileName = QFileInfo(QString(stored).replace('\\', '/')).fileName();
    if (isForeignAbsolutePath(stored))
        return folder + '/' + fileName;
    // A local absolute path is used as is only when it exists; otherwise the same file name is
    // looked for in the folder.
    if (QFileInfo(stored).isAbsolute())
        return QFileInfo::exists(stored) ? stored : folder + '/' + fileName;
    // cleanPath resolves "..", so "../x.wav" lands outside the folder and fails the prefix test;
    // comparing against folder + '/' also rejects a sibling folder whose name merely begins with
    // this folder's name.
    const QString joined = QDir::cleanPath(folder + '/' + stored);
    if (!joined.startsWith(folder + '/'))
        return QString();
    return joined;
}

// Channels are appended in document order, and this order fixes which output buffers each file
// fills. A missing Delay stays 0.
void readChannel(const Zel::Q2::XmlNode* element, void* argument)
{
    auto* reading = static_cast<Reading*>(argument);
    QString fileName;
    QString name;
    float delay = 0.0f;
    const XML::Handler table[] = {XML::Handler::call("Filename", &readTextValue, &fileName),
                                  XML::Handler::call("Name", &readTextValue, &name),
                                  XML::Handler::float32("Delay", &delay), XML::Handler::end()};
    XML::readHandlers(element, table, reading);
    const QString path = channelPath(reading->folder, fileName);
    AudioFile* file = path.isEmpty() ? nullptr : FileContext::instance().audioFactory->openAudioFile(path, true, true);
    // Throwing ends the whole read; _openExisting catches it, releases the channel files opened so
    // far and returns the code.
    if (!file)
        throw ErrorException(Err::CannotOpen);
    // The vector now holds this file; releaseChannels hands it back to the factory.
    reading->channels->push_back({file, name, delay});
}

void readMaster(const Zel::Q2::XmlNode* element, void* argument)
{
    // Stored as raw text; getHeaderValue normalises it when asked.
    readTextValue(element, static_cast<Reading*>(argument)->master);
}

void readClick(const Zel::Q2::XmlNode* element, void* argument)
{
    readTextValue(element, static_cast<Reading*>(argument)->click);
}

void readRoot(const Zel::Q2::XmlNode* element, void* argument)
{
    auto* reading = static_cast<Reading*>(argument);
    // MinimumLength is written straight into the MultiFile's _minimumLength.
    const XML::Handler table[] = {XML::Handler::call("MasterChannels", &readMaster),
                                  XML::Handler::call("ClickChannels", &readClick),
                                  XML::Handler::call("MultiFileChannel", &readChannel),
                                  XML::Handler::int32("MinimumLength", reading->minimumLength), XML::Handler::end()};
    XML::readHandlers(element, table, reading);
}

// rate × delay × 0.001 as a whole number of frames (32-bit float product);
// false when it does not fit 32 bits.
bool delayFrames(int32_t rate, float delay, int32_t& frames)
{
    // At rate 48000 a delay of 10 ms gives 480 frames; the conversion truncates toward zero, so
    // -10.5 ms gives -504.
    const float product = float(rate) * delay * 0.001f;
    // Written as a negated less-than so that a NaN product also fails; the range is checked before
    // converting, because a float outside int32 range has no defined int32 value.
    if (!(std::fabs(product) < 2147483648.0f))
        return false;
    frames = int32_t(product);
    return true;
}

} // namespace

const AudioFormat* MultiFile::typeAt(int index)
{
    // Built once on the first call; only index 0 answers, so a caller listing types stops at index
    // 1.
    static const AudioFormat type = multiType();
    return index == 0 ? &type : nullptr;
}

void registerProgramDocumentHooks() { samplerLibraryHooks().multiFileTypes = &MultiFile::typeAt; }

MultiFile::MultiFile(const QByteArray& name) : AudioFile(name) {}

MultiFile::~MultiFile() { releaseChannels(); }

void MultiFile::releaseChannels()
{
    for (Channel& channel : _channels)
        if (channel.file)
            FileContext::instance().audioFactory->releaseAudioFile(channel.file);
    _channels.clear();
}

// Zeroing length and format makes Length() 0, so read then returns 0 and no channel is counted.
void MultiFile::fail()
{
    releaseChannels();
    length.store(0);
    format.channels = 0;
    format.flags = 0;
    format.frequency = 0;
}

int32_t MultiFile::shiftOf(const Channel& channel) const
{
    int32_t frames = 0;
    // The result is not checked: open already rejected every delay that does not fit, and after
    // fail the frequency is 0, which gives a shift of 0.
    delayFrames(format.frequency, channel.delay, frames);
    return frames;
}

ErrorCode MultiFile::_openExisting(bool existing)
{
    // The type never creates a file, so only an existing one can be opened.
    if (!existing)
        return Err::CannotOpen;
    // Everything from an earlier open is cleared so a reopen starts from an empty state.
    releaseChannels();
    _masterChannels.clear();
    _clickChannels.clear();
    _minimumLength = 0;
    format = *typeAt(0);
    const QString path = QString::fromUtf8(name);
    // Channel file names are resolved against the absolute folder of the ".multi" file.
    Reading reading{this, QFileInfo(path).absolutePath(), &_channels, &_masterChannels, &_clickChannels,
                    &_minimumLength};
    try {
        XML::FileInputStream file(path);
        XmlReader reader(&file, false);
        const XML::Handler table[] = {XML::Handler::call("MultiFile", &readRoot), XML::Handler::end()};
        reader.read(table, &reading);
    } catch (const XML::FileException&) {
        fail();
        return Err::CannotOpen;
    } catch (const XML::ParseException& e) {
        QMessageLogger("Apps/Dorv/src/dorvBasic/MultiFile", 221, "enum ErrorCode __cdecl MultiFile::_openExisting(bool)")
            .debug("ERROR: %s (line %d, column %d)\n", e.message.toUtf8().constData(), e.line, e.column);
        fail();
        return Err::XmlParse;
    } catch (const ErrorException& e) {
        fail();
        return e.code;
    }
    // With no channels the open still succeeds: zero channels and a length of MinimumLength, with
    // a negative value read as 0.
    if (_channels.empty()) {
        format.channels = 0;
        format.flags = 0;
        format.frequency = 0;
        length.store(std::max(0, _minimumLength));
        return 0;
    }
    // The first file's rate is the rate every other file must match.
    const int32_t rate = _channels.front().file->SampleRate();
    int32_t channels = 0;
    // The flags begin at the base value 2 and collect every bit set by any channel file.
    uint32_t flags = 2;
    int64_t longest = 0;
    float largestDelay = 0.0f;
    for (const Channel& channel : _channels) {
        if (channel.file->SampleRate() != rate) {
            fail();
            return Err::FormatMismatch;
        }
        int32_t shift = 0;
        // Each delay is checked here, so later shiftOf calls never meet one that does not fit.
        if (!delayFrames(rate, channel.delay, shift)) {
            fail();
            return Err::XmlParse;
        }
        // The output has the sum of all files' channels: a mono file and a stereo file give 3.
        channels += channel.file->Channels();
        flags |= channel.file->Format().flags;
        longest = std::max<int64_t>(longest, channel.file->Length());
        largestDelay = std::max(largestDelay, channel.delay);
    }
    // largestDelay starts at 0, so negative delays never shorten the length.
    int32_t shift = 0;
    delayFrames(rate, largestDelay, shift);
    // Files of 1000 and 800 frames with delays 0 and 5 ms at 48000 give 1000 + 240 = 1240 frames,
    // unless MinimumLength is larger.
    const int64_t total = std::max<int64_t>(longest + shift, _minimumLength);
    format.channels = int16_t(channels);
    format.flags = flags;
    format.frequency = rate;
    // Clamped into 0 .. INT32_MAX before it is stored.
    length.store(int32_t(std::clamp<int64_t>(total, 0, INT32_MAX)));
    return 0;
}

int32_t MultiFile::read(int32_t start, int32_t count, float* const* data, int32_t offset)
{
    // The request is cut at Length(); at or past the end nothing is written and 0 is returned.
    const int32_t n = std::min(Length() - start, count);
    if (n <= 0)
        return 0;
    int32_t first = 0;
    for (const Channel& channel : _channels) {
        const int32_t k = channel.file->Channels();
        // The block begins at the running channel sum: after a mono file, a stereo file fills
        // data[1] and data[2].
        float* const* buffers = data + first; // this file's channels
        const int32_t used = k;
        // Start 100 with a shift of 240 gives position -140: the first 140 frames, or n if that is
        // smaller, are silence.
        int64_t position = int64_t(start) - shiftOf(channel);
        int32_t left = n;
        int32_t at = offset;
        if (position < 0) {
            const int32_t silent = int32_t(std::min<int64_t>(left, -position));
            for (int32_t c = 0; c < used; ++c)
                std::fill(buffers[c] + at, buffers[c] + at + silent, 0.0f);
            position += silent;
            left -= silent;
            at += silent;
        }
        if (left > 0) {
            // A position past int32 range reads nothing, and the whole rest becomes silence.
            const int32_t got = position > INT32_MAX ? 0 : channel.file->read(int32_t(position), left, buffers, at);
            // Frames the file did not deliver, whether it is short or returned a negative count,
            // are zeroed, so every buffer always gets exactly n frames from offset.
            const int32_t delivered = std::clamp(got, 0, left);
            for (int32_t c = 0; c < used; ++c)
                std::fill(buffers[c] + at + delivered, buffers[c] + at + left, 0.0f);
        }
        first += k;
    }
    // The answer is n even when a channel file delivered fewer frames.
    return n;
}

int32_t MultiFile::write(int32_t, int32_t, float* const*, int32_t) { return Err::NotSupported; }

ErrorCode MultiFile::setHeaderValue(const char*, const char*) { return Err::NotSupported; }

ErrorCode MultiFile::_create(const AudioFormat&) { return Err::CannotCreate; }

ErrorCode MultiFile::close()
{
    releaseChannels();
    return 0;
}

ErrorCode MultiFile::getHeaderValue(const char* key, char* buffer, int size)
{
    if (!key)
        return Err::NotSupported;
    // Each list is normalised by a mask round trip: a stored " 3, 1 ,x,2" stops at "x" and gives
    // "1,3".
    if (std::strcmp(key, "MasterChannels") == 0) {
        copyText(channelMaskToText(channelTextToMask(_masterChannels.toUtf8())), buffer, size);
        return 0;
    }
    if (std::strcmp(key, "ClickChannels") == 0) {
        copyText(channelMaskToText(channelTextToMask(_clickChannels.toUtf8())), buffer, size);
        return 0;
    }
    // A digit must follow the bracket; strtol reads the digits and stops at "]". The index counts
    // all output channels.
    if (std::strncmp(key, "ChannelName[", 12) == 0 && key[12] >= '0' && key[12] <= '9') {
        const long index = std::strtol(key + 12, nullptr, 10);
        if (index < 0 || index >= Channels())
            return Err::InvalidArgument;
        long first = 0;
        for (const Channel& channel : _channels) {
            const int32_t k = channel.file->Channels();
            // The global index is mapped to a file by running sums. With a mono "Kick" and a
            // stereo "OH", index 2 falls in the second file and gives "OH[2]"; a mono file gives
            // its plain name, and an unnamed multi-channel file gives "".
            if (index < first + k) {
                QString text;
                if (k == 1)
                    text = channel.name;
                else if (!channel.name.isEmpty())
                    text = channel.name + QString("[%1]").arg(index - first + 1);
                copyText(text.toLatin1(), buffer, size);
                return 0;
            }
            first += k;
        }
        return Err::InvalidArgument;
    }
    if (std::strcmp(key, "ModificationTime") == 0) {
        // The newest valid time wins among the ".multi" file itself and every channel file.
        QDateTime latest = QFileInfo(QString::fromUtf8(name)).lastModified();
        for (const Channel& channel : _channels) {
            const QDateTime time = AudioFactory::audioFileModificationTime(channel.file);
            if (time.isValid() && (!latest.isValid() || time > latest))
                latest = time;
        }
        // Written in Qt's TextDate form.
        copyText(latest.toString(Qt::TextDate).toLatin1(), buffer, size);
        return 0;
    }
    return Err::NotSupported;
}

// ---------------------------------------------------------------- display data

DisplayFile* MultiFile::createDisplayFile() { return new MultiDisplayFile(this); }

// Unpins every display that open obtained, including those kept after an open that failed partway.
MultiDisplayFile::~MultiDisplayFile()
{
    for (DisplayFile* display : _displays)
        if (display)
            display->unpin();
}

DisplayFileWriter* MultiDisplayFile::openWriter(int) { return nullptr; }

ErrorCode MultiDisplayFile::regenerate() { return 0; }

ErrorCode MultiDisplayFile::close() { return 0; }

ErrorCode MultiDisplayFile::open(AudioFile* audioFile, ProgressCallback* callback, const QString&, int, bool)
{
    // _audiofile is set only after every channel file's display data was obtained.
    if (_audiofile)
        return Err::AlreadyOpen;
    const std::vector<MultiFile::Channel>& channels = _multi->channelFiles();
    // The progress total is the number of channel files times the length, clamped to int32.
    if (callback)
        callback->begin(QObject::tr("Generiere Darstellungsdaten..."),
                        int32_t(std::min<int64_t>(int64_t(channels.size()) * _multi->Length(), INT32_MAX)));
    for (const MultiFile::Channel& channel : channels) {
        // Pinned so the display stays valid for readChannelFile as long as this object lives.
        DisplayFile* display = FileContext::instance().audioFactory->displayFile(channel.file);
        // The displays pinned before this point stay in _displays and are unpinned by the
        // destructor.
        if (!display)
            return Err::CannotOpen;
        display->pin();
        _displays.push_back(display);
    }
    _audiofile = audioFile;
    return 0;
}

int MultiDisplayFile::readChannelFile(size_t index, int level, int64_t start, int32_t count, int16_t* const* data,
                                      int offset)
{
    // An index beyond the pinned displays, as after an open that failed partway, reads nothing.
    DisplayFile* display = index < _displays.size() ? _displays[index] : nullptr;
    if (!display)
        return 0;
    int cleared = 0;
    if (start < 0) {
        int64_t step = 1;
        // Each level multiplies the frames per value by 32; the loop stops once the step reaches
        // 2^40.
        for (int i = 0; i < level && step < (int64_t(1) << 40); ++i)
            step *= 32;
        const int64_t silent = std::min<int64_t>(count, -start);
        // Silent frames become whole pairs of values: at level 1 (step 32), a start of -100 gives
        // silent 100 and cleared 2 * (100 / 64) = 2.
        cleared = int(2 * (silent / (2 * step)));
        const int32_t k = _multi->channelFiles()[index].file->Channels();
        for (int32_t c = 0; c < k; ++c)
            std::fill(data[c] + offset, data[c] + offset + cleared, int16_t(0));
        start += silent;
        count = int32_t(std::max<int64_t>(count - silent, 0));
        // The channel file is then read from its own frame 0, with the count reduced by the silent
        // frames.
        offset += cleared;
    }
    // A start past int32 range returns only the cleared values.
    if (start > INT32_MAX)
        return cleared;
    return cleared + display->readDisplayData(level, int32_t(start), count, data, offset);
}

int MultiDisplayFile::readDisplayData(int level, int32_t startFrame, int32_t frameCount, int16_t* const* data,
                                      int offset)
{
    // Cut at the multi-file's length; at or past the end nothing is written.
    const int32_t n = std::min(_multi->Length() - startFrame, frameCount);
    if (n <= 0)
        return 0;
    int result = 0;
    int32_t first = 0;
    const std::vector<MultiFile::Channel>& channels = _multi->channelFiles();
    for (size_t j = 0; j < channels.size(); ++j) {
        const int32_t k = channels[j].file->Channels();
        // Each file is read from the frame its delay maps to; negative starts become leading
        // silence in readChannelFile.
        const int64_t start = int64_t(startFrame) - _multi->shiftOf(channels[j]);
        const int r = readChannelFile(j, level, start, frameCount, data + first, offset);
        // Every channel ends up with the same number of values: if the first file gives 10 values
        // and the second 12, the first file's channels have values 10 and 11 zeroed and the result
        // becomes 12.
        if (r < result) {
            for (int32_t c = first; c < first + k; ++c)
                std::fill(data[c] + offset + std::max(r, 0), data[c] + offset + result, int16_t(0));
        } else if (r > result) {
            for (int32_t c = 0; c < first; ++c)
                std::fill(data[c] + offset + result, data[c] + offset + r, int16_t(0));
            result = r;
        }
        first += k;
    }
    return result;
}
