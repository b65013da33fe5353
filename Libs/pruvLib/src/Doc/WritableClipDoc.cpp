/*
 * Records audio blocks into files the clip creates itself, each file becoming one more region at
 * the clip's end. write starts a file on demand through _setNewAudioFile, which closes any open
 * file, takes a name from NextFileGenerator::getFilename (or the raw FormatString), creates the
 * file, appends a zero-length region and optionally opens a display writer. write then fills the
 * file until MaxLenPerFile or a requested split, and close stores the file's length in the last
 * region and reopens the file under the clip's mutex before announcing it. The remaining code
 * reads and writes the clip's recording settings as XML and registers the clip classes by element
 * name.
 */
#include "Doc/WritableClipDoc.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QTime>
#include <algorithm>
#include <climits>

#include "Doc/ClipXml.h"
#include "Doc/LibraryContext.h"
#include "Doc/SequenceClipDoc.h"
#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/ChannelBuffer.h"
#include "File/DisplayData.h"
#include "File/DisplayFile.h"
#include "File/ErrorLog.h"
#include "File/LibraryHelpers.h"
#include "File/PathMapping.h"

// Logs the failing expression with the method name, the return code and the source line where the
// macro is used.
#define WRITABLE_FAILURE(method, expression, rc)                                                             \
    logError("Libs/pruvLib/src/Doc/WritableClipDoc(%d):WritableClipDoc::%s(): %s fails with rc=%d", __LINE__, \
             method, expression, int(rc))

namespace {

// Every file creation, existence check, reopen and release goes through the library's single audio
// factory.
AudioFactory& files() { return *FileContext::instance().audioFactory; }

// Narrows 64-bit sums to a valid length: -5 becomes 0 and 3000000000 becomes INT32_MAX.
int32_t clampToInt32(int64_t value) { return int32_t(std::clamp<int64_t>(value, 0, INT32_MAX)); }

// The folder recordings go to when a pattern names none of its own.
QString recordingBaseFolder()
{
    // Made absolute and cleaned so that it compares equal, string for string, with folders cleaned
    // in recordingLocation.
    QString base = FileContext::instance().projectFolder;
    if (base.isEmpty())
        base = QDir::currentPath();
    return QDir::cleanPath(QFileInfo(base).absoluteFilePath());
}

// Splits a file-name pattern into its recording folder (absolute, cleaned)
// and its file-name part. An absolute folder part is the folder; a relative
// one lies inside the base folder and may not climb out of it; a drive
// letter or "\\" path keeps only its file name. A counter in the folder part
// is dropped, so that counting never changes the folder. False when the
// pattern names no file or leaves the base folder.
bool recordingLocation(const QString& pattern, QString& folder, QString& name)
{
    // Checked on the raw pattern, before backslashes become slashes.
    const bool foreign = isForeignAbsolutePath(pattern);
    QString text = pattern;
    text.replace('\\', '/');
    // -1 when the pattern has no slash, so the whole text is the name and the folder part stays
    // empty.
    const int cut = int(text.lastIndexOf('/'));
    name = text.mid(cut + 1);
    // Example: "sub%i/take.wav" gives name "take.wav" and folder part "sub%i/", which becomes
    // "sub/" below.
    QString folderPart = foreign || cut < 0 ? QString() : text.left(cut + 1);
    QString bare = name;
    bare.remove(QStringLiteral("%i"), Qt::CaseInsensitive);
    // A name made only of "%i", such as "%i", leaves nothing and is refused.
    if (bare.isEmpty() || bare == "." || bare == "..")
        return false;
    folderPart.remove(QStringLiteral("%i"), Qt::CaseInsensitive);
    // An absolute folder part is accepted without the base-folder check.
    if (QDir::isAbsolutePath(folderPart)) {
        folder = QDir::cleanPath(folderPart);
        return true;
    }
    const QString base = recordingBaseFolder();
    folder = QDir::cleanPath(base + "/" + folderPart);
    // The trailing slash stops base "/proj" from accepting "/project2"; "../x.wav" cleans to the
    // base's parent and is refused.
    const QString inside = base.endsWith('/') ? base : base + "/";
    return folder == base || folder.startsWith(inside);
}

QString joinPath(const QString& folder, const QString& name)
{
    // Avoids a double slash when the folder is the root "/".
    return folder.endsWith('/') ? folder + name : folder + "/" + name;
}

// The values of an "AudioFormat" child while it is read.
struct FormatValues {
    QString name;
    int32_t frequency = 0;
    int32_t channels = 0;
    int32_t sampleFormat = -1;
    int32_t byteOrder = -1;
    bool present = false;
};

void readFormatElement(const Zel::Q2::XmlNode* element, void* argument)
{
    auto* values = static_cast<FormatValues*>(argument);
    const XML::Handler table[] = {
        XML::Handler::call("Formatname", &readTextValue, &values->name),
        XML::Handler::int32("Frequency", &values->frequency),
        XML::Handler::int32("Channels", &values->channels),
        XML::Handler::int32("Sampleformat", &values->sampleFormat),
        XML::Handler::int32("Byteorder", &values->byteOrder),
        XML::Handler::end(),
    };
    // present is set once the element is read, whichever of its attributes were there.
    XML::readHandlers(element, table, nullptr);
    values->present = true;
}

const char* boolText(bool value) { return value ? "True" : "False"; }

} // namespace

// ---------------------------------------------------------------- file names

WritableClipDoc::NextFileGenerator::NextFileGenerator() = default;

WritableClipDoc::NextFileGenerator::~NextFileGenerator() = default;

void WritableClipDoc::NextFileGenerator::applyFormat(QString& name, int32_t number)
{
    // Starts from FormatString on each call; "%i" is left in place for getFilename.
    name = FormatString;
    name.replace(QStringLiteral("%c"), QString::number(number), Qt::CaseInsensitive);
    // The C locale's digits, whatever the process locale.
    const QLocale c = QLocale::c();
    name.replace(QStringLiteral("%t"), c.toString(QTime::currentTime(), timeFormat), Qt::CaseInsensitive);
    name.replace(QStringLiteral("%d"), c.toString(QDate::currentDate(), dateFormat), Qt::CaseInsensitive);
}

// Tries the name without its counter first; when that file exists, numbers 1, 2, … are put in for
// "%i" until a free name turns up, e.g. "take.wav", then "take_1.wav", "take_2.wav".
ErrorCode WritableClipDoc::NextFileGenerator::getFilename(QString& filename, int32_t number)
{
    QString pattern;
    applyFormat(pattern, number);
    QString folder;
    QString namePattern;
    if (!recordingLocation(pattern, folder, namePattern))
        return Err::NoFileName;
    QString bare = namePattern;
    bare.remove(QStringLiteral("%i"), Qt::CaseInsensitive);
    // A failed makePath still passes when the folder exists afterwards.
    if (!QFileInfo(folder).isDir() && !makePath(folder) && !QFileInfo(folder).isDir())
        return Err::NoFileName;
    filename = joinPath(folder, bare);

    // Without "%i" in the name the counter pattern goes before the suffix: "take.wav" becomes
    // "take_%i.wav".
    if (!namePattern.contains(QStringLiteral("%i"), Qt::CaseInsensitive)) {
        const QFileInfo info(bare);
        namePattern = info.completeBaseName() + counterPattern + "." + info.suffix();
    }
    AudioFactory& registry = files();
    if (!registry.exists(filename))
        return 0;
    // Happens only when counterPattern itself holds no "%i".
    if (!namePattern.contains(QStringLiteral("%i"), Qt::CaseInsensitive))
        return Err::NoFileName; // a counter pattern without a counter cannot make the name free
    for (int32_t n = 1; n < INT32_MAX; ++n) {
        QString name = namePattern;
        name.replace(QStringLiteral("%i"), QString::number(n), Qt::CaseInsensitive);
        filename = joinPath(folder, name);
        if (!registry.exists(filename))
            return 0;
    }
    return Err::NoFileName;
}

// ---------------------------------------------------------------- the clip

WritableClipDoc::WritableClipDoc() : format(FileContext::instance().defaultFormat())
{
    // The clip's channel count starts as that of the default format.
    Channels = format.channels;
}

WritableClipDoc::~WritableClipDoc()
{
    // close sends ClosedAudioFileEvent when a file was still open.
    close(false);
}

WritableClipDoc::NextFileGenerator* WritableClipDoc::FileNameGenerator()
{
    if (!_generator)
        _generator = std::make_unique<NextFileGenerator>();
    return _generator.get();
}

ErrorCode WritableClipDoc::requestSplit()
{
    // Only a flag: write acts on it after its next block, and close clears it.
    _splitRequested = true;
    return 0;
}

ErrorCode WritableClipDoc::_insertRegionChecked(int32_t idx, const QString& filename, int32_t firstsample,
                                                int32_t length)
{
    // Region edits are refused while a file is open, so write can rely on the last region
    // belonging to _currentFile.
    if (_currentFile)
        return Err::ClipRecording;
    return _insertRegion(idx, filename, firstsample, length);
}

ErrorCode WritableClipDoc::_removeRegionChecked(int32_t idx)
{
    if (_currentFile)
        return Err::ClipRecording;
    return _removeRegion(idx);
}

ErrorCode WritableClipDoc::_setRegionFilenameChecked(int32_t idx, const QString& filename, int32_t start,
                                                     int32_t length)
{
    if (_currentFile)
        return Err::ClipRecording;
    return _setRegionFilename(idx, filename, start, length);
}

ErrorCode WritableClipDoc::_setRegionStartChecked(int32_t idx, int32_t firstsample)
{
    if (_currentFile)
        return Err::ClipRecording;
    return _setRegionStart(idx, firstsample);
}

ErrorCode WritableClipDoc::_setRegionLengthChecked(int32_t idx, int32_t length)
{
    if (_currentFile)
        return Err::ClipRecording;
    return _setRegionLength(idx, length);
}

ErrorCode WritableClipDoc::_setNewAudioFile()
{
    // At most one file is open at a time; close also clears a pending split.
    ErrorCode rc = close(false);
    if (rc != 0) {
        WRITABLE_FAILURE("_setNewAudioFile", "close()", rc);
        return rc;
    }

    QString filename;
    if (UseFilegen) {
        // Files started plus one, so after two files "%c" becomes 3.
        rc = FileNameGenerator()->getFilename(filename, _splitCnt() + 1);
        if (rc != 0) {
            WRITABLE_FAILURE("_setNewAudioFile", "FileNameGenerator()->getFilename( filename, _splitCnt() + 1 )", rc);
            return rc;
        }
    } else {
        // Without the generator only one file can be made; the name is used as written, with any
        // "%i" kept literally.
        if (RegionCount() > 0)
            return Err::CannotCreate;
        // The name as it stands, placeholders included, inside the recording
        // folder.
        QString folder;
        QString name;
        if (!recordingLocation(FileNameGenerator()->FormatString, folder, name))
            return Err::NoFileName;
        filename = joinPath(folder, name);
    }

    AudioFactory& registry = files();
    AudioFile* file = registry.createAudioFile(filename, format);
    if (!file)
        return Err::CannotCreate;

    // The new region starts at frame 0 with length 0; write and close grow it to the file's
    // length.
    rc = ClipDoc::_insertRegion(RegionCount(), filename, 0, 0);
    if (rc != 0) {
        WRITABLE_FAILURE("_setNewAudioFile", "ClipDoc::_insertRegion( RegionCount(), filename, 0, 0 )", rc);
        // The file is released so a failed insert leaves no file open.
        registry.releaseAudioFile(file);
        return rc;
    }
    // Counted once the region is in place.
    ++_splitCount;

    if (CreateDisplaydata) {
        DisplayFile* display = registry.displayFile(file);
        if (!display || !display->openWriter(registry.displayMode)) {
            registry.releaseAudioFile(file);
            return Err::CannotCreate;
        }
    }

    // Set only after every step succeeded, so a failure leaves no file recording.
    _currentFile = file;
    notify(new CreateAudioFileEvent(RegionCount(), filename));
    return 0;
}

int32_t WritableClipDoc::write(int32_t position, int32_t count, ChannelBuffer* source, int32_t offset)
{
    // The source must hold offset .. offset + count - 1 in at least one channel.
    if (!source || source->channels() < 1 || count < 0 || offset < 0 ||
        int64_t(offset) + count > source->frames() || MaxLenPerFile < 1)
        return Err::InvalidArgument;
    // Checked in 64 bits so the clip position cannot pass INT32_MAX.
    if (int64_t(position) + count > INT32_MAX)
        return Err::OutOfRange;

    int32_t written = 0;
    // Each pass writes what fits in the current file: MaxLenPerFile 1000, a file of 900 and count
    // 250 write 100, close the full file, then write 150 into a new one.
    while (count > 0) {
        // Forwards only; checked before a file is started for nothing.
        if (position < _nextPosition)
            return Err::NotSupported;
        if (!_currentFile) {
            const ErrorCode rc = _setNewAudioFile();
            if (rc != 0) {
                WRITABLE_FAILURE("write", "_setNewAudioFile()", rc);
                return rc;
            }
        }
        AudioFile* file = _currentFile;
        ::Region* last = Region(RegionCount() - 1);
        if (!last || last->file != file)
            return Err::InvalidArgument; // the recording's region was taken away
        // The frame inside the file: Firstsample 0, Locator 1000 and position 1200 give frame 200.
        const int64_t frame = int64_t(last->Firstsample) + position - last->Locator;
        if (frame < 0)
            return Err::NotSupported; // before the start of the file being written

        const int32_t fileLength = file->Length();
        // n is 0 or less when the file is already full; nothing is written and the close below
        // makes the next pass start a new file.
        const int32_t n = int64_t(fileLength) + count > MaxLenPerFile ? MaxLenPerFile - fileLength : count;
        if (n > 0) {
            if (frame + n > INT32_MAX)
                return Err::OutOfRange;
            // Channels the source lacks get its channel 0.
            const int channels = std::max(file->Channels(), 1);
            _writePointers.resize(size_t(channels));
            for (int c = 0; c < channels; ++c)
                _writePointers[size_t(c)] = source->channel(c < source->channels() ? c : 0);
            const int32_t got = file->write(int32_t(frame), n, _writePointers.data(), offset);
            // Frames written in earlier passes stay in place and in the region.
            if (got < n)
                return Err::ShortWrite;
            if (CreateDisplaydata) {
                // The display data gets the same block that went into the file.
                if (DisplayFile* display = files().cachedDisplayFile(file)) {
                    if (DisplayFileWriter* writer = display->writer())
                        writer->addData(n, *source, offset);
                }
            }
            position += n;
            _nextPosition = position;
            offset += n;
            written += n;
            count -= n;
        }

        // A split closes the file after this block, even if frames remain for the next file.
        if (_splitRequested || file->Length() >= MaxLenPerFile) {
            const ErrorCode rc = close(true);
            if (rc != 0) {
                WRITABLE_FAILURE("write", "close( true )", rc);
                return rc;
            }
        }
        // Region and clip length change under the mutex that readers share; after a close only the
        // clip length is refreshed, close having set the region.
        std::lock_guard<std::mutex> lock(_mutex);
        if (_currentFile)
            last->Length = clampToInt32(int64_t(file->Length()) - last->Firstsample);
        // The clip ends where the last region ends.
        _length = clampToInt32(int64_t(last->Locator) + last->Length);
    }
    return written;
}

ErrorCode WritableClipDoc::close(bool)
{
    int32_t closedIndex = -1;
    ErrorCode rc = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (AudioFile* file = _currentFile) {
            AudioFactory& registry = files();
            // The recording always lives in the last region.
            closedIndex = RegionCount() - 1;
            if (::Region* last = Region(closedIndex)) {
                last->Length = clampToInt32(int64_t(file->Length()) - last->Firstsample);
                _length = clampToInt32(int64_t(last->Locator) + last->Length);
            }
            // Under the mutex: readers of the region never meet the file
            // between closing and reopening.
            rc = registry.reopenAudioFile(file, QString::fromUtf8(file->Name()), true);
            // Released whether or not the reopen succeeded.
            registry.releaseAudioFile(file);
            _currentFile = nullptr;
        }
        // Cleared even when no file was open.
        _splitRequested = false;
    }
    if (rc != 0)
        WRITABLE_FAILURE("close", "AudioFactory::reopenAudioFile( af, af->Name(), true )", rc);
    // Announced after the mutex is released.
    if (closedIndex >= 0)
        notify(new ClosedAudioFileEvent(closedIndex));
    return rc;
}

// ---------------------------------------------------------------- XML

void WritableClipDoc::writeAttributes(XmlWriter& writer)
{
    // The clip's own attributes first, then the recording settings and an "AudioFormat" child.
    ClipDoc::writeAttributes(writer);
    writer.writeAttribute("MaxLenPerFile", MaxLenPerFile);
    writer.writeAttribute("UseFilegen", boolText(UseFilegen));
    writer.writeAttribute("CreateDisplaydata", boolText(CreateDisplaydata));
    // Creates the generator if needed, so the stored FormatString exists.
    writer.writeAttribute("FormatString", xmlEscapedUtf8(FileNameGenerator()->FormatString));
    writer.startElement("AudioFormat");
    // Escaped on a copy so the format itself keeps the raw name.
    QByteArray formatName = format.formatName;
    xmlEscapeBytes(formatName);
    writer.writeAttribute("Formatname", formatName);
    writer.writeAttribute("Frequency", format.frequency);
    writer.writeAttribute("Channels", int32_t(format.channels));
    writer.writeAttribute("Sampleformat", int32_t(format.sampleFormat));
    writer.writeAttribute("Byteorder", int32_t(format.byteOrder));
    writer.endElement();
}

void WritableClipDoc::readXml(const Zel::Q2::XmlNode* element)
{
    // The open file is finished before the settings it was made with change.
    close(false);
    QString formatString = FileNameGenerator()->FormatString;
    FormatValues values;
    // Prefilled with the current format so attributes missing from the element keep their current
    // values.
    values.name = QString::fromUtf8(format.formatName);
    values.frequency = format.frequency;
    values.channels = format.channels;
    values.sampleFormat = format.sampleFormat;
    values.byteOrder = format.byteOrder;
    const XML::Handler table[] = {
        XML::Handler::int32("MaxLenPerFile", &MaxLenPerFile),
        XML::Handler::boolean("UseFilegen", &UseFilegen),
        XML::Handler::boolean("CreateDisplaydata", &CreateDisplaydata),
        XML::Handler::call("FormatString", &readTextValue, &formatString),
        XML::Handler::call("AudioFormat", &readFormatElement, &values),
        XML::Handler::end(),
    };
    readClipXml(element, table);

    // Out-of-range values are clamped: 70000 channels become 32767, -3 become 0 and a sample
    // format of 300 becomes 127.
    if (values.present)
        format = AudioFormat(values.name.toUtf8(), values.frequency,
                             int16_t(std::clamp<int32_t>(values.channels, 0, INT16_MAX)),
                             int8_t(std::clamp<int32_t>(values.sampleFormat, INT8_MIN, INT8_MAX)),
                             int8_t(std::clamp<int32_t>(values.byteOrder, INT8_MIN, INT8_MAX)));
    // Stored after reading, from the local copy that readClipXml filled.
    FileNameGenerator()->FormatString = formatString;
    // Recording goes on at the loaded clip's end; an earlier position is refused by write.
    _nextPosition = Length();
}

// ---------------------------------------------------------------- clip classes

namespace {
// Factories handed to the clip-class registry by element name.
ref_ptr<ClipDoc> makeWritableClip() { return ref_ptr<ClipDoc>(new WritableClipDoc); }
ref_ptr<ClipDoc> makeSequenceClip() { return ref_ptr<ClipDoc>(new SequenceClipDoc); }
} // namespace

void registerRecordingClipClasses()
{
    registerClipDocClass("WritableClip", &makeWritableClip);
    registerClipDocClass("SequenceClip", &makeSequenceClip);
}
