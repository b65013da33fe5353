/*
 * Runs the drum module: it binds the parameter table, keeps note settings snapshots, starts and
 * ends voices from note events, renders them, and does kit loads and shadow rendering in idle.
 * setParameter counts every change; refreshNoteSettings rebuilds settings at note start only when
 * that count moved and no kit load is setting values. A note replays the recorded hit when
 * settings and pitch are unchanged, records a new one when the sound is cacheable, or plays live.
 * A recording voice that is released or stolen early is copied into the shadow voice for idle to
 * finish, and process closes the recording once its voice or the shadow stops.
 */
#include "DrumSynth.h"

#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "Q2VoiceManager.h"
#include "SamplePlayback.h"
#include "Sampler.h"
#include "q2ContentItem.h"
#include "zelCurves.h"
#include "zelMonoNoteStack.h"
#include "zelNumberText.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

using namespace DrumParams;

DrumSynth::DrumSynth(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info)
{
    // The instance's own rows first: binding reads their defaults.
    _modelDescriptor = DrumParams::table()[Model];
    // getParameterDescriptor returns these copies, and setParameter later swaps their type
    // pointers.
    _modalFrequencyDescriptor[0] = DrumParams::table()[MKtFreq];
    _modalFrequencyDescriptor[1] = DrumParams::table()[MKt2Freq];
    bindParameterTable(DrumParams::table(), kPublicCount, kCount);
    if (Q2Factory::attachVoiceUser(this, parent))
        _pool = contentPoolOf(static_cast<Q2Patch*>(patch));
    setMaxVoices(kVoiceLimit);
    setKitPath("Default", 8);
    // Sets the rates, applies every value and allocates the hit buffers before any note.
    prepare(nullptr);
}

DrumSynth::~DrumSynth()
{
    releaseAllVoices();
    releaseNoiseSet(0);
    releaseNoiseSet(1);
}

qxDSP* DrumSynth::create(qxDSP* parent, qxStreamInfo* info) { return new DrumSynth(parent, info); }

bool DrumSynth::prepare(qxStreamInfo* info)
{
    // Voices are released first because the hit buffers they write may be replaced below.
    releaseAllVoices();
    qxDSP::prepare(info);
    _sampleRate = sampleRateOf(streamInfo);
    _inverseRate = 1.0f / _sampleRate;
    // Reapplying each value reruns setParameter's side effects (macros, instrument, model, X10
    // ranges).
    for (int32_t i = 0; i < kCount; ++i)
        setParameter(i, values[i]);
    // Ten seconds per channel, e.g. 480000 frames at 48000 Hz.
    const int32_t capacity = int32_t(_sampleRate * 10.0f);
    if (capacity != _context.hitCapacity || !_hitLeft) {
        // A new buffer holds no hit: the next note records again.
        _hitLeft = std::make_unique<float[]>(size_t(capacity));
        _hitRight = std::make_unique<float[]>(size_t(capacity));
        _context.hitCapacity = capacity;
        _context.hitFrames.store(0);
        _hitValid = false;
        _recording = false;
        _shadowActive.store(false, std::memory_order_release);
    }
    _context.hitLeft = _hitLeft.get();
    _context.hitRight = _hitRight.get();
    _context.samplePeriod = _inverseRate;
    // A fade rate of about 329/s, e.g. about 0.99257 per frame at 44100 Hz.
    _context.fastFade = std::exp(-328.98996f / _sampleRate);
    return true;
}

const qxParameterDescriptor* DrumSynth::getParameterDescriptor(int32_t index)
{
    if (index == Model)
        return &_modelDescriptor;
    if (index == MKtFreq || index == MKt2Freq)
        return &_modalFrequencyDescriptor[index == MKtFreq ? 0 : 1];
    return qxDSP::getParameterDescriptor(index);
}

void DrumSynth::setParameter(int32_t index, float value)
{
    const bool inTable = index >= 0 && index < kCount;
    value = zel::clamp01(value);
    if (inTable)
        qxDSP::setParameter(index, value);
    // Indexes outside the table still mark the settings changed and bump the counter.
    _settingsChanged = true;
    _valueChanges.fetch_add(1, std::memory_order_release);
    if (!inTable)
        return;
    if (index >= Macro1 && index < Macro1 + kMacroCount)
        applyMacro(index - Macro1, value);
    if (index == Instrument) {
        // The Model type follows the instrument; a new instrument resets Model to 0 unless a
        // restore is running, and _instrumentChanging forces that kit reload even when the model
        // index stays the same.
        const int32_t i = std::clamp(instrumentList().getIndex(value), 0, kInstrumentCount - 1);
        std::atomic_ref<const qxParameterType*>(_modelDescriptor.type).store(&modelList(i));
        if (i != _instrument.load()) {
            _instrument = i;
            if (!_restoring.load()) {
                _instrumentChanging = true;
                setParameter(Model, 0.0f);
                _instrumentChanging = false;
            }
        }
        _parametersChanged = true;
    } else if (index == Model) {
        const qxParameterType* type = std::atomic_ref<const qxParameterType*>(_modelDescriptor.type).load();
        const int32_t m = type->getIndex(value);
        if (m != _model.load() || _instrumentChanging.load()) {
            _model = m;
            _kitLoadPending = true;
        }
    } else if (index == MKtFreqX10 || index == MKt2FreqX10) {
        qxParameterDescriptor& d = _modalFrequencyDescriptor[index == MKtFreqX10 ? 0 : 1];
        std::atomic_ref<const qxParameterType*>(d.type).store(&modalFrequencyType(value > 0.5f));
    } else if (index == Velo2Target) {
        const int32_t t = DrumParams::table()[Velo2Target].type->getIndex(value);
        // A new velocity target reapplies every macro from its knob value.
        if (t != _velocityTarget.load()) {
            for (int32_t m = 0; m < kMacroCount; ++m)
                applyMacro(m, values[Macro1 + m]);
        }
        _velocityTarget = t;
    }
    if (index == _pitchParameter.load())
        _noteTextDirty = true;
}

void DrumSynth::refreshNoteSettings()
{
    const uint32_t changes = _valueChanges.load(std::memory_order_acquire);
    if (changes == _seenChanges)
        return;
    const uint32_t kit = _kitSerial.load(std::memory_order_acquire);
    // An odd serial means a kit load is setting values.
    if (kit & 1u)
        return; // a kit load is setting values: keep the last whole kit
    for (int32_t i = 0; i < kCount; ++i)
        _snapshot[i] = values[i].load();
    // The values are copied and the serial is checked again after the fence: if a kit load started
    // or finished meanwhile, the copy is dropped and _seenChanges stays put, so the next note
    // tries again.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (_kitSerial.load(std::memory_order_relaxed) != kit)
        return;
    // Derives into the settings not in use, then switches the pointer, so _noteSettings never
    // points at half-written settings.
    DrumSettings* spare = _noteSettings == &_settingsA ? &_settingsB : &_settingsA;
    *spare = deriveDrumSettings(_snapshot, _sampleRate);
    _noteSettings = spare;
    _seenChanges = changes;
}

void DrumSynth::handToShadow(Voice& voice)
{
    voice.copyStateTo(_shadow);
    _shadow.s.mode = Voice::kContinue;
    _soundingRecorder = false;
    // The release store publishes the copied state to idle, which renders the shadow only while
    // this flag is set.
    _shadowActive.store(true, std::memory_order_release);
}

void DrumSynth::applyVelocityMacro(int32_t velocity)
{
    const int32_t t = _velocityTarget.load();
    // Targets count from 1; 0 means velocity drives no macro.
    if (t <= 0 || t > kMacroCount)
        return;
    const float knob = values[Macro1 + t - 1];
    const float v = float(velocity) / 127.0f;
    // The offset is 0 at v = 0.8 (velocity about 102), +1 at velocity 127, and about -0.37 at
    // velocity 64; Velo2 scales it by -1 to 1.
    const float d = v >= 0.8f ? (v - 0.8f) * 5.0f : (0.8f - v) * -1.25f;
    const float amount = 2.0f * values[Velo2] - 1.0f;
    float x = knob + d * amount;
    x = x <= 0.0f ? 0.0f : std::min(x, 1.0f);
    applyMacro(t - 1, x);
}

void DrumSynth::startNote(int32_t key, int32_t velocity, float gainFactor)
{
    const DrumSettings& before = *_noteSettings;
    // With Nine on, glide on and instrument 0, held voices are kept so the new key can glide them.
    const bool holdGlide = before.layerOn[kDrumNine] && !before.glideOff && _instrument.load() == 0;
    for (Q2Voice* v = head; v; v = v->nextInUser) {
        auto& voice = *static_cast<Voice*>(v);
        // A voice still recording when cut short hands its hit to the shadow, unless a shadow is
        // already running or a hit is valid.
        if (voice.s.mode == Voice::kRecord && !_shadowActive.load(std::memory_order_acquire) && !_hitValid)
            handToShadow(voice);
        if (!(holdGlide && voice.s.held))
            voice.release(true);
    }
    applyVelocityMacro(velocity);
    // Pitch relative to key 48, at most 24 semitones each way: key 60 gives a ratio of about 2,
    // key 30 about 0.354.
    const int32_t n = std::clamp(key - 48, -24, 24);
    const float ratio = std::pow(1.0594631f, float(n));
    refreshNoteSettings();
    const DrumSettings& S = *_noteSettings;
    const bool* on = S.layerOn;
    // Any pitched layer makes a new pitch invalidate the recorded hit.
    if ((on[kDrumNine] || on[kDrumKick] || on[kDrumModal1] || on[kDrumModal2] || on[kDrumMetal]) &&
        n != _recordedPitch)
        _settingsChanged = true;
    if (head && on[kDrumNine] && !S.glideOff) {
        for (Q2Voice* v = head; v; v = v->nextInUser) {
            auto& voice = *static_cast<Voice*>(v);
            // A held live voice glides to the new key and no new voice starts.
            if (voice.s.held && voice.s.mode == Voice::kLive) {
                voice.s.glideNote = key;
                voice.s.glideCoefficient = S.glideCoefficient;
                voice.s.glideTarget = ratio * S.nineFrequency;
                _glideNote = key;
                return;
            }
        }
    }
    if (_glideNote >= 0 && on[kDrumNine] && !S.glideOff)
        return;
    if (on[kDrumNine])
        _glideNote = key;
    _recordedPitch = n;

    const int32_t set = _noiseSet.load(std::memory_order_acquire);
    const DrumNoiseSample* noise = set >= 0 ? _noise[size_t(set)].data() : nullptr;
    // Replay needs recorded frames, unchanged settings and a completed hit.
    const bool replay = _context.hitFrames.load() >= 1 && !_settingsChanged && _hitValid;
    int32_t mode = Voice::kReplay;
    if (!replay) {
        for (Q2Voice* v = head; v; v = v->nextInUser) {
            auto& voice = *static_cast<Voice*>(v);
            // Only the new voice may record, so an older recorder turns live.
            if (voice.s.mode == Voice::kRecord)
                voice.s.mode = Voice::kLive;
        }
        // Random grain envelopes, the Nine layer or a velocity target make each hit differ, so
        // these play live; so does any note while the shadow is still rendering.
        const bool cacheable = !(on[kDrumGrain1] && S.grainEnvRandom[0]) && !(on[kDrumGrain2] && S.grainEnvRandom[1]) &&
                               !on[kDrumNine] && S.velocityTarget == 0;
        mode = cacheable && !_shadowActive.load(std::memory_order_acquire) ? Voice::kRecord : Voice::kLive;
    }
    Q2Voice* raw = allocateVoice(0, nullptr);
    Voice* voice = raw ? voiceManager->emplace<Voice>(raw) : nullptr;
    if (!voice) {
        if (raw)
            Q2VoiceUser::killVoice(raw, nullptr);
        return;
    }
    voice->start(key, velocity, gainFactor, S, noise, &_context, mode, ratio);
    if (mode == Voice::kRecord) {
        _settingsChanged = false;
        _hitValid = false;
        _recording = true;
        _soundingRecorder = true;
    }
}

void DrumSynth::endNote(int32_t key)
{
    if (!head) {
        // With no voices, only the glide key is cleared.
        if (_glideNote == key)
            _glideNote = -1;
        return;
    }
    const bool oneShot = values[Oneshot] > 0.5f;
    for (Q2Voice* v = head; v; v = v->nextInUser) {
        auto& voice = *static_cast<Voice*>(v);
        // In one-shot mode no key releases a voice; a matching key or the glide key only clears
        // the held and glide state.
        if (!oneShot && key == voice.s.key) {
            if (voice.s.mode == Voice::kRecord && !_shadowActive.load(std::memory_order_acquire) && !_hitValid)
                handToShadow(voice);
            voice.release(false);
        } else if (key != voice.s.key && key != voice.s.glideNote) {
            continue;
        }
        voice.s.held = false;
        voice.s.glideNote = -1;
        _glideNote = -1;
    }
}

bool DrumSynth::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    if (!bytes)
        return true;
    const uint8_t status = bytes[0];
    // Engine note records and sequenced-note records (0x60) start a note alike.
    if (status == 0x10 || status == 0x60) {
        MonoNoteStack::Note note;
        std::memcpy(&note, bytes, sizeof note);
        startNote(note.key & 0x7F, note.velocity & 0x7F, note.gain);
        return true;
    }
    const uint8_t kind = status & 0xF0;
    // A note-on with velocity 0 counts as a note-off.
    if (kind == 0x80 || (kind == 0x90 && bytes[2] == 0)) {
        endNote(bytes[1]);
    } else if (kind == 0xB0 && (bytes[1] == 120 || bytes[1] == 123)) {
        for (Q2Voice* v = head; v; v = v->nextInUser)
            static_cast<Voice*>(v)->kill();
    }
    return true;
}

void DrumSynth::killVoice(Q2Voice* voice, float*)
{
    if (voice)
        static_cast<Voice*>(voice)->kill();
}

Q2Voice* DrumSynth::stealVoice(Q2Voice* voice)
{
    Q2Voice* taken = Q2VoiceUser::stealVoice(voice);
    if (taken) {
        auto& v = *static_cast<Voice*>(taken);
        if (v.s.mode == Voice::kRecord && !_shadowActive.load(std::memory_order_acquire) && !_hitValid)
            handToShadow(v);
    }
    return taken;
}

int64_t DrumSynth::process(float**, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    // The recording ends when its own voice has gone, or, after a hand-over, when the shadow stops
    // rendering.
    if (_recording && ((_soundingRecorder && !head) ||
                       (!_soundingRecorder && !_shadowActive.load(std::memory_order_acquire)))) {
        _recording = false;
        _hitValid = true;
    }
    float* left = channels[0] + offset;
    float* right = channels[1] + offset;
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    if (head && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    for (Q2Voice* v = head; v;) {
        // Taken before render so the walk can continue if this voice is killed.
        Q2Voice* after = v->nextInUser;
        if (!static_cast<Voice*>(v)->render(left, right, frames))
            Q2VoiceUser::killVoice(v, nullptr);
        v = after;
    }
    return 0;
}

void DrumSynth::idle()
{
    qxDSP::idle();
    if (_kitLoadPending.exchange(false)) {
        loadKit();
        // Any restore ends with the first kit load after it.
        _restoring = false;
    }
    if (_noteTextDirty.exchange(false))
        updateNoteText();
    if (_noteTextChanged.exchange(false))
        tell(kNoteText);
    // At most 8 blocks of 256 frames (2048 frames) per idle call, stopping when render reports the
    // voice finished.
    for (int32_t step = 0; step < kShadowSteps; ++step) {
        if (!_shadowActive.load(std::memory_order_acquire))
            break;
        if (!_shadow.render(nullptr, nullptr, kShadowFrames))
            _shadowActive.store(false, std::memory_order_release);
    }
}

void DrumSynth::tell(int32_t id)
{
    if (observer)
        observer->notify(this, qxObserver::kUserNotification, id, 0.0f, nullptr, 0);
}

void DrumSynth::updateNoteText()
{
    static const char* const names[12] = {"A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab"};
    _noteText[0] = 0;
    const int32_t p = _pitchParameter.load();
    // Parameter 0 means no pitch parameter and leaves the text empty.
    if (p > 0 && p < kCount) {
        const qxParameterType* type = DrumParams::table()[p].type;
        const float x = values[p];
        if (p == KFreq || p == MKtFreq || p == MKt2Freq || p == MRmFreq1 || p == MK9Freq) {
            float f = type->getPlainValue(x);
            // An X10 switch multiplies the shown frequency by 10.
            if ((p == MKtFreq && values[MKtFreqX10] > 0.5f) || (p == MKt2Freq && values[MKt2FreqX10] > 0.5f))
                f *= 10.0f;
            // 17.31234 is 12 / ln 2, so s counts semitones above 6.875 Hz, an A: 440 Hz is 64
            // times that, giving s = 72 and "A".
            const float s = 17.31234f * std::log(f * 0.14545454f);
            float c = 100.0f * std::fmod(s, 1.0f);
            // Above 50 cents the next note is named with a negative offset, e.g. s = 72.7 gives
            // "Bb - 30 cents".
            if (c > 50.0f)
                c -= 100.0f;
            const char* name = names[((int32_t(s + 0.5f) % 12) + 12) % 12];
            const int32_t m = int32_t(std::fabs(c) + 0.5f);
            // Below half a cent only the note name is shown.
            if (m == 0)
                zel::snprintfC(_noteText, sizeof _noteText, "%s", name);
            else
                zel::snprintfC(_noteText, sizeof _noteText, c > 0.0f ? "%s + %d cents" : "%s - %d cents", name, m);
        } else if (type) {
            type->getValueAndUnitText(_noteText, sizeof _noteText, x);
        }
    }
    _noteTextChanged = true;
}

} // namespace Zel::Q2
