/*
 * Streams a window of frames from a sample file as floats for voices. open reads a head of frames
 * into an aligned buffer, charged against a shared kilobyte budget. fetch, run under the cache's
 * lock, fills gaps into stream cache entries that are linked per segment. read copies whatever is
 * present on the audio thread and zero-fills the rest. _blockRange maps frames to page-aligned
 * byte ranges, both for integer PCM of 1 to 3 bytes or 4-byte float in either byte order, and for
 * compressed files holding one block per page. Open segments sit in a process-wide registry keyed
 * by source path, so findShared can hand out an existing one.
 */
#include "StreamSegment.h"

#include "CompressedBlock.h"
#include "CompressedFile.h"
#include "ErrorLog.h"
#include "FileIO.h"
#include "LoaderThread.h"
#include "OldQ2File.h"
#include "StreamSettings.h"
#include "zelByteOrder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>

// The block reader is handed page memory reinterpreted as 32-bit words in host order, with no byte
// swapping, so only little-endian builds are accepted.
static_assert(std::endian::native == std::endian::little, "compressed blocks are decoded in place");

namespace {

// Reads, head buffers and compressed blocks are all sized and aligned in these units, shared with
// the cache.
constexpr int64_t kPage = StreamCache::kPage;

// Sum of every open head's charge; reserveKilobytes adds to it and _releaseBuffers subtracts the
// amount each segment kept in _headKilobytes.
std::atomic<int64_t> usedKilobytes{0};

// Maps a source path to the segments opened on it; the pointers do not own, and both members are
// used only under the mutex.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::vector<StreamSegment*>> open;
};
// Never destroyed: segments released by exit handlers (the deferred
// deletion queue drains in its destructor) still unregister.
Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

// Rounds up to a whole number of pages: 1 and kPage both give kPage, kPage + 1 gives 2 * kPage.
int64_t roundUpToPage(int64_t n) { return (n + kPage - 1) / kPage * kPage; }

// Adds kb unless that passes the limit.
bool reserveKilobytes(int64_t kb)
{
    // The limit is read once; on a failed compare-exchange, used is refreshed and the check
    // repeats, so concurrent reservations cannot together pass the limit. Example: limit 1000,
    // used 900: kb 150 fails and leaves the counter alone, kb 100 succeeds at exactly 1000. With
    // used already above a lowered limit, even kb 0 fails.
    const int64_t limit = streamSettings().preloadKilobytes.load(std::memory_order_relaxed);
    int64_t used = usedKilobytes.load(std::memory_order_relaxed);
    do {
        if (used + kb > limit)
            return false;
    } while (!usedKilobytes.compare_exchange_weak(used, used + kb, std::memory_order_relaxed));
    return true;
}

template <class Convert>
void convertSamples(const uint8_t* p, int bytes, int count, float* out, Convert convert)
{
    // p moves on by `bytes` per sample; convert turns the bytes at p into one float.
    for (int i = 0; i < count; ++i, p += bytes)
        out[i] = convert(p);
}

// Little-endian 16-bit samples, eight at a time where SSE2 is there: the
// same values as the scalar conversion (both steps are exact).
void convertLE16(const uint8_t* p, int count, float* out)
{
    // i counts samples done by the vector loop, and the scalar tail starts there, so fewer than 8
    // samples or a build without SSE2 runs wholly scalar.
    int i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
    for (; i + 8 <= count; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
        // Unpacking v with itself puts each 16-bit sample in the high half of a 32-bit lane, and
        // the arithmetic shift by 16 sign-extends it: sample 0xFFFF becomes lane 0xFFFFFFFF, then
        // -1, then -1/32768.
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
        _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
    }
#endif
    convertSamples(p + 2 * i, 2, count - i, out + i,
                   [](const uint8_t* q) { return float(int16_t(zel::loadLE16(q))) / 32768.0f; });
}

// The file a source reads and where in it: an archive member's window, or
// the whole file.
void sourceWindow(AudioFile* file, RawBinFile* raw, std::string& path, int64_t& offset, int64_t& size)
{
    // An archive member's raw file supplies path, base and size; otherwise the whole named file is
    // used, with size 0 when stat fails.
    if (raw && raw->handle()) {
        path = raw->handle()->path;
        offset = raw->base();
        size = raw->size();
        return;
    }
    path = file->Name().toStdString();
    struct stat st{};
    offset = 0;
    size = ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

// Picks the raw file the way open does, for findShared, which builds its probe without opening
// anything.
RawBinFile* rawFileOf(AudioFile* file)
{
    if (auto* sample = dynamic_cast<OldQ2File*>(file); sample && sample->sampleFile())
        return &sample->sampleFile()->file();
    if (auto* compressed = dynamic_cast<CompressedFile*>(file))
        return compressed->rawFile();
    return nullptr;
}

} // namespace

FixedPos toFixedPos(double x)
{
    // Whole part truncates toward zero and the remainder is scaled by 2^32: 2.25 gives whole 2 and
    // fraction 0x40000000, so (2 << 32) | 0x40000000.
    const double whole = double(int64_t(x));
    const uint32_t fraction = uint32_t((x - whole) * 4294967296.0);
    return int64_t(uint64_t(int64_t(whole)) << 32) | int64_t(fraction);
}

StreamSegment::StreamSegment(StreamCache* cache) : _cache(cache) {}

StreamSegment::~StreamSegment() { close(); }

StreamCache* StreamSegment::cache() const
{
    // The pool given to the constructor wins; otherwise the loader thread's, or null without one.
    // open stores the result in _cache, so later calls keep that pool.
    if (_cache)
        return _cache;
    LoaderThread* loader = loaderThreadInstance();
    return loader ? &loader->streamCache() : nullptr;
}

int64_t StreamSegment::preloadKilobytesUsed() { return usedKilobytes.load(std::memory_order_relaxed); }

ErrorCode StreamSegment::open(AudioFile* file, int32_t firstFrame, int32_t frames, int32_t preloadFrames)
{
    if (!file)
        return Err::NoStreamableFile;
    // Reopening an object first drops its old entries, head, descriptor and registry slot before
    // any new state is written.
    close();
    RawBinFile* raw = nullptr;
    if (auto* sample = dynamic_cast<OldQ2File*>(file); sample && sample->sampleFile()) {
        // Sample files: byte order and bit depth come from the sample file, and data begins at its
        // data position.
        _kind = sample->sampleFile()->fileBigEndian() ? kBigEndianPCM : kLittleEndianPCM;
        _bits = sample->bits();
        _dataOffset = sample->sampleFile()->dataPosition();
        raw = &sample->sampleFile()->file();
    } else if (auto* compressed = dynamic_cast<CompressedFile*>(file); compressed && compressed->rawFile()) {
        _kind = kCompressed;
        // The code treats _index[i] as the first frame of block i, with block i occupying page i
        // from _dataOffset.
        std::copy(compressed->header().begin(), compressed->header().end(), _header.begin());
        _index = compressed->blockIndex();
        _bits = _header[10];
        // 1 / 2^(bits - 1), with bits clamped to 1..31 so the shift stays in range: 16 bits gives
        // 1/32768, 24 bits gives 1/8388608.
        _compressedScale = 1.0f / float(1 << (std::clamp(_bits, 1, 31) - 1));
        _dataOffset = 0;
        raw = compressed->rawFile();
    } else {
        return Err::NoStreamableFile;
    }
    _channels = file->Channels();
    _cache = cache();
    // Each failure from here on calls _releaseBuffers, so _kind and _index set above do not
    // outlive the failed open.
    if (_channels <= 0 || _bits <= 0 || !_cache) {
        _releaseBuffers();
        return Err::NoStreamableFile;
    }
    // At this point _windowOffset is the window's true byte offset in the file.
    sourceWindow(file, raw, _sourcePath, _windowOffset, _windowSize);
    _fd = zel::platform::openFileForReading(_sourcePath.c_str());
    if (_fd < 0) {
        _releaseBuffers();
        return Err::CannotOpen;
    }
    _preloadFrames = preloadFrames;
    _frequency = file->Format().frequency;
    _frames = file->Length();
    _firstFrame = firstFrame;
    _endFrame = firstFrame + frames;
    // Reads start on page boundaries; the window's offset into its page
    // belongs to the data offset (compressed blocks keep their true offset
    // the same way).
    _dataOffset += _windowOffset % kPage;
    // With 4096-byte pages, a window at 10000 of size 5000 gives 10000 % 4096 = 1808: _dataOffset
    // gains 1808, _windowEnd becomes 6808 and _windowOffset 8192.
    _windowEnd = _windowOffset % kPage + _windowSize;
    _windowOffset -= _windowOffset % kPage;

    // _regions must be set by setRegions before open to have effect here. When the attack begins
    // more than a quarter of the preload in, the head starts a quarter preload before it. Example:
    // preload 4000, attack at 10000 gives start firstFrame + 9000. m is the preload capped by
    // frames, never below 0.
    int32_t start = firstFrame;
    const int32_t m = std::max(0, std::min(frames, preloadFrames));
    if (wholeFrames(_regions.attackStart) > m / 4)
        start = firstFrame + wholeFrames(_regions.attackStart) - m / 4;
    const BlockRange range = _blockRange(start, m);
    // Truncates, so a range under 1024 bytes charges 0 kilobytes even though its buffer is at
    // least one page.
    const int64_t kb = range.byteCount / 1024;
    if (!reserveKilobytes(kb)) {
        _releaseBuffers();
        return Err::PreloadBudget;
    }
    _headKilobytes = kb;
    // At least one page even for an empty range, so aligned_alloc always gets a nonzero multiple
    // of its alignment.
    _head.byteSize = roundUpToPage(std::max<int64_t>(range.byteCount, 1));
    _head.memory = static_cast<uint8_t*>(std::aligned_alloc(size_t(kPage), size_t(_head.byteSize)));
    if (!_head.memory) {
        _releaseBuffers();
        return Err::OutOfMemory;
    }
    _head.fileOffset = _windowOffset + range.byteOffset;
    _head.firstFrame = range.firstFrame;
    _head.firstFrameOffset = range.firstFrameOffset;
    _head.firstBlock = range.firstBlock;
    _head.frameCount.store(0, std::memory_order_relaxed);
    int64_t got = 0;
    if (range.frameCount > 0) {
        // A short read still opens: the tail is zeroed, the head keeps only the frames that
        // arrived, and one failed read is counted.
        if (!LoaderThread::readAt(_fd, _head.fileOffset, _head.memory, range.byteCount, nullptr, &got)) {
            _releaseBuffers();
            return Err::ReadFailed;
        }
        std::memset(_head.memory + got, 0, size_t(_head.byteSize - got));
        const int32_t arrived = framesArrived(range, got);
        if (arrived < range.frameCount)
            _faults.failedReads.fetch_add(1, std::memory_order_relaxed);
        _head.frameCount.store(arrived, std::memory_order_relaxed);
    }
    // Publishes loaded with release, even when nothing was read, so the audio thread's acquire
    // load sees memory and frameCount.
    readCompleted(got);
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        // Registration comes last, so the registry lists only segments whose head is in place.
        registry().open[_sourcePath].push_back(this);
        _registered = true;
    }
    return Err::Ok;
}

void StreamSegment::readCompleted(int64_t) { _head.loaded.store(true, std::memory_order_release); }

void StreamSegment::setRegions(const StreamRegionSource& s)
{
    // Loop bounds move left by the crossfade's left part: loopStart 1000, loopLength 500 and left
    // 100 give 900 and 1400. The crossfade length is left plus right, truncated to an integer.
    const double left = s.loopXFadeLeft;
    _regions.attackStart = toFixedPos(s.attackStart);
    _regions.attackEnd = toFixedPos(s.attackStart + s.attackLength);
    _regions.sustainStart = toFixedPos(s.sustainStart);
    _regions.sustainEnd = toFixedPos(s.sustainStart + s.sustainLength);
    _regions.releaseStart = toFixedPos(s.releaseStart);
    _regions.releaseEnd = toFixedPos(s.releaseStart + s.releaseLength);
    _regions.loopStart = toFixedPos(s.loopStart - left);
    _regions.loopEnd = toFixedPos(s.loopStart + s.loopLength - left);
    _regions.loopXFadeLength = int32_t(left + s.loopXFadeRight);
    _baseKey = s.baseKey;
    _gain = s.gain;
}

StreamSegment::BlockRange StreamSegment::_blockRange(int32_t start, int32_t count) const
{
    BlockRange r;
    const int64_t windowEnd = _windowEnd;
    // Compressed: first is the last block starting at or before start (negative start counts as
    // 0), and last is the first block starting at or after start + count, capped at the final
    // block. Index {0,100,200,300} with start 150 and count 100 gives blocks 1 to 3, frames 100 to
    // _frames. Bytes are capped at the window end, so a final block may be short.
    if (_kind == kCompressed) {
        const int blocks = int(_index.size());
        if (blocks == 0)
            return r;
        int first = 0;
        while (first + 1 < blocks && _index[size_t(first + 1)] <= uint32_t(std::max(start, 0)))
            ++first;
        int last = first;
        while (last < blocks && _index[size_t(last)] < uint32_t(std::max(start + count, 0)))
            ++last;
        last = std::min(last, blocks - 1);
        r.firstBlock = first;
        r.firstFrame = int32_t(_index[size_t(first)]);
        const int32_t endFrame = last + 1 < blocks ? int32_t(_index[size_t(last + 1)]) : _frames;
        r.frameCount = std::max(0, endFrame - r.firstFrame);
        r.byteOffset = _dataOffset + int64_t(first) * kPage;
        r.byteCount = std::max<int64_t>(0, std::min(int64_t(last - first + 1) * kPage, windowEnd - r.byteOffset));
        return r;
    }
    // PCM: s is the start frame's byte, b rounds it down to a page, and e rounds the end up to a
    // page, capped at the window end but never below b.
    const int64_t F = frameBytes();
    const int64_t s = _dataOffset + int64_t(start) * F;
    const int64_t b = s / kPage * kPage;
    const int64_t e = std::min((s + int64_t(count) * F + kPage - 1) / kPage * kPage, std::max(windowEnd, b));
    int64_t first = 0;
    // When the page begins before the data, the head's leading bytes are skipped and frame 0
    // starts at _dataOffset - b.
    if (b < _dataOffset) {
        r.firstFrameOffset = int32_t(_dataOffset - b);
    } else {
        // Rounds up, so a frame straddling b is left to the previous page. Example: _dataOffset
        // 44, F 4, 4096-byte pages, start 2000 gives s 8044, b 4096, first 1013 at offset 0.
        first = (b - _dataOffset + F - 1) / F;
        r.firstFrameOffset = int32_t(first * F + _dataOffset - b);
    }
    // Only frames wholly before e count, capped at the file's length.
    const int64_t end = std::min<int64_t>((e - _dataOffset) / F, _frames);
    r.firstFrame = int32_t(first);
    r.frameCount = int32_t(std::max<int64_t>(0, end - first));
    r.byteOffset = b;
    r.byteCount = e - b;
    return r;
}

int32_t StreamSegment::framesArrived(const BlockRange& r, int64_t got) const
{
    // A full read yields every frame. A short compressed read counts whole pages only, up to the
    // first frame of the first missing block. A short PCM read counts whole frames past
    // firstFrameOffset: offset 0, 4-byte frames and 1000 bytes give 250.
    if (got >= r.byteCount)
        return r.frameCount;
    if (_kind == kCompressed) {
        const int whole = int(got / kPage);
        const int32_t end = r.firstBlock + whole < int(_index.size()) ? int32_t(_index[size_t(r.firstBlock + whole)]) : _frames;
        return std::clamp(end - r.firstFrame, 0, r.frameCount);
    }
    if (got <= r.firstFrameOffset)
        return 0;
    return int32_t(std::min<int64_t>(r.frameCount, (got - r.firstFrameOffset) / frameBytes()));
}

bool StreamSegment::readInto(uint8_t* memory, int64_t fileOffset, int64_t bytes, int64_t& got)
{
    // Zero or negative from readFileAt is a failure; a short positive count is left to
    // framesArrived.
    got = zel::platform::readFileAt(_fd, fileOffset, memory, bytes);
    return got > 0;
}

bool StreamSegment::fetch(int32_t r, int32_t c)
{
    // r and c count from _firstFrame, and the span is clipped to the file. An empty span, or a
    // closed descriptor, counts as already present.
    if (c <= 0)
        return true;
    int64_t f = int64_t(_firstFrame) + r;
    int64_t end = f + c;
    f = std::max<int64_t>(f, 0);
    end = std::min<int64_t>(end, _frames);
    if (f >= end || _fd < 0)
        return true;
    StreamCache* pool = cache();
    if (!pool)
        return false;
    std::lock_guard<std::mutex> lock(pool->lock());
    const int64_t headStart = _head.firstFrame;
    const int64_t headEnd = headStart + _head.frameCount.load(std::memory_order_relaxed);
    // The head trims the span first: a start inside it jumps to its end, an end inside it pulls
    // back to its start.
    if (f >= headStart && f < headEnd)
        f = std::min(end, headEnd);
    else if (end > headStart && end <= headEnd)
        end = headStart;
    bool progress = true;
    // Each pass either trims by the head or by one cached entry (touched in the pool), or reads
    // one new entry, until f reaches end or the pool closes.
    while (f < end && progress && !pool->closed()) {
        progress = false;
        if (f >= headStart && f < headEnd) {
            f = std::min(end, headEnd);
            progress = true;
            continue;
        }
        bool found = false;
        for (StreamCacheEntry* e = _entries.load(std::memory_order_relaxed); e;
             e = e->nextInOwner.load(std::memory_order_relaxed)) {
            const int64_t first = e->firstFrame;
            const int64_t last = first + e->frameCount.load(std::memory_order_relaxed);
            if (f >= first && f < last) {
                f = std::min(end, last);
                found = true;
            } else if (end - 1 >= first && end - 1 < last) {
                end = first;
                found = true;
            }
            if (found) {
                pool->touch(e);
                break;
            }
        }
        if (found) {
            progress = true;
            continue;
        }
        // The gap plus half a second of read-ahead, cut at the next entry or head start ahead and
        // at the file end. At 44100 Hz with a 1000-frame gap, n is 23050 unless an entry starts
        // 5000 frames ahead, giving 5000.
        int64_t n = _frequency / 2 + (end - f);
        for (StreamCacheEntry* e = _entries.load(std::memory_order_relaxed); e;
             e = e->nextInOwner.load(std::memory_order_relaxed))
            if (e->firstFrame >= f)
                n = std::min<int64_t>(n, e->firstFrame - f);
        if (_head.firstFrame >= f)
            n = std::min<int64_t>(n, _head.firstFrame - f);
        n = std::min<int64_t>(n, _frames - f);
        BlockRange range = _blockRange(int32_t(f), int32_t(n));
        // A range holding nothing, or starting past f, cannot cover f, so fetch stops and reports
        // the span incomplete.
        if (range.frameCount <= 0 || range.firstFrame > f)
            break;
        int64_t largest = 0;
        StreamCacheEntry* e = pool->allocateEvicting(range.byteCount, &largest);
        // If the largest free piece is at least half the need, n shrinks by a quarter at a time
        // until the range fits, then a plain allocate is tried.
        if (!e && largest >= range.byteCount / 2 && largest > 0) {
            while (range.byteCount > largest && n > 1) {
                n = n * 3 / 4;
                range = _blockRange(int32_t(f), int32_t(n));
            }
            if (range.byteCount <= largest && range.frameCount > 0 && range.firstFrame <= f)
                e = pool->allocate(range.byteCount);
        }
        if (!e)
            return false;
        // The entry goes to the front of the list with release, but stays unloaded until
        // readCompleted, so _readLoaded stops at it; the read runs with the pool lock still held.
        e->owner = this;
        e->firstFrame = range.firstFrame;
        e->frameCount.store(range.frameCount, std::memory_order_relaxed);
        e->firstFrameOffset = range.firstFrameOffset;
        e->firstBlock = range.firstBlock;
        e->fileOffset = _windowOffset + range.byteOffset;
        e->loaded.store(false, std::memory_order_relaxed);
        e->beingRead = true;
        e->nextInOwner.store(_entries.load(std::memory_order_relaxed), std::memory_order_relaxed);
        _entries.store(e, std::memory_order_release);
        int64_t got = 0;
        // Never reads more than the entry holds.
        const bool ok = readInto(e->memory, e->fileOffset, std::min(range.byteCount, e->size), got);
        const int32_t arrived = ok ? framesArrived(range, got) : 0;
        // A read that does not move past f unlinks and returns the entry and fails the fetch, so
        // no empty entry remains listed.
        if (arrived <= 0 || arrived + range.firstFrame <= f) {
            _faults.failedReads.fetch_add(1, std::memory_order_relaxed);
            _unlinkEntry(e);
            pool->release(e);
            return false;
        }
        std::memset(e->memory + got, 0, size_t(e->size - got));
        if (arrived < range.frameCount) {
            _faults.failedReads.fetch_add(1, std::memory_order_relaxed);
            e->frameCount.store(arrived, std::memory_order_relaxed);
        }
        // Publishes the entry's memory and frame count to the audio thread.
        e->readCompleted(got);
        f = std::min<int64_t>(end, range.firstFrame + arrived);
        progress = true;
    }
    // Incomplete when the pool closed, or when a range could not be formed.
    return f >= end;
}

int32_t StreamSegment::read(float* output, int32_t o, int32_t f, int32_t c, int32_t channels)
{
    if (c <= 0)
        return 0;
    // a is the source frame. Past the file end the frames are zeros that count as delivered; a bad
    // channel count or a negative a returns 0, and channels below 1 write nothing.
    const int64_t a = int64_t(_firstFrame) + f;
    // A reader may take fewer channels than the segment has (the first ones
    // of each frame), never more.
    if (a >= _frames || channels < 1 || channels > _channels || a < 0) {
        if (channels > 0)
            std::fill(output + int64_t(o) * channels, output + int64_t(o + c) * channels, 0.0f);
        return a >= _frames ? c : 0;
    }
    // Example: _frames 1000, a 990, c 20 gives inside 10; if only 6 were loaded, 4 late frames are
    // counted and 16 returned, because frames past the end count as delivered.
    const int32_t inside = a + c > _frames ? int32_t(_frames - a) : c;
    const int32_t got = _readLoaded(output, o, int32_t(a), inside, channels);
    if (got < inside)
        _faults.lateFrames.fetch_add(inside - got, std::memory_order_relaxed);
    if (inside < c)
        std::fill(output + int64_t(o + inside) * channels, output + int64_t(o + c) * channels, 0.0f);
    return c - (inside - got);
}

int32_t StreamSegment::_readLoaded(float* output, int32_t o, int32_t f, int32_t c, int32_t channels)
{
    StreamCache* pool = cache();
    int32_t done = 0;
    if (pool) {
        // A Walk on the pool's walk counter is held while the head and entry list are traversed.
        zel::WalkCounter::Walk walk(pool->walks());
        int passed = 0;
        bool progress = true;
        // Each pass converts from the head or one entry. A pass ends the loop when nothing
        // matched, the matching entry is not loaded yet, or conversion fell short. passed spans
        // all passes, so at most one long walk is counted per call.
        while (done < c && progress) {
            progress = false;
            if (_head.loaded.load(std::memory_order_acquire)) {
                const int32_t first = _head.firstFrame;
                const int32_t n = _head.frameCount.load(std::memory_order_relaxed);
                if (f >= first && f < first + n) {
                    const int32_t k = std::min(c - done, first + n - f);
                    const int32_t got =
                        _convert(_head.memory, _head.firstFrameOffset, _head.firstBlock, f - first, k, output, o + done,
                                 channels);
                    done += got;
                    f += got;
                    progress = got == k;
                    continue;
                }
            }
            for (StreamCacheEntry* e = _entries.load(std::memory_order_acquire); e;
                 e = e->nextInOwner.load(std::memory_order_acquire)) {
                if (++passed == 1000)
                    _faults.longWalks.fetch_add(1, std::memory_order_relaxed);
                const int32_t first = e->firstFrame;
                if (f < first || f >= first + e->frameCount.load(std::memory_order_relaxed))
                    continue;
                if (!e->loaded.load(std::memory_order_acquire))
                    break;
                const int32_t n = e->frameCount.load(std::memory_order_relaxed);
                const int32_t k = std::min(c - done, first + n - f);
                if (k <= 0)
                    break;
                const int32_t got =
                    _convert(e->memory, e->firstFrameOffset, e->firstBlock, f - first, k, output, o + done, channels);
                done += got;
                f += got;
                progress = got == k;
                break;
            }
        }
    }
    // Whatever could not be delivered is zeroed, so the caller never sees stale samples.
    std::fill(output + int64_t(o + done) * channels, output + int64_t(o + c) * channels, 0.0f);
    return done;
}

int32_t StreamSegment::_convert(const uint8_t* memory, int32_t firstFrameOffset, int32_t firstBlock, int32_t j,
                                int32_t k, float* output, int32_t o, int32_t channels)
{
    if (_kind == kCompressed)
        return _decodeCompressed(memory, firstBlock, j, k, output, o, channels);
    // j frames into the buffer, plus the bytes before its first whole frame.
    const uint8_t* p = memory + int64_t(j) * frameBytes() + firstFrameOffset;
    float* out = output + int64_t(o) * channels;
    // All channels form one run of samples, converted in a single call, which lets 16-bit
    // little-endian data use the vector path across frames.
    if (channels == _channels) {
        _convertSamples(p, k * _channels, out);
        return k;
    }
    // The first channels of each frame only.
    for (int32_t i = 0; i < k; ++i)
        _convertSamples(p + int64_t(i) * frameBytes(), channels, out + int64_t(i) * channels);
    return k;
}

void StreamSegment::_convertSamples(const uint8_t* p, int n, float* out) const
{
    // Bytes per sample round the bit depth up: 12 bits uses 2. Little-endian 8-bit is unsigned
    // around 128 and big-endian is signed, so 0x80 gives 0.0 or -1.0.
    const int bytes = (_bits + 7) / 8;
    const bool little = _kind == kLittleEndianPCM;
    switch (bytes) {
    case 1:
        if (little)
            convertSamples(p, 1, n, out, [](const uint8_t* q) { return float(int(q[0]) - 128) / 128.0f; });
        else
            convertSamples(p, 1, n, out, [](const uint8_t* q) { return float(int8_t(q[0])) / 128.0f; });
        break;
    case 2:
        if (little)
            convertLE16(p, n, out);
        else
            convertSamples(p, 2, n, out, [](const uint8_t* q) { return float(int16_t(zel::loadBE16(q))) / 32768.0f; });
        break;
    // Bytes fill the top 24 bits and the arithmetic shift by 8 sign-extends: little-endian 00 00
    // 80 gives 0x80000000 >> 8, that is -8388608, so -1.0.
    case 3:
        if (little)
            convertSamples(p, 3, n, out, [](const uint8_t* q) {
                return float(int32_t(uint32_t(q[0]) << 8 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 24) >> 8) / 8388608.0f;
            });
        else
            convertSamples(p, 3, n, out, [](const uint8_t* q) {
                return float(int32_t(uint32_t(q[2]) << 8 | uint32_t(q[1]) << 16 | uint32_t(q[0]) << 24) >> 8) / 8388608.0f;
            });
        break;
    // Four or more bytes are read as float bit patterns, with no scaling.
    default:
        if (little)
            convertSamples(p, 4, n, out, [](const uint8_t* q) { return std::bit_cast<float>(zel::loadLE32(q)); });
        else
            convertSamples(p, 4, n, out, [](const uint8_t* q) { return std::bit_cast<float>(zel::loadBE32(q)); });
        break;
    }
}

int32_t StreamSegment::_decodeCompressed(const uint8_t* memory, int32_t firstBlock, int32_t j, int32_t k,
                                         float* output, int32_t o, int32_t channels)
{
    CompressedBlockReader reader;
    // The blocks the memory holds: up to the file's last block. The index
    // finds the block of frame j; the loop below checks it against the
    // block's own frame count.
    const int blocks = int(_index.size()) - firstBlock;
    // frame is the absolute frame of j; upper_bound finds the block b that holds it, and j becomes
    // relative to that block.
    const uint32_t frame = _index.empty() ? 0 : _index[size_t(firstBlock)] + uint32_t(j);
    int b = std::max(0, int(std::upper_bound(_index.begin() + firstBlock, _index.end(), frame) - _index.begin()) - 1 -
                            firstBlock);
    j -= _index.empty() ? 0 : int32_t(_index[size_t(firstBlock + b)] - _index[size_t(firstBlock)]);
    int32_t done = 0;
    // A block index past the list, or a block that fails to load, adds a bad block and zeros the
    // rest. Loading passes whether this is the file's first block. A j beyond a block's own frames
    // moves on to the next block.
    while (done < k) {
        const bool ok = b < blocks && reader.load(reinterpret_cast<const uint32_t*>(memory + int64_t(b) * kPage),
                                                  q2cf::kBlockWords, firstBlock + b == 0, _channels);
        if (!ok) {
            _faults.badBlocks.fetch_add(1, std::memory_order_relaxed);
            std::fill(output + int64_t(o + done) * channels, output + int64_t(o + k) * channels, 0.0f);
            return done;
        }
        if (j >= reader.frames()) {
            j -= reader.frames();
            ++b;
            continue;
        }
        const int32_t m = std::min(reader.frames() - j, k - done);
        for (int ch = 0; ch < channels; ++ch)
            for (int32_t at = 0; at < m;) {
                const int32_t f = j + at;
                // Pieces stop at group boundaries: with group size G and f = G - 3, the first
                // piece is 3 frames and the next starts on the boundary.
                const int32_t piece = std::min(m - at, q2cf::kGroupFrames - f % q2cf::kGroupFrames);
                reader.unpackInterleaved(f, piece, ch, _compressedScale, output + int64_t(o + done + at) * channels + ch,
                                         channels);
                at += piece;
            }
        done += m;
        j = 0;
        ++b;
    }
    return done;
}

int StreamSegment::entryCount() const
{
    int n = 0;
    // Acquire loads so a caller on another thread sees entries fully linked.
    for (StreamCacheEntry* e = _entries.load(std::memory_order_acquire); e; e = e->nextInOwner.load(std::memory_order_acquire))
        ++n;
    return n;
}

void StreamSegment::_unlinkEntry(StreamCacheEntry* entry)
{
    // Walks the links themselves, so unlinking the first entry and a later one are the same store.
    // The entry is not freed, and an entry not in the list changes nothing.
    std::atomic<StreamCacheEntry*>* link = &_entries;
    for (StreamCacheEntry* e = link->load(std::memory_order_relaxed); e; e = link->load(std::memory_order_relaxed)) {
        if (e == entry) {
            link->store(e->nextInOwner.load(std::memory_order_relaxed), std::memory_order_release);
            return;
        }
        link = &e->nextInOwner;
    }
}

void StreamSegment::_releaseCacheEntriesLocked()
{
    StreamCache* pool = cache();
    // Pops from the front and hands each entry back to the pool; the caller holds the pool's lock.
    while (StreamCacheEntry* e = _entries.load(std::memory_order_relaxed)) {
        _entries.store(e->nextInOwner.load(std::memory_order_relaxed), std::memory_order_release);
        pool->release(e);
    }
}

void StreamSegment::_releaseCacheEntries()
{
    StreamCache* pool = cache();
    // Skips taking the lock when there is nothing to release or no pool.
    if (!_entries.load(std::memory_order_acquire) || !pool)
        return;
    std::lock_guard<std::mutex> lock(pool->lock());
    _releaseCacheEntriesLocked();
}

void StreamSegment::close()
{
    // Entries go first while the pool is known, and unregistering precedes _releaseBuffers, which
    // clears _sourcePath, the registry key.
    _releaseCacheEntries();
    if (_registered) {
        std::lock_guard<std::mutex> lock(registry().mutex);
        auto it = registry().open.find(_sourcePath);
        if (it != registry().open.end()) {
            std::erase(it->second, this);
            if (it->second.empty())
                registry().open.erase(it);
        }
        _registered = false;
    }
    _releaseBuffers();
}

void StreamSegment::_releaseBuffers()
{
    // The head is marked unloaded before its memory is freed. The budget charge is returned, and
    // it is zero after a failed or repeated release, so nothing is subtracted twice. Regions, bits
    // and channels stay as they were.
    _head.loaded.store(false, std::memory_order_release);
    std::free(_head.memory);
    _head.memory = nullptr;
    _head.byteSize = 0;
    _head.frameCount.store(0, std::memory_order_relaxed);
    usedKilobytes.fetch_sub(_headKilobytes, std::memory_order_relaxed);
    _headKilobytes = 0;
    _index.clear();
    _index.shrink_to_fit();
    if (_fd >= 0)
        zel::platform::closeFile(_fd);
    _fd = -1;
    _windowOffset = _windowSize = _windowEnd = 0;
    _sourcePath.clear();
    _kind = kNone;
}

bool StreamSegment::sameAs(const StreamSegment& o) const
{
    // Compares what playback depends on; the path already matches through the registry key, while
    // kind, bits and preload are not compared.
    return _windowOffset == o._windowOffset && _windowSize == o._windowSize && _baseKey == o._baseKey &&
           _frequency == o._frequency && _frames == o._frames && _channels == o._channels &&
           _firstFrame == o._firstFrame && _endFrame == o._endFrame && _regions == o._regions && _gain == o._gain;
}

ref_ptr<StreamSegment> StreamSegment::findShared(const StreamSegment& wanted, AudioFile* file, int32_t firstFrame,
                                                 int32_t frames)
{
    if (!file)
        return nullptr;
    // The probe is filled the way open would fill it, without opening. Its destructor's close runs
    // after the registry lock is released, since the lock is declared later.
    StreamSegment probe;
    sourceWindow(file, rawFileOf(file), probe._sourcePath, probe._windowOffset, probe._windowSize);
    probe._baseKey = wanted._baseKey;
    probe._gain = wanted._gain;
    probe._regions = wanted._regions;
    probe._frequency = file->Format().frequency;
    probe._frames = file->Length();
    probe._channels = file->Channels();
    probe._firstFrame = firstFrame;
    probe._endFrame = firstFrame + frames;
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().open.find(probe._sourcePath);
    if (it == registry().open.end())
        return nullptr;
    for (StreamSegment* s : it->second) {
        // Segments whose tryAddRef fails are skipped; the reference it took is released once found
        // holds the segment.
        if (s->sameAs(probe) && s->tryAddRef()) {
            ref_ptr<StreamSegment> found(s);
            ref_base::release(s);
            return found;
        }
    }
    return nullptr;
}

void StreamSegment::addMergedSegment(MergedSegmentStreamHolder* merged)
{
    // The holders are not owned; the list is guarded by _mergedLock in every accessor.
    std::lock_guard<std::mutex> lock(_mergedLock);
    _mergedSegments.push_back(merged);
}

void StreamSegment::removeMergedSegment(MergedSegmentStreamHolder* merged)
{
    std::lock_guard<std::mutex> lock(_mergedLock);
    std::erase(_mergedSegments, merged);
}

void StreamSegment::markOtherMergedSegments(const MergedSegmentStreamHolder* merged)
{
    std::lock_guard<std::mutex> lock(_mergedLock);
    // Only a holder already listed may mark the others; otherwise an error is logged and nothing
    // is marked.
    if (std::find(_mergedSegments.begin(), _mergedSegments.end(), merged) == _mergedSegments.end()) {
        logError("Plugins/Pellory/files/StreamSegment(1455): assertion failed: "
                 "seg->MergedSegment() && seg->MergedSegment()->streamSegment() == this");
        return;
    }
    for (MergedSegmentStreamHolder* other : _mergedSegments)
        if (other != merged)
            other->markOutdated();
}

std::vector<MergedSegmentStreamHolder*> StreamSegment::mergedSegments() const
{
    std::lock_guard<std::mutex> lock(_mergedLock);
    // Returns a copy taken under the lock, so callers iterate without holding it.
    return _mergedSegments;
}
