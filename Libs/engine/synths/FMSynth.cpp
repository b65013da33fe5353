/*
 * Holds two voice instruments that share one render pattern. A note-on takes a voice from the
 * instance's pool and fills it with pitch and level state. process then walks the voice list,
 * adding each voice to both channels until its amplitude is silent, when the voice goes back to
 * the pool. FMSynth's setParameter derives atomics and bumps a version counter, and each voice
 * reloads its modulator state only when that counter has moved. TestSynth plays one shaped tone
 * and counts its process calls for observers.
 */
#include "FMSynth.h"

#include "Q2ModuleFactory.h"
#include "Q2VoiceManager.h"
#include "qxSharedTypes.h"
#include "SamplePlayback.h"
#include "SynthTypes.h"
#include "zelCurves.h"
#include "zelMonoNoteStack.h"
#include "zelStreamInfo.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

// exp(12 × kFmSemitone) ≈ 2.0, so every twelve notes double a frequency derived with it.
constexpr double kFmSemitone = 0.0577622;
constexpr float kFmSilence = 1e-6f;

using NoteRecord = MonoNoteStack::Note;

// These are the note-start status bytes; a start with velocity 0 is handled as a release.
bool isStart(uint8_t status) { return status == 0x10 || status == 0x60 || status == 0x90; }

// Renders the user's voices with render(voice) (true: finished); finished
// ones go back to the pool. Answers whether any voice is left.
template <class V, class Render>
bool renderVoices(Q2VoiceUser& user, Render render)
{
    // next is read before render because killVoice unlinks the voice. The qualified call returns
    // the voice to the pool even where the user overrides killVoice, as TestSynth does to fade
    // instead.
    for (Q2Voice* v = user.head; v;) {
        Q2Voice* after = v->nextInUser;
        if (render(*static_cast<V*>(v)))
            user.Q2VoiceUser::killVoice(v, nullptr);
        v = after;
    }
    return user.head != nullptr;
}

} // namespace

// --- FMSynth ----------------------------------------------------------------------

const qxParameterDescriptor* FMSynth::table()
{
    using namespace ModuleTypes;
    static const qxParameterDescriptor rows[8] = {
        {0, "M1Ratio", 0, 0.05f, "Mod1 Ratio", &fmSynthRatio(), "Modulator 1 coarse tune", 0},
        {1, "M1Fine", 0, 0.0f, "Mod1 Fine", &fmSynthPercent(), "Modulator 1 fine tune", 0},
        {2, "M1Depth", 0, 0.2f, "Mod1 Depth", &fmSynthPercent(), "Modulator 1 level", 0},
        {3, "M1VelSens", 0, 0.5f, "Mod1 Vel Sens", &fmSynthPercent(), "Modulator 1 velocity to level", 0},
        {4, "M2Ratio", 0, 0.5f, "Mod2 Ratio", &fmSynthRatio(), "Modulator 2 coarse tune", 0},
        {5, "M2Fine", 0, 0.0f, "Mod2 Fine", &fmSynthPercent(), "Modulator 2 fine tune", 0},
        {6, "M2Depth", 0, 0.5f, "Mod2 Depth", &fmSynthPercent(), "Modulator 2 level", 0},
        {7, "M2VelSens", 0, 0.5f, "Mod2 Vel Sens", &fmSynthPercent(), "Modulator 2 velocity to level", 0},
    };
    return rows;
}

FMSynth::FMSynth(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    bindParameterTable(table(), 8, 8);
    Q2Factory::attachVoiceUser(this, parent);
    prepare(nullptr);
}

FMSynth::~FMSynth() { releaseAllVoices(); }

qxDSP* FMSynth::create(qxDSP* parent, qxStreamInfo* info) { return new FMSynth(parent, info); }

bool FMSynth::prepare(qxStreamInfo* info)
{
    releaseAllVoices();
    qxDSP::prepare(info);
    sampleRate = sampleRateOf(streamInfo);
    // Re-sends every stored value so the derived ratios, depths and sensitivities match the values
    // at construction and after a rate change.
    for (int32_t i = 0; i < totalCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void FMSynth::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    qxDSP::setParameter(index, zel::clamp01(value));
    // There are four parameters per modulator, so indices 0..3 recompute modulator 0 and 4..7
    // recompute modulator 1, whichever of the four changed.
    const int32_t m = index / 4;
    const float coarse = float(ModuleTypes::fmSynthRatio().getIndex(values[4 * m]));
    const float fine = values[4 * m + 1];
    // The ratio is the coarse step index plus fine squared, so index 2 with fine 0.5 gives 2.25.
    // Depth is squared as well.
    ratios[m] = coarse + fine * fine;
    depths[m] = values[4 * m + 2] * values[4 * m + 2];
    velocitySensitivity[m] = values[4 * m + 3];
    // The release order publishes the new values before voices see the changed version and reload
    // them.
    version.fetch_add(1, std::memory_order_release);
}

bool FMSynth::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    const uint8_t status = bytes[0];
    const int32_t note = bytes[1];
    const int32_t velocity = bytes[2];
    if (isStart(status) && velocity > 0) {
        Q2Voice* raw = allocateVoice(0, nullptr);
        // A pool voice that cannot become an FMSynthVoice is handed back at once, and the event
        // still counts as handled.
        FMSynthVoice* v = raw ? voiceManager->emplace<FMSynthVoice>(raw) : nullptr;
        if (!v) {
            if (raw)
                Q2VoiceUser::killVoice(raw, nullptr);
            return true;
        }
        v->note = note;
        // The phase spans 2 (-1..1), so 880 per second gives 440 Hz at note 69; at 44100 Hz that
        // is about 0.01995 per sample.
        v->carrierIncrement = 880.0 * std::exp(double(note - 69) * kFmSemitone) / double(sampleRate);
        const float k = float(std::exp(double(note - 60) * kFmSemitone));
        // vv runs from -0.5 at velocity 1 to about 0.5 at 127. A level is therefore 0.5·k at
        // sensitivity 0 and spans 0..k at sensitivity 1, and k doubles every twelve notes above
        // 60.
        const float vv = float(velocity * velocity - 1) * 6.2e-5f - 0.5f;
        v->level1 = (vv * velocitySensitivity[0] + 0.5f) * k;
        v->level2 = (vv * velocitySensitivity[1] + 0.5f) * k;
        // Velocity 127 gives 16129 × 6.200012e-5 ≈ 1.0, and the same value starts modulator 2's
        // envelope.
        v->amplitude = v->envelope = float(velocity * velocity) * 6.200012e-5f;
        v->amplitudeFactor = 1.0f;
        v->envelopeFactor = 0.999f;
        v->carrierPhase = v->phase1 = v->phase2 = 0.0f;
        // Setting this one behind the current version makes the first render always compute
        // increments and amounts.
        v->seenVersion = version.load(std::memory_order_acquire) - 1;
        return true;
    }
    // Releases set a per-sample decay of 0.99 on every voice with that note. The voices fade
    // rather than stop, and renderVoices frees them once they are quiet.
    if (status == 0x80 || isStart(status)) {
        for (Q2Voice* v = head; v; v = v->nextInUser)
            if (static_cast<FMSynthVoice*>(v)->note == note)
                static_cast<FMSynthVoice*>(v)->amplitudeFactor = 0.99f;
        return true;
    }
    return false;
}

bool FMSynth::renderVoice(FMSynthVoice& v, float** channels, int32_t frames, int32_t offset)
{
    const int32_t now = version.load(std::memory_order_acquire);
    if (v.seenVersion != now) {
        v.seenVersion = now;
        const float inc = float(v.carrierIncrement);
        v.increment1 = inc * ratios[0];
        v.increment2 = inc * ratios[1];
        // A zero ratio freezes the phase; resetting it to 0 makes p - p³ zero, so the modulator
        // adds nothing rather than a constant offset.
        if (ratios[0] == 0.0f)
            v.phase1 = 0.0f;
        if (ratios[1] == 0.0f)
            v.phase2 = 0.0f;
        v.amount1 = depths[0] * v.level1;
        v.amount2 = depths[1] * v.level2;
    }
    const float inc = float(v.carrierIncrement);
    for (int32_t i = offset; i < offset + frames; ++i) {
        v.phase1 += v.increment1;
        if (v.phase1 > 1.0f)
            v.phase1 -= 2.0f;
        v.phase2 += v.increment2;
        if (v.phase2 > 1.0f)
            v.phase2 -= 2.0f;
        const float p1 = v.phase1, p2 = v.phase2;
        // p - p³ is zero at -1, 0 and 1, so each modulator wave is continuous across its wrap.
        // Modulator 2 is also scaled by its decaying envelope.
        float h = v.carrierPhase + inc + (p1 - p1 * p1 * p1) * v.amount1 + (p2 - p2 * p2 * p2) * (v.envelope * v.amount2);
        v.envelope *= v.envelopeFactor;
        // This loops instead of stepping once because strong modulation can move the phase by more
        // than one period in a sample.
        while (h > 1.0f)
            h -= 2.0f;
        while (h < -1.0f)
            h += 2.0f;
        v.carrierPhase = h;
        // The shaper is also zero at h = ±1 and 0, which keeps the output continuous where the
        // phase wraps; h = 0.5 gives about 0.328.
        const float out = (h + h * h * h * (0.5f * h * h - 1.5f)) * v.amplitude;
        v.amplitude *= v.amplitudeFactor;
        channels[0][i] += out;
        channels[1][i] += out;
    }
    v.level = v.amplitude + v.stamp;
    // The negated test makes a NaN amplitude count as finished too.
    return !(v.amplitude > kFmSilence);
}

int64_t FMSynth::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    qxDSP::process(context, channels, frames, flags, offset);
    const bool sounding = renderVoices<FMSynthVoice>(
        *this, [&](FMSynthVoice& v) { return renderVoice(v, channels, frames, offset); });
    if (sounding && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    return 0;
}

// --- TestSynth --------------------------------------------------------------------

const qxParameterDescriptor* TestSynth::table()
{
    static const qxParameterDescriptor rows[1] = {
        {0, "Level", 0, 0.5f, "Level", &SynthTypes::levelTo12dB(), nullptr, 0},
    };
    return rows;
}

TestSynth::TestSynth(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    bindParameterTable(table(), 1, 1);
    Q2Factory::attachVoiceUser(this, parent);
    prepare(nullptr);
}

TestSynth::~TestSynth() { releaseAllVoices(); }

qxDSP* TestSynth::create(qxDSP* parent, qxStreamInfo* info) { return new TestSynth(parent, info); }

bool TestSynth::prepare(qxStreamInfo* info)
{
    releaseAllVoices();
    qxDSP::prepare(info);
    sampleRate = sampleRateOf(streamInfo);
    setParameter(0, values[0]);
    return true;
}

void TestSynth::setParameter(int32_t index, float value)
{
    if (index != 0)
        return;
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    gain = 4.0f * value * value;
}

void* TestSynth::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    n = 0;
    if (id != kRenderCountId)
        return qxDSP::getProperty(id, size);
    renderAnswer = renders.load(std::memory_order_acquire);
    n = 4;
    return &renderAnswer;
}

void TestSynth::releaseNote(int32_t note, int32_t state)
{
    for (Q2Voice* v = head; v; v = v->nextInUser) {
        auto* t = static_cast<TestSynthVoice*>(v);
        if (note < 0 || t->note == note) {
            t->factor = 0.99f;
            t->state = state;
        }
    }
}

bool TestSynth::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    switch (bytes[0]) {
    case 0x10: {
        NoteRecord record;
        // 0x10 events carry a whole note record, so bytes must hold at least sizeof(NoteRecord)
        // bytes.
        std::memcpy(&record, bytes, sizeof record);
        Q2Voice* raw = allocateVoice(0, nullptr);
        TestSynthVoice* v = raw ? voiceManager->emplace<TestSynthVoice>(raw) : nullptr;
        if (!v) {
            if (raw)
                Q2VoiceUser::killVoice(raw, nullptr);
            return true;
        }
        v->note = record.key;
        // Key, integer key offset and fractional pitch offset add up; key 69 with no offsets gives
        // 880/sampleRate, as in FMSynth.
        const float semitones = float(int32_t(record.key) + record.keyOffset) + record.pitchOffset - 69.0f;
        v->increment = 880.0f * std::exp2(semitones / 12.0f) / sampleRate;
        v->amplitude = float(record.velocity * record.velocity) * 1e-4f * gain;
        v->factor = 1.0f;
        v->phase = 0.0f;
        return true;
    }
    case 0x80:
        releaseNote(bytes[1], bytes[2] == 0x80 ? 0 : 1);
        return true;
    // Unlike FMSynth, 0x90 here always releases, whatever its velocity byte.
    case 0x90:
        releaseNote(bytes[1], 1);
        return true;
    case 0xB0:
        // Controller numbers 120 and 123 are MIDI's all-sound-off and all-notes-off, and they
        // release every voice.
        if (bytes[1] == 120 || bytes[1] == 123)
            releaseNote(-1, 0);
        return true;
    case 0x30: return true;
    default: return false;
    }
}

// Replaces the pool's kill with a fade and state 0; renderVoices frees the voice once its
// amplitude is silent.
void TestSynth::killVoice(Q2Voice* voice, float*)
{
    auto* t = static_cast<TestSynthVoice*>(voice);
    t->state = 0;
    t->factor = 0.99f;
}

int64_t TestSynth::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    qxDSP::process(context, channels, frames, flags, offset);
    const float g = gain;
    const bool sounding = renderVoices<TestSynthVoice>(*this, [&](TestSynthVoice& v) {
        for (int32_t i = offset; i < offset + frames; ++i) {
            v.phase += v.increment;
            if (v.phase > 1.0f)
                v.phase -= 2.0f;
            const float out = (v.phase - v.phase * v.phase * v.phase) * v.amplitude * g;
            channels[0][i] += out;
            channels[1][i] += out;
            v.amplitude *= v.factor;
        }
        v.level = v.amplitude + v.stamp;
        return !(v.amplitude > kFmSilence);
    });
    if (sounding && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    // The count rises on every call, silent ones included, and observers get the property id so
    // they can read the count through getProperty.
    renders.fetch_add(1, std::memory_order_acq_rel);
    if (observer)
        observer->notify(this, qxObserver::kUserNotification, int32_t(kRenderCountId), 0.0f, nullptr, 0);
    return 0;
}

} // namespace Zel::Q2
