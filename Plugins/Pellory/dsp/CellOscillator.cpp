/*
 * Plays one cell from a streamed segment through three stream windows: the main reader, a loop
 * reader used during loop crossfades, and a release reader for the release region. setup or
 * setupStream binds the segment and derives the fixed-point increment. startAt then picks the
 * first region and state. During playback, _endOfLoop and _enterSustain move the readers at region
 * ends, keyUp starts the release crossfade, and refreshRegions follows region edits. State and
 * positions are published through atomics in the record _seen points to, which is the oscillator's
 * own record until publishTo switches it. reset and resetReaders park references for deferred
 * deletion instead of releasing them here.
 */
#include "CellOscillator.h"

#include "CellDoc.h"
#include "DeferredDeletionQueue.h"
#include "MergedSegment.h"
#include "QeltProgramDoc.h"
#include "SegmentDoc.h"
#include "StreamSegment.h"

#include <algorithm>
#include <cmath>

namespace Pellory {

namespace {

// The segment's regions as the oscillator's positions.
struct Regions {
    // Each bound becomes a FixedPos; the crossfade length stays a frame count.
    explicit Regions(const StreamRegions& r)
        : attackStart(FixedPos(r.attackStart)), attackEnd(FixedPos(r.attackEnd)),
          sustainStart(FixedPos(r.sustainStart)), sustainEnd(FixedPos(r.sustainEnd)),
          releaseStart(FixedPos(r.releaseStart)), releaseEnd(FixedPos(r.releaseEnd)),
          loopStart(FixedPos(r.loopStart)), loopEnd(FixedPos(r.loopEnd)), loopXFadeLength(r.loopXFadeLength)
    {
    }

    // A region exists only when start is below end, so equal bounds mean it is absent.
    bool attack() const { return attackStart < attackEnd; }
    bool sustain() const { return sustainStart < sustainEnd; }
    bool release() const { return releaseStart < releaseEnd; }
    bool crossfadeLoop() const { return loopXFadeLength > 0; }
    // Wrapping the reader seamlessly (startAt, _endOfLoop, refreshRegions) requires the loop's
    // start and end to share the same sub-frame fraction.
    bool fractionsDiffer() const { return fixedFraction(loopStart) != fixedFraction(loopEnd); }
    // The release region starts after the reader's window start.
    bool releaseAfter(const StreamWindow& r) const
    {
        // Dividing the raw value by 2^32 gives frames, which are compared with the window's buffer
        // start; a release start of 1000.5 frames against a buffer start of 1000 is true.
        return double(int64_t(releaseStart)) / 4294967296.0 > double(r.bufferStart);
    }

    FixedPos attackStart, attackEnd, sustainStart, sustainEnd, releaseStart, releaseEnd, loopStart, loopEnd;
    int32_t loopXFadeLength;
};

FixedPos frames(int32_t n)
{
    return fixedFromParts(n, 0);
}

// The region end a refresh takes: a different end the reader has not yet
// buffered up to.
bool takeEnd(StreamWindow& r, FixedPos end)
{
    // Worked case: with a buffer start of 1000 and a valid end of 200, the reader holds data up to
    // 1200, so a new end at 1150 is refused and the old end stays. A true result tells
    // refreshRegions to mark the reader.
    if (end == r.regionEnd || r.validEnd + r.bufferStart >= fixedWhole(end))
        return false;
    r.regionEnd = end;
    return true;
}

} // namespace

CellOscillator::~CellOscillator() = default;

void CellOscillator::resetReaders()
{
    _reader.clear();
    _loopReader.clear();
    _releaseReader.clear();
    // Clearing the published segment with release ordering tells observers the voice has no data
    // before the references are parked.
    _seen->segment.store(nullptr, std::memory_order_release);
    handOverReferences();
    _increment = 0;
    _channels = 0;
}

bool CellOscillator::setup(const ParamConvertCallBack* convert, ref_ptr<QeltProgramDoc> program, ref_ptr<CellDoc> cell,
                           int32_t sampleRate)
{
    _paramConvert = convert;
    _program = std::move(program);
    _cell = std::move(cell);
    // Without a segment doc, equal power stays 1.
    _equalPower = 1.0f;
    // The stream is counted while its merged segment cannot be freed; the
    // merged segment itself is never counted here (the loader may drop it
    // meanwhile, and its last release must not happen on this thread).
    ref_ptr<StreamSegment> segment;
    if (_cell && _cell->Segment()) {
        const ref_ptr<SegmentDoc>& doc = _cell->Segment();
        // The cast gives null for a segment that is not a StreamSegment; bind then returns false.
        doc->withMergedSegment([&segment](const MergedSegmentDoc* merged) {
            if (merged && merged->streamSegment())
                segment = ref_ptr<StreamSegment>(dynamic_cast<StreamSegment*>(merged->streamSegment().get()));
        });
        _equalPower = float(doc->loopXFade().equalPower);
    }
    // The loop is on when the cell's loop-mode parameter is at least 0.5, and off when there is no
    // cell.
    return bind(segment.get(), sampleRate, _cell && _cell->param(CellDoc::eCellLoopMode) >= 0.5f);
}

bool CellOscillator::setupStream(ref_ptr<StreamSegment> segment, int32_t sampleRate, bool loopOn, float equalPower,
                                 const CellReleaseParams& release)
{
    // With no converter, releaseParams returns the _release given here.
    _paramConvert = nullptr;
    _equalPower = equalPower;
    _release = release;
    return bind(segment.get(), sampleRate, loopOn);
}

CellReleaseParams CellOscillator::releaseParams() const
{
    if (!_paramConvert || !_cell)
        return _release;
    CellReleaseParams p;
    constexpr int32_t gain = CellReleaseParams::kReleaseGain, follow = CellReleaseParams::kReleaseLoudnessFollow;
    // Raw cell parameter values go through the converter callback for each release field.
    p.releaseGain = _paramConvert->convert(gain, double(_cell->param(gain)));
    p.releaseLoudnessFollow = _paramConvert->convert(follow, double(_cell->param(follow)));
    return p;
}

bool CellOscillator::bind(StreamSegment* segment, int32_t sampleRate, bool loopOn)
{
    // A null segment fails and leaves all state as it was.
    if (!segment)
        return false;
    _stream = segment;
    _sampleRate = sampleRate;
    _releaseGain = 1.0f;
    // For example, a 44100 Hz stream at 48000 Hz gives 0.91875 source frames per output frame.
    _pitchRatio = double(_stream->frequency()) / double(_sampleRate);
    _increment = fixedFromDouble(_pitchRatio);
    _loopOn = loopOn;
    _channels = std::min(_stream->channels(), kMaxChannels);
    for (StreamWindow* r : {&_reader, &_loopReader, &_releaseReader})
        r->setStream(_stream.get());
    _seen->loops.store(loopOn, std::memory_order_relaxed);
    // Stored after the loop flag with release ordering, so an observer that acquires the segment
    // also sees that flag.
    _seen->segment.store(_stream.get(), std::memory_order_release);
    return true;
}

bool CellOscillator::loopPresent() const
{
    if (!_loopOn || !_stream)
        return false;
    const StreamRegions& r = _stream->regions();
    return FixedPos(r.loopStart) < FixedPos(r.loopEnd);
}

void CellOscillator::startAt(int32_t offset)
{
    if (!_stream) {
        setState(Ended);
        return;
    }
    const Regions g(_stream->regions());
    // Seamless means the main reader wraps at the loop end by itself: a loop with no crossfade and
    // equal fractions.
    const bool loop = loopPresent();
    const bool seamless = loop && !g.crossfadeLoop() && !g.fractionsDiffer();
    int32_t state = InSustain;
    FixedPos begin = 0, end = 0;
    bool wrap = false;
    if (g.attack()) {
        begin = g.attackStart;
        if (loop) {
            end = g.loopEnd;
            wrap = seamless;
        } else {
            // Without a loop, playback runs from the attack start to the first end found among
            // sustain, release and attack.
            end = g.sustain() ? g.sustainEnd : g.release() ? g.releaseEnd : g.attackEnd;
        }
    } else if (g.sustain()) {
        begin = g.sustainStart;
        end = loop ? g.loopEnd : g.sustainEnd;
        wrap = seamless;
    } else if (g.release()) {
        state = InReleaseRegion;
        begin = g.releaseStart;
        end = g.releaseEnd;
    } else {
        setState(Ended);
        publish();
        return;
    }
    setState(state);
    FixedPos position = begin + frames(offset);
    // The offset is clamped to one frame before the end; with begin 100, end 150 and offset 80,
    // the result is 149.
    if (position >= end)
        position = end - kFixedOne;
    if (wrap)
        _reader.setLoopRegion(position, end, g.loopStart);
    else
        _reader.setRegion(position, end);
    publish();
}

void CellOscillator::_endOfLoop(bool duringRelease)
{
    const Regions g(_stream->regions());
    // How far the reader ran past its end, carried into the new region so the fraction is kept: an
    // end of 500.0 and a position of 500.25 resume at loopStart + 0.25. _stream must be set here.
    const FixedPos overshoot = _reader.absolute() - _reader.regionEnd;
    if (loopPresent()) {
        // Crossfade: the main reader runs past the loop end by the crossfade length while the loop
        // reader starts at the loop start. A length of 256 gives a step of 0.00390625;
        // crossfadeLoop() guarantees the length is not 0.
        if (g.crossfadeLoop()) {
            _loopXFadePos = 0;
            setState(duringRelease ? InLoopReleaseXFade : InLoopXFade);
            _loopXFadeLen = g.loopXFadeLength;
            _loopXFadeStep = float(1.0 / _loopXFadeLen);
            _reader.setRegion(_reader.absolute(), g.loopEnd + frames(_loopXFadeLen));
            _loopReader.setRegion(g.loopStart + overshoot, g.loopStart + frames(_loopXFadeLen));
        } else if (!g.fractionsDiffer()) {
            _reader.setLoopRegion(g.loopStart + overshoot, g.loopEnd, g.loopStart);
        } else {
            _reader.setRegion(g.loopStart + overshoot, g.loopEnd);
        }
    } else if (g.release() && g.releaseAfter(_reader)) {
        setState(duringRelease ? InReleaseRegionXFade : InReleaseRegion);
        _reader.setRegion(g.releaseStart + overshoot, g.releaseEnd);
    } else {
        setState(Ended);
    }
}

void CellOscillator::_enterSustain(bool duringRelease)
{
    setState(duringRelease ? InReleaseXFade : InSustain);
    // After a crossfade, the main reader takes over from the loop reader's position up to the loop
    // end.
    _reader.setRegion(_loopReader.absolute(), FixedPos(_stream->regions().loopEnd));
}

void CellOscillator::keyUp(float level)
{
    const int32_t s = state();
    if (!_stream || (s != InSustain && s != InLoopXFade))
        return;
    const Regions g(_stream->regions());
    // Release needs a release region after the reader's window; otherwise the key-up is ignored.
    if (!g.release() || !g.releaseAfter(_reader))
        return;
    const int32_t key = std::clamp(_stream->baseKey(), 24, 96);
    _releaseXFadePos = 0;
    // The crossfade shortens as the key rises: key 60 at 48000 Hz gives exp(-3.04) × 48000, about
    // 2296 frames; key 24 gives about 7266 and key 96 about 726.
    _releaseXFadeLen = int32_t(expf(-1.12f - float(key) * 0.032f) * float(_sampleRate));
    _releaseXFadeStep = 1.0f / float(_releaseXFadeLen);
    _releaseReader.setRegion(g.releaseStart, g.releaseEnd);
    setState(s == InLoopXFade ? InLoopReleaseXFade : InReleaseXFade);
    const CellReleaseParams release = releaseParams();
    const double follow = release.releaseLoudnessFollow;
    const double gain = release.releaseGain;
    if (follow <= 0.0) {
        // With no loudness follow, a gain of 0.5 gives 4 × 0.25 = 1.0.
        _releaseGain = float(4.0 * gain * gain);
    } else {
        const double reference = _stream->referenceLevel();
        if (double(level) < 1e-10 || reference < 1e-10) {
            _releaseGain = 0.0f;
        } else {
            // The gain shifts by the dB gap between the key level and the reference, scaled by
            // follow as a percentage. Level 0.5, reference 1, follow 100 and gain 0.5 give v = 0.5
            // - 0.0602 = 0.4398, so the release gain is about 0.774.
            const double v = gain + (20.0 * std::log10(double(level)) - 20.0 * std::log10(reference)) * follow * 0.01;
            _releaseGain = float(4.0 * v * v);
        }
    }
    publish();
}

void CellOscillator::refreshRegions()
{
    const int32_t s = state();
    // Relies on the state order: states after InReleaseTail have no regions to refresh.
    if (!_stream || s > InReleaseTail)
        return;
    const Regions g(_stream->regions());
    bool changed[3] = {false, false, false};
    switch (s) {
    case InSustain:
    case InReleaseXFade:
        if (loopPresent()) {
            changed[0] = takeEnd(_reader, g.loopEnd);
            if (!g.crossfadeLoop() && !g.fractionsDiffer() && _reader.loopStart != g.loopStart) {
                _reader.loopStart = g.loopStart;
                changed[0] = true;
            }
        } else {
            changed[0] = takeEnd(_reader, g.sustainEnd);
        }
        if (s == InReleaseXFade)
            changed[2] = takeEnd(_releaseReader, g.releaseEnd);
        break;
    case InLoopXFade:
    case InLoopReleaseXFade: {
        // A length of at least 1 keeps the step finite.
        const int32_t length = std::max(g.loopXFadeLength, 1);
        if (length != _loopXFadeLen) {
            _loopXFadeLen = length;
            changed[1] = true;
        }
        _loopXFadeStep = float(1.0 / _loopXFadeLen);
        changed[0] = takeEnd(_reader, g.loopEnd + frames(length));
        // takeEnd is on the left of ||, so it runs even when the length already changed.
        changed[1] = takeEnd(_loopReader, g.loopStart + frames(length)) || changed[1];
        if (s == InLoopReleaseXFade)
            changed[2] = takeEnd(_releaseReader, g.releaseEnd);
        break;
    }
    case InReleaseRegionXFade:
        changed[0] = takeEnd(_reader, g.releaseEnd);
        changed[2] = takeEnd(_releaseReader, g.releaseEnd);
        break;
    case InReleaseRegion:
        changed[0] = takeEnd(_reader, g.releaseEnd);
        break;
    case InReleaseTail:
        changed[2] = takeEnd(_releaseReader, g.releaseEnd);
        break;
    default:
        break;
    }
    StreamWindow* readers[3] = {&_reader, &_loopReader, &_releaseReader};
    for (int i = 0; i < 3; ++i) {
        if (!changed[i])
            continue;
        StreamWindow& r = *readers[i];
        r.flags |= StreamWindow::kRegionMoved;
        // A reader already at its old end drops its buffer and seeks to the new end.
        if (r.atRegionEnd()) {
            r.bufferCount = 0;
            r.seek(r.regionEnd);
        }
    }
}

void CellOscillator::reset()
{
    if (_stream)
        setState(Ended);
    _seen->segment.store(nullptr, std::memory_order_release);
    // When publishing to an outside record, the voice switches back to its own record, which keeps
    // the current state but no segment.
    if (_seen != &_own) {
        _own.state.store(state(), std::memory_order_relaxed);
        _own.segment.store(nullptr, std::memory_order_relaxed);
        _seen = &_own;
    }
    _reader.stream = _loopReader.stream = _releaseReader.stream = nullptr;
    handOverReferences();
}

void CellOscillator::publishTo(StreamVoiceRecord& record)
{
    // Switching to the record already in use does nothing. Otherwise every field is copied, the
    // segment last with release ordering, before the switch.
    if (&record == _seen)
        return;
    record.state.store(_seen->state.load(std::memory_order_relaxed), std::memory_order_relaxed);
    record.loops.store(_seen->loops.load(std::memory_order_relaxed), std::memory_order_relaxed);
    for (int i = 0; i < 2; ++i)
        record.position[i].store(_seen->position[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
    record.segment.store(_seen->segment.load(std::memory_order_relaxed), std::memory_order_release);
    _seen = &record;
}

void CellOscillator::handOverReferences()
{
    // An injected queue takes precedence over the global one.
    DeferredDeletionQueue& queue = _deletionQueue ? *_deletionQueue : deferredDeletionQueue();
    auto park = [this](auto& reference) {
        if (!reference)
            return;
        // A second reference first, so that dropping the member never deletes.
        ref_ptr<ref_base> held(reference.get());
        reference = nullptr;
        // Every place taken: the ring has been busy for four notes; the
        // release happens here after all.
        _parked.park(held);
    };
    // All three references are parked and then flushed to the queue together.
    park(_cell);
    park(_stream);
    park(_program);
    _parked.flush(queue);
}

float CellOscillator::loopAdvance() const
{
    // The raw fraction times 2^-32 plus the whole part gives source frames per output frame.
    const double increment =
        double(uint32_t(fixedFraction(_increment))) * 2.3283064365386963e-10 + double(uint32_t(fixedWhole(_increment)));
    // Crossfade progress per output frame: an increment of 1.5 with a length of 256 gives about
    // 0.00586.
    return float(increment * double(_loopXFadeStep));
}

void CellOscillator::publish()
{
    // Only the whole frames of the main and release readers are published, with relaxed ordering.
    _seen->position[0].store(fixedWhole(_reader.absolute()), std::memory_order_relaxed);
    _seen->position[1].store(fixedWhole(_releaseReader.absolute()), std::memory_order_relaxed);
}

} // namespace Pellory
