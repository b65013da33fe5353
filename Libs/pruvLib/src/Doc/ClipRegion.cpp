// Attaching files and ranges to clip regions, copying and comparing them.

#include "Doc/ClipDoc.h"
#include "Doc/LibraryContext.h"
#include "File/AudioFactory.h"
#include "File/AudioFile.h"
#include "File/PathMapping.h"

namespace {

AudioFactory* factory() { return FileContext::instance().audioFactory.get(); }

void giveBack(AudioFile* file)
{
    if (file) {
        if (AudioFactory* f = factory())
            f->releaseAudioFile(file);
    }
}

// The file part of a stored name, after its last "/" or "\".
QString bareFileName(const QString& name)
{
    int cut = int(name.size());
    while (cut > 0 && name.at(cut - 1) != '/' && name.at(cut - 1) != '\\')
        --cut;
    return name.mid(cut);
}

// The name a region opens for a stored file name.
QString regionOpenName(const QString& filename, AudioFactory& files)
{
    if (LibrarySwitches::regionFilesInContentFolder.load()) {
        const QString& folder = FileContext::instance().contentFolder;
        const QString bare = bareFileName(filename);
        // "." or ".." would leave the content folder.
        if (folder.isEmpty() || bare.isEmpty() || bare == "." || bare == "..")
            return QString();
        return folder + bare;
    }
    QString name = mapFilePath(filename);
    if (LibrarySwitches::resolveRegionPaths.load() && (name.size() < 3 || !files.fileExists(name)))
        name = lookupFilePath(name);
    if (isForeignAbsolutePath(name)) {
        // A drive-letter or "\\" name that nothing mapped is looked up by its
        // file name in the content folder, never opened as given.
        const QString& folder = FileContext::instance().contentFolder;
        const QString bare = bareFileName(name);
        if (folder.isEmpty() || bare.isEmpty() || bare == "." || bare == "..")
            return QString();
        return folder + bare;
    }
    return name;
}

} // namespace

Region::~Region() { giveBack(file); }

void Region::release() { delete this; }

QByteArray Region::fileName() const { return file ? file->Name() : QByteArray(); }

int32_t Region::fileLength() const { return file ? file->Length() : 0; }

int32_t Region::fileChannels() const { return file ? file->Channels() : 0; }

ErrorCode Region::_setFilename(const QString& filename, int32_t firstsample, int32_t length)
{
    AudioFactory* files = factory();
    if (!files)
        return Err::CannotOpen;
    const QString name = regionOpenName(filename, *files);
    AudioFile* opened = name.isEmpty() ? nullptr : files->openAudioFile(name, true, true);
    if (!opened && LibrarySwitches::regionFilesInContentFolder.load()) {
        // A program reader may have put a placeholder where a missing
        // content file was and mapped the stored name to it.
        const QString mapped = mapFilePath(filename);
        if (mapped != filename && !isForeignAbsolutePath(mapped))
            opened = files->openAudioFile(mapped, true, true);
    }
    if (!opened)
        return Err::CannotOpen;
    const ErrorCode rc = _setFile(opened, firstsample, length);
    if (rc != 0)
        files->releaseAudioFile(opened);
    return rc;
}

ErrorCode Region::_setFile(AudioFile* newFile, int32_t firstsample, int32_t length)
{
    if (!newFile)
        return Err::NothingToWorkOn;
    const int64_t fileFrames = newFile->Length();
    int64_t frames = length == -1 ? fileFrames - firstsample : int64_t(length);
    if (firstsample < 0 || frames < 0)
        return Err::OutOfRange;
    if (firstsample + frames > fileFrames) {
        // A range past the end is shortened, not refused.
        frames = fileFrames - firstsample;
        if (frames < 0)
            return Err::OutOfRange;
    }
    AudioFile* previous = file;
    file = newFile;
    Firstsample = firstsample;
    Length = int32_t(frames);
    giveBack(previous);
    return 0;
}

ErrorCode Region::_setFirstSample(int32_t firstsample)
{
    if (!file)
        return Err::RegionWithoutFile;
    if (firstsample < 0 || int64_t(firstsample) + Length > file->Length())
        return Err::OutOfRange;
    Firstsample = firstsample;
    return 0;
}

ErrorCode Region::_setLength(int32_t length)
{
    if (!file)
        return Err::RegionWithoutFile;
    if (length < 0 || int64_t(Firstsample) + length > file->Length())
        return Err::OutOfRange;
    Length = length;
    return 0;
}

::Region* Region::clone() const
{
    auto* copy = new ::Region;
    // Its own registration of this very file: the name is not resolved
    // again, which could lead to another file.
    if (file) {
        if (AudioFactory* files = factory())
            copy->file = files->openAudioFile(QString::fromUtf8(file->Name()), true, true);
    }
    copy->Firstsample = Firstsample;
    copy->Length = Length;
    copy->Locator = Locator;
    copy->Pitch = Pitch;
    copy->Gain = Gain;
    copy->XFade_rightLength = XFade_rightLength;
    copy->XFade_leftLength = XFade_leftLength;
    copy->XFade_EqualPower = XFade_EqualPower;
    copy->XFade_Steep = XFade_Steep;
    copy->XFade_OffCenter = XFade_OffCenter;
    copy->Reverse = Reverse;
    return copy;
}

bool Region::equals(const ::Region* other) const
{
    return other && Firstsample == other->Firstsample && Length == other->Length &&
           fileName() == other->fileName() && Gain == other->Gain && Pitch == other->Pitch &&
           Reverse == other->Reverse && XFade_rightLength == other->XFade_rightLength &&
           XFade_leftLength == other->XFade_leftLength && XFade_EqualPower == other->XFade_EqualPower &&
           XFade_Steep == other->XFade_Steep && XFade_OffCenter == other->XFade_OffCenter;
}
