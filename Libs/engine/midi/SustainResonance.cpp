/*
 * Holds back played notes until the sustain pedal goes down, then replays each held key with
 * velocity and level lowered by the time since it was struck. setParameter maps each normalized
 * value to a rate or factor that pedalPressed reads. process advances the frame counter that
 * stamps strikes in midiEvent. midiEvent keeps the held list and strike table and decides what
 * reaches the children, and prepare clears held keys, pedal state and counter.
 */
#include "SustainResonance.h"

#include "qxSharedTypes.h"
#include "zelStreamInfo.h"

#include <cmath>

namespace Zel::Q2 {

namespace SR = SustainResonanceParameters;

const qxParameterDescriptor* SR::table()
{
    static const qxParameterTypeExp levelType(0.01f, 100.0f, "dB/sec", "%.01f");
    static const qxParameterTypeExp velocityType(0.01f, 100.0f, "/sec", "%.01f");
    const qxParameterTypePercent& percent = EngineTypes::percent();
    static const qxParameterDescriptor rows[kCount] = {
        {TimeToLevel, "TimeToLevel", 0, 0.5f, "Time To Level", &levelType, nullptr, 0},
        {TimeToVelocity, "TimeToVelocity", 0, 0.5f, "Time To Velocity", &velocityType, nullptr, 0},
        {TimeKeytrack, "TimeKeytrack", 0, 0.5f, "Time Keytrack", &percent, nullptr, 0},
        {SlowDelay, "SlowDelay", 0, 0.5f, "Slow Delay", &percent, nullptr, 0},
        {SlowDecay, "SlowDecay", 0, 0.5f, "Slow Decay", &percent, nullptr, 0},
    };
    return rows;
}

namespace {
// Built while the library loads, never first on the audio thread.
[[maybe_unused]] const qxParameterDescriptor* const resonanceTableAtLoad = SR::table();
} // namespace

qxDSP* SustainResonance::create(qxDSP* parent, qxStreamInfo* streamInfo)
{
    return new SustainResonance(parent, streamInfo);
}

SustainResonance::SustainResonance(qxDSP* owner, qxStreamInfo* info) : Q2MidiPart(owner, info)
{
    bindParameterTable(SR::table(), SR::kCount, SR::kCount);
}

bool SustainResonance::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    held.clear();
    pedalDown = false;
    counter = 0;
    // Falls back to 44100 when there is no stream info or its rate is not positive, so
    // pedalPressed never divides by zero.
    sampleRate = streamInfo && streamInfo->getSampleRate() > 0.0f ? streamInfo->getSampleRate() : 44100.0;
    return true;
}

void SustainResonance::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= totalCount)
        return;
    qxDSP::setParameter(index, x);
    switch (index) {
    case SR::TimeToLevel:
        // At x = 0.5 the exponent is -2.17, about -0.114 per second; x = 0 gives about -0.0011 and
        // x = 1 about -11.5. Being negative, it makes the level factor shrink with time.
        levelPerSecond = -std::exp(9.22f * x - 6.78f);
        break;
    case SR::TimeToVelocity:
        // At x = 0.5 the exponent is 0, giving -1 per second; the span runs from about -0.01 to
        // about -100.
        velocityPerSecond = -std::exp(9.22f * x - 4.61f);
        break;
    case SR::TimeKeytrack:
        // Full scale 0.05775 makes time run about twice as fast twelve keys above 60 (e^0.693).
        keytrack = 0.05775f * x;
        break;
    case SR::SlowDelay:
        slowDelay = 10.0f * x;
        break;
    default:
        slowDecay = x;
        break;
    }
}

int64_t SustainResonance::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    counter += uint32_t(frames);
    return Q2MidiPart::process(context, channels, frames, flags, offset);
}

void SustainResonance::pedalPressed()
{
    const double levelRate = float(levelPerSecond);
    const double velocityRate = float(velocityPerSecond);
    const double track = float(keytrack);
    const double delay = float(slowDelay);
    const double decay = float(slowDecay);
    for (int32_t i = 0; i < held.count; ++i) {
        const int32_t key = uint8_t(held.notes[i]);
        const Strike& s = strikes[key];
        // Unsigned subtraction keeps elapsed right across a wrap of counter.
        const uint32_t elapsed = counter - s.counter;
        const double t = double(elapsed) / sampleRate;
        // Example: key 72, keytrack 0.05775 and 1 s held give g of about 2; a velocity rate of -1
        // and strike velocity 100 then give 98.
        double g = std::exp(double(key - 60) * track) * t;
        // Velocity uses g before the slow-delay bend below; only the level sees the bent g.
        const int32_t velocity = int32_t(velocityRate * g + double(s.velocity));
        if (velocity <= 0)
            continue;
        // Past the delay, time runs at decay times its rate: delay 5, decay 0.5 and g 6 give 5.5.
        if (g > delay)
            g = (g - delay) * decay + delay;
        NoteRecord note;
        note.key = uint8_t(key);
        note.velocity = uint8_t(velocity);
        note.pitchOffset = s.pitchOffset;
        note.finePitch = s.finePitch;
        note.level = float(std::exp(levelRate * g) * double(s.level));
        // Sent on bus 0 with flag 0, not on the bus of the pedal event.
        Q2MidiPart::midiEvent(note.bytes(), 0, 0);
    }
}

bool SustainResonance::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag)
{
    if (!bytes)
        return true;
    switch (bytes[0] >> 4) {
    case 0x1:
    case 0x6: {
        if (!MidiRecord::isKey(bytes[1]))
            return true;
        const NoteRecord note = NoteRecord::from(bytes);
        held.addNote(note.key);
        // counter moves once per processed block, so strike times have block resolution.
        strikes[note.key] = {counter, note.velocity, note.pitchOffset, note.finePitch, note.level};
        // With the pedal up the note is swallowed here, and pedalPressed sends it later.
        if (pedalDown)
            Q2MidiPart::midiEvent(bytes, bus, flag);
        return true;
    }
    case 0x8:
    case 0x9:
        // Note-offs only leave the held list and never reach the children; releasing the pedal
        // silences them with all-notes-off.
        if (MidiRecord::isKey(bytes[1]))
            held.removeNote(bytes[1]);
        return true;
    case 0xB:
        if (bytes[1] == MidiRecord::kSustainPedal) {
            const bool down = bytes[2] > 63;
            // Repeated values on the same side change nothing, so each press replays the held keys
            // once.
            if (down != pedalDown) {
                pedalDown = down;
                if (down) {
                    pedalPressed();
                } else {
                    const uint8_t allOff[3] = {MidiRecord::kController, MidiRecord::kAllNotesOff, 0};
                    Q2MidiPart::midiEvent(allOff, bus, flag);
                }
            }
        } else if (MidiRecord::clearsNotes(bytes[1])) {
            // Note-clearing controllers empty the held list, then are still passed on below.
            held.clear();
        }
        break;
    default:
        break;
    }
    Q2MidiPart::midiEvent(bytes, bus, flag);
    return true;
}

} // namespace Zel::Q2
