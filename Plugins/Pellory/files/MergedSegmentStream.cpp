#include "MergedSegmentStream.h"

#include "CompressedFile.h"
#include "ErrorLog.h"
#include "Folders.h"
#include "OldQ2File.h"
#include "StreamSegment.h"
#include "StreamSettings.h"

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

int32_t preloadFramesFor(int32_t rate, float factor, int32_t frames, float globalFactor)
{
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
    const bool streamable = dynamic_cast<OldQ2File*>(file) || dynamic_cast<CompressedFile*>(file);
    if (!segment.isPlainSegment() || !streamable) {
        // Segments that need processing stream from a rendered file, which
        // cannot be made yet.
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            LOG_FAILURE("MergedSegmentDoc::createStreamSegment", "exportHalionSample( seg )", Err::FormatMismatch);
        return Err::FormatMismatch;
    }
    const int32_t first = segment.firstRegionStart();
    const int32_t frames = segment.firstRegionFrames();
    ref_ptr<StreamSegment> stream(new StreamSegment);
    stream->setRegions(segment.ranges());
    const int32_t preload = preloadFramesFor(file->Format().frequency, preloadFactor, frames,
                                             streamSettings().globalPreloadFactor.load(std::memory_order_relaxed));
    if (ref_ptr<StreamSegment> shared = StreamSegment::findShared(*stream, file, first, frames)) {
        stream = shared;
    } else if (const ErrorCode rc = stream->open(file, first, frames, preload)) {
        return rc == Err::PreloadBudget ? Err::PreloadBudget : Err::FormatMismatch;
    }
    merged.setStream(stream.get());
    stream->addMergedSegment(&merged);
    return Err::Ok;
}

std::string mergedAudioFolder()
{
    const std::string cache = zel::platform::userCacheFolder();
    if (cache.empty() || !zel::platform::makeFolders(cache + "/Brevando"))
        return {};
    const std::string folder = cache + "/Brevando/merged";
    ::mkdir(folder.c_str(), 0700);
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return {};
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return {};
    return folder;
}
