#pragma once
// Shared by the program-import tests: a sampler registry with a loader,
// and a check that no sample-file load is left open.
#include "ArchiveTests.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace fixtures {

// Whether another thread can begin and end a sample-file load within a
// second (a load left open blocks it; the thread is then left behind).
inline bool sampleFileLoadIsFree()
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread other([done] {
        beginSampleFileLoad();
        endSampleFileLoad();
        *done = true;
    });
    for (int i = 0; i < 1000 && !*done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (*done) {
        other.join();
        return true;
    }
    other.detach();
    return false;
}

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

} // namespace fixtures
