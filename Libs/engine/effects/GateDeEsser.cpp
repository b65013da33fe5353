/*
 * Implements a stereo-linked gate and a split-band de-esser that share one control pattern. An
 * accepted setParameter call stores the value, maps it into the control Design and copies the
 * whole Design into handover before publishing it. process takes the latest Design once per block
 * and keeps it for that block. prepare replays every stored value to rebuild the Design for the
 * current rate, resets handover and clears the audio-side state. Each effect hands one value to
 * the editor through an atomic that getProperty reads.
 */
#include "GateDeEsser.h"

#include "EqDynamicsTypes.h"
#include "FilterMath.h"
#include "qxSharedTypes.h"

#include <algorithm>
#include <cmath>

namespace Zel::Q2 {

namespace {

const qxParameterDescriptor* gateTable()
{
    namespace T = EqDynamicsTypes;
    using namespace GateParameters;
    static const qxParameterDescriptor rows[Count] = {
        {Thresh, "Thresh", 0, 0.5f, "Threshold", &T::thresholdTo0dB(), nullptr, 0},
        {Attack, "Attack", 0, 0.0f, "Attack", &T::gateAttack(), nullptr, 0},
        {Hold, "Hold", 0, 0.5f, "Hold", &T::gateTime(), nullptr, 0},
        {Release, "Release", 0, 0.25f, "Release", &T::gateTime(), nullptr, 0},
        {Range, "Range", 0, 1.0f, "Range", &EffectTypes::bipolarPercent(), nullptr, 0},
        {Highpass, "Highpass", 0, 0.0f, "Highpass", &T::keyFrequency(), nullptr, 0},
        {Lowpass, "Lowpass", 0, 1.0f, "Lowpass", &T::keyFrequency(), nullptr, 0},
        {KeyFilter, "KeyFilter", 0, 0.0f, "Key Filter", &T::keyFilter(), nullptr, 0},
    };
    return rows;
}

const qxParameterDescriptor* deEsserTable()
{
    namespace T = EqDynamicsTypes;
    using namespace DeEsserParameters;
    static const qxParameterDescriptor rows[Count] = {
        {Mode, "Mode", 0, 0.0f, "Key Listen", &EffectTypes::onOff(), nullptr, 0},
        {Freq, "Freq", 0, 0.5f, "Tune", &T::deEsserTune(), nullptr, 0},
        {Thresh, "Thresh", 0, 0.5f, "Threshold", &T::thresholdTo0dB(), nullptr, 0},
        {Pressure, "Pressure", 0, 0.0f, "Pressure", &T::deEsserPressure(), nullptr, 0},
    };
    return rows;
}

} // namespace

Gate::Gate(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    bindParameterTable(gateTable(), GateParameters::Count, GateParameters::Count);
    Gate::prepare(info);
}

qxDSP* Gate::create(qxDSP* parent, qxStreamInfo* info) { return new Gate(parent, info); }

void Gate::setParameter(int32_t index, float x)
{
    namespace T = EqDynamicsTypes;
    using namespace GateParameters;
    // An index outside the table, or a value that acceptParameter refuses, is dropped before
    // anything is stored.
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    Design& d = control;
    switch (index) {
    case Thresh:
        // x from 0 to 1 maps to -60..0 dB as linear amplitude, so x = 0.5 gives 10^(-1.5) ≈
        // 0.0316.
        d.threshold = std::pow(10.0f, (-60.0f + 60.0f * x) / 20.0f);
        break;
    case Attack:
        // Below 0.001 the attack is instant (coefficient 1). Otherwise the time spans 0.00001 to
        // 1, since exp(11.512925) = 100000, before poleOf turns it into a per-sample coefficient.
        d.attack = x < 0.001f ? 1.0f : poleOf(0.00001 * std::exp(11.512925 * double(x)), sampleRate);
        break;
    case Hold:
        // This is 0.001 to 10 seconds converted to samples: x = 0.5 at 48000 Hz gives 0.1 s, or
        // 4800 samples.
        d.holdLength = int32_t(0.001 * std::exp(9.2103405 * double(x)) * double(sampleRate));
        break;
    case Release:
        d.release = poleOf(0.001 * std::exp(9.2103405 * double(x)), sampleRate);
        break;
    case Range: {
        // Positive y gates (x = 0.75 gives open 1, closed 0.25) and negative y ducks (closed 1,
        // open (y+1)^2); x = 0.5 leaves both at 1.
        const float y = 2.0f * x - 1.0f;
        if (y > 0.0f) {
            d.openTarget = 1.0f;
            d.closedTarget = std::max((1.0f - y) * (1.0f - y), 1e-8f);
        } else {
            d.closedTarget = 1.0f;
            d.openTarget = std::max((y + 1.0f) * (y + 1.0f), 1e-8f);
        }
        break;
    }
    case Highpass:
        d.highpassTuning = 2.0f * 20.0f * std::exp(6.9077554f * x) * inverseSampleRate;
        break;
    case Lowpass:
        // A coefficient of 1 makes keyLow equal the input each sample, so the key low-pass passes
        // everything.
        d.lowpassCoefficient = x > 0.999f ? 1.0f : warpCoefficient(20.0f * std::exp(6.9077554f * x) * inverseSampleRate);
        break;
    case KeyFilter:
        d.keyMode = T::keyFilter().getIndex(x);
        break;
    }
    handover.write() = control;
    handover.publish();
}

bool Gate::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    for (int32_t c = 0; c < 2; ++c) {
        keyBand[c] = keyLow[c] = 0.0f;
        keyFilters[c].init();
    }
    for (int32_t i = 0; i < GateParameters::Count; ++i)
        setParameter(i, values[i]);
    handover.reset(control);
    // The ramps start at their targets, while current = 0 starts the gate shut.
    rampedOpen = control.openTarget;
    rampedClosed = control.closedTarget;
    current = 0.0f;
    hold = 0;
    // -1 never matches highpassTuning, which is always positive, so the first processed block sets
    // the key filter cutoffs.
    lastTuning = -1.0f;
    state.store(0, std::memory_order_relaxed);
    return true;
}

void* Gate::getProperty(uint32_t id, int32_t* size)
{
    int32_t ignored = 0;
    if (!size)
        size = &ignored;
    *size = 0;
    if (id != kStateProperty)
        return nullptr;
    // The state is copied into a member so that the returned pointer stays readable after the
    // call.
    stateAnswer = state.load(std::memory_order_relaxed);
    *size = int32_t(sizeof stateAnswer);
    return &stateAnswer;
}

int64_t Gate::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    using namespace GateParameters;
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    handover.take();
    const Design& d = handover.read();
    hold = std::min(hold, d.holdLength);
    // When runTail returns false nothing is written. The ramps snap to their targets, the hold
    // counter consumes the block, and then the gain decays toward the closed level in one
    // closed-form step.
    if (!runTail(flags, frames)) {
        rampedOpen = d.openTarget;
        rampedClosed = d.closedTarget;
        if (frames < hold) {
            hold -= frames;
            return 0;
        }
        const int32_t n = frames - hold;
        hold = 0;
        const float closed = d.closedTarget;
        if (current != closed) {
            const float c = current >= closed ? d.release : d.attack;
            // This equals n per-sample smoothing steps: current 1, closed 0.25, coefficient 0.001
            // and n = 512 give 0.25 + 0.75 * 0.999^512 ≈ 0.699.
            current = closed + (current - closed) * std::pow(1.0f - c, float(n));
            if (current - closed < 1e-8f)
                current = closed;
        }
        return 0;
    }
    if (d.highpassTuning != lastTuning) {
        lastTuning = d.highpassTuning;
        for (WarpedHalfbandFilter& f : keyFilters)
            f.setCutoff(lastTuning);
    }
    const float dOpen = rampStep(rampedOpen, d.openTarget, smoothingStep);
    const float dClosed = rampStep(rampedClosed, d.closedTarget, smoothingStep);
    const bool filtered = d.keyMode != KeyOut;
    const float c = d.lowpassCoefficient;
    bool triggered = false;
    float* out[2] = {outputs[0] + offset, outputs[1] + offset};
    const float* in[2] = {inputs[0] + offset, inputs[1] + offset};
    for (int32_t i = 0; i < frames; ++i) {
        const float xL = in[0][i];
        const float xR = in[1][i];
        float key[2] = {xL, xR};
        if (filtered) {
            for (int32_t ch = 0; ch < 2; ++ch) {
                // The key path is a two-pole low-pass with coefficient c, with keyLow as its low
                // output, followed by the half-band filter's difference output.
                const float u = key[ch] + 1e-8f;
                keyBand[ch] = keyBand[ch] + c * (u - keyBand[ch] - keyLow[ch]);
                keyLow[ch] = keyLow[ch] + c * keyBand[ch];
                key[ch] = keyFilters[ch].tickPair(keyLow[ch]).difference;
            }
        }
        // Detection is stereo-linked: the louder channel's key sets one gain for both channels.
        const float k = std::max(std::fabs(key[0]), std::fabs(key[1]));
        if (k > d.threshold) {
            hold = d.holdLength;
            triggered = true;
            current += (rampedOpen - current) * d.attack;
        } else if (hold != 0) {
            --hold;
            current += ((filtered ? d.openTarget : rampedOpen) - current) * d.attack;
        } else {
            current += (rampedClosed - current) * d.release;
        }
        rampedOpen += dOpen;
        rampedClosed += dClosed;
        if (d.keyMode == KeyListen) {
            out[0][i] = key[0];
            out[1][i] = key[1];
        } else {
            out[0][i] = current * xL;
            out[1][i] = current * xR;
        }
    }
    if (!filtered) {
        for (int32_t ch = 0; ch < 2; ++ch) {
            keyBand[ch] = keyLow[ch] = 0.0f;
            keyFilters[ch].tickPair(0.0f);
        }
    }
    // The state is 2 if any sample crossed the threshold in this block, else 1 if a hold length is
    // set, else 0.
    state.store(triggered ? 2 : (d.holdLength != 0 ? 1 : 0), std::memory_order_relaxed);
    return 0;
}

DeEsser::DeEsser(qxDSP* parent, qxStreamInfo* info) : Q2Effect(parent, info)
{
    bindParameterTable(deEsserTable(), DeEsserParameters::Count, DeEsserParameters::Count);
    DeEsser::prepare(info);
}

qxDSP* DeEsser::create(qxDSP* parent, qxStreamInfo* info) { return new DeEsser(parent, info); }

void DeEsser::setParameter(int32_t index, float x)
{
    using namespace DeEsserParameters;
    if (index < 0 || index >= totalCount || !acceptParameter(x))
        return;
    qxDSP::setParameter(index, x);
    Design& d = control;
    switch (index) {
    case Mode:
        // The value becomes 1 for split band or 2 for key listen.
        d.mode = EffectTypes::onOff().getIndex(x) + 1;
        break;
    case Freq:
        // The range is 1000..16000 Hz (exp(2.7725887) = 16) times 1.5, over the rate: x = 0.5 at
        // 48000 Hz gives 0.125.
        d.tuning = 1000.0f * std::exp(2.7725887f * x) * 1.5f * inverseSampleRate;
        break;
    case Thresh:
        // This is the inverse of a threshold running from 0.001 (x = 0) to 1; x = 0.5 gives about
        // 31.6.
        d.inverseThreshold = std::exp((1.0f - x) * 6.9078f);
        break;
    case Pressure:
        d.pressure = std::exp(2.3026f * x);
        break;
    }
    handover.write() = control;
    handover.publish();
}

bool DeEsser::prepare(qxStreamInfo* info)
{
    Q2Effect::prepare(info);
    for (int32_t i = 0; i < DeEsserParameters::Count; ++i)
        setParameter(i, values[i]);
    handover.reset(control);
    attack = poleOf(0.0001, sampleRate);
    release = poleOf(0.031623, sampleRate);
    current = 1.0f;
    meterValue = 1.0f;
    // 2 means no block has reported since the last read; the gain itself never exceeds 1.
    meterMinimum.store(2.0f, std::memory_order_relaxed);
    lastTuning = -1.0f;
    return true;
}

void* DeEsser::getProperty(uint32_t id, int32_t* size)
{
    int32_t ignored = 0;
    if (!size)
        size = &ignored;
    *size = 0;
    if (id != kMeterProperty)
        return nullptr;
    // The exchange takes the lowest gain since the last read and re-arms the sentinel. With no new
    // report, the previous meterValue is returned again.
    const float minimum = meterMinimum.exchange(2.0f, std::memory_order_relaxed);
    if (minimum < 2.0f)
        meterValue = minimum;
    *size = int32_t(sizeof meterValue);
    return &meterValue;
}

int64_t DeEsser::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    if (!inputs || !outputs || !inputs[0] || !inputs[1] || !outputs[0] || !outputs[1] || frames <= 0 || offset < 0)
        return 0;
    handover.take();
    const Design& d = handover.read();
    if (!runTail(flags, frames)) {
        meterMinimum.store(1.0f, std::memory_order_relaxed);
        current = 1.0f;
        return 0;
    }
    if (d.tuning != lastTuning) {
        lastTuning = d.tuning;
        for (WarpedHalfbandFilter& f : filters)
            f.setCutoff(lastTuning);
    }
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // level reaches 1 exactly when the pressure-driven high band reaches the threshold.
    const float scale = d.pressure * d.inverseThreshold;
    float lowest = 2.0f;
    for (int32_t i = 0; i < frames; ++i) {
        const WarpedHalfbandFilter::Pair l = filters[0].tickPair(inL[i] + 1e-8f);
        const WarpedHalfbandFilter::Pair r = filters[1].tickPair(inR[i] + 1e-8f);
        const float level = std::max(std::fabs(l.difference), std::fabs(r.difference)) * scale;
        // A target of 1/level holds the driven high band at the threshold: high band 0.1, pressure
        // 1 and inverse threshold 31.6 give level 3.16 and target 0.316.
        const float target = level >= 1.0f ? 1.0f / level : 1.0f;
        // A rising gain uses the release coefficient and a falling gain uses the attack
        // coefficient.
        current += (target - current) * (target >= current ? release : attack);
        lowest = std::min(lowest, current);
        const float v = current * d.pressure;
        if (d.mode == 2) {
            outL[i] = l.difference;
            outR[i] = r.difference;
        } else {
            // The low band (sum) passes unchanged, while the high band (difference) is scaled by
            // current * pressure.
            outL[i] = l.sum + v * l.difference;
            outR[i] = r.sum + v * r.difference;
        }
    }
    // lowerAtomic folds this block's lowest gain into meterMinimum.
    lowerAtomic(meterMinimum, lowest);
    return 0;
}

} // namespace Zel::Q2
