#pragma once
#include <cstdint>

#include "realtime/RelaxedAtomic.h"
#include "zelRandom.h"

class qxParameterType;

// The modulation matrix (16 rows of source, modifier, amount, destination,
// depth), the per-voice route records bound from its rows, the route
// functions and the two curves the bindings use.
namespace Zel::Q2 {

enum ModSource : int32_t {
    ModSrcNone = 0,
    ModSrcLfo1, ModSrcLfo2, ModSrcLfo3, ModSrcLfo4,
    ModSrcFiltEnv, ModSrcAmpEnv,
    ModSrcPitchBend, ModSrcAftertouch, ModSrcPolyPress, ModSrcModWheel, ModSrcBreath, ModSrcWheel3,
    ModSrcFoot, ModSrcSustain, ModSrcSoftPedal,
    ModSrcKnob1, ModSrcKnob2, ModSrcKnob3, ModSrcKnob4, ModSrcKnob5, ModSrcKnob6,
    ModSrcBusA, ModSrcBusB,
    ModSrcGate, ModSrcLegato, ModSrcVel, ModSrcOffVel, ModSrcKey, ModSrcPitch, ModSrcConstant,
    ModSrcAlternate, ModSrcRandom,
    ModSourceCount // 33
};

// Modifier functions follow the 33 sources in the modifier list.
enum ModModifier : int32_t {
    ModSwitch = 33, ModOffset, ModScale, ModClipPlus, ModClipMinus, ModDrive, ModWrap, ModXFade,
    ModCurve, ModExp, ModQuantize, ModSampleHold, ModDrift, ModFadeIn, ModFadeOut, ModLag, ModSmooth,
    ModPeakHold,
    ModModifierCount // 51
};

enum ModDestination : int32_t {
    ModDstNone = 0, ModDstDelay, ModDstPitch, ModDstCutoff, ModDstReso, ModDstAmp, ModDstPan,
    ModDstFiltAttack, ModDstFiltHold, ModDstFiltDecay, ModDstFiltRelease,
    ModDstAmpAttack, ModDstAmpHold, ModDstAmpDecay, ModDstAmpRelease,
    ModDstLfo3Rate, ModDstLfo4Rate, ModDstBusA, ModDstBusB,
    ModDestinationCount // 19
};

// Polarity of a source (or a via modifier below 33): 1 bipolar, 2 signed
// around zero, 0 unipolar; indices outside the sources count as 0.
int modSourcePolarity(int source);

// (y + y^4) * 3.80045 for y = 2x - 1 > 0, (y - y^4) * 3.80045 otherwise.
float modAmountCurve(float x);

// Default of the decay constant G = ln(100 / tick rate) before any prepare.
constexpr float kDefaultDecayG = -2.6f;
// Per-tick rate of a time constant 0.01 * 10^(4a') seconds; 0 (frozen) from
// a = 0.99 on. g is the owner's decay constant.
float expDecayCurve(float a, float g);

// One row as its matrix derives it. The display types follow the modifier
// and the destination, which other threads read while a row is set.
class ModMatrixRow {
public:
    int32_t _source = 0;
    zel::RelaxedAtomic<int32_t> _modifier = 0;
    float _amount = 0.5f;
    zel::RelaxedAtomic<int32_t> _destination = 0;
    float _depth = 0.0f;
    int32_t _kind = 0;
    float _depthValue = 0.5f;

    class qxParameterTypeExpInf;
};

class ModMatrix {
public:
    static constexpr int kRows = 16;
    static constexpr int kFieldsPerRow = 5;
    static constexpr int kNumParameters = kRows * kFieldsPerRow;
    enum Field { FieldSource = 0, FieldModifier, FieldAmount, FieldDestination, FieldDepth };

    ModMatrix() = default;

    // index = row * 5 + field; x normalised; choice the option index of the
    // list fields. Indices outside the 80 are ignored; a choice outside its
    // list counts as "-".
    void setParameter(int index, float x, int choice);
    // Display type of a matrix parameter (null outside the 80).
    const qxParameterType* getParameterType(int index) const;

    ModMatrixRow _rows[kRows];
    int32_t _activeRows = 0;
    int32_t _changeCount = 0;

private:
    void updateDepth(ModMatrixRow& row);
    void updateKind(ModMatrixRow& row);
};

struct ModRoute;
using ModRouteFunction = void (*)(ModRoute&);

// One bound route of a voice. Without a function the owner applies
// *_dst += (*_via * _param + _scale) * *_src.
struct ModRoute {
    ModRouteFunction _apply = nullptr;
    const float* _src = nullptr;
    const float* _via = nullptr;
    float _param = 0.0f;
    float _scale = 0.0f;
    float* _dst = nullptr;
    float _state = 0.0f;
    float _state2 = 0.0f;
    float _base = 0.0f;
    zel::Random15* _random = nullptr; // Drift's draws (the binding context's generator)

    void apply()
    {
        if (_apply)
            _apply(*this);
        else
            *_dst += (*_via * _param + _scale) * *_src;
    }
};

// What route binding needs of its owner: the decay constant G, set in the
// owner's prepare, and the owner's random generator.
struct ModRouteContext {
    float _decayG = kDefaultDecayG;
    zel::Random15 _random;
    float _sink = 0.0f; // destination of routes bound without one

    void prepare(float tickRate);
};

// Fills a route from a row (or an owner's fixed route) as the route kind
// says. Stateful modifiers keep their state when the route already runs the
// same function; otherwise they start fresh.
void bindModRoute(ModRoute& route, ModRouteContext& context, const float* src, const float* via, float amount,
                  float* dst, float depth, int kind);

inline void applyModRoutes(ModRoute* routes, int count)
{
    for (int i = 0; i < count; ++i)
        routes[i].apply();
}

// Route functions: additive variants add to the destination, gain variants
// multiply it by a factor that is never below 0.
void modGain(ModRoute& r);
void modGainNegative(ModRoute& r);
void modGainVia(ModRoute& r);
void modGainViaCurve(ModRoute& r);
void modSwitchAdd(ModRoute& r);
void modSwitchGain(ModRoute& r);
void modOffsetAdd(ModRoute& r);
void modOffsetGain(ModRoute& r);
void modScaleAdd(ModRoute& r);
void modScaleGain(ModRoute& r);
void modClipPlusAdd(ModRoute& r);
void modClipPlusGain(ModRoute& r);
void modClipMinusAdd(ModRoute& r);
void modClipMinusGain(ModRoute& r);
void modDriveAdd(ModRoute& r);
void modDriveGain(ModRoute& r);
void modWrapAdd(ModRoute& r);
void modWrapGain(ModRoute& r);
void modXFadeAdd(ModRoute& r);
void modXFadeGain(ModRoute& r);
void modCurveAdd(ModRoute& r);
void modCurveGain(ModRoute& r);
void modExpAdd(ModRoute& r);
void modExpGain(ModRoute& r);
void modQuantizeAdd(ModRoute& r);
void modQuantizeGain(ModRoute& r);
void modSampleHoldAdd(ModRoute& r);
void modSampleHoldGain(ModRoute& r);
void modDriftAdd(ModRoute& r);
void modDriftGain(ModRoute& r);
void modFadeInAdd(ModRoute& r);
void modFadeInGain(ModRoute& r);
void modFadeOutAdd(ModRoute& r);
void modFadeOutGain(ModRoute& r);
void modLagAdd(ModRoute& r);
void modLagGain(ModRoute& r);
void modSmoothAdd(ModRoute& r);
void modSmoothGain(ModRoute& r);
void modPeakHoldAdd(ModRoute& r);
void modPeakHoldGain(ModRoute& r);

} // namespace Zel::Q2

using Zel::Q2::ModMatrix;
using Zel::Q2::ModRoute;
using Zel::Q2::modAmountCurve;
using Zel::Q2::expDecayCurve;
using Zel::Q2::bindModRoute;
