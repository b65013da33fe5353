/*
 * Convolves the mono sum of a stereo input with one of several impulses taken from a pooled
 * sample, switching impulses as a rotor position advances. The constructor converts the sample to
 * floats and splits it into count impulses of length frames each. setParameter turns Speed into a
 * position step per sample. For each frame, process writes the input into a ring history, picks
 * the impulse at the current position and adds the convolution to both dry channels. Without
 * impulses, process returns at once and writes no output.
 */
#include "ConvolutionLeslie.h"

#include "EqDynamicsTypes.h"
#include "Q2ContentPool.h"
#include "UtilityEffects.h"
#include "q2Sample.h"
#include "qxSharedTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* leslieTable()
{
    static const qxParameterDescriptor rows[1] = {
        {0, "Speed", 0, 0.5f, "Speed", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

// The sample's frames as floats (mono data of 16, 24 or 32 bits).
std::unique_ptr<float[]> monoFloats(const Sample& s)
{
    if (!s.data || s.frames <= 0)
        return nullptr;
    std::unique_ptr<float[]> out(new float[size_t(s.frames)]);
    const auto* bytes = static_cast<const uint8_t*>(s.data);
    for (int32_t i = 0; i < s.frames; ++i) {
        switch (s.dataFormat) {
        case 16: {
            int16_t v;
            std::memcpy(&v, bytes + 2 * size_t(i), 2);
            out[size_t(i)] = float(v) * (1.0f / 32768.0f);
            break;
        }
        case 24: {
            const uint8_t* p = bytes + 3 * size_t(i);
            // The three little-endian bytes fill the top of a 32-bit word, and the shift by 8
            // sign-extends them: bytes FF FF FF give -1, scaled to -1/8388608.
            const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
            out[size_t(i)] = float(v) * (1.0f / 8388608.0f);
            break;
        }
        case 32:
            std::memcpy(&out[size_t(i)], bytes + 4 * size_t(i), 4);
            break;
        default:
            // Any other format drops the whole buffer and yields null.
            return nullptr;
        }
    }
    return out;
}

// Σ a[m]·b[m] in four interleaved partial sums (independent chains).
float dot(const float* a, const float* b, int32_t n)
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int32_t m = 0;
    // Four independent sums; the remainder when n is not a multiple of four goes to s0, and n = 0
    // returns 0.
    for (; m + 4 <= n; m += 4) {
        s0 += a[m] * b[m];
        s1 += a[m + 1] * b[m + 1];
        s2 += a[m + 2] * b[m + 2];
        s3 += a[m + 3] * b[m + 3];
    }
    for (; m < n; ++m)
        s0 += a[m] * b[m];
    return (s0 + s1) + (s2 + s3);
}

} // namespace

ConvolutionLeslie::ConvolutionLeslie(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    bindParameterTable(leslieTable(), 1, 1);
    if (content* pool = patchServicesOf(parent).pool)
        item = pool->load(kContentPath, true, false);
    const Sample* sample = nullptr;
    if (item && item->isSample) {
        const SampleZone* zone = static_cast<SampleMap*>(item)->findZone(60, 64);
        sample = zone ? zone->sample : nullptr;
    }
    // Only a mono file whose loop fits the history holds usable impulses.
    if (sample && sample->channels == 1 && sample->loopLength > 0 && sample->loopLength <= kMaxImpulse &&
        sample->frames >= sample->loopLength) {
        impulses = monoFloats(*sample);
        if (impulses) {
            length = sample->loopLength;
            // Integer division drops a trailing partial impulse: 10000 frames with 512-frame loops
            // give 19 impulses.
            count = sample->frames / length;
        }
    }
    // The item is kept only while it supplies impulses, so the destructor releases only that one.
    if (!impulses && item) {
        item->release();
        item = nullptr;
    }
    ConvolutionLeslie::prepare(info);
}

ConvolutionLeslie::~ConvolutionLeslie()
{
    if (item)
        item->release();
}

qxDSP* ConvolutionLeslie::create(qxDSP* parent, qxStreamInfo* info) { return new ConvolutionLeslie(parent, info); }

bool ConvolutionLeslie::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    // Re-applying Speed derives the step from the new sample rate.
    setParameter(0, values[0]);
    std::memset(history, 0, sizeof history);
    writeIndex = 0;
    return true;
}

void ConvolutionLeslie::setParameter(int32_t index, float x)
{
    if (index != 0 || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    x = values[0];
    // The step is in rotor positions per sample. With 19 impulses, Speed 0.5 and 48000 Hz, it is
    // 20·10·0.25/48000, that is 50 positions per second, so one turn through 19 positions takes
    // 0.38 s.
    speed.store(float(count + 1) * 10.0f * x * x / sampleRate, std::memory_order_relaxed);
}

int64_t ConvolutionLeslie::process(float** inputs, float** outputs, int32_t n, uint32_t* flags, int32_t o)
{
    if (!impulses || !inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || n <= 0 ||
        o < 0)
        return 0;
    const float v = speed.load(std::memory_order_relaxed);
    const float rotor = float(count);
    if (!runTail(flags, n)) {
        // Blocks that skip processing still turn the rotor by n steps, wrapped into 0 to count.
        position = std::fmod(float(n) * v + position, rotor);
        return 0;
    }
    const int32_t k = length;
    for (int32_t i = o; i < o + n; ++i) {
        const float left = inputs[0][i], right = inputs[1][i];
        // The mono sum is scaled by 0.1, and a noise value times 1e-6 is added so the history does
        // not sit at exact zero.
        history[writeIndex] = (left + right) * 0.1f + float(noise.next()) * 1e-6f;
        if (--writeIndex < 0)
            writeIndex = k - 1;
        position += v;
        if (position >= rotor)
            position -= rotor;
        // min keeps the impulse index inside the table even if one subtraction leaves the position
        // at or above rotor, as when a step exceeds a whole turn.
        const int32_t angle = std::min(int32_t(position), count - 1);
        const float* h = impulses.get() + size_t(k) * size_t(angle);
        // The history from the write index to its end, then from its start.
        const int32_t split = k - writeIndex;
        // split slots from the write index to the end, then writeIndex slots from the start, so
        // the two calls cover all k history slots, each with one impulse tap.
        const float y = dot(h, history + writeIndex, split) + dot(h + split, history, k - split);
        // The same wet signal is added to the dry input of both channels.
        outputs[0][i] = left + y;
        outputs[1][i] = right + y;
    }
    return 0;
}

} // namespace Zel::Q2
