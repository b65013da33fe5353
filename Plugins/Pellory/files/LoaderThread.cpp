#include "LoaderThread.h"

#include "FileIO.h"
#include "StreamSettings.h"
#include "ZelFile.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<LoaderThread*> instance{nullptr};
}

LoaderThread* loaderThreadInstance() { return instance.load(std::memory_order_acquire); }
LoaderThread* setLoaderThreadInstance(LoaderThread* loader) { return instance.exchange(loader); }

LoaderThread::LoaderThread() { _streamCache.resize(streamSettings().streamCacheBytes.load(std::memory_order_relaxed)); }

bool LoaderThread::readAt(int fd, int64_t offset, void* buffer, int64_t n, StreamReadCompletion* completion, int64_t* got)
{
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
    std::vector<ref_ptr<ZelFile>> archives;
    {
        std::lock_guard<std::mutex> lock(_archiveLock);
        archives.swap(_archives);
    }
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
