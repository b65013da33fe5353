#include "MergedSegmentStream.h"

#include "CompressedFile.h"
#include "ErrorLog.h"
#include "Folders.h"
#include "OldQ2File.h"
#include "StreamSegment.h"
#include "StreamSettings.h"
#include "dorvDoc/ExportProgramSettings.h"
#include "dorvDoc/ExportSettings.h"
#include "dorvDoc/MergedSegment.h"
#include "dorvDoc/ProgramExport.h"
#include "File/AudioFactory.h"
#include "File/FileContext.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool streamsStraight(AudioFile* file)
{
    return dynamic_cast<OldQ2File*>(file) || dynamic_cast<CompressedFile*>(file);
}

// Without a merged-audio folder nothing can be rendered: logged once.
ErrorCode renderingUnavailable()
{
    static std::atomic<bool> logged{false};
    // The exchange lets only the first call log, across all threads; every call still answers
    // FormatMismatch.
    if (!logged.exchange(true))
        logError("Plugins/Pellory/files/StreamSegment(1518):MergedSegmentDoc::createStreamSegment(): "
                 "exportHalionSample( nulref, nulref, nulref, nulref, seg, freezeName, eps, 0, &fmt ) "
                 "fails with rc=%d",
                 int(Err::FormatMismatch));
    return Err::FormatMismatch;
}

// Renders the segment into audio with the export, as the streaming code
// exports: the whole segment, one file, the segment's own rate.
ErrorCode renderMergedAudio(const ref_ptr<SegmentDoc>& segment, const QString& audio, const QString& description)
{
    // The export mutex is held for the whole render, with the export's created-file list cleared
    // before and after it.
    std::lock_guard<std::recursive_mutex> lock(exportMutex());
    clearExportCreatedFiles();
    QFile::remove(description);
    ExportSettings prefs;
    prefs.path = QStringLiteral("Samples");
    prefs.maxFileSize = 2000000000;
    ExportProgramSettings eps;
    AudioFormat fmt = prefs.audioFormat(*segment);
    prefs.applyTo(eps, *segment, nullptr);
    const ErrorCode rc = exportHalionSample(nullptr, nullptr, nullptr, nullptr, segment, audio, eps, 0, &fmt);
    clearExportCreatedFiles();
    if (rc)
        logError("Plugins/Pellory/files/StreamSegment(1518):MergedSegmentDoc::createStreamSegment(): "
                 "exportHalionSample( nulref, nulref, nulref, nulref, seg, freezeName, eps, 0, &fmt ) "
                 "fails with rc=%d",
                 int(rc));
    return rc;
}

// A segment over the whole merged audio file with the title, ranges and
// loop crossfade of the segment it was rendered from.
ErrorCode openMergedAudio(const SegmentDoc& rendered, const QString& audio, ref_ptr<SegmentDoc>& standIn)
{
    AudioFactory& factory = *FileContext::instance().audioFactory;
    auto* file = new OldQ2File(QFile::encodeName(audio));
    // The factory refused the file, so this function deletes it.
    if (const ErrorCode rc = factory.addAudioFile(file, true, true)) {
        delete file;
        return rc;
    }
    ref_ptr<SegmentDoc> segment = SegmentDoc::createFromAudioFile(file, 0, -1);
    factory.releaseAudioFile(file); // the segment's region holds its own use
    if (!segment)
        return Err::FormatMismatch;
    segment->_setTitle(rendered.ClipDoc::Title());
    for (int32_t i = 0; i < SegmentDoc::RangeCount; ++i)
        segment->setRangeStartEnd(i, rendered.range(i).start, rendered.range(i).length);
    const SegmentDoc::LoopXFade& x = rendered.loopXFade();
    segment->setLoopXFade(x.leftLength, x.rightLength, x.equalPower, x.steep, x.offCenter);
    standIn = segment;
    return Err::Ok;
}

// The stand-in for a segment that needs rendering: a segment over its
// merged audio "<reference file>.wav", reused while the description beside
// it (".merged") matches the segment, else rendered (under the next
// numbered name when the stale file cannot be removed).
ErrorCode mergedAudioSegment(const ref_ptr<SegmentDoc>& segment, ref_ptr<SegmentDoc>& standIn)
{
    const std::string folder = mergedAudioFolder();
    if (folder.empty())
        return renderingUnavailable();
    const QString base = QString::fromStdString(folder) + "/" + segment->fileName();
    QString audio = base + ".wav";
    QString description = base + ".merged";
    // Each existing name is tried in turn: a current description reuses it, a removable stale file
    // frees it, and an unremovable one moves on to the next number. For example, with kick.wav
    // stale and locked and kick1.wav absent, rendering goes to kick1.wav.
    for (int i = 1; QFileInfo::exists(audio); ++i) {
        if (isMergedFileCurrent(segment, description))
            return openMergedAudio(*segment, audio, standIn);
        if (QFile::remove(audio))
            break;
        audio = base + QString::number(i) + ".wav";
        description = base + QString::number(i) + ".merged";
    }
    if (const ErrorCode rc = renderMergedAudio(segment, audio, description))
        return rc;
    if (const ErrorCode rc = openMergedAudio(*segment, audio, standIn))
        return rc;
    return static_cast<ClipDoc*>(segment.get())->save(description);
}

} // namespace

int32_t preloadFramesFor(int32_t rate, float factor, int32_t frames, float globalFactor)
{
    // A factor of 10000 or more preloads the whole region. Otherwise half a second at the file's
    // rate is scaled by both factors: 44100 Hz, factor 2 and global 1.5 give 22050, 44100, then
    // 66150 frames.
    if (factor >= 10000.0f)
        return frames;
    const int32_t half = int32_t(double(rate) * 0.5);
    const int32_t scaled = int32_t(float(half) * factor);
    return int32_t(float(scaled) * globalFactor);
}

ErrorCode createSegmentStream(MergedSegmentStreamHolder& merged, const SegmentStreamSource& segment,
                              float preloadFactor)
{
    AudioFile* file = segment.firstRegionFile();
    // Only a plain segment over a straight-streaming file streams here; anything else answers that
    // rendering is unavailable.
    if (!segment.isPlainSegment() || !streamsStraight(file))
        return renderingUnavailable();
    const int32_t first = segment.firstRegionStart();
    const int32_t frames = segment.firstRegionFrames();
    ref_ptr<StreamSegment> stream(new StreamSegment);
    stream->setRegions(segment.ranges());
    const int32_t preload = preloadFramesFor(file->Format().frequency, preloadFactor, frames,
                                             streamSettings().globalPreloadFactor.load(std::memory_order_relaxed));
    // A stream already open over the same file span is reused and the fresh one released; only a
    // new stream opens the file and preloads.
    if (ref_ptr<StreamSegment> shared = StreamSegment::findShared(*stream, file, first, frames)) {
        stream = shared;
    } else if (const ErrorCode rc = stream->open(file, first, frames, preload)) {
        // Any open error but the preload budget becomes FormatMismatch, so the loader marks the
        // segment kFailed rather than kOverBudget.
        return rc == Err::PreloadBudget ? Err::PreloadBudget : Err::FormatMismatch;
    }
    merged.setStream(stream.get());
    stream->addMergedSegment(&merged);
    return Err::Ok;
}

ErrorCode MergedSegmentDoc::createStreamSegment(ref_ptr<SegmentDoc> segment, float preloadFactor)
{
    if (!segment)
        return Err::FormatMismatch;
    const SegmentDocStreamSource source(segment);
    if (source.isPlainSegment() && streamsStraight(source.firstRegionFile()))
        return createSegmentStream(*this, source, preloadFactor);
    ref_ptr<SegmentDoc> standIn;
    if (const ErrorCode rc = mergedAudioSegment(segment, standIn))
        return rc;
    return createSegmentStream(*this, SegmentDocStreamSource(standIn), preloadFactor);
}

std::string mergedAudioFolder()
{
    const std::string cache = zel::platform::userCacheFolder();
    if (cache.empty() || !zel::platform::makeFolders(cache + "/Brevando"))
        return {};
    const std::string folder = cache + "/Brevando/merged";
    ::mkdir(folder.c_str(), 0700);
    struct stat st{};
    // lstat does not follow links, so a link in the folder's place fails the directory check;
    // another user's folder is refused too.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    // Group and other bits are removed; a folder that cannot be narrowed to owner-only is refused.
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder;
}
