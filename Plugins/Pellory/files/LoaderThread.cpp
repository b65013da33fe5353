/*
 * Runs the sampler's loader. Programs enter a ring of waiting programs and a loaded list, and each
 * work step turns the oldest waiting program, or every loaded one when nothing waits, into segment
 * loads in a second ring. It then builds that step's loads one by one. Both rings, the list and
 * the load counts are guarded by _programLock, which stays held while a segment is built. Archives
 * have their own lock.
 */
#include "LoaderThread.h"

#include "DeferredDeletionQueue.h"
#include "FileIO.h"
#include "StreamSettings.h"
#include "StreamingThread.h"
#include "ThreadName.h"
#include "ZelFile.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<LoaderThread*> instance{nullptr};
}

LoaderThread* loaderThreadInstance() { return instance.load(std::memory_order_acquire); }
// The exchange hands back the previous loader; neither loader's thread is started or stopped here.
LoaderThread* setLoaderThreadInstance(LoaderThread* loader) { return instance.exchange(loader); }

// The cache size is read once here; later changes to the setting do not resize it.
LoaderThread::LoaderThread() { _streamCache.resize(streamSettings().streamCacheBytes.load(std::memory_order_relaxed)); }

bool LoaderThread::readAt(int fd, int64_t offset, void* buffer, int64_t n, StreamReadCompletion* completion, int64_t* got)
{
    // A short read still succeeds with the bytes that arrived, and a negative result (an error)
    // reaches got as 0.
    const int64_t arrived = zel::platform::readFileAt(fd, offset, buffer, n);
    if (got)
        *got = std::max<int64_t>(arrived, 0);
    if (arrived <= 0)
        return false;
    if (completion)
        completion->readCompleted(arrived);
    return true;
}

LoaderThread::~LoaderThread()
{
    stop();
    {
        std::lock_guard<std::mutex> lock(_programLock);
        for (auto& p : _programsToAdd)
            p = nullptr;
        for (auto& l : _loads)
            l = SegmentLoad{};
    }
    deferredDeletionQueue().drain();
    _streamCache.clear();
    // Programs and archives are moved out under their locks and destroyed when these locals end,
    // with no lock held.
    std::vector<ref_ptr<LoaderProgram>> programs;
    std::vector<ref_ptr<ZelFile>> archives;
    {
        std::lock_guard<std::mutex> lock(_programLock);
        programs.swap(_loaded);
    }
    {
        std::lock_guard<std::mutex> lock(_archiveLock);
        archives.swap(_archives);
    }
}

void shutdownBackgroundThreads()
{
    StreamingThread::shutdown();
    if (LoaderThread* loader = loaderThreadInstance())
        loader->stop();
}

void LoaderThread::start()
{
    if (_thread.joinable())
        return;
    _running = true;
    _thread = std::thread([this] { run(); });
}

void LoaderThread::stop()
{
    {
        // Clearing the flag under _wakeLock keeps the wake-up from slipping between run's
        // predicate check and its wait.
        std::lock_guard<std::mutex> lock(_wakeLock);
        _running = false;
    }
    _wake.notify_all();
    if (_thread.joinable())
        _thread.join();
}

void LoaderThread::run()
{
    zel::platform::setCurrentThreadName("LoaderThread");
    std::unique_lock<std::mutex> lock(_wakeLock);
    while (_running) {
        // Sleeps for the interval, at least 1 µs, and wakes early only for stop; the lock is given
        // back during work.
        _wake.wait_for(lock, std::chrono::microseconds(std::max(1, interval.load())), [&] { return !_running; });
        if (!_running)
            break;
        lock.unlock();
        work();
        lock.lock();
    }
}

bool LoaderThread::addProgram(LoaderProgram* program)
{
    {
        std::lock_guard<std::mutex> lock(_programLock);
        for (const auto& p : _loaded)
            if (p.get() == program)
                return true;
        // The indexes run freely as unsigned numbers, so their difference counts waiting programs
        // even after wrap-around.
        if (_programsWrite - _programsRead >= uint32_t(kProgramRing))
            return false;
        _programsToAdd[_programsWrite++ % kProgramRing] = program;
        // The ring slot drives the program's first queuing; the loaded list keeps it for rescans
        // and removal.
        _loaded.emplace_back(program);
    }
    if (programLoaded)
        programLoaded(program);
    return true;
}

bool LoaderThread::removeProgram(LoaderProgram* program)
{
    // Erasing from _loaded may drop the last reference; this one keeps the program alive through
    // the callback.
    ref_ptr<LoaderProgram> keep(program);
    {
        std::lock_guard<std::mutex> lock(_programLock);
        auto it = std::find_if(_loaded.begin(), _loaded.end(), [&](const auto& p) { return p.get() == program; });
        if (it == _loaded.end())
            return true;
        // Its waiting slots are emptied, not removed; work treats a null slot as settled and moves
        // past it.
        for (uint32_t k = _programsRead; k != _programsWrite; ++k)
            if (_programsToAdd[k % kProgramRing].get() == program)
                _programsToAdd[k % kProgramRing] = nullptr;
        // Each cell's pending load loses this program's count, and the load goes once no program
        // wants it.
        for (int i = 0; i < program->cellCount(); ++i)
            _releaseSegmentLoad(program->cellSegment(i));
        _loaded.erase(it);
    }
    if (programRemoved)
        programRemoved(program);
    return true;
}

void LoaderThread::work()
{
    {
        std::lock_guard<std::mutex> lock(_programLock);
        // A program whose segments did not all fit stays at the head and is retried next step,
        // holding back those behind it.
        if (_programsRead != _programsWrite) {
            ref_ptr<LoaderProgram>& oldest = _programsToAdd[_programsRead % kProgramRing];
            if (_queueProgramSegments(oldest.get())) {
                oldest = nullptr;
                ++_programsRead;
            }
        } else if (_loadsRead == _loadsWrite) {
            for (const auto& p : _loaded)
                if (!_queueProgramSegments(p.get()))
                    break;
        }
    }
    uint32_t n;
    {
        std::lock_guard<std::mutex> lock(_programLock);
        // The count is taken once, so loads pushed back during this step wait for the next one.
        n = _loadsWrite - _loadsRead;
    }
    // Without a thread (a test calling work) the loop runs to the end; with one, stop ends it
    // after the current load.
    for (uint32_t i = 0; i < n && (_running || !_thread.joinable()); ++i) {
        std::lock_guard<std::mutex> lock(_programLock);
        if (_loadsRead == _loadsWrite)
            break;
        // The slot is emptied first. A released entry (count 0) is skipped, and a load that cannot
        // run yet returns to the tail with its count and factor.
        SegmentLoad entry = std::move(_loads[_loadsRead % kSegmentRing]);
        _loads[_loadsRead % kSegmentRing] = SegmentLoad{};
        ++_loadsRead;
        if (entry.count > 0 && !_loadSegment(entry.segment.get(), entry.factor))
            _pushSegmentLoad(entry.segment.get(), entry.factor, entry.count);
    }
}

bool LoaderThread::_queueProgramSegments(LoaderProgram* program)
{
    if (!program)
        return true;
    for (int i = 0; i < program->cellCount(); ++i) {
        LoaderSegment* segment = program->cellSegment(i);
        if (!segment)
            continue;
        const int state = segment->loadState();
        // A segment that failed for want of budget or of a readable file
        // stays as it is; its program counts as settled, so later programs
        // still load.
        if (state == LoaderSegment::kOverBudget || state == LoaderSegment::kUnreadable)
            continue;
        if (program->cellMergingDisabled(i)) {
            if (segment->hasMergedSegment()) {
                _releaseSegmentLoad(segment);
                segment->dropMergedSegment();
            }
            continue;
        }
        if ((!segment->hasMergedSegment() || segment->mergedSegmentOutdated()) &&
            !_queueSegmentLoad(segment, program->preloadFactor()))
            return false;
    }
    return true;
}

bool LoaderThread::_queueSegmentLoad(LoaderSegment* segment, float factor)
{
    if (!segment)
        return true;
    // Loads match by document, so views of one segment share an entry: factors 1 and 2 leave count
    // 2, factor 2.
    for (uint32_t k = _loadsRead; k != _loadsWrite; ++k) {
        SegmentLoad& l = _loads[k % kSegmentRing];
        if (l.loads(segment)) {
            l.factor = std::max(l.factor, factor);
            ++l.count;
            return true;
        }
    }
    return _pushSegmentLoad(segment, factor, 1);
}

bool LoaderThread::_pushSegmentLoad(LoaderSegment* segment, float factor, int count)
{
    if (_loadsWrite - _loadsRead >= uint32_t(kSegmentRing))
        return false;
    _loads[_loadsWrite++ % kSegmentRing] = SegmentLoad{segment, count, factor};
    return true;
}

void LoaderThread::_releaseSegmentLoad(LoaderSegment* segment)
{
    for (uint32_t k = _loadsRead; k != _loadsWrite; ++k) {
        SegmentLoad& l = _loads[k % kSegmentRing];
        if (l.loads(segment)) {
            // At zero the segment reference goes but the slot stays; loads() no longer matches it
            // and work skips it.
            if (--l.count == 0)
                l.segment = nullptr;
            return;
        }
    }
}

bool LoaderThread::_loadSegment(LoaderSegment* segment, float factor)
{
    if (!segment)
        return true;
    // A merged segment a voice still holds cannot be replaced; false puts the load back for a
    // later step.
    if (segment->hasMergedSegment()) {
        if (segment->mergedSegmentBusy())
            return false;
        segment->dropMergedSegment();
    }
    // A segment without an audio region, or still holding placeholder files, also waits for a
    // later step.
    if (!segment->readyToLoad())
        return false;
    segment->setLoadState(LoaderSegment::kLoading);
    const ErrorCode rc = segment->buildMergedSegment(factor);
    // Over-budget and unreadable states stop _queueProgramSegments from queuing the segment again,
    // while kFailed does not.
    segment->setLoadState(segment->hasMergedSegment() ? LoaderSegment::kLoaded
                          : rc == Err::PreloadBudget  ? LoaderSegment::kOverBudget
                          : rc == Err::CannotOpen     ? LoaderSegment::kUnreadable
                                                      : LoaderSegment::kFailed);
    return true;
}

LoaderThread::PendingLoad LoaderThread::pendingLoad(const LoaderSegment* segment) const
{
    std::lock_guard<std::mutex> lock(_programLock);
    for (uint32_t k = _loadsRead; k != _loadsWrite; ++k) {
        const SegmentLoad& l = _loads[k % kSegmentRing];
        if (l.loads(segment))
            return {l.count, l.factor};
    }
    return {};
}

int LoaderThread::waitingPrograms() const
{
    std::lock_guard<std::mutex> lock(_programLock);
    return int(_programsWrite - _programsRead);
}

int LoaderThread::waitingLoads() const
{
    std::lock_guard<std::mutex> lock(_programLock);
    return int(_loadsWrite - _loadsRead);
}

int LoaderThread::loadedPrograms() const
{
    std::lock_guard<std::mutex> lock(_programLock);
    return int(_loaded.size());
}

bool LoaderThread::addArchive(ZelFile* archive)
{
    std::lock_guard<std::mutex> lock(_archiveLock);
    for (const ref_ptr<ZelFile>& a : _archives)
        if (a.get() == archive)
            return true;
    _archives.emplace_back(archive);
    return true;
}

ref_ptr<ZelFile> LoaderThread::findArchive(const QString& lowerCasedPath)
{
    std::lock_guard<std::mutex> lock(_archiveLock);
    for (const ref_ptr<ZelFile>& a : _archives)
        if (a->cacheKey() == lowerCasedPath)
            return a;
    return nullptr;
}

void LoaderThread::removeArchive(ZelFile* archive)
{
    // Destroyed (when this was the last reference) after the lock is given back.
    ref_ptr<ZelFile> removed;
    std::lock_guard<std::mutex> lock(_archiveLock);
    for (auto it = _archives.begin(); it != _archives.end(); ++it)
        if (it->get() == archive) {
            removed = std::move(*it);
            _archives.erase(it);
            break;
        }
}

void LoaderThread::releaseUnusedArchives()
{
    // Archives are destroyed after the lock is given back: their destruction
    // takes the registry's mutex, which is held around findArchive.
    std::vector<ref_ptr<ZelFile>> unused;
    {
        std::lock_guard<std::mutex> lock(_archiveLock);
        for (auto it = _archives.begin(); it != _archives.end();) {
            if ((*it)->inUse()) {
                ++it;
                continue;
            }
            unused.push_back(std::move(*it));
            it = _archives.erase(it);
        }
    }
}

int LoaderThread::archiveCount() const
{
    std::lock_guard<std::mutex> lock(_archiveLock);
    return int(_archives.size());
}
