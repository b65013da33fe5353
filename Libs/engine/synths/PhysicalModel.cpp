/*
 * Runs the plucked-string instrument across threads. Construction, prepare, parameters and the
 * content path run on the control thread, idle refills the delay-line cache, and process renders.
 * A note-on finds a sample zone and checks that the note's period fits a cache buffer before it
 * sets up a voice, and the voice takes its buffer on its first render. A settings counter bumped
 * by setParameter makes each voice retune its loop before its next block. Buffers go back to the
 * cache when voices end, are stolen, or are all released.
 */
#include "PhysicalModel.h"

#include "Q2ContentPool.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "Q2Synth.h"
#include "Q2VoiceManager.h"
#include "Sampler.h"
#include "SynthTypes.h"
#include "q2Sample.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>
#include <string>

namespace Zel::Q2 {

namespace {
constexpr float kPhysicalPi = 3.14159265f;
constexpr float kPhysicalSilence = 1e-6f;
} // namespace

const qxParameterDescriptor* PhysicalModel::table()
{
    using namespace SynthTypes;
    static const qxParameterDescriptor rows[kParameterCount] = {
        {Formant, "Formant", 0, 0.5f, "Formant", &percent(), "e.g. Body size", 0},
        {Damping, "Damping", 0, 0.95f, "Damping", &percent(), "e.g. String thickness", 0},
        {Inharmonic, "Inharmonic", 0, 0.0f, "Inharmonic", &percent(), "Harmonic stretch amount", 0},
        {Content, "Content", int32_t(zel::fourCC("text")), 0.0f, nullptr, nullptr, nullptr, 0},
    };
    return rows;
}

PhysicalModel::PhysicalModel(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    bindParameterTable(table(), 3, kParameterCount);
    if (Q2Factory::attachVoiceUser(this, parent))
        contentItems.setPool(contentPoolOf(static_cast<Q2Patch*>(patch)));
    prepare(nullptr);
}

PhysicalModel::~PhysicalModel()
{
    releaseAllVoices();
    contentItems.releaseAll();
}

qxDSP* PhysicalModel::create(qxDSP* parent, qxStreamInfo* info) { return new PhysicalModel(parent, info); }

void PhysicalModel::releaseAllVoices()
{
    // Buffers are handed back first, while the voice list still reaches them, and the base call
    // then frees the voices.
    for (Q2Voice* v = head; v; v = v->nextInUser) {
        auto* p = static_cast<PhysicalModelVoice*>(v);
        cache.giveBack(p->buffer);
        p->buffer = nullptr;
    }
    Q2VoiceUser::releaseAllVoices();
}

bool PhysicalModel::prepare(qxStreamInfo* info)
{
    releaseAllVoices();
    qxDSP::prepare(info);
    sampleRate = sampleRateOf(streamInfo);
    inverseRate = 1.0f / sampleRate;
    // One buffer holds 0.05 s, which is 2205 frames at 44100 Hz, plus 8 spares.
    cache.configure(int32_t(sampleRate * kBufferSeconds), kSpareBuffers);
    for (int32_t i = 0; i < 3; ++i)
        setParameter(i, values[i]);
    return true;
}

void PhysicalModel::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= kParameterCount)
        return;
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    // Formant maps to -24..+24 semitones (0.5 gives 0), damping to 0.1..1.0 and inharmonicity to
    // 0..0.5.
    if (index == Formant)
        formantOffset = 48.0f * value - 24.0f;
    else if (index == Damping)
        damping = 0.9f * value + 0.1f;
    else if (index == Inharmonic)
        inharmonicity = 0.5f * value;
    // Each change bumps settings so sounding voices retune on their next block.
    settings.fetch_add(1, std::memory_order_release);
}

bool PhysicalModel::setProperty(uint32_t id, const void* data, uint32_t size)
{
    if (id != uint32_t(Content))
        return false;
    return contentItems.loadPath(contentPoolOf(static_cast<Q2Patch*>(patch)), data, size,
                                 [](const Q2ContentItem* item) { return dynamic_cast<const SampleMap*>(item) != nullptr; });
}

void* PhysicalModel::getProperty(uint32_t id, int32_t* size)
{
    if (id == uint32_t(Content))
        return contentItems.pathProperty(size);
    if (size)
        *size = 0;
    return nullptr;
}

void PhysicalModel::idle()
{
    qxDSP::idle();
    // Buffers are allocated here, not in process, so the audio thread only takes buffers that are
    // already prepared.
    cache._allocate();
}

void PhysicalModel::startNote(int32_t key, int32_t velocity)
{
    Q2ContentItem* item = contentItems.current();
    if (!item)
        return;
    const SampleZone* zone = static_cast<SampleMap*>(item)->findZone(key, velocity);
    if (!zone || !zone->sample)
        return;
    // Frequency is in cycles per sample: note 69 at 44100 Hz gives about 0.009977, a period of
    // about 100.2 frames.
    const float frequency = 440.0f * std::exp2(float(key - 69) / 12.0f) * inverseRate;
    const float period = 1.0f / frequency;
    // Periods the buffer cannot hold (or shorter than two frames) start nothing.
    if (!(period >= 2.0f) || period + 1.0f > float(cache.bufferLength()))
        return;
    Q2Voice* raw = allocateVoice(0, nullptr);
    PhysicalModelVoice* v = raw ? voiceManager->emplace<PhysicalModelVoice>(raw) : nullptr;
    if (!v) {
        if (raw)
            Q2VoiceUser::killVoice(raw, nullptr);
        return;
    }
    v->item = item;
    v->key = key;
    if (!Q2Synth::startSampleOscillator(v->oscillator, zone->sample, formantOffset + zone->tune, inverseRate))
        v->oscillator = SamplePlayhead{};
    v->frequency = frequency;
    v->buffer = nullptr;
    v->writeIndex = v->readIndex = 0;
    v->feedback = 0.0f;
    v->allpassIn = v->allpassOut = v->damped = 0.0f;
    v->noise = 1.0f / 32767.0f;
    v->gainMultiplier = 0.99999f;
    // Velocity 127 gives 16256 × 2e-5 ≈ 0.325 times the zone gain, and velocity 1 still gives
    // 0.00256.
    v->gain = float(velocity * velocity + 127) * zone->gain * 0.00002f;
    v->seenSettings = settings.load(std::memory_order_acquire) - 1;
}

bool PhysicalModel::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    const uint8_t status = bytes[0];
    const uint8_t kind = status & 0xF0;
    // Status 0x10 or any channel's 0x9n starts a note; a start with velocity 0 falls through to
    // the release branch.
    const bool start = status == 0x10 || kind == 0x90;
    if (start && bytes[2] != 0) {
        startNote(bytes[1], bytes[2]);
        return true;
    }
    if (start || kind == 0x80) {
        // A note-off whose velocity byte is 0x80 fades at 0.99 per sample, and every other release
        // fades at 0.999.
        const float multiplier = kind == 0x80 && bytes[2] == 0x80 ? 0.99f : 0.999f;
        for (Q2Voice* v = head; v; v = v->nextInUser) {
            auto* p = static_cast<PhysicalModelVoice*>(v);
            if (p->key == bytes[1] && p->key != 0) {
                // key 0 marks the voice as released, so later note-offs for that key pass over it
                // and renderVoice may end it.
                p->key = 0;
                p->gainMultiplier = multiplier;
            }
        }
        return true;
    }
    return false;
}

Q2Voice* PhysicalModel::stealVoice(Q2Voice* voice)
{
    Q2Voice* taken = Q2VoiceUser::stealVoice(voice);
    if (taken) {
        auto* p = static_cast<PhysicalModelVoice*>(taken);
        cache.giveBack(p->buffer);
        p->buffer = nullptr;
    }
    return taken;
}

void PhysicalModel::killVoice(Q2Voice* voice, float*)
{
    auto* p = static_cast<PhysicalModelVoice*>(voice);
    p->gainMultiplier = 0.99f;
    p->key = 0;
}

void PhysicalModel::retune(PhysicalModelVoice& v) const
{
    const float d = damping;
    v.damping = d;
    const float period = 1.0f / v.frequency;
    // With a period of 100.2, damping 0.955 and no stretch, loop ≈ 100.18 and n = 99;
    // inharmonicity 0.5 subtracts 50, giving n = 49. The all-pass supplies the remaining delay.
    const float stretch = std::floor(period * inharmonicity);
    const float loop = period + 1.0f - 1.0f / d;
    int32_t n = int32_t(loop - 0.5f - stretch);
    n = n < 1 ? 1 : n;
    v.loopDelay = loop;
    v.loopLength = n;
    const int32_t length = v.buffer->length;
    // The read point sits n frames behind the write point, wrapped into the buffer.
    int32_t read = v.writeIndex - n;
    while (read < 0)
        read += length;
    v.readIndex = read;
    const float w = kPhysicalPi * v.frequency;
    const float t = std::tan((loop - float(n)) * w - w);
    // The coefficient comes from the fractional remainder loop - n, measured at the note's
    // frequency.
    v.allpass = -t / (std::cos(2.0f * w) * t + std::sin(2.0f * w));
}

void PhysicalModel::endVoice(PhysicalModelVoice& v)
{
    cache.giveBack(v.buffer);
    v.buffer = nullptr;
    Q2VoiceUser::killVoice(&v, nullptr);
}

bool PhysicalModel::renderVoice(PhysicalModelVoice& v, float** channels, int32_t frames, int32_t offset)
{
    if (!v.buffer) {
        v.buffer = cache.take();
        if (!v.buffer)
            return true; // waits for idle's top-up
        // A reused buffer may still hold another voice's samples, so it is cleared.
        std::memset(v.buffer->data, 0, sizeof(float) * size_t(v.buffer->length));
        // This forces a retune now that a buffer exists, because retune reads its length and write
        // index.
        v.seenSettings = settings.load(std::memory_order_acquire) - 1;
    }
    const int32_t now = settings.load(std::memory_order_acquire);
    if (v.seenSettings != now) {
        v.seenSettings = now;
        retune(v);
    }
    float* delay = v.buffer->data;
    const int32_t length = v.buffer->length;
    for (int32_t i = offset; i < offset + frames; ++i) {
        float e1, e2;
        advanceSamplePlayhead(v.oscillator, e1, e2);
        // The excitation e1 enters at twice its level plus a small random spread, and the delayed
        // sample is added scaled by feedback.
        const float u = e1 * v.noise * float(random.next()) + 2.0f * e1 + v.feedback * delay[v.readIndex];
        if (++v.readIndex >= length) {
            v.readIndex = 0;
            v.feedback = 1.0f;
        }
        // A first-order all-pass on u: y = a·(u − previous y) + previous u.
        const float y = (u - v.allpassOut) * v.allpass + v.allpassIn;
        v.allpassIn = u;
        v.allpassOut = y;
        // A one-pole low-pass; damping near 1 lets more high frequency through the loop.
        v.damped += (y - v.damped) * v.damping;
        delay[v.writeIndex] = v.damped;
        if (++v.writeIndex >= length)
            v.writeIndex = 0;
        const float out = (v.gain * e2 + v.damped) * v.gain;
        v.gain *= v.gainMultiplier;
        channels[0][i] += out;
        channels[1][i] += out;
    }
    // Released voices end once gain falls to 1e-6. Held voices never end here and report a level
    // raised by 1.
    if (v.key == 0) {
        v.level = v.gain + v.stamp;
        return v.gain > kPhysicalSilence;
    }
    v.level = v.stamp + 1.0f + v.gain;
    return true;
}

int64_t PhysicalModel::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    // Content items that no voice refers to are released before rendering, so a replaced sample
    // map stays alive while any voice still plays it.
    contentItems.releaseUnused([this](const Q2ContentItem* item) {
        for (Q2Voice* v = head; v; v = v->nextInUser)
            if (static_cast<PhysicalModelVoice*>(v)->item == item)
                return true;
        return false;
    });
    qxDSP::process(context, channels, frames, flags, offset);
    // The flag is cleared before rendering, so a block in which the last voice ends still counts
    // as sounding.
    if (head && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    for (Q2Voice* v = head; v;) {
        // next is saved first because endVoice unlinks the voice.
        Q2Voice* after = v->nextInUser;
        auto* p = static_cast<PhysicalModelVoice*>(v);
        if (!renderVoice(*p, channels, frames, offset))
            endVoice(*p);
        v = after;
    }
    return 0;
}

} // namespace Zel::Q2
