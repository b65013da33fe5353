#pragma once
// Pieces the sample-playing instruments share: the playhead's step, the
// four-pole ladder of the sampler and the seven-oscillator synthesizer, and
// the hand-over of a content item from the control thread to the audio thread.

#include "Q2SynthVoice.h"
#include "qxParameterType.h"

#include "realtime/SpscRing.h"

#include <atomic>
#include <cstdint>

class qxStreamInfo;

namespace Zel::Q2 {

class Q2ContentItem;
class content;
class EnvelopeParams;

// Audio thread: moves the playhead by its increment and answers the
// interpolated left and right values. A playhead without a loop stops at the
// end (increment 0, values 0) and answers 0 from then on. One-channel and
// many-channel samples give their first channel on both sides.
void advanceSamplePlayhead(SamplePlayhead& playhead, float& left, float& right);

// One channel of the four-pole ladder with saturating feedback.
struct LadderFilter {
    float g = 0.0f;
    float k = 0.0f;
    float previousInput = 0.0f;
    float stage[4] = {};
    float feedback = 0.0f;
    float spare = 0.0f;
    int32_t output = 3; // the stage that is the output

    void clear() { *this = LadderFilter{}; }
    // fc: cutoff as a normalised angular frequency; res: 0..1.
    void setCutoff(float fc, float res);
    float process(float x);
};

// The matrix destination list of the instruments with an own "Detune" destination.
const qxParameterTypeString& detuneDestinationType();
// The stream's sample rate, or the default rate without one.
float sampleRateOf(const qxStreamInfo* info);

// The envelope rows of the sample players, in their order: Attack, Hold,
// Decay, Sustain, Release, a row that is no envelope setting (skipped), Vel
// Sens. Row k takes the normalised value x; the Attack or Hold time comes
// as the caller maps it. Raises the change counter.
void setEnvelopeRow(EnvelopeParams& p, int32_t k, float x, float stageTime);

// Modulation destination number of "Detune".
constexpr int32_t kDetuneDestination = 19;

// The content item an instrument plays, handed over without locks. The
// control thread replaces it; the item replaced waits in a queue until the
// audio thread finds no voice playing it, then goes to the content pool's
// deferred release (never freed on the audio thread).
//
// Threads: replace, releaseAll, held from the control thread; current and
// releaseUnused from the audio thread.
class ContentHandOver {
public:
    static constexpr uint32_t kQueueCapacity = 64;

    ContentHandOver() = default;
    ~ContentHandOver() { releaseAll(); }
    ContentHandOver(const ContentHandOver&) = delete;
    ContentHandOver& operator=(const ContentHandOver&) = delete;

    // Control thread: the pool that gets replaced items back (null: they are
    // kept until releaseAll).
    void setPool(content* pool) { _pool = pool; }
    // Control thread: makes item current (the reference passes to this
    // object). False when the queue is full: nothing changes and the caller
    // keeps its reference.
    bool replace(Q2ContentItem* item);
    // Control thread: the item set last.
    Q2ContentItem* held() const { return _current.load(std::memory_order_acquire); }
    // Control thread: loads the path text (data, zero-terminated within size)
    // through the pool and makes it current when accept agrees. The current
    // path answers true at once; an empty path, no pool, a failed load or a
    // refused item answer false and keep the current item.
    bool loadPath(content* pool, const void* data, uint32_t size, bool (*accept)(const Q2ContentItem*));
    // Control thread: the current item's path with its length + 1 in *size
    // (null and 0 without an item).
    void* pathProperty(int32_t* size) const;
    // Control thread, with the audio thread stopped: releases every item.
    void releaseAll();

    // Audio thread.
    Q2ContentItem* current() const { return _current.load(std::memory_order_acquire); }
    // Audio thread: hands the queued items that inUse(item) denies to the
    // pool, in queue order, stopping at the first one still played.
    template <class InUse>
    void releaseUnused(InUse inUse)
    {
        for (;;) {
            if (!_waiting && !_queue.pop(_waiting))
                return;
            if (inUse(_waiting) || !releaseToPool(_waiting))
                return;
            _waiting = nullptr;
        }
    }

private:
    bool releaseToPool(Q2ContentItem* item);

    std::atomic<Q2ContentItem*> _current{nullptr};
    zel::SpscRing<Q2ContentItem*, kQueueCapacity> _queue; // control → audio
    Q2ContentItem* _waiting = nullptr;                   // audio thread: popped, still played
    content* _pool = nullptr;
};

} // namespace Zel::Q2
