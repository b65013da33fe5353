/*
 * Turns modulation matrix rows into per-voice routes and supplies the functions that run them.
 * ModMatrix::setParameter stores a row field, re-derives the row's depth and kind and tracks the
 * span of rows in use. bindModRoute fills a ModRoute from a kind: source, via and destination
 * pointers, coefficients and a function that adds a term to *_dst or multiplies it by a gain.
 * Kinds 1 to 4 are gain routes, 256 and up gain variants of a modifier, ModSwitch and up additive
 * modifiers; ModRouteContext holds the tick-rate constant, random generator and sink they share.
 */
#include "zelModMatrix.h"
#include "zelCurves.h"

#include <cmath>

namespace Zel::Q2 {

namespace {

// ln 10000: the slow rates span four decades across the knob.
constexpr float kMatrixLn10000 = 9.21034f;
constexpr float kMatrixRandomScale = 2.0f / float(zel::Random15::kMax);
const float kZero = 0.0f;

inline float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Gain variants built on the additive term never go below 0; the ones with a
// factor of their own (kinds 1 to 4, Switch, Wrap, Exp, Fade In, Fade Out)
// keep its sign, so a bipolar source past half depth inverts the signal
// rather than cutting off half of each cycle.
inline void multiplyBy(ModRoute& r, float factor) { *r._dst *= factor > 0.0f ? factor : 0.0f; }
inline void multiplySigned(ModRoute& r, float factor) { *r._dst *= factor; }
inline float randomBipolar(zel::Random15* random) { return float(random->next()) * kMatrixRandomScale - 1.0f; }

// Rate of the slow modifiers S&H, Fade In and Fade Out.
float slowRate(float a, float g)
{
    if (a >= 0.99f)
        return 0.0f;
    return std::exp(g - kMatrixLn10000 * a);
}

// X-Fade positions "1/2|2/2|1/3|...|6/6": position i of n.
struct XFadePosition {
    int i, n;
};
// Position i of n is centred at (i - 1) / (n - 1).
constexpr XFadePosition kXFadePositions[20] = {
    {1, 2}, {2, 2}, {1, 3}, {2, 3}, {3, 3}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {1, 5},
    {2, 5}, {3, 5}, {4, 5}, {5, 5}, {1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 6},
};

// The value each modifier adds in its additive variant (state updated here).
inline float switchTerm(ModRoute& r) { return *r._src > r._param ? r._scale : 0.0f; }
inline float offsetTerm(ModRoute& r) { return (*r._src + r._param) * r._scale; }
inline float scaleTerm(ModRoute& r) { return *r._src * r._scale * r._param; }
inline float clipPlusTerm(ModRoute& r) { return std::fmin(*r._src, r._param) * r._scale; }
inline float clipMinusTerm(ModRoute& r) { return std::fmax(*r._src, r._param) * r._scale; }
inline float driveTerm(ModRoute& r) { return clampf(*r._src * r._param, -1.0f, 1.0f) * r._scale; }
inline float wrapTerm(ModRoute& r)
{
    // Folds into a -1..1 triangle: driven values 0, 1, 2 and -1 give 0, 1, 0 and -1; the 101 keeps
    // fmod's first operand positive for driven values above -101.
    const float y = std::fmod(*r._src * r._param + 101.0f, 4.0f);
    const float w = y >= 2.0f ? 3.0f - y : y - 1.0f;
    return w * r._scale;
}
inline float xfadeTerm(ModRoute& r)
{
    // w falls to 1 - 0.618 - 0.382 = 0 at |y| = 0.618, one centre spacing 1 / (n - 1) away, so
    // neighbours meet; n = 3 has centres 0, 0.5 and 1.
    const float y = (*r._src - r._state) * r._param;
    const float ay = std::fabs(y);
    const float w = ay > 0.618f ? 0.0f : 1.0f - ay - y * y;
    return w * r._scale;
}
inline float curveTerm(ModRoute& r)
{
    const float v = *r._src;
    const float s = r._state == 0.0f ? 0.0f : (v > 0.0f ? 1.0f : -1.0f);
    const float d = v - s;
    // y = v + (d^3 - d) * param keeps 0 and ±1 fixed; at param 1, s = 0 gives v^3 and, for v > 0,
    // s = 1 gives (v - 1)^3 + 1.
    const float y = (d * d * d + s - v) * r._param + v;
    return y * r._scale;
}
// At a = 1 a source of 1 gives e^2.30 - 1 = 9; at a = 0.5 the term is 0.
inline float expTerm(ModRoute& r) { return (std::exp(*r._src * r._param) - 1.0f) * r._scale; }
inline float quantizeTerm(ModRoute& r)
{
    // q = 3 maps -1, 0 and 1 to -x, 0 and x; the odd-count _state centres a level on 0.
    const float y = std::floor(*r._src * r._param + r._state);
    return (y + 0.5f - r._state) * r._scale;
}
inline float sampleHoldTerm(ModRoute& r)
{
    // Counts down by _param; at 0, or NaN, it refills by 1 and latches the source.
    r._state -= r._param;
    if (!(r._state > 0.0f)) {
        r._state += 1.0f;
        r._state2 = *r._src;
    }
    return r._state2 * r._scale;
}
inline float driftTerm(ModRoute& r)
{
    // Glides toward a random target, drawing a new one in -1..1 once within 0.1 of it.
    r._state2 += (r._state - r._state2) * r._param;
    if (std::fabs(r._state - r._state2) < 0.1f)
        r._state = randomBipolar(r._random);
    return *r._src * r._scale * r._state2;
}
inline void fadeInStep(ModRoute& r)
{
    if (r._state < 1.0f)
        r._state = std::fmin(r._state + r._param, 1.0f);
}
inline void fadeOutStep(ModRoute& r)
{
    if (r._state > 0.0f)
        r._state = std::fmax(r._state - r._param, 0.0f);
}
inline float lagTerm(ModRoute& r)
{
    const float y = clampf(*r._src, r._state - r._param, r._state + r._param);
    r._state = y;
    return y * r._scale;
}
inline float smoothTerm(ModRoute& r)
{
    r._state += (*r._src + 1e-8f - r._state) * r._param;
    return r._state * r._scale;
}
inline float peakHoldTerm(ModRoute& r)
{
    const float s = *r._src;
    if (s > r._state)
        r._state = s;
    else
        r._state += (s + 1e-8f - r._state) * r._param;
    return r._state * r._scale;
}

} // namespace

// 1 for LFO, bus and random sources, 2 for pitch bend, key and pitch, else 0; updateKind ORs the
// codes.
int modSourcePolarity(int source)
{
    switch (source) {
    case ModSrcLfo1:
    case ModSrcLfo2:
    case ModSrcLfo3:
    case ModSrcLfo4:
    case ModSrcBusA:
    case ModSrcBusB:
    case ModSrcRandom: return 1;
    case ModSrcPitchBend:
    case ModSrcKey:
    case ModSrcPitch: return 2;
    default: return 0;
    }
}

float modAmountCurve(float x) { return zel::filterAmountDepth(x); }

// Below a = 0.25, a becomes 2a - 0.25: 1000 per second at a = 0, 10 at 0.25.
float expDecayCurve(float a, float g)
{
    if (a >= 0.99f)
        return 0.0f;
    const float a2 = a >= 0.25f ? a : 2.0f * a - 0.25f;
    return std::exp(g - kMatrixLn10000 * a2);
}

void ModRouteContext::prepare(float tickRate)
{
    // exp(_decayG) is 100 per second in per-tick units, 0.1 at 1000 ticks per second.
    _decayG = std::log(100.0f / tickRate);
}

// --- matrix -----------------------------------------------------------------

void ModMatrix::updateDepth(ModMatrixRow& row)
{
    // LFO 3 and 4 rates get ±2.30 across the knob; other destinations a bipolar -1..1, e.g. 0.75
    // gives 0.5.
    const float x = row._depthValue;
    const float d = x - 0.5f;
    switch (row._destination) {
    case ModDstPitch: row._depth = zel::pitchDepth(x); break;
    case ModDstCutoff: row._depth = modAmountCurve(x); break;
    case ModDstLfo3Rate:
    case ModDstLfo4Rate: row._depth = d * 4.60517f; break;
    default: row._depth = 2.0f * x - 1.0f; break;
    }
}

void ModMatrix::updateKind(ModMatrixRow& row)
{
    const int32_t modifier = row._modifier;
    row._kind = modifier >= ModSwitch ? modifier : 0;
    if (row._destination != ModDstAmp)
        return;
    // On Amp a modifier gives 512 + m when either code is nonzero, else 256 + m; without one, a
    // code of exactly 2 stays plain, 0 gives kind 2 and the rest kind 1.
    const int p = modSourcePolarity(row._source) | modSourcePolarity(modifier);
    if (modifier >= ModSwitch)
        row._kind = (p != 0 ? 512 : 256) + modifier;
    else if (p == 2)
        row._kind = 0;
    else
        row._kind = p != 0 ? 1 : 2;
}

void ModMatrix::setParameter(int index, float x, int choice)
{
    // Out-of-range choices become 0; every field feeds the kind, so it is re-derived after each.
    if (index < 0 || index >= kNumParameters)
        return;
    const int r = index / kFieldsPerRow;
    ModMatrixRow& row = _rows[r];
    switch (index % kFieldsPerRow) {
    case FieldSource: row._source = (choice >= 0 && choice < ModSourceCount) ? choice : 0; break;
    case FieldModifier: row._modifier = (choice >= 0 && choice < ModModifierCount) ? choice : 0; break;
    case FieldAmount: row._amount = x; break;
    case FieldDestination:
        row._destination = (choice >= 0 && choice < ModDestinationCount) ? choice : 0;
        updateDepth(row);
        break;
    case FieldDepth:
        row._depthValue = x;
        updateDepth(row);
        break;
    }
    updateKind(row);

    // _activeRows ends after the last row with a destination; with rows 0 and 2 in use, clearing 2
    // leaves 1.
    if (row._destination != 0) {
        if (_activeRows < r + 1)
            _activeRows = r + 1;
    } else if (r == _activeRows - 1) {
        while (_activeRows > 0 && _rows[_activeRows - 1]._destination == 0)
            --_activeRows;
    }
    ++_changeCount;
}

// --- route functions --------------------------------------------------------

void modGain(ModRoute& r)
{
    // At x = 0.5 sources 1, 0 and -1 give 1, 0.5 and 0; at x = 1 the factor is the source itself,
    // sign included.
    const float x = *r._via * r._param + r._scale;
    multiplySigned(r, 1.0f - std::fabs(x) + x * *r._src);
}

// Kind 2 with negative depth: x = -1 and source 1 give 0, while source 0 leaves the signal.
void modGainNegative(ModRoute& r) { multiplySigned(r, (*r._via * r._param + r._scale) * *r._src + 1.0f); }

void modGainVia(ModRoute& r)
{
    const float v = *r._via;
    // With no via and scale > 0, source 1 gives 1 and source 0 gives 1 - scale.
    multiplySigned(r, (v * r._param + r._scale) * *r._src + r._base + v * r._state2);
}

void modGainViaCurve(ModRoute& r)
{
    // Bound with a = 0.5, x = 1 and no via, base and scale are 0 and _state is 1, so the factor is
    // src^2.
    const float v = *r._src;
    multiplySigned(r, (v * r._state + r._scale + *r._via * r._param) * v + r._base);
}

// The gain form multiplies by term + _base, floored at 0 by multiplyBy.
#define ZEL_MOD_PAIR(Name, term)                                                                                     \
    void mod##Name##Add(ModRoute& r) { *r._dst += term(r); }                                                       \
    void mod##Name##Gain(ModRoute& r) { multiplyBy(r, term(r) + r._base); }

void modSwitchAdd(ModRoute& r) { *r._dst += switchTerm(r); }
void modSwitchGain(ModRoute& r) { multiplySigned(r, switchTerm(r) + r._base); }
ZEL_MOD_PAIR(Offset, offsetTerm)
ZEL_MOD_PAIR(Scale, scaleTerm)
ZEL_MOD_PAIR(ClipPlus, clipPlusTerm)
ZEL_MOD_PAIR(ClipMinus, clipMinusTerm)
ZEL_MOD_PAIR(Drive, driveTerm)
ZEL_MOD_PAIR(XFade, xfadeTerm)
ZEL_MOD_PAIR(Curve, curveTerm)
ZEL_MOD_PAIR(Quantize, quantizeTerm)
ZEL_MOD_PAIR(SampleHold, sampleHoldTerm)
ZEL_MOD_PAIR(Drift, driftTerm)
ZEL_MOD_PAIR(Lag, lagTerm)
ZEL_MOD_PAIR(Smooth, smoothTerm)
ZEL_MOD_PAIR(PeakHold, peakHoldTerm)
#undef ZEL_MOD_PAIR

void modWrapAdd(ModRoute& r) { *r._dst += wrapTerm(r); }
void modWrapGain(ModRoute& r)
{
    const float f = wrapTerm(r) + r._base;
    if (f < 1.0f)
        multiplySigned(r, f);
}

void modExpAdd(ModRoute& r) { *r._dst += expTerm(r); }
void modExpGain(ModRoute& r) { multiplySigned(r, expTerm(r) + 1.0f); }

void modFadeInAdd(ModRoute& r)
{
    fadeInStep(r);
    *r._dst += r._state * r._state * r._scale * *r._src;
}
void modFadeInGain(ModRoute& r)
{
    // Factor 1 at _state 0 and src * scale + base at _state 1, weighted by _state squared between.
    fadeInStep(r);
    multiplySigned(r, (*r._src * r._scale + r._base - 1.0f) * r._state * r._state + 1.0f);
}

void modFadeOutAdd(ModRoute& r)
{
    fadeOutStep(r);
    *r._dst += r._state * r._state * r._scale * *r._src;
}
void modFadeOutGain(ModRoute& r)
{
    // Runs the other way: full effect at _state 1, back to a factor of 1 at 0.
    fadeOutStep(r);
    multiplySigned(r, (*r._src * r._scale + r._base - 1.0f) * r._state * r._state + 1.0f);
}

// --- binding ----------------------------------------------------------------

namespace {

struct ModifierFunctions {
    ModRouteFunction add, gain;
};
// Indexed by m - ModSwitch, in modifier order from ModSwitch.
constexpr ModifierFunctions kModifierFunctions[ModModifierCount - ModSwitch] = {
    {modSwitchAdd, modSwitchGain},         {modOffsetAdd, modOffsetGain},
    {modScaleAdd, modScaleGain},           {modClipPlusAdd, modClipPlusGain},
    {modClipMinusAdd, modClipMinusGain},   {modDriveAdd, modDriveGain},
    {modWrapAdd, modWrapGain},             {modXFadeAdd, modXFadeGain},
    {modCurveAdd, modCurveGain},           {modExpAdd, modExpGain},
    {modQuantizeAdd, modQuantizeGain},     {modSampleHoldAdd, modSampleHoldGain},
    {modDriftAdd, modDriftGain},           {modFadeInAdd, modFadeInGain},
    {modFadeOutAdd, modFadeOutGain},       {modLagAdd, modLagGain},
    {modSmoothAdd, modSmoothGain},         {modPeakHoldAdd, modPeakHoldGain},
};

} // namespace

namespace {

// A second source scales the route by its amount: param = (2a - 1) x, and
// the fixed part shrinks to (1 - (2a - 1)) x once a is above the threshold.
// Without one the via reads the route's own zero param.
void bindVia(ModRoute& route, const float* via, float a, float x, float threshold)
{
    // An absent via points at _param, just set to 0, so via * param is 0 with no null check.
    if (via) {
        const float b = zel::bipolar(a);
        route._via = via;
        route._param = b * x;
        route._scale = a > threshold ? (1.0f - b) * x : x;
    } else {
        route._param = 0.0f;
        route._via = &route._param;
    }
}

// Kinds 1 to 4, the gain routes of the owners and of rows on Amp.
void bindGainRoute(ModRoute& route, const float* via, float a, float x, int m)
{
    switch (m) {
    case 1:
    case 2:
        bindVia(route, via, a, x, 0.0f);
        // Negative depth on kind 2 uses modGainNegative, whose factor stays 1 at a source of 0.
        route._apply = (m == 2 && x < 0.0f) ? modGainNegative : modGain;
        return;
    case 3:
        route._via = via ? via : &kZero;
        route._param = (a - 0.5f) * x;
        route._state2 = -std::fabs(route._param);
        // With a = 1, scale is 0 and base 1, so a via of 0 keeps the gain at 1.
        route._scale = (1.0f - a) * x;
        route._base = 1.0f - std::fabs(route._scale);
        route._apply = modGainVia;
        return;
    default: {
        route._via = via ? via : &kZero;
        route._base = x >= 0.0f ? 1.0f - 2.0f * x * (1.0f - a) : 1.0f;
        route._param = (a - 0.5f) * x;
        const float t = x >= 0.0f ? (2.5f - 3.0f * a) * x : (1.5f - a) * x;
        route._scale = t > 0.0f ? 0.0f : 2.0f * t;
        route._state = std::fabs(t);
        route._apply = modGainViaCurve;
        return;
    }
    }
}

// A route without a function: the owner applies it inline.
void bindPlainRoute(ModRoute& route, const float* via, float a, float x)
{
    route._apply = nullptr;
    bindVia(route, via, a, x, 0.5f);
}

// The coefficients of modifier m; a stateful modifier starts fresh only
// when the route did not run its function before.
void bindModifier(ModRoute& route, ModRouteContext& context, float a, float x, int m, bool fresh)
{
    // Stateful modifiers keep _state when rebound with the same function, so an amount change does
    // not restart them.
    const float g = context._decayG;
    const float* src = route._src;
    switch (m) {
    case ModSwitch: route._param = 1.98f * a - 0.99f; break;
    case ModOffset:
    case ModClipPlus:
    case ModClipMinus: route._param = zel::bipolar(a); break;
    case ModScale:
    case ModDrive:
    case ModWrap: route._param = 9.0f * a * a + 1.0f; break;
    case ModXFade: {
        // a = 0.25 rounds to 5: position 1 of 4, centred at 0.
        int j = int(19.0f * a + 0.5f);
        j = j < 0 ? 0 : (j > 19 ? 19 : j);
        const XFadePosition& pos = kXFadePositions[j];
        route._state = float(pos.i - 1) / float(pos.n - 1);
        route._param = float(pos.n - 1) * 0.618f;
        break;
    }
    case ModCurve:
        route._state = a >= 0.5f ? 1.0f : 0.0f;
        route._param = std::fabs(zel::bipolar(a));
        break;
    case ModExp: route._param = (a - 0.5f) * 4.60517f; break;
    case ModQuantize: {
        // q runs 2..32. The millionth keeps a source of exactly 1 in the top level: with q = 2,
        // floor(0.999999) = 0 gives x, where floor(1) would give 3x.
        const int q = int(30.0f * a + 0.5f) + 2;
        route._param = float(q) * 0.5f - 0.000001f;
        route._state = (q & 1) ? 0.5f : 0.0f;
        route._scale = 2.0f * x / float(q - 1);
        break;
    }
    case ModSampleHold:
        route._param = slowRate(a, g);
        if (fresh)
            route._state = 0.0f;
        break;
    case ModDrift:
        route._param = expDecayCurve(a, g);
        // Glide and target start equal, so the first call draws a new target.
        if (fresh)
            route._state = route._state2 = randomBipolar(&context._random);
        break;
    case ModFadeIn:
        route._param = slowRate(a, g);
        if (fresh)
            route._state = 0.0f;
        break;
    case ModFadeOut:
        route._param = slowRate(a, g);
        if (fresh)
            route._state = 1.0f;
        break;
    case ModLag:
    case ModSmooth:
        route._param = expDecayCurve(a, g);
        // Starts from the current source instead of gliding up from 0.
        if (fresh)
            route._state = *src;
        break;
    case ModPeakHold:
        route._param = 2.0f * expDecayCurve(a, g);
        if (fresh)
            route._state = *src;
        break;
    default: break;
    }
}

} // namespace

void bindModRoute(ModRoute& route, ModRouteContext& context, const float* src, const float* via, float a,
                  float* dst, float x, int kind)
{
    // Freshness comes from the previous function: a new modifier, or a switch between its add and
    // gain forms, restarts its state.
    const ModRouteFunction previous = route._apply;
    // Store what the route connects.
    route._src = src ? src : &kZero;
    // A missing destination writes to the context's sink, so route functions dereference without
    // checks.
    route._dst = dst ? dst : &context._sink;
    route._scale = x;
    route._random = &context._random;
    const bool gain = kind >= 256;
    const int m = gain ? kind % 256 : kind;
    // Gain variants: m = kind % 256; a 256-series route with negative depth keeps base 1, others 1
    // - |x|, e.g. 0.7 for x = 0.3.
    if (gain)
        route._base = (kind / 256 == 1 && x < 0.0f) ? 1.0f : 1.0f - std::fabs(x);

    // Derive the coefficients of the kind and publish its function.
    if (m >= 1 && m <= 4) {
        bindGainRoute(route, via, a, x, m);
        return;
    }
    if (m < ModSwitch || m >= ModModifierCount) {
        bindPlainRoute(route, via, a, x);
        return;
    }
    const ModifierFunctions& fns = kModifierFunctions[m - ModSwitch];
    route._apply = gain ? fns.gain : fns.add;
    route._via = &kZero;
    bindModifier(route, context, a, x, m, route._apply != previous);
}

} // namespace Zel::Q2
