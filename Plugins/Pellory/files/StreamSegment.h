#pragma once
#include <QByteArray>
#include <array>
#include <mutex>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "AudioFile.h"
#include "RefCount.h"
#include "StreamCache.h"
#include "dorvDoc/SegmentStreamSource.h"

// A 32.32 fixed-point frame position: integer frame in the high 32 bits,
// fraction × 2^32 in the low 32 bits.
using FixedPos = int64_t;
FixedPos toFixedPos(double x);
inline int32_t wholeFrames(FixedPos p) { return int32_t(p >> 32); }

// The ranges of a segment document, in frames.
using StreamRegionSource = SegmentRanges;

// Regions relative to the segment's first frame.
struct StreamRegions {
    FixedPos attackStart = 0, attackEnd = 0;
    FixedPos sustainStart = 0, sustainEnd = 0;
    FixedPos releaseStart = 0, releaseEnd = 0;
    FixedPos loopStart = 0, loopEnd = 0;
    int32_t loopXFadeLength = 0;
    bool operator==(const StreamRegions&) const = default;
};

// The frames of one sample segment for the voices that play it: a head read
// into memory when it opens, the rest read on demand into the stream cache
// by the streaming thread (fetch / request), copied out by the audio
// thread (read), which never waits: frames not in memory yet read as zeros
// and are not counted.
//
// Threads: open, setRegions and close on the loader (or the thread that
// drops the last reference); fetch on the streaming thread under the
// cache's lock; read on the audio thread without any lock.
class StreamSegment : public MergedSegmentStream, public StreamReadCompletion {
public:
    enum Kind { kNone = 0, kLittleEndianPCM = 1, kBigEndianPCM = 2, kCompressed = 3 };

    // cache: the pool to read into (null: the loader thread's).
    explicit StreamSegment(StreamCache* cache = nullptr);
    ~StreamSegment() override;
    StreamSegment(const StreamSegment&) = delete;
    StreamSegment& operator=(const StreamSegment&) = delete;

    // Loader thread. file: an open OldQ2File or CompressedFile. Frames
    // [firstFrame, firstFrame + frames) of the source; preloadFrames of
    // them (from the attack on) are read at once. -929 no or unsupported
    // file, -930 preload budget, -980 head unreadable, -982 source cannot
    // be opened, -998 no memory for the head.
    ErrorCode open(AudioFile* file, int32_t firstFrame, int32_t frames, int32_t preloadFrames);
    void setRegions(const StreamRegionSource& source) override;
    void close();

    // Streaming thread: makes frames [r, r + c) present; true when all are.
    bool fetch(int32_t r, int32_t c);
    bool request(int32_t r, int32_t c) { return fetch(r, c); }
    // Audio thread: c interleaved frames of `channels` channels (1 to the
    // segment's count: the first ones of each frame) from frame f to output
    // frame o on; answers the frames that count as delivered.
    int32_t read(float* output, int32_t o, int32_t f, int32_t c, int32_t channels);

    void readCompleted(int64_t bytes) override;

    // Fields the voices read.
    int32_t frequency() const { return _frequency; }
    int32_t channels() const { return _channels; }
    int32_t bits() const { return _bits; }
    int32_t length() const { return _frames; }
    int32_t firstFrame() const { return _firstFrame; }
    int32_t endFrame() const { return _endFrame; }
    int32_t preloadFrames() const { return _preloadFrames; }
    int32_t baseKey() const { return _baseKey; }
    float gain() const { return _gain; }
    float referenceLevel() const { return 1.0f; }
    const StreamRegions& regions() const { return _regions; }
    int32_t loopXFadeLength() const { return _regions.loopXFadeLength; }
    Kind kind() const { return _kind; }
    const std::string& sourcePath() const { return _sourcePath; }
    int64_t windowOffset() const { return _windowOffset; }
    int64_t windowSize() const { return _windowSize; }
    int64_t dataOffset() const { return _dataOffset; }
    bool headLoaded() const { return _head.loaded.load(std::memory_order_acquire); }
    int32_t headFirstFrame() const { return _head.firstFrame; }
    int32_t headFrameCount() const { return _head.frameCount.load(std::memory_order_relaxed); }
    int64_t headFileOffset() const { return _head.fileOffset; }
    int32_t headFirstFrameOffset() const { return _head.firstFrameOffset; }
    int entryCount() const;

    // Faults seen: reads that came back empty or short, blocks that do not
    // hold what they claim, walks that passed over 1000 entries, and frames
    // of the segment that read() was asked for before they were in memory.
    struct Faults {
        std::atomic<int32_t> failedReads{0};
        std::atomic<int32_t> badBlocks{0};
        std::atomic<int32_t> longWalks{0};
        std::atomic<int64_t> lateFrames{0};
    };
    const Faults& faults() const { return _faults; }

    // A byte range of the source and the frames it holds.
    struct BlockRange {
        int32_t firstFrame = 0, frameCount = 0;
        int64_t byteOffset = 0, byteCount = 0;
        int32_t firstFrameOffset = 0;
        int32_t firstBlock = 0;
    };
    BlockRange _blockRange(int32_t start, int32_t count) const;

    // The open segment of the registry that plays the same frames of the
    // same window with the same regions as `wanted` would over the file,
    // with one more reference; null when there is none.
    static ref_ptr<StreamSegment> findShared(const StreamSegment& wanted, AudioFile* file, int32_t firstFrame,
                                             int32_t frames);
    // Kilobytes held by all heads.
    static int64_t preloadKilobytesUsed();

    // Merged segments playing through this one (not owning); loader thread
    // and the thread that handles a segment's change. Marking from a merged
    // segment that does not play through this one logs and marks nothing.
    void addMergedSegment(MergedSegmentStreamHolder* merged) override;
    void removeMergedSegment(MergedSegmentStreamHolder* merged) override;
    void markOtherMergedSegments(const MergedSegmentStreamHolder* merged) override;
    std::vector<MergedSegmentStreamHolder*> mergedSegments() const;

    // The cache's side (lock held).
    void _unlinkEntry(StreamCacheEntry* entry);
    void _releaseCacheEntriesLocked();

private:
    struct Head {
        uint8_t* memory = nullptr;
        int64_t byteSize = 0;
        int64_t fileOffset = 0;
        int32_t firstFrame = 0;
        std::atomic<int32_t> frameCount{0};
        int32_t firstFrameOffset = 0;
        int32_t firstBlock = 0;
        std::atomic<bool> loaded{false};
    };

    StreamCache* cache() const;
    int32_t frameBytes() const { return (_bits + 7) / 8 * _channels; }
    int32_t _readLoaded(float* output, int32_t o, int32_t f, int32_t c, int32_t channels);
    // Both answer the frames converted; a block that does not hold what it
    // claims ends the conversion (the rest is zeros).
    int32_t _convert(const uint8_t* memory, int32_t firstFrameOffset, int32_t firstBlock, int32_t j, int32_t k,
                     float* output, int32_t o, int32_t channels);
    int32_t _decodeCompressed(const uint8_t* memory, int32_t firstBlock, int32_t j, int32_t k, float* output,
                              int32_t o, int32_t channels);
    // n consecutive PCM samples from p.
    void _convertSamples(const uint8_t* p, int n, float* out) const;
    bool readInto(uint8_t* memory, int64_t fileOffset, int64_t bytes, int64_t& got);
    int32_t framesArrived(const BlockRange& range, int64_t got) const;
    void _releaseCacheEntries();
    void _releaseBuffers();
    bool sameAs(const StreamSegment& other) const;

    StreamCache* _cache;
    std::string _sourcePath;
    int64_t _windowOffset = 0;
    int64_t _windowSize = 0;
    // The window's end in bytes from the rounded window offset.
    int64_t _windowEnd = 0;
    int64_t _dataOffset = 0;
    int32_t _frequency = 44100;
    int32_t _frames = 0;
    int32_t _channels = 0;
    int32_t _bits = 0;
    Kind _kind = kNone;
    int _fd = -1;
    Head _head;
    int64_t _headKilobytes = 0;
    std::atomic<StreamCacheEntry*> _entries{nullptr};
    std::array<uint8_t, 40> _header{};
    std::vector<uint32_t> _index;
    float _compressedScale = 1.0f;
    int32_t _firstFrame = 0;
    int32_t _endFrame = 0;
    StreamRegions _regions;
    int32_t _preloadFrames = 0;
    int32_t _baseKey = 64;
    float _gain = 1.0f;
    bool _registered = false;
    mutable std::mutex _mergedLock;
    std::vector<MergedSegmentStreamHolder*> _mergedSegments;
    Faults _faults;
};
