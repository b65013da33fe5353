#pragma once
#include <atomic>
#include <cstdint>

// Engine-wide streaming values the product sets from the sampler
// preferences: the stream cache's size (read when the cache is built), the
// preload budget of all segment heads (read when a segment opens) and the
// factor every segment's preload is scaled by (read when one is created).
struct StreamSettings {
    std::atomic<int64_t> streamCacheBytes{int64_t(50) << 20};
    std::atomic<int64_t> preloadKilobytes{int64_t(4000) * 1024};
    std::atomic<float> globalPreloadFactor{1.0f};
};

StreamSettings& streamSettings();
