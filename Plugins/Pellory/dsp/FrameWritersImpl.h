/*
 * Writer bodies: count and block32 both pass the block's interleaved samples to writeFrames.
 * writeFrames runs each frame through the family's filter, the gain ramps and the voice level into
 * the main outputs, and on the Sends route into every send bus as well. In the unfiltered stereo
 * main case it first writes whole groups of four frames through writeStereoMainFours, and the
 * frame loop then carries on from the ramps that call hands back. The ramps and the frame count go
 * back into the voice only after the loop.
 */
#pragma once
#include "FrameReadersStereo.h"
#include "FrameWriters.h"

// Writer bodies; included only by the .cpp that instantiates a family.
namespace Pellory {

namespace detail {

// The unfiltered stereo main output, four frames at a time; returns the
// frames written and leaves the ramps in gL and gR for the frame loop.
inline int32_t writeStereoMainFours(const float* in, float* out0, float* out1, int32_t count, float level,
                                    float stepL, float stepR, float& gL, float& gR)
{
    // Without SSE2 this stays 0, and the frame loop writes every frame.
    int32_t i = 0;
#if defined(__SSE2__)
    // With fewer than four frames, gL and gR stay as they were and the frame loop takes all of
    // them.
    if (count < 4)
        return 0;
    StereoMainRamp ramp(gL, gR, stepL, stepR, level);
    // Example: a count of 10 writes frames 0 to 7 here and returns 8. Frames 8 and 9 go to the
    // frame loop, starting from the ramps read back below.
    for (; i + 4 <= count; i += 4)
        ramp.write(_mm_loadu_ps(in + i * 2), _mm_loadu_ps(in + i * 2 + 4), out0 + i, out1 + i);
    gL = ramp.left();
    gR = ramp.right();
#else
    (void)in, (void)out0, (void)out1, (void)count, (void)level, (void)stepL, (void)stepR, (void)gL, (void)gR;
#endif
    return i;
}

template <class Family, Route R, int N>
inline void writeFrames(const float* in, const VoiceRenderContext& context, int32_t start, int32_t count)
{
    if (count <= 0)
        return;
    // A mono voice writes two output channels: its one filtered sample is scaled by the left ramp
    // for channel 0 and by the right ramp for channel 1.
    constexpr int kOut = N == 1 ? 2 : N;
    VoiceOutputState& voice = *context.voice;
    float* out[kOut];
    for (int c = 0; c < kOut; ++c)
        out[c] = context.outputs[c] + start;
    // On the Main route this stays 0, so no send loop below runs and sendLevel and sendOut are
    // never read.
    int32_t sends = 0;
    float sendLevel[kMaxSends];
    float* sendOut[kMaxSends][kOut];
    if constexpr (R == Route::Sends) {
        sends = voice._sendCount;
        for (int32_t k = 0; k < sends; ++k) {
            sendLevel[k] = voice._sendLevel[k];
            for (int c = 0; c < kOut; ++c)
                sendOut[k][c] = voice._sendOutputs[k][c] + start;
        }
    }
    typename Family::template Filter<R, N> filter(context);
    const float level = voice._level;
    const float stepL = voice._gainStepL;
    const float stepR = voice._gainStepR;
    float gL = voice._gainL;
    float gR = voice._gainR;
    int32_t i = 0;
    // i is the frame where the loop resumes, and gL and gR already hold the ramps after i frames.
    if constexpr (kStereoMainFours<Family, R, N>)
        i = writeStereoMainFours(in, out[0], out[1], count, level, stepL, stepR, gL, gR);
    for (; i < count; ++i) {
        const float* x = in + i * N;
        if constexpr (N == 1) {
            const float y = filter(0, x[0]);
            const float v0 = y * gL;
            const float v1 = y * gR;
            out[0][i] = v0 * level + out[0][i];
            out[1][i] = v1 * level + out[1][i];
            for (int32_t k = 0; k < sends; ++k) {
                sendOut[k][0][i] = v0 * sendLevel[k] + sendOut[k][0][i];
                sendOut[k][1][i] = v1 * sendLevel[k] + sendOut[k][1][i];
            }
        } else if constexpr (R == Route::Main && N == 2) {
            // The common stereo voice: measured fastest channel by channel.
            for (int c = 0; c < N; ++c) {
                const float v = filter(c, x[c]) * ((c & 1) ? gR : gL);
                out[c][i] = v * level + out[c][i];
            }
        } else {
            // Every channel's value first, then each bus: fixed-length
            // channel loops, the loop over the sends outside them.
            float v[N];
            for (int c = 0; c < N; ++c)
                v[c] = filter(c, x[c]) * ((c & 1) ? gR : gL);
            for (int c = 0; c < N; ++c)
                out[c][i] = v[c] * level + out[c][i];
            for (int32_t k = 0; k < sends; ++k) {
                const float l = sendLevel[k];
                for (int c = 0; c < N; ++c)
                    sendOut[k][c][i] = v[c] * l + sendOut[k][c][i];
            }
        }
        filter.endFrame();
        // One addition per frame is the same chain StereoMainRamp follows in each lane, so both
        // paths end with the same ramps.
        gL = gL + stepL;
        gR = gR + stepR;
    }
    voice._gainL = gL;
    voice._gainR = gR;
    // The addition is done in unsigned, so the count wraps instead of overflowing a signed int.
    voice._frameCount = int32_t(uint32_t(voice._frameCount) + uint32_t(count));
}

} // namespace detail

template <class Family, Route R, int N>
void FrameWriter<Family, R, N>::count(const FrameBlock<N>& in, const VoiceRenderContext& context, int32_t start,
                                      int32_t count)
{
    detail::writeFrames<Family, R, N>(in.samples, context, start, count);
}

template <class Family, Route R, int N>
void FrameWriter<Family, R, N>::block32(const FrameBlock<N>& in, const VoiceRenderContext& context, int32_t start)
{
    detail::writeFrames<Family, R, N>(in.samples, context, start, kBlockFrames);
}

} // namespace Pellory
