// Typed text reaches voices through every value type: no text may give NaN
// or a value outside 0..1 ("nan" counts as no number everywhere). The LFO
// rate's parse ends after four Newton steps, which may pass 1 by a little.

#include "Q2EffectParameterTypes.h"
#include "Q2Instance.h"
#include "Q2Patch.h"
#include "Q2PatchState.h"
#include "Q2Synth.h"
#include "qxSharedTypes.h"
#include "zelSharedModTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

namespace typedtext_test {

using namespace Zel::Q2;

namespace {

// Appends the value type of each of the first count descriptors. Descriptors with a null type are
// skipped, so the list holds only real types, and a count of zero adds nothing.
void addTable(std::vector<const qxParameterType*>& types, const qxParameterDescriptor* table, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (table[i].type)
            types.push_back(table[i].type);
}

// One object of every value type class, and every type of the engine's own
// tables.
std::vector<const qxParameterType*> everyType()
{
    // Static, so the address pushed into the list stays valid after the function returns.
    static const qxParameterTypeMacroKnobDisplay macroKnob;
    std::vector<const qxParameterType*> types = {
        &EngineTypes::bipolarPercent(), &EngineTypes::fineTune(),     &EffectTypes::outputGain(),
        &EffectTypes::lowCut(),         &EngineTypes::octave(),       &EngineTypes::sendLevel(),
        &EngineTypes::key(),            &PatchTypes::maxPoly(),       &EngineTypes::onOff(),
        &EngineTypes::pan(),            &EngineTypes::percent(),      &PatchTypes::glideTime(),
        &ModulationTypes::unisonDetune(), &EngineTypes::middleCLabel(), &EngineTypes::level(),
        &ModuleTypes::electricPianoAttack(), &ModuleTypes::electricPianoPickupType(),
        &ModuleTypes::basslineMKIIAttack(), &ModuleTypes::dynamicDelayTime(), &ModuleTypes::basslineMKIIEqEnv(),
        &ModuleTypes::halfTimeHpf(),    &ModuleTypes::halfTimeLpf(),  &ModuleTypes::electricPianoDecay(),
        &ModuleTypes::surroundReverbRtMain(), &ModuleTypes::basslineMKIIWave(),
        &RateTypes::effectRate(),       &RateTypes::wowRate(),        &RateTypes::modulatorRate(),
        &RateTypes::modulatorTime(),    &RateTypes::fastRate(),       &RateTypes::delayRatio(),
        &ModulationTypes::envelopeTimeTo100s(), &ModulationTypes::envelopeTimeTo30s(),
        &ModulationTypes::syncedEnvelopeTime(), &macroKnob,
    };
    // The engine's tables can repeat types already listed above. Repeats are kept in the list, but
    // the class count below uses a set, so they don't inflate it.
    addTable(types, PatchParameters::table(), PatchParameters::kTotalCount);
    addTable(types, SynthParameters::sharedTable(), SynthParameters::kSharedCount);
    addTable(types, Q2Instance::instanceTable(), Q2Instance::kInstanceParameterCount);
    return types;
}

} // namespace

TEST(TypedText, NoTextGivesAValueOutsideZeroToOneOrNaN)
{
    // The texts cover NaN spellings, alone and on either side of a ratio's colon, infinities, an
    // exponent that overflows a float, empty and non-numeric text, and the ends of the range.
    const char* const texts[] = {"nan",  "NaN",   "-nan", "nan:100", "100:nan", "nan:nan", "inf",   "-inf",
                                 "1e40", "-1e40", "",     "x",       "0",       "1",       "100:0", "0:100"};
    const std::vector<const qxParameterType*> types = everyType();
    std::set<std::string> classes;
    for (const qxParameterType* type : types) {
        // typeid on the dereferenced pointer names the object's dynamic class, so the set counts
        // distinct implementations rather than pointers.
        classes.insert(typeid(*type).name());
        for (const char* text : texts) {
            // Types that keep the current value on unreadable text return it unchanged, so the
            // current value is tried at both ends of the range and inside it.
            for (const float current : {0.0f, 0.3f, 1.0f}) {
                const float v = type->getValueFromText(text, current);
                EXPECT_FALSE(std::isnan(v)) << typeid(*type).name() << " \"" << text << "\"";
                EXPECT_GE(v, 0.0f) << typeid(*type).name() << " \"" << text << "\"";
                // The bound is 1.001 rather than 1 to allow the small overshoot of the rate parse.
                EXPECT_LE(v, 1.001f) << typeid(*type).name() << " \"" << text << "\"";
            }
        }
    }
    // A floor, not an exact count: adding value type classes keeps this passing, while dropping
    // classes from the list fails it.
    EXPECT_GE(classes.size(), 28u) << "every value type class is in the table";
}

// The two types that read "nan" as a number before: it leaves the value alone.
TEST(TypedText, NotANumberKeepsTheCurrentValue)
{
    const struct {
        const qxParameterType* type;
        const char* text;
    } cases[] = {
        {&RateTypes::effectRate(), "nan"},   {&RateTypes::modulatorRate(), "-nan"},
        {&RateTypes::delayRatio(), "nan"},   {&RateTypes::delayRatio(), "nan:100"},
        {&RateTypes::delayRatio(), "100:nan"},
    };
    // Exact float comparison: the current value must come back untouched, not recomputed from
    // anything.
    for (const auto& c : cases)
        EXPECT_EQ(c.type->getValueFromText(c.text, 0.3f), 0.3f) << c.text;
}

} // namespace typedtext_test
