/*
 * Shifts the stereo input to the pitch of each held note using pitch-synchronous grains. process
 * writes the input backwards into an interleaved circular history and passes the dry signal at the
 * smoothed Thru level. It also feeds a decimated pitch tracker whose lag sets period, the input
 * period in samples. midiEvent starts a voice for each engine note record and releases voices on
 * note-offs. renderVoice reads the history through each voice's two grain heads, starting a new
 * grain every period divided by the note's ratio, and process kills a voice once it is released
 * and faded out.
 */
#include "Harmonizer.h"

#include "Q2ModuleFactory.h"
#include "Q2VoiceManager.h"
#include "qxSharedTypes.h"
#include "qxSharedTypesBuild.h"
#include "zelCurves.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

ZEL_SHARED_TYPE(qxParameterTypeString, harmonizerMode, "Relative|Absolute")
ZEL_SHARED_TYPE(qxParameterTypeFloat, harmonizerFormant, "%+.2f", nullptr, -12.0f, 12.0f)

const qxParameterDescriptor* harmonizerTable()
{
    using namespace HarmonizerParameters;
    static const qxParameterDescriptor rows[Count] = {
        {Thru, "Thru", 0, 0.0f, "Thru", &EffectTypes::levelTo0dB(), nullptr, 0},
        {Mode, "Mode", 0, 0.0f, "Mode", &harmonizerMode(), nullptr, 0},
        {Poly, "Poly", 0, 0.0f, "Polyphonic", &EffectTypes::onOff(), nullptr, 0},
        {Formant, "Formant", 0, 0.5f, "Formant", &harmonizerFormant(), nullptr, 0},
        {KeyFormant, "KeyFormant", 0, 1.0f, "Key>Formant", &EffectTypes::percent(), nullptr, 0},
        {Test, "Test", 0, 0.0f, "Test", &EffectTypes::percent(), nullptr, 0},
    };
    return rows;
}

constexpr float kLn2 = 0.6931472f;
// Tracker window in decimated samples; the search lags are whatever the analysis buffer holds
// beyond it.
constexpr int32_t kWindow = 85;
// Fewest decimated samples between two analyses; also the wait used after a result that is not
// confident.
constexpr int32_t kMinimumCountdown = 43;

} // namespace

Harmonizer::Harmonizer(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    using namespace HarmonizerParameters;
    bindParameterTable(harmonizerTable(), Count, Count);
    Q2Factory::attachVoiceUser(this, parent);
    Harmonizer::prepare(info);
}

Harmonizer::~Harmonizer() { releaseAllVoices(); }

qxDSP* Harmonizer::create(qxDSP* parent, qxStreamInfo* info) { return new Harmonizer(parent, info); }

void Harmonizer::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    const float x = std::isnan(value) ? values[index].load() : zel::clamp01(value);
    qxDSP::setParameter(index, x);
    apply(index, x);
}

void Harmonizer::apply(int32_t index, float x)
{
    using namespace HarmonizerParameters;
    switch (index) {
    case Thru:
        // Squared for the level curve: 0.5 gives 0.25.
        thruTarget = x * x;
        break;
    case Formant:
        // Maps 0..1 onto -ln2..ln2, so exp of it scales the formant step between 0.5 and 2; 0.5
        // gives 0.
        formantExponent = (2.0f * x - 1.0f) * kLn2;
        break;
    case KeyFormant:
        keyFormant = x;
        break;
    case Test:
        // Test-tone frequency in cycles per sample, up to 4000 Hz at 1: x = 0.5 gives 1000 Hz.
        testIncrement = 4000.0f * x * x / sampleRate;
        break;
    default: // Mode and Polyphonic are stored only
        break;
    }
}

bool Harmonizer::prepare(qxStreamInfo* info)
{
    using namespace HarmonizerParameters;
    // Voices are released before the buffers they read are resized.
    releaseAllVoices();
    qxDSP::prepare(info);
    const float rate = streamInfo ? streamInfo->getSampleRate() : 0.0f;
    if (rate > 0.0f && rate < 1e9f)
        sampleRate = rate;
    const int32_t block = streamInfo ? streamInfo->getBlockSize() : 0;
    // Length counts floats of interleaved stereo, so the history holds one second of frames; the
    // write index starts at the end because writes move downwards.
    length = writeIndex = 2 * std::max(int32_t(sampleRate), 1);
    history.resize(length, 2);
    decimationCounter = 1;
    countdown = 1;
    // Decimation is about sampleRate/7200, which is 6 at 44.1 kHz, and the tracking filter's
    // cutoff follows it.
    factor = std::max(int32_t(sampleRate * 0.00013888889f), 1);
    tracking.init();
    tracking.setCutoff(1.0f / float(factor));
    // The starting period is sampleRate/1800, which is 24.5 samples at 44.1 kHz.
    period = sampleRate * 0.00055555557f;
    // The window plus one ninety-fifth of a second of decimated samples: at 44.1 kHz that is 85 +
    // 77 = 162, so the longest lag lies near 95 Hz.
    analysis = analysisIndex = kWindow + int32_t(sampleRate / (95.0f * float(factor)));
    // Twice the length, so each sample can be written in two places and every window is
    // contiguous.
    analysisBuffer.resize(2 * analysis, 0);
    tracker.resize(kWindow, analysis - kWindow);
    // Parameters are applied again so the rate-dependent ones, such as the test increment, follow
    // the new rate.
    for (int32_t i = 0; i < Count; ++i)
        setParameter(i, values[i]);
    // Per-sample share of the remaining Thru gap: the smaller of 32/sampleRate and one over the
    // block size, so one block never overshoots. At 44.1 kHz it is about 0.00073.
    smoothing = std::min(32.0f / sampleRate, block > 0 ? 1.0f / float(block) : 1.0f);
    // Thru starts at its target, without a ramp.
    thru = thruTarget;
    return true;
}

void Harmonizer::releaseVoice(HarmonizerVoice& v)
{
    v.state = HarmonizerVoice::Released;
    // With velocity gain at zero, the voice's gain decays in renderVoice until process kills it.
    v.velocityGain = 0.0f;
}

void Harmonizer::killVoice(Q2Voice* voice, float* out)
{
    if (!voice)
        return;
    if (out) {
        out[0] = voice->getReportedValue1();
        out[1] = voice->getReportedValue2();
    }
    releaseVoice(*static_cast<HarmonizerVoice*>(voice));
}

bool Harmonizer::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    if (!bytes)
        return false;
    const uint8_t status = bytes[0];
    if (status == 0x10) {
        Q2Voice* raw = allocateVoice(0, nullptr);
        // A raw voice that cannot become a harmonizer voice is handed back at once.
        HarmonizerVoice* v = raw && voiceManager ? voiceManager->emplace<HarmonizerVoice>(raw) : nullptr;
        if (!v) {
            if (raw)
                Q2VoiceUser::killVoice(raw, nullptr);
            return true;
        }
        int32_t whole = 0;
        float fine = 0.0f;
        // Bytes 4-7 hold a whole-semitone offset and bytes 8-11 a fine offset, copied out as int32
        // and float.
        std::memcpy(&whole, bytes + 4, 4);
        std::memcpy(&fine, bytes + 8, 4);
        v->key = bytes[1];
        // Key 72 with no offsets gives 0.5 * 2 = 1.
        v->halfRatio = 0.5f * std::exp2((float(int32_t(bytes[1]) + whole) + fine - 60.0f) / 12.0f);
        v->grainPhase = 0.0f;
        // Before the first block the write index sits at the length, which is 0.
        v->headA = v->headB = v->nextGrain = writeIndex >= length ? 0 : writeIndex;
        v->fractionA = v->fractionB = v->fractionNext = 0.0f;
        // Velocity 127 gives 0.5, and readHead sums two reads per sample.
        v->velocityGain = float(bytes[2]) / 254.0f;
        v->gain = 0.0f;
        // Share of the gap to the target gain covered per sample.
        v->gainRate = 500.0f / sampleRate;
        v->filter[0] = v->filter[1] = 0.0f;
        return true;
    }
    if (status == 0x30) {
        float amount = 0.0f, offset = 0.0f;
        std::memcpy(&amount, bytes + 4, 4);
        std::memcpy(&offset, bytes + 8, 4);
        // Positive amounts scale byte 1, all others byte 2: range 2 with amount 1 and no offset
        // gives 2^(2/12), about 1.12.
        const float range = float(amount > 0.0f ? bytes[1] : bytes[2]);
        bend = std::exp2((range * amount + offset) / 12.0f);
        return true;
    }
    // Any channel: the high nibble decides.
    const uint8_t kind = status & 0xF0;
    // Both status kinds release every voice on the key, whatever the velocity.
    if (kind == 0x80 || kind == 0x90) {
        for (Q2Voice* v = head; v; v = v->nextInUser)
            if (static_cast<HarmonizerVoice*>(v)->key == bytes[1])
                releaseVoice(*static_cast<HarmonizerVoice*>(v));
        return true;
    }
    if (kind == 0xB0) {
        // Controllers 120 and 123 release all voices; other controllers are consumed with no
        // effect.
        if (bytes[1] == 120 || bytes[1] == 123)
            for (Q2Voice* v = head; v; v = v->nextInUser)
                releaseVoice(*static_cast<HarmonizerVoice*>(v));
        return true;
    }
    return false;
}

void Harmonizer::readHead(int32_t& index, float& fraction, float step, float* sum) const
{
    // Two reads per sample, each a step further (towards older frames).
    const float* h = history.data;
    sum[0] = sum[1] = 0.0f;
    for (int32_t read = 0; read < 2; ++read) {
        for (int32_t c = 0; c < 2; ++c)
            sum[c] += h[index + c] + (h[index + 2 + c] - h[index + c]) * fraction;
        fraction += step;
        // Each whole frame carried out of the fraction moves the index on by two floats, wrapping
        // to 0 at length.
        while (fraction > 1.0f) {
            fraction -= 1.0f;
            index += 2;
            if (index >= length)
                index = 0;
        }
    }
}

void Harmonizer::renderVoice(HarmonizerVoice& v, float** out, int32_t frames, float step, float increment)
{
    const float target = v.state == HarmonizerVoice::Playing ? v.velocityGain : 0.0f;
    const float P = std::max(period, 1.0f);
    for (int32_t i = 0; i < frames; ++i) {
        float A[2], B[2], value[2];
        readHead(v.headA, v.fractionA, step, A);
        readHead(v.headB, v.fractionB, step, B);
        for (int32_t c = 0; c < 2; ++c)
            value[c] = A[c] + (B[c] - A[c]) * v.grainPhase;
        v.grainPhase += increment;
        if (v.grainPhase >= 1.0f) {
            v.grainPhase -= 1.0f;
            v.headA = v.headB;
            v.fractionA = v.fractionB;
            v.headB = v.nextGrain;
            v.fractionB = v.fractionNext;
            // The next grain moves towards the present by whole periods.
            int32_t present = writeIndex + 2 * (frames - 1 - i);
            if (present >= length)
                present -= length;
            int32_t distance = v.nextGrain - present;
            if (distance < 0)
                distance += length;
            // When the next grain is older than one period, it moves forward by whole periods so
            // its age lands in (0, P]: with P = 100 and an age of 250, it moves by 200 to 50.
            const float age = float(distance / 2) + v.fractionNext;
            if (age > P) {
                const float move = (std::ceil(age / P) - 1.0f) * P;
                const int32_t whole = int32_t(move);
                v.nextGrain -= 2 * whole;
                v.fractionNext -= move - float(whole);
                // A negative fraction borrows one frame, two floats back.
                if (v.fractionNext < 0.0f) {
                    v.fractionNext += 1.0f;
                    v.nextGrain -= 2;
                }
                while (v.nextGrain < 0)
                    v.nextGrain += length;
            }
        }
        v.gain += (target - v.gain) * v.gainRate;
        for (int32_t c = 0; c < 2; ++c) {
            v.filter[c] += (value[c] + 1e-8f - v.filter[c]) * 1.35f; // above 1 on purpose
            out[c][i] += v.filter[c] * v.gain;
        }
    }
    v.level = float(v.state) + v.getReportedValue2() + v.gain;
}

int64_t Harmonizer::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    const float test = testIncrement;
    if (test > 0.0f) {
        if (flags)
            *flags &= ~uint32_t(zelPlugin::kProcessInputSilent);
        for (int32_t i = 0; i < frames; ++i) {
            // The tone replaces the input in its buffer at a quarter of full scale, so the
            // input-silent flag is cleared above.
            in[0][i] = in[1][i] = 0.25f * std::sin(6.2831855f * testPhase);
            testPhase += test;
            if (testPhase >= 1.0f)
                testPhase -= 1.0f;
        }
    }
    const float target = thruTarget;
    // A linear ramp for this block; a gap under 1e-4 snaps instead.
    float step = (target - thru) * smoothing;
    if (std::fabs(target - thru) < 1e-4f) {
        thru = target;
        step = 0.0f;
    }
    // Equals analysis - kWindow - 1.
    const int32_t lags = analysis - 86;
    float* h = history.data;
    float* a = analysisBuffer.data;
    for (int32_t i = 0; i < frames; ++i) {
        const float l = in[0][i], r = in[1][i];
        writeIndex -= 2;
        // Before writing at the end again, frame 0 is copied to index length so that interpolation
        // from the last frame reads its older neighbour.
        if (writeIndex < 0) {
            h[length] = h[0];
            h[length + 1] = h[1];
            writeIndex += length;
        }
        h[writeIndex] = l;
        h[writeIndex + 1] = r;
        out[0][i] = l * thru;
        out[1][i] = r * thru;
        thru += step;

        // Only every factor-th filter output enters the analysis buffer.
        const float y = tracking.tick(l + 0.8f * r + 1e-8f);
        if (--decimationCounter <= 0) {
            decimationCounter = factor;
            if (--analysisIndex < 0)
                analysisIndex = analysis - 1;
            // Written twice so that a + analysisIndex reads analysis samples, newest first,
            // without wrapping.
            a[analysisIndex] = a[analysisIndex + analysis] = y;
            if (--countdown <= 0) {
                float confidence = 0.0f;
                const float lag = tracker.analyse(a + analysisIndex, lags, &confidence);
                // A confident lag sets both the wait before the next analysis and the period in
                // full-rate samples: lag 20 at factor 6 gives 120.
                if (confidence > 0.1f) {
                    countdown = int32_t(lag);
                    period = float(factor) * lag;
                }
                countdown = std::max(countdown, kMinimumCountdown);
            }
        }
    }
    // Snaps after the last step to remove rounding left over from the ramp.
    if (step != 0.0f && std::fabs(target - thru) < 1e-4f)
        thru = target;

    if (head) {
        if (flags)
            *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
        const float exponent = formantExponent, keyAmount = keyFormant;
        for (Q2Voice* v = head; v;) {
            // The next link is read before the voice may be killed.
            Q2Voice* following = v->nextInUser;
            auto* voice = static_cast<HarmonizerVoice*>(v);
            // Equals 0.5 * 2^((key - 60) * keyAmount / 12) * e^exponent: key 72 at full key
            // tracking with a centred formant gives 1, so each read advances a whole frame.
            const float formantStep =
                0.5f * std::exp(float(voice->key - 60) * keyAmount * kLn2 / 12.0f + exponent);
            // An increment of 2 * bend * halfRatio / period starts a grain every period / ratio
            // samples: key 72 with period 100 starts one every 50.
            renderVoice(*voice, out, frames, formantStep, 2.0f * bend * voice->halfRatio / std::max(period, 1.0f));
            // A fresh voice starts silent; only a released one is done at 1e-4.
            if (voice->state == HarmonizerVoice::Released && voice->gain <= 1e-4f)
                Q2VoiceUser::killVoice(voice, nullptr);
            v = following;
        }
    }
    // Input that is not silent, passed at a Thru level above zero, makes the output not silent.
    if (flags && !(*flags & zelPlugin::kProcessInputSilent) && target + thru > 0.0f)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    return 0;
}

} // namespace Zel::Q2
