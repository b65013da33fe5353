#pragma once
#include <QString>
#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "LoaderDocuments.h"
#include "RefCount.h"
#include "StreamCache.h"

class ZelFile;

// The sampler's loader: the one low-priority thread that builds, one after
// the other, the stream segments the loaded programs' segments need, and
// keeps checking those programs for segments that became outdated. It owns
// the stream cache and holds the archive cache, the process-wide set of
// open sample archives that all members of one archive share.
//
// Threads: addProgram / removeProgram and the interval from the UI thread;
// the work steps on the loader's own thread (start) or a test's work();
// archives from any thread, unused ones released by the UI thread.
class LoaderThread {
public:
    static constexpr int kProgramRing = 1024;
    static constexpr int kSegmentRing = 4096;

    // The stream cache is sized from the stream settings; the thread runs
    // from start on.
    LoaderThread();
    // Stops the thread, releases the rings, drains the deferred deletion
    // ring, clears the stream cache and drops the archives.
    ~LoaderThread();
    LoaderThread(const LoaderThread&) = delete;
    LoaderThread& operator=(const LoaderThread&) = delete;

    // Enters an open archive unless it is there; true.
    bool addArchive(ZelFile* archive);
    // The cached archive whose cache key equals the lower-cased path.
    ref_ptr<ZelFile> findArchive(const QString& lowerCasedPath);
    // Takes the archive out of the cache; the cache's reference goes.
    void removeArchive(ZelFile* archive);
    // Closes every archive none of whose opened files is used by anyone but
    // the archive itself.
    void releaseUnusedArchives();
    int archiveCount() const;

    // Queues a program; false when the ring is full. programLoaded is
    // called after the lock is given back (so it may add programs).
    bool addProgram(LoaderProgram* program);
    // Withdraws a program and its cells' pending loads; always true.
    bool removeProgram(LoaderProgram* program);
    std::function<void(LoaderProgram*)> programLoaded;
    std::function<void(LoaderProgram*)> programRemoved;

    // Pause between work steps: 1 µs while the product's programs load,
    // 10000 afterwards.
    std::atomic<int> interval{10000};
    void start();
    // Ends the thread after its current step (the last plug-in instance
    // terminating).
    void stop();
    // One work step (the thread's, or a test's).
    void work();

    // Inspection: a segment's waiting load (count 0: none), the waiting
    // programs and loads, the loaded programs.
    struct PendingLoad {
        int count = 0;
        float factor = 0.0f;
    };
    PendingLoad pendingLoad(const LoaderSegment* segment) const;
    int waitingPrograms() const;
    int waitingLoads() const;
    int loadedPrograms() const;

    // The process's stream cache, sized from the stream settings.
    StreamCache& streamCache() { return _streamCache; }
    // Reads n bytes at a file offset; false when nothing arrived. Tells the
    // completion (when given) and got (when given) the bytes that did.
    static bool readAt(int fd, int64_t offset, void* buffer, int64_t n, StreamReadCompletion* completion,
                       int64_t* got = nullptr);

private:
    struct SegmentLoad {
        ref_ptr<LoaderSegment> segment;
        int count = 0;
        float factor = 0.0f;
        // A waiting load of the same segment document.
        bool loads(const LoaderSegment* other) const
        {
            return count > 0 && other && segment->document() == other->document();
        }
    };

    void run();
    bool _queueProgramSegments(LoaderProgram* program);
    bool _queueSegmentLoad(LoaderSegment* segment, float factor);
    bool _pushSegmentLoad(LoaderSegment* segment, float factor, int count);
    void _releaseSegmentLoad(LoaderSegment* segment);
    bool _loadSegment(LoaderSegment* segment, float factor);

    mutable std::mutex _programLock;
    std::vector<ref_ptr<LoaderProgram>> _programsToAdd{kProgramRing};
    uint32_t _programsWrite = 0, _programsRead = 0;
    std::vector<SegmentLoad> _loads{kSegmentRing};
    uint32_t _loadsWrite = 0, _loadsRead = 0;
    std::vector<ref_ptr<LoaderProgram>> _loaded;

    std::atomic<bool> _running{false};
    std::mutex _wakeLock;
    std::condition_variable _wake;
    std::thread _thread;

    mutable std::mutex _archiveLock;
    std::vector<ref_ptr<ZelFile>> _archives;
    StreamCache _streamCache;
};

// Stops the streaming thread and the loader's thread together, when the
// last plug-in instance terminates.
void shutdownBackgroundThreads();

// The process's loader, or null before the product made one.
LoaderThread* loaderThreadInstance();
// Installs the loader (null: none) and answers the previous one.
LoaderThread* setLoaderThreadInstance(LoaderThread* loader);
