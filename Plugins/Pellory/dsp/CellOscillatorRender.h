/*
 * Plays one voice's sample stream for one stretch of output. render reads the state and picks the
 * readers and read kind for it. renderKind turns the sample channel count into a compile-time N
 * for the block drivers. render then applies the state change that a finished crossfade or a
 * reader at its region end calls for, and repeats on the rest of the stretch, so one call may pass
 * through several states. Crossfade positions are rebuilt from the oscillator's integer frame
 * counters on every call, and each call ends with publish, so the streaming thread sees the new
 * reader positions.
 */
#pragma once
// The cell oscillator's playback state machines and layout switches;
// included by CellOscillator.h. Audio thread; nothing allocates.
#include <algorithm>
#include <type_traits>

namespace Pellory {

namespace detail {

// f(std::integral_constant<int, N>) for the channel count: 1 to 7 their own,
// any other value (8 and above, negative) the 8-channel case.
template <class F>
int32_t byChannelCount(int32_t channels, F&& f)
{
    // Only 1 to 7 get their own instantiation; the callers turn 0 away first, and anything else,
    // negative included, takes the 8-channel case.
    switch (channels) {
    case 1:
        return f(std::integral_constant<int, 1>{});
    case 2:
        return f(std::integral_constant<int, 2>{});
    case 3:
        return f(std::integral_constant<int, 3>{});
    case 4:
        return f(std::integral_constant<int, 4>{});
    case 5:
        return f(std::integral_constant<int, 5>{});
    case 6:
        return f(std::integral_constant<int, 6>{});
    case 7:
        return f(std::integral_constant<int, 7>{});
    default:
        return f(std::integral_constant<int, 8>{});
    }
}

} // namespace detail

template <Kind K, class Family, Route R, class Voice>
int32_t CellOscillator::renderKind(const VoiceRenderContext& context, int32_t start, int32_t count,
                                   ReadArgs<K>& readers, int32_t channels)
{
    // With zero channels nothing is read or written, but the frames still count as advanced, so
    // render moves on.
    if (channels == 0)
        return count;
    return detail::byChannelCount(channels, [&](auto n) {
        return renderBlocks<K, Family, R, decltype(n)::value, Voice>(_increment, context, start, count, readers);
    });
}

template <class Family, Route R, class Voice>
int32_t CellOscillator::renderSilence(const VoiceRenderContext& context, int32_t start, int32_t count,
                                      int32_t channels)
{
    // As in renderKind: zero channels counts the frames without writing them.
    if (channels == 0)
        return count;
    return detail::byChannelCount(channels, [&](auto n) {
        return renderSilenceBlocks<Family, R, decltype(n)::value, Voice>(_increment, context, start, count);
    });
}

template <class Family, Route R, class Voice>
int32_t CellOscillator::renderLoopXFade(const VoiceRenderContext& context, int32_t start, int32_t count)
{
    _reader.seek(_reader.absolute());
    _loopReader.seek(_loopReader.absolute());
    // The fade position is the integer frame count times the per-frame step, so 300 frames into a
    // fade with a step of 0.0025 start at 0.75, and float rounding builds up only within one call.
    const float step = loopAdvance();
    LoopXFadeReadArgs readers{_reader, _loopReader, float(_loopXFadePos) * step, step, _equalPower};
    const int32_t n = renderKind<Kind::LoopXFade, Family, R, Voice>(context, start, count, readers, _channels);
    _loopXFadePos += n;
    // If either reader reaches its region end, the loop crossfade is over and reader 0 goes on
    // alone in sustain.
    if (_reader.atRegionEnd() || _loopReader.atRegionEnd())
        _enterSustain();
    return n;
}

template <class Family, Route R, class Voice>
int32_t CellOscillator::renderXFade3(const VoiceRenderContext& context, int32_t start, int32_t count)
{
    _reader.seek(_reader.absolute());
    _loopReader.seek(_loopReader.absolute());
    _releaseReader.seek(_releaseReader.absolute());
    // The read is cut at the end of the release crossfade. With a length of 1000, position 990 and
    // 64 frames asked, only 10 are rendered, and render's loop gives the other 54 to the next
    // state.
    const int32_t limited = std::min(count, _releaseXFadeLen - _releaseXFadePos);
    const float step = loopAdvance();
    // The loop pair gets the release equal-power weight (1 or 0) here, not the segment's raw
    // value, and the release reader comes third, scaled by the release gain.
    XFade3ReadArgs readers{_reader,
                           _loopReader,
                           float(_loopXFadePos) * step,
                           step,
                           releaseEqualPower(),
                           _releaseReader,
                           _releaseGain,
                           float(_releaseXFadePos) * _releaseXFadeStep,
                           _releaseXFadeStep};
    const int32_t n = renderKind<Kind::XFade3, Family, R, Voice>(context, start, limited, readers, _channels);
    _releaseXFadePos += n;
    _loopXFadePos += n;
    // A finished release crossfade wins over a release reader at its end, and that wins over the
    // loop readers. When the loop ends here, the voice falls back to state 4, not to sustain.
    if (_releaseXFadePos >= _releaseXFadeLen)
        setState(InReleaseTail);
    else if (_releaseReader.atRegionEnd())
        setState(Ended);
    else if (_reader.atRegionEnd() || _loopReader.atRegionEnd())
        _enterSustain(true);
    return n;
}

// One stretch: the current state through its switch, the transitions when a
// reader reaches its region end, again for the rest of the stretch; an
// underrun ends the stretch after the render call that met it.
template <class Family, Route R, class Voice>
int32_t CellOscillator::render(const VoiceRenderContext& context, int32_t start, int32_t count)
{
    if (count <= 0)
        return 0;
    int32_t pos = start;
    const int32_t end = start + count;
    do {
        const int32_t remaining = end - pos;
        int32_t n = 0;
        switch (state()) {
        case InSustain:
        case InReleaseRegion: {
            _reader.seek(_reader.absolute());
            SegmentReadArgs readers{_reader};
            n = renderKind<Kind::Segment, Family, R, Voice>(context, pos, remaining, readers, _channels);
            // Reader 0 at its region end is the loop end in sustain, which _endOfLoop handles, and
            // the end of the sound in the release region.
            if (_reader.atRegionEnd()) {
                if (state() == InSustain)
                    _endOfLoop(false);
                else
                    setState(Ended);
            }
            break;
        }
        case InLoopXFade:
            n = renderLoopXFade<Family, R, Voice>(context, pos, remaining);
            break;
        case InReleaseXFade:
        case InReleaseRegionXFade: {
            _reader.seek(_reader.absolute());
            _releaseReader.seek(_releaseReader.absolute());
            // Reader 0 fades out while the release reader fades in, scaled by _releaseGain; the
            // read is limited to what is left of the fade.
            XFadeReadArgs readers{_reader,
                                  _releaseReader,
                                  float(_releaseXFadePos) * _releaseXFadeStep,
                                  _releaseXFadeStep,
                                  releaseEqualPower(),
                                  _releaseGain};
            n = renderKind<Kind::XFade, Family, R, Voice>(
                context, pos, std::min(remaining, _releaseXFadeLen - _releaseXFadePos), readers, _channels);
            _releaseXFadePos += n;
            if (_releaseXFadePos >= _releaseXFadeLen)
                setState(InReleaseTail);
            else if (_releaseReader.atRegionEnd())
                setState(Ended);
            else if (_reader.atRegionEnd()) {
                // Reader 0 ran out before the fade finished. From state 4 the loop end is taken as
                // during release; from state 6 the release reader goes on alone in the tail.
                if (state() == InReleaseXFade)
                    _endOfLoop(true);
                else
                    setState(InReleaseTail);
            }
            break;
        }
        case InLoopReleaseXFade:
            n = renderXFade3<Family, R, Voice>(context, pos, remaining);
            break;
        case InReleaseTail: {
            _releaseReader.seek(_releaseReader.absolute());
            SegmentGainReadArgs readers{_releaseReader, _releaseGain};
            n = renderKind<Kind::SegmentGain, Family, R, Voice>(context, pos, remaining, readers, _channels);
            if (_releaseReader.atRegionEnd())
                setState(Ended);
            break;
        }
        // Ended and any state value not listed go to the silence drivers, so the stretch still
        // advances.
        default:
            n = renderSilence<Family, R, Voice>(context, pos, remaining, _channels);
            break;
        }
        // A call that advanced nothing jumps pos to end, so a state that cannot progress does not
        // spin forever; the whole stretch is then reported as advanced.
        pos = n != 0 ? pos + n : end;
        // A stopped reader (an underrun) ends the stretch after the frames already rendered, and
        // only those are counted in the return value.
        if (_mustStop())
            break;
    } while (pos < end);
    publish();
    return pos - start;
}

} // namespace Pellory
