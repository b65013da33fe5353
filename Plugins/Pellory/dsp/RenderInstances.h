#pragma once

// For the .cpp files that instantiate the render kernel: X(N) for every
// channel count, X(K, N) for every reading kind and channel count.
#define PELLORY_FOR_EACH_CHANNEL_COUNT(X) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8)

#define PELLORY_READING_KINDS_FOR(X, N)                                                    \
    X(::Pellory::Kind::Segment, N)                                                         \
    X(::Pellory::Kind::SegmentGain, N)                                                     \
    X(::Pellory::Kind::LoopXFade, N)                                                       \
    X(::Pellory::Kind::XFade, N)                                                           \
    X(::Pellory::Kind::XFade3, N)
