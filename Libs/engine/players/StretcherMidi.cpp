/*
 * Turns incoming events into Stretcher voice actions on the audio thread. midiEvent dispatches on
 * the high nibble of the status byte: note starts go to startNote, note ends to endNote, and
 * controllers to controller; other kinds apply per-voice pitch changes or set bend. Voices are
 * walked through the head list, where a state above 1 marks a sounding voice and state 2 marks one
 * held by the pedal. Outside Varispeed, notes keeps the held notes, so a single voice can follow
 * the newest key and fall back to the note that notes returns when a key is released.
 */
#include "Q2VoiceManager.h"
#include "SampleData.h"
#include "Stretcher.h"
#include "q2Sample.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

// Audio thread

Stretcher::Voice* Stretcher::soundingVoice() const
{
    for (Q2Voice* v = head; v; v = v->nextInUser)
        if (v->state > 1)
            return static_cast<Voice*>(v);
    return nullptr;
}

bool Stretcher::startNote(const uint8_t* bytes, bool step)
{
    using namespace StretcherParameters;
    Note record;
    std::memcpy(&record, bytes, sizeof record);
    StretcherStepExtras extras;
    if (step)
        std::memcpy(&extras, bytes + sizeof record, sizeof extras);
    Sample* sample = currentSample();
    const int32_t frames = sample ? storedFrames(*sample) : 0;
    if (record.velocity == 0 || frames <= 0)
        return true;
    const double rs = regionStart, re = regionEnd;
    // The start frame comes from the region and the start parameter: region 0.2..0.6, start 0.5
    // and 1000 frames give (0.2 + 0.4 x 0.5) x 1000 = 400.
    const double L = (rs + (re - rs) * double(startValue.load())) * frames;
    double h = 0.0;
    const int32_t alg = algorithmValue;
    // A step with a negative length starts that many quarters into the content, converted to
    // sample frames at the current speed; Varispeed also scales the offset by the pitch ratio.
    const bool offset = step && extras.length < 0.0f;
    if (offset) {
        const double quarter = streamInfo ? streamInfo->getSamplesPerQuarter() : engineRate / 2.0;
        h = double(speedRatio.load()) * sample->sampleRate / engineRate * (-double(extras.length) * quarter);
        if (alg == Varispeed)
            h *= std::exp2((float(int32_t(record.key) + record.keyOffset - root.load()) + record.pitchOffset +
                            sample->fineTune + totalPitch()) /
                           12.0f);
    }
    h += L;
    // A start at or past the end reports failure.
    if (!(h < double(frames)))
        return false;
    const bool inside = h > 0.0;
    // Varispeed plays up to 8 voices, the other algorithms one.
    const int32_t limit = alg == Varispeed ? 8 : 1;
    if (maxVoices != limit)
        setMaxVoices(limit);

    Voice* sounding = soundingVoice();
    // Outside Varispeed, a sounding voice is retargeted instead of restarted. Adding
    // pitchChangeSum undoes the per-voice pitch changes from 0x20 events, which it holds negated.
    if (alg != Varispeed && !record.choke) {
        notes.push(record);
        if (sounding) {
            const int32_t old = sounding->key;
            sounding->key = record.key;
            sounding->notePitch += float(int32_t(record.key) - old) + sounding->pitchChangeSum;
            sounding->pitchChangeSum = 0.0f;
            return true;
        }
    }
    if (record.choke)
        for (Q2Voice* v = head; v; v = v->nextInUser) {
            auto* s = static_cast<Voice*>(v);
            if (s->state > 1 && s->chokeable)
                s->release(false);
        }
    // With self sync, a new voice takes over the sounding voice's position unless a step offset
    // was given.
    if (!offset && selfSync && sounding)
        h = sounding->position();
    Q2Voice* raw = allocateVoice(0, nullptr);
    Voice* v = raw ? voiceManager->emplace<Voice>(raw) : nullptr;
    // When no voice is available the note is dropped but still reported as handled.
    if (!v) {
        if (raw)
            Q2VoiceUser::killVoice(raw, nullptr);
        return true;
    }
    v->start(*this, record, step ? &extras : nullptr, h, inside);
    return true;
}

void Stretcher::endNote(const uint8_t* bytes)
{
    using namespace StretcherParameters;
    const int32_t key = bytes[1];
    const Note* back = notes.release(key);
    // A status of 0x80 together with a third byte of 0x80 asks for a fast release.
    const bool fast = bytes[0] == 0x80 && bytes[2] == 0x80;
    const bool mono = algorithmValue != Varispeed;
    for (Q2Voice* raw = head; raw; raw = raw->nextInUser) {
        auto* v = static_cast<Voice*>(raw);
        if (v->key != key || v->state <= 1)
            continue;
        if (fast) {
            v->release(true);
        } else if (pedal) {
            v->state = 2;
        } else if (mono && back) {
            v->key = back->key;
            v->notePitch += float(int32_t(back->key) - key) + v->pitchChangeSum;
            v->pitchChangeSum = 0.0f;
        } else {
            v->release(false);
        }
    }
}

void Stretcher::controller(int32_t number, int32_t value)
{
    switch (number) {
    case 64: {
        // Values above 63 count as down. A repeated state is ignored, and lifting the pedal
        // releases every pedal-held voice.
        const bool down = value > 63;
        if (down == pedal)
            return;
        pedal = down;
        if (!down)
            for (Q2Voice* v = head; v; v = v->nextInUser)
                if (v->state == 2)
                    static_cast<Voice*>(v)->release(false);
        return;
    }
    case 98: nrpnSelector = value; return;
    case 100:
    case 101: nrpnSelector = -1; return;
    case 6:
        // Selectors 12..71 write one of five values at index selector / 12 - 1; selector 30 writes
        // index 1.
        if (nrpnSelector >= 12 && nrpnSelector / 12 <= 5) {
            nrpnValues[nrpnSelector / 12 - 1] = uint8_t(value);
            nrpnChanged = 1;
        }
        return;
    case 120:
    case 123:
        for (Q2Voice* v = head; v; v = v->nextInUser) {
            auto* s = static_cast<Voice*>(v);
            // Controller 123 under the pedal only marks voices as pedal-held; otherwise 120
            // releases voices fast and 123 releases them normally.
            if (number == 123 && pedal) {
                if (s->state > 1)
                    s->state = 2;
            } else {
                s->release(number == 120);
            }
        }
        notes.clear();
        return;
    case 121: {
        bendAmount = 0.0f;
        changed();
        // Resetting also lifts the pedal by feeding controller 64 with value 0 back through
        // midiEvent.
        const uint8_t off[3] = {0xB0, 64, 0};
        midiEvent(off, 0, 0);
        return;
    }
    default: return;
    }
}

bool Stretcher::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    const uint8_t status = bytes[0];
    const uint8_t kind = status & 0xF0;
    switch (kind) {
    case 0x10:
    case 0x60:
        // A start beyond the sample is not handled.
        return bytes[2] == 0 || !currentSample() || startNote(bytes, kind == 0x60);
    case 0x20: {
        float amount = 0.0f;
        std::memcpy(&amount, bytes + 4, 4);
        const bool all = bytes[8] != 0;
        const bool pitchClass = bytes[9] != 0;
        for (Q2Voice* raw = head; raw; raw = raw->nextInUser) {
            auto* v = static_cast<Voice*>(raw);
            // A voice matches on every key, on the same pitch class, or on the exact key in its
            // low byte.
            const bool match = all || (pitchClass ? v->key % 12 == bytes[1] % 12 : (v->key & 255) == bytes[1]);
            if (match) {
                v->notePitch += amount;
                v->pitchChangeSum -= amount;
            }
        }
        return true;
    }
    case 0x30:
        std::memcpy(&bendAmount, bytes + 4, 4);
        std::memcpy(&bendOffset, bytes + 8, 4);
        // Non-finite bend values become 0.
        if (!std::isfinite(bendAmount))
            bendAmount = 0.0f;
        if (!std::isfinite(bendOffset))
            bendOffset = 0.0f;
        changed();
        return true;
    case 0x80:
    case 0x90: endNote(bytes); return true;
    case 0xB0: controller(bytes[1], bytes[2]); return true;
    default: return false;
    }
}

void Stretcher::killVoice(Q2Voice* voice, float* out)
{
    if (out) {
        // The reported values are copied out before kill changes the voice.
        out[0] = voice->getReportedValue1();
        out[1] = voice->getReportedValue2();
    }
    static_cast<Voice*>(voice)->kill();
}

} // namespace Zel::Q2
