/*
 * Gives access to an audio file's waveform display data, kept in an .rdd file (beside the audio,
 * or in a project or cache folder) or in memory for memory-backed audio. Opening looks for a file
 * in the places the mode names and checks its header against the audio's channels and length. It
 * also checks the file's age against the audio's, and regenerates the file through
 * DisplayFileWriter when allowed. readDisplayData serves one level from the open device through a
 * read-ahead buffer; while a writer from openWriter is live, it reads straight from the writer's
 * chain under the writer's mutex. The writer pointer is atomic, so readers see either a complete
 * writer or none.
 */
#include "File/DisplayFile.h"

#include <QDir>
#include <QFileInfo>
#include <QtEndian>
#include <algorithm>
#include <climits>

#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/ChannelBuffer.h"
#include "File/DisplayData.h"
#include "File/ErrorLog.h"
#include "File/FileContext.h"
#include "FileTime.h"
#include "Folders.h"

namespace {

// Frames read from the audio per generation step. For example, 150000 frames are read as 64000,
// 64000 and 22000, and the short read ends the loop.
constexpr int32_t generationBlock = 64000;

// A folder that exists and is writable, or that is missing and could be made
// in its nearest existing parent.
bool folderWritable(const QString& folder)
{
    // Walks up to the nearest existing ancestor. Reaching a root that does not exist (its parent
    // is itself) gives false.
    QString path = QFileInfo(folder).absoluteFilePath();
    for (;;) {
        QFileInfo info(path);
        if (info.exists())
            return info.isDir() && info.isWritable();
        const QString parent = info.absolutePath();
        if (parent == path)
            return false;
        path = parent;
    }
}

bool makeFolder(const QString& folder)
{
    return QFileInfo(folder).isDir() || zel::platform::makeFolders(QFile::encodeName(folder).toStdString());
}

// Sets the file's modification time to the moment, to the millisecond.
void setModificationTime(const QString& path, const QDateTime& time)
{
    // Milliseconds are turned into nanoseconds for the platform file-time conversion.
    const int64_t ns = time.toMSecsSinceEpoch() * 1000000LL;
    zel::platform::setFileModificationTime(QFile::encodeName(path).toStdString(),
                                           zel::platform::fileTimeFromUnixNs(ns));
}

QDateTime modificationTime(const QString& path) { return QFileInfo(path).lastModified(); }

// Rounds up for positive b: ceilDiv(100, 64) is 2.
int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

} // namespace

DisplayFile::DisplayFile() { touch(); }

DisplayFile::~DisplayFile()
{
    // The writer goes first, because deleting it closes its chain, which writes into the devices
    // that are closed next.
    deleteWriter();
    closeDevices();
}

bool DisplayFile::isMemoryKind() const
{
    return _audiofile && _audiofile->Format().formatName == "Memory File";
}

void DisplayFile::deleteWriter()
{
    // Swapped out atomically, so a later load of _writer sees null before the writer is deleted.
    DisplayFileWriter* writer = _writer.exchange(nullptr);
    delete writer; // closes it
}

void DisplayFile::closeDevices()
{
    if (_ddFile.isOpen())
        _ddFile.close();
    if (_memory.isOpen())
        _memory.close();
}

void DisplayFile::dropReadBuffer()
{
    _bufferLevel = 0;
    _bufferPosition = 0;
    _bufferValues = 0;
}

QString DisplayFile::s_rddFileInProjectDir(const QString& rddfile)
{
    const QString project = FileContext::instance().projectFolder;
    // A name that already lies in the project folder (compared case-insensitively) is kept as it
    // is.
    if (!project.isEmpty() &&
        QFileInfo(rddfile).absolutePath().compare(QDir::cleanPath(project), Qt::CaseInsensitive) == 0)
        return rddfile;
    // Any other path is flattened into one file name. For example, C:\Audio\a.wav.rdd becomes
    // C#~Audio~a.wav.rdd, and a doubled slash becomes $$.
    QString name = rddfile;
    name.replace(':', '#');
    name.replace("//", "$$");
    name.replace("\\\\", "$$");
    name.replace('\\', '~');
    name.replace('/', '~');
    if (project.isEmpty())
        return QString::fromStdString(zel::platform::userCacheFolder()) + "/" + name;
    // The project folder string is prefixed as it is, with no separator added.
    return project + name;
}

bool DisplayFile::readHeader(QIODevice* device)
{
    if (!device || !_audiofile || !device->seek(0))
        return false;
    const QByteArray header = device->read(DisplayDataFormat::headerSize);
    if (header.size() != DisplayDataFormat::headerSize)
        return false;
    // The six little-endian int32 header fields, in header order.
    int32_t field[6];
    for (int i = 0; i < 6; ++i)
        field[i] = qFromLittleEndian<qint32>(header.constData() + 4 * i);
    const int64_t channels = _audiofile->Channels();
    // The level-1 value count this audio must have. For example, 2 channels and 100000 frames give
    // 2 * 1563 * 2 = 6252 values, and any other count marks the file as made for different audio.
    const int64_t expected = channels * ceilDiv(std::max<int64_t>(_audiofile->Length(), 0), 64) * 2;
    if (field[0] != DisplayDataFormat::headerSize || field[1] != DisplayDataFormat::magic ||
        field[2] != DisplayDataFormat::version || field[3] != DisplayDataFormat::factor || field[4] != channels ||
        field[5] != expected)
        return false;
    // Level data start right after the header.
    _dataOffset = DisplayDataFormat::headerSize;
    _factor = field[3];
    _values = field[5];
    return true;
}

ErrorCode DisplayFile::open(AudioFile* audioFile, ProgressCallback* callback, const QString& outputFilename, int mode,
                            bool removeAndCreateIfInvalid)
{
    if (_audiofile)
        return Err::AlreadyOpen;
    // Stored before _open, because _open reads the audio through this pointer.
    _audiofile = audioFile;
    return _open(callback, outputFilename, mode, removeAndCreateIfInvalid);
}

ErrorCode DisplayFile::_open(ProgressCallback* callback, const QString& outputFilename, int mode,
                             bool removeAndCreateIfInvalid)
{
    if (!_audiofile)
        return Err::CannotOpen;
    // Reset first, so any early return leaves no data rather than the values of an earlier file.
    _values = 0;
    _factor = DisplayDataFormat::factor;
    _dataOffset = 0;
    touch();
    dropReadBuffer();
    // Empty audio has no display data, so this returns success with nothing to read.
    if (_audiofile->Length() <= 0)
        return 0;

    // Memory-backed audio has its display data generated afresh into _memory on every open, and no
    // file is involved.
    if (isMemoryKind()) {
        closeDevices();
        _memory.open(QIODevice::ReadWrite | QIODevice::Truncate);
        _stream.setDevice(&_memory);
        const ErrorCode rc = _generateDisplayData(callback);
        if (rc != 0) {
            LOG_FAILURE("DisplayFile::_open", "_generateDisplayData( cb )", rc);
            return rc;
        }
        readHeader(&_memory); // without a valid header there are no data
        return 0;
    }

    _stream.setDevice(&_ddFile);
    // An explicit file name takes precedence over mode.
    if (!outputFilename.isEmpty()) {
        const ErrorCode rc = _tryOpen(callback, outputFilename, removeAndCreateIfInvalid);
        if (rc != 0)
            LOG_FAILURE("DisplayFile::_open", "_tryOpen( cb, outputFilename, removeAndCreateIfInvalid )", rc);
        return rc;
    }

    const QString rddfile = QString::fromUtf8(_audiofile->Name()) + ".rdd";
    const QString proj = s_rddFileInProjectDir(rddfile);
    ErrorCode rc = 0;
    // Mode 1 tries the file beside the audio first and mode 2 the project-folder file first. Mode
    // 3 uses only the project folder, and any other mode only the file beside the audio.
    switch (mode) {
    case 1:
    case 2: {
        const QString& first = mode == 1 ? rddfile : proj;
        const QString& second = mode == 1 ? proj : rddfile;
        // First looks for a valid existing file in either place without creating anything. Only
        // then, if allowed, it creates one in the preferred place, falling back to the other.
        if (_tryOpen(callback, first, false) == 0 || _tryOpen(callback, second, false) == 0)
            return 0;
        if (!removeAndCreateIfInvalid)
            return 0; // no display data
        if (_tryOpen(callback, first, true) == 0)
            return 0;
        rc = _tryOpen(callback, second, true);
        if (rc != 0) {
            if (mode == 1)
                LOG_FAILURE("DisplayFile::_open", "_tryOpen( cb, s_rddFileInProjectDir( rddfile ), true )", rc);
            else
                LOG_FAILURE("DisplayFile::_open", "_tryOpen( cb, rddfile, true )", rc);
        }
        return rc;
    }
    case 3:
        rc = _tryOpen(callback, proj, removeAndCreateIfInvalid);
        if (rc != 0)
            LOG_FAILURE("DisplayFile::_open",
                        "_tryOpen( cb, s_rddFileInProjectDir( rddfile ), removeAndCreateIfInvalid )", rc);
        return rc;
    default:
        rc = _tryOpen(callback, rddfile, removeAndCreateIfInvalid);
        if (rc != 0)
            LOG_FAILURE("DisplayFile::_open", "_tryOpen( cb, rddfile, removeAndCreateIfInvalid )", rc);
        return rc;
    }
}

ErrorCode DisplayFile::_tryOpen(ProgressCallback* callback, const QString& fileName, bool removeAndCreateIfInvalid)
{
    if (_ddFile.isOpen())
        _ddFile.close();
    QString name = fileName;
    // A missing file in a folder that cannot be written is redirected to the temp folder under the
    // same file name.
    if (!QFileInfo::exists(name) && !folderWritable(QFileInfo(name).absolutePath()))
        name = QDir::tempPath() + "/" + QFileInfo(name).fileName();
    _ddFile.setFileName(name);

    const QDateTime audioTime = AudioFactory::audioFileModificationTime(_audiofile);
    // A file older than the audio is stale; without leave to recreate it, the file is refused
    // rather than used.
    const bool stale = QFileInfo::exists(name) && audioTime.isValid() && modificationTime(name) < audioTime;
    if (stale) {
        if (!removeAndCreateIfInvalid)
            return Err::CannotOpen;
        QFile::remove(name);
    }

    // At most two passes are made. A file whose header fails validation is removed and generated
    // afresh on the second pass, and a second failure gives CannotOpen.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!QFileInfo::exists(name)) {
            if (!removeAndCreateIfInvalid)
                return Err::CannotCreate;
            if (!makeFolder(QFileInfo(name).absolutePath()))
                return Err::CannotCreate;
            const ErrorCode rc = _generateDisplayData(callback);
            if (rc != 0) {
                LOG_FAILURE("DisplayFile::_tryOpen", "_generateDisplayData( cb )", rc);
                return rc;
            }
        }
        if (!_ddFile.open(QIODevice::ReadOnly))
            return Err::CannotOpen;
        if (readHeader(&_ddFile)) {
            // Raises the file's time to the audio's, so the staleness test on a later open does
            // not reject it.
            if (audioTime.isValid() && modificationTime(name) < audioTime)
                setModificationTime(name, audioTime);
            return 0;
        }
        _ddFile.close();
        if (!removeAndCreateIfInvalid)
            return Err::CannotOpen;
        QFile::remove(name);
    }
    return Err::CannotOpen;
}

ErrorCode DisplayFile::_generateDisplayData(ProgressCallback* callback)
{
    // Holds _generating true for the whole generation and clears it on every return path.
    struct Generating {
        bool& flag;
        explicit Generating(bool& f) : flag(f) { flag = true; }
        ~Generating() { flag = false; }
    } generating(_generating);

    if (callback && !callback->start(QString::fromUtf8(_audiofile->Name()), _ddFile.fileName()))
        return Err::DisplayCancelled;

    const int32_t channels = _audiofile->Channels();
    ChannelBuffer buffer(generationBlock);
    buffer.setChannels(channels);

    DisplayFileWriter dg;
    if (isMemoryKind()) {
        // The memory kind writes through _stream onto _memory. A file is instead written by the
        // writer's own QFile under the name _ddFile holds, and the caller opens it for reading
        // afterwards.
        const ErrorCode rc = dg.create(&_stream, channels, DisplayDataFormat::factor);
        if (rc != 0) {
            LOG_FAILURE("DisplayFile::_generateDisplayData", "dg.create( &_stream, _audiofile->Channels() )", rc);
            return rc;
        }
    } else {
        const ErrorCode rc = dg.create(_ddFile.fileName(), channels);
        if (rc != 0) {
            LOG_FAILURE("DisplayFile::_generateDisplayData", "dg.create( ddFile, _audiofile->Channels() )", rc);
            return rc;
        }
    }

    int32_t position = 0;
    for (;;) {
        const int32_t n = _audiofile->read(position, generationBlock, buffer.data(), 0);
        // A read of zero or fewer frames adds nothing, since addData ignores it.
        dg.addData(n, buffer, 0);
        if (n > 0)
            position += n;
        if (callback && !callback->progress(position))
            return Err::DisplayCancelled; // the writer completes what it has
        // A short block means the end of the audio, or a failed read, and ends the loop.
        if (n != generationBlock)
            break;
    }
    touch();
    // Closing completes the display data and writes the final header; its result is the result of
    // the generation.
    return dg.close();
}

int DisplayFile::readDisplayData(int level, int32_t startFrame, int32_t frameCount, int16_t* const* data, int offset)
{
    if (!_audiofile || _audiofile->Length() <= 0 || level < 1 || startFrame < 0)
        return 0;
    touch();
    const int64_t channels = _audiofile->Channels();
    if (channels <= 0)
        return 0;

    // Frames per pair at the level: 64, 2048, 65536, ...
    int64_t width = 2;
    // Each level multiplies the width by factor / 2, starting from 2. The cap near 2^40 keeps deep
    // level numbers from overflowing.
    for (int i = 0; i < level && width < (int64_t(1) << 40); ++i)
        width *= std::max(_factor / 2, 1);
    const int64_t start = startFrame;
    const int64_t end = start + std::max(frameCount, 0);
    const int64_t firstPair = start / width;
    // The number of pairs covering the requested range, which equals ceilDiv(end, width) -
    // firstPair. For example, startFrame 100 and frameCount 200 at width 64 give firstPair 1 and 4
    // pairs, so 8 values per channel are wanted.
    const int64_t pairs = (ceilDiv(end, width) * width - firstPair * width) / width;
    const int64_t wanted = std::min<int64_t>(2 * pairs, INT_MAX - 1);

    if (DisplayFileWriter* writer = _writer.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(writer->mutex());
        DataExtremaStream* stream = writer->level(level);
        if (!stream)
            return 0;
        // Each pair takes 4 bytes per channel, so firstPair starts at byte firstPair * channels *
        // 4 of the level.
        return stream->read(firstPair * channels * 4, int(wanted), data, offset);
    }

    QIODevice* device = _stream.device();
    if (_values <= 0 || !device || !device->isOpen())
        return 0;
    // Find the level: descend while the current one holds more than one pair
    // per channel.
    int64_t perChannel = _values / channels;
    int64_t position = _dataOffset;
    int reached = 1;
    // Each level holds 2 * ceilDiv(previous, factor) values per channel: 3126 level-1 values give
    // 98, then 4, then 2, where descent stops. So reached can end up lower than level.
    for (; reached < level && perChannel > 2; ++reached) {
        position += channels * perChannel * 2;
        perChannel = 2 * ceilDiv(perChannel, _factor);
    }
    const int64_t first = position + firstPair * channels * 4;
    const int64_t levelEnd = position + channels * perChannel * 2;
    // A start past the end of the level gives 0 values.
    if (first >= levelEnd)
        return 0;
    const int64_t wantedValues = wanted * channels;
    const int64_t needed = std::min(first + 2 * wantedValues * 2, levelEnd);

    // The buffer is reused when it holds this level from first up to at least needed, which is
    // first plus four bytes per wanted value, capped at the level end.
    const bool reuse = _bufferLevel == reached && _bufferPosition <= first &&
                       _bufferPosition + _bufferValues * 2 >= needed;
    if (!reuse) {
        // Reads ahead by at least four values per wanted value, and never less than the buffer's
        // current size, but not past the level end. Nearby later requests then hit the buffer.
        int64_t count = std::max<int64_t>(int64_t(_readBuffer.size()), 4 * wantedValues);
        count = std::min(count, (levelEnd - first) / 2);
        if (int64_t(_readBuffer.size()) < count)
            _readBuffer.resize(size_t(count));
        int64_t got = 0;
        if (device->seek(first))
            got = std::max<qint64>(device->read(reinterpret_cast<char*>(_readBuffer.data()), count * 2), 0) / 2;
        for (int64_t i = 0; i < got; ++i)
            _readBuffer[size_t(i)] = qFromLittleEndian(_readBuffer[size_t(i)]);
        _bufferLevel = reached;
        _bufferPosition = first;
        // A short read is recorded as such, and the copy below stops at the values actually read.
        _bufferValues = got;
    }

    // Position of first within the buffer, counted in values.
    const int64_t base = (first - _bufferPosition) / 2;
    int64_t copied = 0;
    // Whole blocks of channels * 2 values are de-interleaved into data[c], and the count returned
    // is values per channel.
    for (; 2 * copied < wanted; ++copied) {
        const int64_t index = base + copied * channels * 2;
        if (index + channels * 2 > _bufferValues)
            break;
        for (int64_t c = 0; c < channels; ++c) {
            data[c][offset + 2 * copied] = _readBuffer[size_t(index + 2 * c)];
            data[c][offset + 2 * copied + 1] = _readBuffer[size_t(index + 2 * c + 1)];
        }
    }
    return int(2 * copied);
}

DisplayFileWriter* DisplayFile::openWriter(int mode)
{
    if (!_audiofile)
        return nullptr;
    // An existing writer is returned as it is, so only one writer is live at a time.
    if (DisplayFileWriter* existing = writer())
        return existing;
    closeDevices();
    dropReadBuffer();

    // The writer rewrites everything from the header on, so the device is
    // truncated: old bytes past the new data would be read live as data.
    QIODevice* device = nullptr;
    if (isMemoryKind()) {
        if (!_memory.open(QIODevice::ReadWrite | QIODevice::Truncate))
            return nullptr;
        device = &_memory;
    } else {
        const QString rddfile = QString::fromUtf8(_audiofile->Name()) + ".rdd";
        const QString proj = s_rddFileInProjectDir(rddfile);
        std::vector<std::pair<QString, bool>> candidates; // name, in the project folder
        // Candidates follow the same order as _open's modes, and the first file that opens for
        // writing is used.
        if (mode == 0)
            candidates = {{rddfile, false}};
        else if (mode == 1)
            candidates = {{rddfile, false}, {proj, true}};
        else if (mode == 3)
            candidates = {{proj, true}};
        else
            candidates = {{proj, true}, {rddfile, false}};
        for (const auto& [name, inProject] : candidates) {
            // The project folder may not exist yet; no folder is made for the file beside the
            // audio.
            if (inProject)
                makeFolder(QFileInfo(name).absolutePath());
            _ddFile.setFileName(name);
            if (_ddFile.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
                device = &_ddFile;
                break;
            }
        }
        if (!device)
            return nullptr;
    }
    _stream.setDevice(device);
    auto* created = new DisplayFileWriter;
    // The writer writes through _stream, the same stream readers use when no writer is live, using
    // this file's factor.
    if (created->create(&_stream, _audiofile->Channels(), _factor) != 0) {
        delete created;
        return nullptr;
    }
    // Published with release ordering, which pairs with the acquire load in readDisplayData; a
    // reader that sees the pointer therefore sees a fully created writer.
    _writer.store(created, std::memory_order_release);
    return created;
}

ErrorCode DisplayFile::regenerate()
{
    // The writer is deleted first, so its data is complete before the device closes.
    deleteWriter();
    QString name;
    if (_ddFile.isOpen()) {
        name = _ddFile.fileName();
        _ddFile.close();
    }
    _memory.close();
    // Reopens with creation allowed, on the file that was open or, with no file open, by mode 0,
    // the name beside the audio. Memory-backed audio is regenerated in memory whatever the name.
    return _open(nullptr, name, 0, true);
}

ErrorCode DisplayFile::close()
{
    deleteWriter();
    closeDevices();
    dropReadBuffer();
    // Clearing the audio pointer lets open() take a new file.
    _audiofile = nullptr;
    _factor = DisplayDataFormat::factor;
    _dataOffset = 0;
    _values = 0;
    return 0;
}
