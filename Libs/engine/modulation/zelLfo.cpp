/*
 * Keeps an LFO shape as breakpoints in a settings block and walks it per voice, once per control
 * tick. ModulatorParams turns normalised parameters into per-tick phase steps, delay and fade, and
 * loads and saves the step data, raising the change counter on edits. Lfo::start picks a phase by
 * trigger mode, finds the segment holding it and sets up the fade; each tick counts _remaining
 * down, and advanceStep moves to the next segment, wrapping from loopEnd back to loopStart with a
 * fresh random draw.
 */
#include "zelLfo.h"

#include "zelCurves.h"

#include <cmath>
#include <cstring>

#include "realtime/AtomicAccess.h"
#include "zelStreamInfo.h"

namespace Zel::Q2 {

// updateRate indexes this with int(15 * rate + 0.5), so rate 0.6 gives entry 9, one cycle per
// quarter note.
const double ModulatorParams::kSyncCycles[16] = {
    0.125, 1.0 / 6.0, 0.2, 0.25, 1.0 / 3.0, 0.375, 0.5, 2.0 / 3.0,
    0.75,  1.0,       4.0 / 3.0, 1.5, 2.0, 8.0 / 3.0, 3.0, 4.0,
};

namespace {

constexpr int kMaxPoints = LfoStepData::kCapacity;
constexpr float kRandomScale = 1.0f / float(zel::Random15::kMax);

// A set byte-order flag reverses the four bytes; memcpy reads the float even when p is unaligned.
float loadFloat(const uint8_t* p, bool bigEndian)
{
    uint8_t b[4];
    if (bigEndian) {
        b[0] = p[3];
        b[1] = p[2];
        b[2] = p[1];
        b[3] = p[0];
    } else {
        std::memcpy(b, p, 4);
    }
    float f;
    std::memcpy(&f, b, 4);
    return f;
}

// Step data fields shared with the voices (see the header).
template <class T>
T shared(const T& field)
{
    return zel::follow(field);
}

template <class T>
void share(T& field, T value)
{
    zel::publish(field, value);
}

void sharePoint(LfoPoint& point, float time, float value)
{
    share(point.time, time);
    share(point.value, value);
}

double tempoOf(const qxStreamInfo* info)
{
    return info ? info->getTempo() : 120.0;
}

} // namespace

// reset() raises the counter through touch(), so it is zeroed afterwards.
ModulatorParams::ModulatorParams()
{
    reset();
    _changeCount = 0;
    updateRate();
}

// Triangle 0, 1, -1, 0 at phases 0, 0.25, 0.75 and 1, looped over all four; unused points sit at
// phase 1 with value 0.
int ModulatorParams::reset()
{
    LfoStepData& d = _stepData;
    share(d.version, uint8_t(1));
    share(d.byteOrder, uint8_t(0));
    share(d.capacity, uint8_t(kMaxPoints));
    share(d.count, int8_t(4));
    share(d.loopStart, uint8_t(0));
    share(d.loopEnd, uint8_t(3));
    share(d.quantize, uint8_t(0));
    share(d.reserved, uint8_t(0));
    sharePoint(d.points[0], 0.0f, 0.0f);
    sharePoint(d.points[1], 0.25f, 1.0f);
    sharePoint(d.points[2], 0.75f, -1.0f);
    sharePoint(d.points[3], 1.0f, 0.0f);
    for (int i = 4; i < kMaxPoints; ++i)
        sharePoint(d.points[i], 1.0f, 0.0f);
    touch();
    return 0;
}

int ModulatorParams::setData(const void* blob, int length)
{
    const auto* bytes = static_cast<const uint8_t*>(blob);
    // Refused: short or foreign blobs, and shapes that do not fit the
    // storage or the blob (more breakpoints than the capacity, a loop end
    // beyond it, fewer bytes than the breakpoints need).
    if (!bytes || length < 24 || bytes[0] != 1) {
        reset();
        return 0;
    }
    // Byte 3 is read as signed, so counts above 127 fail n < 2; 24 bytes is the header plus two
    // points, and n = 3 needs 32.
    const int n = int8_t(bytes[3]);
    const int loopEnd = bytes[5];
    if (n < 2 || n > kMaxPoints || length < kHeaderSize + 8 * n || loopEnd >= kMaxPoints) {
        reset();
        return 0;
    }

    LfoStepData& d = _stepData;
    const int oldN = d.count;
    // Points dropped by a shorter shape go back to phase 1, as reset leaves unused points.
    for (int i = n; i < oldN && i < kMaxPoints; ++i)
        share(d.points[i].time, 1.0f);

    share(d.capacity, bytes[2]);
    share(d.count, int8_t(bytes[3]));
    share(d.loopStart, bytes[4]);
    share(d.loopEnd, bytes[5]);
    share(d.quantize, bytes[6]);
    share(d.reserved, bytes[7]);

    const bool bigEndian = bytes[1] != 0;
    for (int i = 0; i < n; ++i) {
        const uint8_t* p = bytes + kHeaderSize + 8 * i;
        sharePoint(d.points[i], loadFloat(p, bigEndian), loadFloat(p + 4, bigEndian));
    }
    touch();
    return n;
}

const uint8_t* ModulatorParams::getData(int* length) const
{
    if (length)
        *length = kHeaderSize + 8 * _stepData.count;
    return reinterpret_cast<const uint8_t*>(&_stepData);
}

// x = 0 gives 0.01 Hz, 0.5 gives 1 Hz and 1 gives (36.02 + 1.98) * 0.5 + 1 = 20 Hz; delaySeconds
// gives 0, 1 and 10 s the same way.
double ModulatorParams::rateHz(float x)
{
    const double d = double(x) - 0.5;
    if (d < 0.0)
        return 1.98 * d + 1.0;
    return (144.08 * d * d + 1.98) * d + 1.0;
}

float ModulatorParams::delaySeconds(float x)
{
    const float d = x - 0.5f;
    if (d < 0.0f)
        return 2.0f * d + 1.0f;
    return (64.0f * d * d + 2.0f) * d + 1.0f;
}

void ModulatorParams::setTiming(float sampleRate, float tickRate)
{
    _tickRate = tickRate;
    _tickPeriod = 1.0f / tickRate;
    _samplePeriod = 1.0f / sampleRate;
    _ticksPerSample = tickRate / sampleRate;
    updateRate();
}

void ModulatorParams::updateRate()
{
    // Limited before the conversion: a value outside the int range (or NaN) has no int.
    const float step = 15.0f * zel::clamp01(_rate) + 0.5f;
    const int s = int(step);
    _syncCycles = kSyncCycles[s];
    double hz = rateHz(_rate);
    // Synced, 1 cycle per quarter note at 120 BPM is 2 Hz; at 1000 ticks per second that is 0.002
    // phase per tick.
    if (_syncOn)
        hz = _syncCycles * tempoOf(_streamInfo) / 60.0;
    _ratePerTick = double(_tickPeriod) * hz;
    _ratePerSample = double(_ticksPerSample) * _ratePerTick;
}

void ModulatorParams::setParameter(int index, float x)
{
    touch();
    switch (index) {
    case 0: _on = x >= 0.5f; break;
    case 1: _stepMode = x >= 0.5f; break;
    case 2:
        _syncOn = x >= 0.5f;
        updateRate();
        break;
    case 3:
        _rate = x;
        updateRate();
        break;
    case 4: {
        // x = 0.3 gives int(1.1) = 1, TriggerFirst.
        const int t = int(2.0f * x + 0.5f);
        _trigger = t > 2 ? 2 : t;
        break;
    }
    case 5: _delayTicks = delaySeconds(x) * _tickRate; break;
    // x = 0 gives 1: the fade completes in one tick.
    case 6: _fadeRate = 1.0f / (delaySeconds(x) * _tickRate + 1.0f); break;
    case 7: _randomRate = 1.1513f * x * x; break;
    // Depth becomes 1 - u * 2x for a draw u in 0..1, so x above 0.5 can invert a voice's shape.
    case 8: _randomDepth = 2.0f * x; break;
    case 9: _randomStart = x; break;
    default: break;
    }
}

void Lfo::drawSpread()
{
    ModulatorParams& p = *_params;
    if (p._randomRate > 0.0f)
        _rateSpread = std::exp(double(float(p._random.next()) * 2.0f * kRandomScale - 1.0f) * p._randomRate);
    if (p._randomDepth > 0.0f)
        _depth = 1.0f - float(p._random.next()) * p._randomDepth * kRandomScale;
}

// As _remaining counts down, the value runs from pt[i].value at the segment start to pt[i +
// 1].value at its end; a zero-length segment gets no slope instead of a division by zero.
void Lfo::setSegment(int i)
{
    const LfoPoint* pt = _params->_stepData.points;
    if (_params->_stepMode) {
        _base = shared(pt[i].value) * _depth;
        _slope = 0.0f;
        return;
    }
    const float value = shared(pt[i].value);
    const float nextValue = shared(pt[i + 1].value);
    _base = nextValue * _depth;
    const float length = shared(pt[i + 1].time) - shared(pt[i].time);
    _slope = length > 0.0f ? (value - nextValue) / length * _depth : -0.0f;
}

float Lfo::start(ModulatorParams& params, bool firstNote)
{
    _params = &params;
    _rateSpread = 1.0;
    _depth = 1.0f;
    drawSpread();
    _phaseStep = float(_rateSpread * params._ratePerTick);

    const LfoStepData& data = params._stepData;
    const LfoPoint* pt = data.points;
    double p = 0.0;
    const int count = shared(data.count);
    // TriggerFirst restarts the block's free phase on the only held note and joins it otherwise.
    if (params._trigger == ModulatorParams::TriggerOn || shared(data.loopStart) > 0) {
        p = 0.0;
    } else if (params._trigger == ModulatorParams::TriggerFirst) {
        if (firstNote)
            params._freePhase = 0.0;
        p = firstNote ? 0.0 : params._freePhase;
    } else {
        p = params._syncOn ? params._syncPhase : params._freePhase;
    }
    p -= std::floor(p); // owners keep the phases in 0..1; stay there whatever they hold

    if (params._randomStart > 0.0f) {
        double q = double(float(params._random.next()) * params._randomStart * kRandomScale);
        const int quantize = shared(data.quantize);
        // With Q = 4, an offset of 0.6 snaps down to 0.5.
        if (params._stepMode && quantize > 1)
            q = std::floor(quantize * q) / quantize;
        p += q;
        if (p >= 1.0)
            p -= 1.0;
    }

    // Segment search, kept within the breakpoints in use.
    const int last = count - 2 > 0 ? count - 2 : 0;
    int i = 0;
    if (p >= shared(pt[1].time)) {
        // Guesses as if points were evenly spaced, then walks to the segment holding p. Default
        // shape, p = 0.5: guess 1, and 0.5 is not past 0.75, so segment 1 with 0.25 remaining.
        i = int((count - 2) * p);
        if (i > last)
            i = last;
        if (i < 0)
            i = 0;
        if (p >= shared(pt[i].time)) {
            while (i < last && p > shared(pt[i + 1].time))
                ++i;
        } else {
            while (i > 0 && !(p >= shared(pt[i].time)))
                --i;
        }
    }
    _segment = i;
    _remaining = float(shared(pt[i + 1].time) - p);
    setSegment(i);

    // Off keeps fade and step at 0, the exact pair applySettings checks to switch the LFO on at
    // full level.
    if (!params._on) {
        _fade = 0.0f;
        _fadeStep = 0.0f;
        return 0.0f;
    }
    if (params._delayTicks <= 0.0f && params._fadeRate >= 1.0f) {
        _fade = 1.0f;
        return _remaining * _slope + _base;
    }
    _fadeStep = params._fadeRate;
    // _fade stays below 0, silencing the output, for _delayTicks ticks, then reaches 1 after 1 /
    // _fadeRate more; 100 ticks at rate 0.01 start at -1.
    _fade = -(params._fadeRate * params._delayTicks);
    return 0.0f;
}

void Lfo::advanceStep()
{
    const LfoStepData& data = _params->_stepData;
    const LfoPoint* pt = data.points;
    const int storedEnd = shared(data.loopEnd);
    // Held to the last point so pt[i + 1] stays inside the storage.
    const int loopEnd = storedEnd < kMaxPoints ? storedEnd : kMaxPoints - 1;
    const int loopStart = shared(data.loopStart);

    // Zero-length segments are skipped; a loop without length (or a phase
    // that is not a number) ends in a hold instead of spinning.
    int i = _segment + 1;
    for (int guard = 0; guard < 8 * kMaxPoints; ++guard) {
        i = _segment + 1;
        _segment = i;
        // Wrapping redraws spread and depth, so each pass can differ; leftover _remaining carries
        // into the next segment.
        if (i == loopEnd && loopStart < loopEnd) {
            _segment = i = loopStart;
            drawSpread();
            _phaseStep = float(_rateSpread * _params->_ratePerTick);
        } else if (i >= loopEnd) {
            break;
        }
        _remaining += shared(pt[i + 1].time) - shared(pt[i].time);
        if (_remaining > 0.0f) {
            setSegment(i);
            return;
        }
    }

    // Hold the breakpoint's value.
    if (i > kMaxPoints - 1)
        i = kMaxPoints - 1;
    // Segment i - 1 makes the next advance land on i and hold again, rechecked about every 100
    // ticks.
    _segment = i - 1;
    _base = shared(pt[i].value) * _depth;
    _slope = 0.0f;
    _remaining = 100.0f * _phaseStep;
}

void Lfo::release()
{
    if (!_params)
        return;
    const LfoStepData& data = _params->_stepData;
    const int loopEnd = shared(data.loopEnd);
    if (loopEnd < shared(data.count) - 1) {
        _segment = loopEnd;
        advanceStep();
    }
}

bool Lfo::applySettings()
{
    if (!_params)
        return false;
    // Re-derived from a possibly changed rate, keeping the voice's own spread.
    _phaseStep = float(_params->_ratePerTick * _rateSpread);
    if (!_params->_on)
        return false;
    if (_fade == 0.0f && _fadeStep == 0.0f)
        _fade = 1.0f;
    return true;
}

} // namespace Zel::Q2
