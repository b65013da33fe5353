#pragma once
#include "BlockDrivers.h"
#include "ParamConvertCallBack.h"
#include "StreamWindow.h"

#include "ParkedReferences.h"
#include "StreamVoiceRecord.h"

#include "CellDoc.h"
#include "QeltProgramDoc.h"
#include "RefCount.h"

#include <atomic>
#include <cstdint>

class DeferredDeletionQueue;
class StreamSegment;

namespace Pellory {

// A cell's release values as the sampler part's parameter conversion gives
// them: "ReleaseGain" (0.5 is unity) and "ReleaseLoudnessFollow".
struct CellReleaseParams {
    static constexpr int32_t kReleaseGain = 2;
    static constexpr int32_t kReleaseLoudnessFollow = 4;
    double releaseGain = 0.5;
    double releaseLoudnessFollow = 0.0;
};

// The sample-playback state of one voice: which part of the cell's stream
// segment is heard (attack and sustain, loop and loop crossfade, release
// crossfade, release region, end), read through three windows. The playback
// state machines (CellOscillatorRender.h) render one state after the other
// and call the transitions below when a reader reaches its region end.
//
// Threads: everything on the audio thread, except refill, which the
// streaming thread calls without a lock; it reads only the record the
// oscillator publishes to (stream, state, loop flag, reader positions): its
// own, or the one its owner gave with publishTo until the next reset.
// Nothing allocates; reset hands the references to the deferred-deletion
// ring.
class CellOscillator {
public:
    enum State : int32_t {
        InSustain = 1,
        InLoopXFade = 2,
        InReleaseXFade = 4,
        InLoopReleaseXFade = 5,
        InReleaseRegionXFade = 6,
        InReleaseRegion = 7,
        InReleaseTail = 8,
        Ended = 9,
    };

    CellOscillator() { _own.state.store(Ended, std::memory_order_relaxed); }
    ~CellOscillator();
    CellOscillator(const CellOscillator&) = delete;
    CellOscillator& operator=(const CellOscillator&) = delete;

    // The voice's per-note reset: readers cleared, no stream, increment 0;
    // the references go to the deferred-deletion ring.
    void resetReaders();
    // Binds the cell's stream segment (its segment's merged segment's) and
    // takes the output rate, the pitch ratio, the loop flag and the
    // segment's equal-power value. False when the cell has no stream
    // segment (then only the references and the equal-power value are set).
    bool setup(const ParamConvertCallBack* convert, ref_ptr<QeltProgramDoc> program, ref_ptr<CellDoc> cell, int32_t sampleRate);
    // The same from a stream segment alone, with the release values given
    // (no cell to convert them from).
    bool setupStream(ref_ptr<StreamSegment> segment, int32_t sampleRate, bool loopOn, float equalPower,
                     const CellReleaseParams& release = {});
    // The first state and reader 0's region; offset in whole frames.
    void startAt(int32_t offset);
    // Note-off: starts the release crossfade in states 1 and 2. level is the
    // sounding note's linear amplitude, compared with the segment's reference
    // level when the release follows loudness.
    void keyUp(float level = 0.0f);
    // The segment's regions may have changed while the voice plays.
    void refreshRegions();
    // The voice is freed: state 9 when a stream is bound; the record it
    // published to names no stream any more and it publishes to its own
    // again; the references go to the deferred-deletion ring (parked and
    // retried while it is busy).
    void reset();
    // From now until reset, what a refill pass reads goes to record (the
    // current values first, the stream last).
    void publishTo(StreamVoiceRecord& record);
    // Moves the references that the ring refused so far to other (as many as
    // it has room for), so that none stays in the voice once it is given up.
    template <int32_t M>
    void handParkedTo(ParkedReferences<M>& other)
    {
        _parked.moveTo(other);
    }
    int32_t parkedCount() const { return _parked.count(); }

    void _endOfLoop(bool duringRelease);
    // Loop crossfade over: reader 0 continues at reader 1's position. With
    // duringRelease (XFade3) the state becomes 4 instead of 1.
    void _enterSustain(bool duringRelease = false);
    bool _mustStop() const { return _reader.stopped() || _loopReader.stopped() || _releaseReader.stopped(); }

    // Streaming thread: asks the segment for what the readers read next,
    // through the record published to.
    void refill() const { _seen->refill(); }

    // The 14 playback state machines: render<Family, R, Voice> renders the
    // stretch [start, start + count) of the voice's outputs and answers the
    // frames advanced (CellOscillatorRender.h).
    template <class Family, Route R, class Voice>
    int32_t render(const VoiceRenderContext& context, int32_t start, int32_t count);

#define PELLORY_STATE_MACHINE(F, R)                                                                        \
    template <class Voice>                                                                                 \
    int32_t render_##F##_##R(const VoiceRenderContext& context, int32_t start, int32_t count)              \
    {                                                                                                      \
        return render<F, Route::R, Voice>(context, start, count);                                          \
    }
    PELLORY_STATE_MACHINE(F0, Sends)
    PELLORY_STATE_MACHINE(F0, Main)
    PELLORY_STATE_MACHINE(F1, Sends)
    PELLORY_STATE_MACHINE(F1, Main)
    PELLORY_STATE_MACHINE(F2, Sends)
    PELLORY_STATE_MACHINE(F2, Main)
    PELLORY_STATE_MACHINE(F3, Sends)
    PELLORY_STATE_MACHINE(F3, Main)
    PELLORY_STATE_MACHINE(F4, Sends)
    PELLORY_STATE_MACHINE(F4, Main)
    PELLORY_STATE_MACHINE(F5, Sends)
    PELLORY_STATE_MACHINE(F5, Main)
    PELLORY_STATE_MACHINE(FV, Sends)
    PELLORY_STATE_MACHINE(FV, Main)
#undef PELLORY_STATE_MACHINE

    // Layout switches, one per kind: the channel count picks the driver
    // (0 renders nothing and counts the frames, 1 to 7 their own, any other
    // value the 8-channel one).
    template <Kind K, class Family, Route R, class Voice>
    int32_t renderKind(const VoiceRenderContext& context, int32_t start, int32_t count, ReadArgs<K>& readers,
                       int32_t channels);
    template <class Family, Route R, class Voice>
    int32_t renderSilence(const VoiceRenderContext& context, int32_t start, int32_t count, int32_t channels);
    template <class Family, Route R, class Voice>
    int32_t renderLoopXFade(const VoiceRenderContext& context, int32_t start, int32_t count);
    template <class Family, Route R, class Voice>
    int32_t renderXFade3(const VoiceRenderContext& context, int32_t start, int32_t count);

    int32_t state() const { return _state.load(std::memory_order_relaxed); }
    void setState(int32_t s)
    {
        _state.store(s, std::memory_order_relaxed);
        _seen->state.store(s, std::memory_order_relaxed);
    }
    StreamSegment* stream() const { return _stream.get(); }
    CellDoc* cell() const { return _cell.get(); }
    int32_t channelCount() const { return _channels; }

    // The release crossfade's equal-power weight: 1 for any nonzero value,
    // 0 for zero and NaN.
    float releaseEqualPower() const { return (_equalPower < 0.0f || _equalPower > 0.0f) ? 1.0f : 0.0f; }
    // Advance of the loop crossfade per output frame: the increment in
    // source frames times 1 / length, rounded to float.
    float loopAdvance() const;

    // Reader positions for the streaming thread; the state machines call it
    // after every render call, the transitions after they move a reader.
    void publish();

    // Fields the voice, the switches and the tests read.
    int32_t _sampleRate = 44100;
    bool _loopOn = false;
    float _equalPower = 1.0f;
    int32_t _loopXFadePos = 0;
    int32_t _loopXFadeLen = 0;
    float _loopXFadeStep = 0.0f;
    int32_t _releaseXFadePos = 0;
    int32_t _releaseXFadeLen = 0;
    float _releaseXFadeStep = 0.0f;
    double _pitchRatio = 1.0;
    FixedPos _increment = 0;
    float _releaseGain = 1.0f;
    CellReleaseParams _release;
    // Sample channels as the switches see them (the segment's count, at most
    // 8: a wider sample plays its first eight).
    int32_t _channels = 0;
    StreamWindow _reader;
    StreamWindow _loopReader;
    StreamWindow _releaseReader;
    // Where reset hands its references; the process's ring unless a test
    // gives another.
    DeferredDeletionQueue* _deletionQueue = nullptr;

private:
    bool bind(StreamSegment* segment, int32_t sampleRate, bool loopOn);
    CellReleaseParams releaseParams() const;
    bool loopPresent() const;
    // Reader positions for the streaming thread, after every render call
    // and transition.
    void handOverReferences();

    std::atomic<int32_t> _state{Ended};
    // What a refill pass reads: _own, or the owner's record (publishTo).
    StreamVoiceRecord _own;
    StreamVoiceRecord* _seen = &_own;
    const ParamConvertCallBack* _paramConvert = nullptr;
    ref_ptr<QeltProgramDoc> _program;
    ref_ptr<CellDoc> _cell;
    ref_ptr<StreamSegment> _stream;
    // References that reset could not hand over yet (the ring was busy).
    static constexpr int32_t kParked = 12;
    ParkedReferences<kParked> _parked;
};

} // namespace Pellory

#include "CellOscillatorRender.h"
