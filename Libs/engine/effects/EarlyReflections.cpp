/*
 * Holds the fifteen stereo room patterns and builds each line's eight taps from them. The setters
 * turn parameters into requested delays and gains kept in each line's atomics, and applyAll copies
 * them into the applied fields that run uses. Outside deferred mode a request is applied at once.
 * In deferred mode it is applied only in the callback that process hands to endBlock, which also
 * takes the taps-on flag from the first line. Each line is written backwards, so adding an offset
 * to the write index reads that many samples into the past.
 */
#include "EarlyReflections.h"

#include "ReflectionPatterns.h"

#include <cstring>

namespace Zel::Q2 {

// Row type − 1 holds two lines, left and right. Each line lists eight tap times in seconds, which
// buildTaps multiplies by the rate and the spread factor, and eight gains. The unused vintage taps
// have time and gain 0, so they read the sample at the pre-delay with no weight.
const ReflectionPattern kStereoRoomPatterns[15][2] = {
    // "Booth"
    {
        {{0.011667f, 0.012104f, 0.014188f, 0.016604f, 0.019771f, 0.022958f, 0.024542f, 0.034f},
         {0.416268f, 0.3470376f, -0.121492f, 0.15068f, 0.127512f, 0.142088f, -0.175008f, 0.097736f}},
        {{0.010333f, 0.010604f, 0.012792f, 0.013542f, 0.013875f, 0.020604f, 0.023146f, 0.032125f},
         {0.234724f, 0.2518f, 0.202096f, 0.148612f, 0.158508f, 0.18666f, 0.090272f, 0.0974f}},
    },
    // "Club"
    {
        {{0.015354f, 0.017f, 0.017771f, 0.019125f, 0.023063f, 0.023667f, 0.028396f, 0.036292f},
         {0.1422125f, 0.1161275f, 0.3036975f, 0.1612275f, 0.2220425f, -0.154325f, 0.1599325f, 0.236285f}},
        {{0.015438f, 0.017042f, 0.018104f, 0.01875f, 0.019042f, 0.023f, 0.02875f, 0.032f},
         {0.2060325f, 0.12955f, 0.253185f, -0.2482775f, 0.2365575f, 0.2584875f, 0.255235f, 0.1632825f}},
    },
    // "Room"
    {
        {{0.011771f, 0.012958f, 0.013979f, 0.020958f, 0.021521f, 0.025271f, 0.030563f, 0.041729f},
         {0.364812f, -0.176834f, 0.2099265f, 0.1694595f, 0.166943f, -0.137109f, 0.1696555f, -0.1349145f}},
        {{0.01225f, 0.013646f, 0.014729f, 0.01975f, 0.020729f, 0.027667f, 0.034833f, 0.040208f},
         {0.356097f, 0.116431f, 0.087108f, 0.261856f, -0.2529695f, 0.1635165f, 0.100359f, 0.1281035f}},
    },
    // "Small Chamber"
    {
        {{0.022063f, 0.030354f, 0.030417f, 0.032813f, 0.039563f, 0.043646f, 0.043729f, 0.044625f},
         {-0.125781f, -0.360678f, -0.165621f, -0.123345f, 0.137124f, 0.15744f, 0.121092f, 0.111846f}},
        {{0.026125f, 0.028792f, 0.029375f, 0.030938f, 0.032083f, 0.039563f, 0.04275f, 0.042813f},
         {0.20493f, 0.264588f, -0.22086f, 0.139353f, 0.142599f, 0.165432f, 0.208506f, 0.215586f}},
    },
    // "Medium Chamber"
    {
        {{0.020146f, 0.020375f, 0.023f, 0.024813f, 0.025125f, 0.029479f, 0.039813f, 0.042104f},
         {0.262191f, -0.238296f, 0.276132f, -0.333654f, -0.184977f, 0.15105f, 0.151746f, -0.172632f}},
        {{0.019354f, 0.019479f, 0.024188f, 0.026f, 0.026271f, 0.030396f, 0.035458f, 0.04275f},
         {-0.340503f, 0.222903f, -0.136494f, -0.126945f, -0.169479f, 0.169674f, -0.138714f, -0.109677f}},
    },
    // "Large Chamber"
    {
        {{0.021292f, 0.021667f, 0.026708f, 0.034208f, 0.038604f, 0.04075f, 0.041479f, 0.043042f},
         {-0.267375f, -0.501264f, 0.142107f, -0.21633f, 0.322197f, 0.211893f, 0.341289f, 0.177672f}},
        {{0.019292f, 0.019625f, 0.024875f, 0.025083f, 0.031667f, 0.031896f, 0.03225f, 0.043792f},
         {-0.286827f, 0.202125f, -0.181182f, 0.171441f, -0.179109f, 0.196389f, -0.179937f, 0.301386f}},
    },
    // "Small Studio"
    {
        {{0.012188f, 0.017667f, 0.018813f, 0.019313f, 0.025542f, 0.026938f, 0.028125f, 0.036625f},
         {0.180549f, 0.347706f, -0.248955f, -0.24078f, 0.236928f, -0.224709f, -0.214347f, 0.182229f}},
        {{0.013708f, 0.015438f, 0.015688f, 0.017708f, 0.018167f, 0.030458f, 0.042354f, 0.053563f},
         {0.286827f, 0.286827f, -0.251547f, -0.278688f, -0.199581f, 0.219087f, 0.229677f, 0.224967f}},
    },
    // "Large Studio"
    {
        {{0.024583f, 0.032771f, 0.032813f, 0.032917f, 0.034333f, 0.034688f, 0.034875f, 0.035292f},
         {0.06667f, 0.6264825f, -0.1345675f, 0.0621475f, 0.0730175f, 0.0499375f, -0.0846125f, 0.0968125f}},
        {{0.024563f, 0.024646f, 0.034729f, 0.034833f, 0.035167f, 0.037604f, 0.040479f, 0.040875f},
         {0.1827825f, -0.1119275f, 0.112315f, -0.080805f, 0.0777925f, 0.070135f, 0.68695f, 0.08127f}},
    },
    // "Scoring Stage"
    {
        {{0.023688f, 0.025667f, 0.027042f, 0.0275f, 0.034479f, 0.037729f, 0.040063f, 0.042354f},
         {0.216808f, 0.204448f, 0.349208f, 0.246368f, -0.29552f, -0.21756f, -0.186888f, -0.201176f}},
        {{0.023021f, 0.024375f, 0.028417f, 0.032896f, 0.035438f, 0.039208f, 0.041f, 0.043938f},
         {0.2653768f, 0.241312f, -0.2496664f, -0.184536f, -0.258576f, -0.137272f, -0.149992f, -0.146752f}},
    },
    // "Philharmonic"
    {
        {{0.017292f, 0.021229f, 0.030333f, 0.032229f, 0.032479f, 0.037313f, 0.043167f, 0.046667f},
         {0.161795f, 0.19957f, 0.173365f, 0.3221f, 0.234675f, 0.209875f, 0.12926f, 0.116805f}},
        {{0.018938f, 0.023875f, 0.033417f, 0.036521f, 0.037521f, 0.041813f, 0.042417f, 0.047125f},
         {-0.261195f, -0.44557f, -0.23712f, 0.11816f, 0.139145f, -0.1563f, 0.149265f, -0.145535f}},
    },
    // "Concert Hall"
    {
        {{0.029833f, 0.033479f, 0.033813f, 0.037375f, 0.041104f, 0.0475f, 0.049896f, 0.056708f},
         {0.3419455f, 0.18835f, 0.32171f, 0.195195f, 0.10665f, -0.0703f, 0.069975f, 0.130455f}},
        {{0.028396f, 0.031042f, 0.032625f, 0.033104f, 0.036083f, 0.038667f, 0.049896f, 0.056688f},
         {0.122508f, 0.325435f, 0.39808f, -0.2463f, 0.160495f, 0.15921f, 0.098165f, 0.107265f}},
    },
    // "Church"
    {
        {{0.027042f, 0.030521f, 0.040667f, 0.043021f, 0.046375f, 0.050896f, 0.052896f, 0.057271f},
         {0.0521952f, 0.3348352f, 0.2774272f, 0.1395232f, -0.06632f, 0.2286368f, 0.1427744f, 0.0784576f}},
        {{0.029292f, 0.032604f, 0.029375f, 0.042688f, 0.044167f, 0.050896f, 0.052833f, 0.057313f},
         {0.0504832f, 0.0965248f, 0.3109184f, 0.1113376f, -0.068176f, 0.2501184f, 0.1048672f, -0.1138016f}},
    },
    // "Opera House"
    {
        {{0.0201f, 0.031125f, 0.043958f, 0.045917f, 0.061646f, 0.082125f, 0.091583f, 0.109667f},
         {0.168929f, 0.127635f, 0.18534f, 0.12822f, -0.1015f, 0.257315f, 0.13755f, -0.131815f}},
        {{0.020104f, 0.032979f, 0.043063f, 0.044729f, 0.060042f, 0.061667f, 0.082188f, 0.109583f},
         {-0.15994f, 0.14304f, 0.14654f, -0.22723f, 0.126465f, -0.128665f, 0.303715f, -0.208675f}},
    },
    // "Vintage 1"
    {
        {{0.034f, 0.048f, 0.082f, 0.094f, 0.104f, 0.0f, 0.0f, 0.0f},
         {0.3f, 0.2f, 0.2f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f}},
        {{0.034f, 0.066f, 0.082f, 0.09f, 0.098f, 0.0f, 0.0f, 0.0f},
         {0.3f, 0.16f, 0.2f, 0.2f, 0.2f, 0.0f, 0.0f, 0.0f}},
    },
    // "Vintage 2"
    {
        {{0.1f, 0.13f, 0.162f, 0.174f, 0.184f, 0.0f, 0.0f, 0.0f},
         {0.2f, 0.16f, 0.16f, 0.16f, 0.16f, 0.0f, 0.0f, 0.0f}},
        {{0.1f, 0.148f, 0.162f, 0.17f, 0.178f, 0.0f, 0.0f, 0.0f},
         {0.2f, 0.1f, 0.16f, 0.16f, 0.16f, 0.0f, 0.0f, 0.0f}},
    },
};

template <>
RoomLine roomLine<2>(int32_t type, int32_t line)
{
    // Patterns 14 and 15 (the vintage rooms) have their own factor.
    return {kStereoRoomPatterns[type - 1][line], type >= 14 ? 1.41253f : 2.0f, 1.0f};
}

template <>
RoomLine roomLine<5>(int32_t type, int32_t line)
{
    float lineFactor = kSurroundLineFactors[line];
    float typeFactor = kSurroundTypeFactors[type - 1];
    if (type == 9 && line >= 3)
        typeFactor = 1.1885f; // "Scoring Stage", surround lines
    if (type == 10)
        lineFactor = 1.41253f; // "Philharmonic", every line
    return {kSurroundRoomPatterns[type - 1][line], lineFactor, typeFactor};
}

// Keeps data, size and sizeMinusOne in step with the storage, since read and run use only these;
// the write index and sum start from 0.
void ReflectionTapLine::allocate(int32_t newSize)
{
    storage.resize(newSize, 0);
    data = storage.data;
    size = newSize;
    sizeMinusOne = newSize - 1;
    writeIndex = 0;
    lastSum = 0.0f;
}

// Offsets at or past the line's end become sizeMinusOne, the oldest sample, so read never leaves
// the line; buildTaps can hand over a tap delay equal to the size. Example at 44100 Hz: size is
// 22052, and the largest pre-delay plus reverb delay, 10980 + 10980 = 21960, passes unchanged.
void ReflectionTapLine::applySettings()
{
    const int32_t pre = preDelay.load(std::memory_order_relaxed);
    auto limit = [this](int32_t offset) { return offset >= size ? sizeMinusOne : offset; };
    tailFeedOffset = limit(pre + reverbDelay.load(std::memory_order_relaxed));
    for (int32_t k = 0; k < kReflectionTaps; ++k) {
        tapOffsets[k] = limit(pre + tapDelays[k].load(std::memory_order_relaxed));
        gains[k] = tapGains[k].load(std::memory_order_relaxed);
    }
    tapsOn = requestedTapsOn.load(std::memory_order_relaxed);
    lastSum = 0.0f;
}

// When nothing has been allocated yet (data null), only the index and the sum are reset.
void ReflectionTapLine::clear()
{
    if (data)
        std::memset(data, 0, sizeof(float) * size_t(size));
    writeIndex = 0;
    lastSum = 0.0f;
}

// Runs init at 44100 Hz, so the lines are allocated before any call to process.
template <int32_t Lines>
BasicEarlyReflections<Lines>::BasicEarlyReflections() : fade({0.0f, 1.0f, 1.0f, -1.0f, false})
{
    init(44100.0f);
}

template <int32_t Lines>
void BasicEarlyReflections<Lines>::init(float sampleRate)
{
    // Rates below 32000 Hz count as 32000 for the line length and for every delay. Example: 44100
    // Hz gives lines of 2 + 22050 = 22052 samples, room for a pre-delay and a reverb delay of at
    // most 10980 samples each.
    rate = sampleRate >= 32000.0f ? sampleRate : 32000.0f;
    const int32_t size = 2 + int32_t(0.5f * rate);
    for (TapLine& line : lines)
        line.allocate(size);
    fade.reset(rate);
    reflectionsOn = true;
    setPreDelay(0.0f);
    setReverbDelay(0.0f);
    spread = 1.0f;
    buildTaps();
    applyAll();
    // Room type 0 makes buildTaps request zero delays and gains, with the taps off, on every line;
    // applyAll takes that over at once.
    type = 0;
    buildTaps();
    applyAll();
    // From here on the setters only record requests, and process swaps them in behind the fade.
    fade.setDeferred(true);
}

// Clamps to the first line's last sample, since all lines share its size. The negated test also
// sends NaN to 0. Example: 44100 Hz and v = 0.5 give 5490.45, truncated to 5490.
template <int32_t Lines>
int32_t BasicEarlyReflections<Lines>::delaySamples(float v) const
{
    const float n = rate * kMaxDelaySeconds * v;
    const int32_t last = lines[0].size - 1;
    if (!(n >= 0.0f))
        return 0;
    return n < float(last) ? int32_t(n) : last;
}

template <int32_t Lines>
template <class Write>
void BasicEarlyReflections<Lines>::request(Write&& write)
{
    // Outside deferred mode the applied settings change right away, with no fade around the
    // change.
    if (!fade.deferred()) {
        write();
        applyAll();
        return;
    }
    // In deferred mode the writes sit between the fade's beginRequest and endRequest. They reach
    // the applied fields only when process runs applyAll from its endBlock callback.
    fade.beginRequest();
    write();
    fade.endRequest();
}

template <int32_t Lines>
void BasicEarlyReflections<Lines>::setPreDelay(float v)
{
    // The sample count is worked out before request, so the lambda only stores it on each line.
    const int32_t n = delaySamples(v);
    request([&] {
        for (TapLine& line : lines)
            line.preDelay.store(n, std::memory_order_relaxed);
    });
}

template <int32_t Lines>
void BasicEarlyReflections<Lines>::setReverbDelay(float v)
{
    const int32_t n = delaySamples(v);
    request([&] {
        for (TapLine& line : lines)
            line.reverbDelay.store(n, std::memory_order_relaxed);
    });
}

template <int32_t Lines>
void BasicEarlyReflections<Lines>::setSpread(float v)
{
    // spread is kept as given, with no clamp. buildTaps turns it into the time factor, so spread 0
    // shrinks every tap time to 1 %.
    request([&] {
        spread = v;
        buildTaps();
    });
}

template <int32_t Lines>
void BasicEarlyReflections<Lines>::setType(int32_t roomType)
{
    request([&] {
        type = roomType;
        buildTaps();
    });
}

template <int32_t Lines>
void BasicEarlyReflections<Lines>::buildTaps()
{
    // Room types outside 1..15 give every tap delay 0 and gain 0 and switch the taps off.
    const bool on = type >= 1 && type <= kPatterns;
    const float f = 0.99f * spread + 0.01f;
    for (int32_t channel = 0; channel < Lines; ++channel) {
        TapLine& line = lines[channel];
        for (int32_t k = 0; k < kTaps; ++k) {
            int32_t delay = 0;
            float gain = 0.0f;
            if (on) {
                const RoomLine room = roomLine<Lines>(type, channel);
                const float n = rate * room.pattern.times[k] * f;
                delay = n >= 0.0f ? (n < float(line.size) ? int32_t(n) : line.size) : 0;
                gain = room.pattern.gains[k] * room.lineFactor * room.typeFactor;
            }
            line.tapDelays[k].store(delay, std::memory_order_relaxed);
            line.tapGains[k].store(gain, std::memory_order_relaxed);
        }
        // Every line gets the same flag, so process can take it from the first line.
        line.requestedTapsOn.store(on, std::memory_order_relaxed);
    }
}

template <int32_t Lines>
void BasicEarlyReflections<Lines>::applyAll()
{
    for (TapLine& line : lines)
        line.applySettings();
}

template <int32_t Lines>
void BasicEarlyReflections<Lines>::clear()
{
    for (TapLine& line : lines)
        line.clear();
    fade.silence();
}

template <int32_t Lines>
template <bool Taps, bool Fading>
void BasicEarlyReflections<Lines>::run(float* const* io, float* const* sums, int32_t frames)
{
    // The fade gain is taken once per frame and scales every line's feed and sum alike.
    for (int32_t i = 0; i < frames; ++i) {
        const float gain = Fading ? fade.next() : 1.0f;
        for (int32_t channel = 0; channel < Lines; ++channel) {
            TapLine& line = lines[channel];
            // The input is stored before the read, so offset 0 (no pre-delay and no reverb delay)
            // passes it through unchanged. io[channel][i] is read here and overwritten only at the
            // end of the frame, so in-place buffers work.
            line.data[line.writeIndex] = io[channel][i];
            float feed = line.read(line.tailFeedOffset);
            if (Taps) {
                float sum = 0.0f;
                for (int32_t k = 0; k < kTaps; ++k)
                    sum += line.read(line.tapOffsets[k]) * line.gains[k];
                // lastSum keeps the latest reflection sum of the line.
                line.lastSum = sum;
                sums[channel][i] = Fading ? sum * gain : sum;
            }
            // The write index runs downwards and wraps to the top, which is what lets read add an
            // offset to look back in time. Example: a sample written at index 5 is read again
            // three frames later, when the write index is 2, with offset 3.
            if (--line.writeIndex < 0)
                line.writeIndex = line.sizeMinusOne;
            io[channel][i] = Fading ? feed * gain : feed;
        }
    }
}

template <int32_t Lines>
void BasicEarlyReflections<Lines>::process(float* const* io, float* const* sums, int32_t frames)
{
    // With no frames the loop is skipped, but endBlock is still called.
    if (frames > 0) {
        if (reflectionsOn)
            fade.isFading() ? run<true, true>(io, sums, frames) : run<true, false>(io, sums, frames);
        else
            fade.isFading() ? run<false, true>(io, sums, frames) : run<false, false>(io, sums, frames);
    }
    // When the fade calls this, every line's requested settings are applied, and the taps-on flag
    // for the next block is taken from the first line.
    fade.endBlock([this] {
        applyAll();
        reflectionsOn = lines[0].tapsOn;
    });
}

// Explicit instantiations of the stereo and surround forms that the header declares extern.
template class BasicEarlyReflections<2>;
template class BasicEarlyReflections<5>;

} // namespace Zel::Q2
