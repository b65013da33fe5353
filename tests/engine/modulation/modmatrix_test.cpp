/*
 * Tests the modulation matrix and the routes it drives. ModMatrix is checked through setParameter:
 * how a row's source, modifier and destination pick a route kind, how depth is curved per
 * destination, how the active-row count is tracked, which out-of-range input is ignored, and what
 * each field displays. Routes are built with bindModRoute against a prepared ModRouteContext and
 * run by apply. The cases cover additive and gain kinds, time-based modifiers, state carried
 * across rebinding, seeded drift, and binding and applying with no heap allocation. The tests read
 * underscore members directly.
 */
#include "AllocationCounter.h"
#include "zelModMatrix.h"
#include "zelModMatrixTypes.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>

namespace modmatrix_test {

using namespace Zel::Q2;

namespace {

// 44100 / 32 = 1378.125 ticks per second. The S&H case expects about 1378 ticks for its 1 s
// period, and the decay coefficient is checked against this value.
constexpr float kTickRate = 44100.0f / 32.0f;

// Sets one field of a row: list fields by choice, the others by value.
void setField(ModMatrix& m, int row, int field, float x, int choice = 0)
{
    // Fields are addressed by one flat index. In the display test, row 1's amount field is index 1
    // * 5 + 2 and its depth field is index 9.
    m.setParameter(row * ModMatrix::kFieldsPerRow + field, x, choice);
}

std::string text(const qxParameterType* t, float x)
{
    char buf[64];
    // getValueText fills the 64-byte stack buffer. The returned string copies it, so nothing
    // points at the buffer after return.
    t->getValueText(buf, sizeof buf, x);
    return buf;
}

std::string unit(const qxParameterType* t, float x)
{
    char buf[64];
    t->getUnitText(buf, sizeof buf, x);
    return buf;
}

// Wires one route to three plain floats. A case sets src and via, binds, and then reads dst after
// a single tick. The route holds pointers to these members, so it is only used while this fixture
// is alive.
struct RouteFixture {
    ModRouteContext ctx;
    ModRoute route;
    float src = 0.0f;
    float via = 0.0f;
    float dst = 0.0f;

    // prepare must run before bind, since slow modifiers take their per-tick rate from the
    // context's _decayG, which prepare derives from the tick rate.
    RouteFixture() { ctx.prepare(kTickRate); }
    void bind(int kind, float a, float x, bool withVia = false)
    {
        // Argument order: route, context, source pointer, via pointer or null, amount a,
        // destination pointer, depth x, kind.
        bindModRoute(route, ctx, &src, withVia ? &via : nullptr, a, &dst, x, kind);
    }
    // One application from a given destination value.
    float applyFrom(float start)
    {
        // apply works on dst in place, so the start value matters. Additive cases subtract their
        // start of 0.25, and gain cases compare against their start of 0.8 times the factor.
        dst = start;
        route.apply();
        return dst;
    }
};

} // namespace

// A fresh row has amount and depth value at the 0.5 midpoint and derived depth 0, so no row
// modulates anything.
TEST(ModMatrixTest, StartsEmpty)
{
    ModMatrix m;
    EXPECT_EQ(m._activeRows, 0);
    EXPECT_EQ(m._changeCount, 0);
    for (const ModMatrixRow& r : m._rows) {
        EXPECT_EQ(r._source, 0);
        EXPECT_EQ(r._modifier, 0);
        EXPECT_EQ(r._amount, 0.5f);
        EXPECT_EQ(r._destination, 0);
        EXPECT_EQ(r._depth, 0.0f);
        EXPECT_EQ(r._kind, 0);
        EXPECT_EQ(r._depthValue, 0.5f);
    }
}

TEST(ModMatrixTest, RouteKindFromSourceModifierAndDestination)
{
    // Kind codes as the table shows them. Toward Amp, a plain route is 1 for a bipolar source and
    // 2 for a unipolar one. A modifier adds its own code to 256 for a unipolar source or 512
    // otherwise; for example, Vel with Lag gives 256 + 48 = 304. A source used as modifier instead
    // sets the bipolar or unipolar kind by the pair. Other destinations take the modifier code, or
    // 0 when the modifier is a source.
    const struct {
        int source, modifier, destination, kind;
    } cases[] = {
        {ModSrcLfo1, 0, ModDstAmp, 1},           // bipolar source
        {ModSrcVel, 0, ModDstAmp, 2},            // unipolar source
        {ModSrcKey, 0, ModDstAmp, 0},            // signed only: a plain added route
        {ModSrcPitchBend, 0, ModDstAmp, 0},
        {ModSrcVel, ModLag, ModDstAmp, 304},     // 256 + 48
        {ModSrcLfo1, ModLag, ModDstAmp, 560},    // 512 + 48
        {ModSrcKey, ModSwitch, ModDstAmp, 512 + 33},
        {ModSrcKey, ModSrcLfo2, ModDstAmp, 1},   // signed | bipolar
        {ModSrcVel, ModSrcRandom, ModDstAmp, 1}, // a bipolar via
        {ModSrcVel, ModSrcModWheel, ModDstAmp, 2},
        {ModSrcBusA, 0, ModDstAmp, 1},
        {ModSrcLfo1, ModLag, ModDstCutoff, 48},  // other destinations: the modifier itself
        {ModSrcLfo1, ModSrcVel, ModDstCutoff, 0},
        {ModSrcLfo1, 0, ModDstPitch, 0},
    };
    // Each case is set in two orders, source first and destination first. This shows the kind is
    // recomputed from all three fields whenever any one of them changes.
    for (const auto& c : cases) {
        ModMatrix m;
        setField(m, 2, ModMatrix::FieldSource, 0.0f, c.source);
        setField(m, 2, ModMatrix::FieldModifier, 0.0f, c.modifier);
        setField(m, 2, ModMatrix::FieldDestination, 0.0f, c.destination);
        EXPECT_EQ(m._rows[2]._kind, c.kind) << "source " << c.source << " modifier " << c.modifier << " dest "
                                            << c.destination;
        // The kind follows whichever field is set last.
        ModMatrix n;
        setField(n, 0, ModMatrix::FieldDestination, 0.0f, c.destination);
        setField(n, 0, ModMatrix::FieldModifier, 0.0f, c.modifier);
        setField(n, 0, ModMatrix::FieldSource, 0.0f, c.source);
        EXPECT_EQ(n._rows[0]._kind, c.kind);
    }
}

TEST(ModMatrixTest, DepthCurveByDestination)
{
    const struct {
        int destination;
        float x, depth;
    } cases[] = {
        {ModDstPitch, 1.0f, 0.6931472f},     // one octave up: ln 2
        {ModDstPitch, 0.0f, -0.6931472f},
        {ModDstPitch, 0.75f, 0.0625f * 2.7725887f},
        {ModDstCutoff, 1.0f, 7.6009f},
        {ModDstCutoff, 0.0f, -7.6009f},
        {ModDstCutoff, 0.75f, (0.5f + 0.0625f) * 3.80045f},
        {ModDstLfo3Rate, 1.0f, 2.302585f},  // ln 10
        {ModDstLfo4Rate, 0.0f, -2.302585f},
        {ModDstAmp, 1.0f, 1.0f},
        {ModDstPan, 0.25f, -0.5f},
        {ModDstBusB, 0.0f, -1.0f},
    };
    for (const auto& c : cases) {
        ModMatrix m;
        setField(m, 5, ModMatrix::FieldDestination, 0.0f, c.destination);
        setField(m, 5, ModMatrix::FieldDepth, c.x);
        EXPECT_NEAR(m._rows[5]._depth, c.depth, 1e-4f) << "dest " << c.destination << " x " << c.x;
        // The raw value is kept apart from the curved depth so that a later destination change can
        // re-derive the depth, as the block below shows.
        EXPECT_EQ(m._rows[5]._depthValue, c.x);
        // Depth 0.5 is no modulation on every destination.
        setField(m, 5, ModMatrix::FieldDepth, 0.5f);
        EXPECT_EQ(m._rows[5]._depth, 0.0f);
    }

    // A new destination re-derives the depth from the stored value.
    ModMatrix m;
    // With no destination set, depth follows the linear curve, so x 1 gives 1.0.
    setField(m, 0, ModMatrix::FieldDepth, 1.0f);
    EXPECT_EQ(m._rows[0]._depth, 1.0f);
    setField(m, 0, ModMatrix::FieldDestination, 0.0f, ModDstCutoff);
    EXPECT_NEAR(m._rows[0]._depth, 7.6009f, 1e-4f);
    setField(m, 0, ModMatrix::FieldDestination, 0.0f, ModDstPitch);
    EXPECT_NEAR(m._rows[0]._depth, 0.6931472f, 1e-6f);

    // The cutoff depth is modAmountCurve of the raw value: zero at the 0.5 centre and the cutoff
    // full-scale value at 1.
    EXPECT_NEAR(modAmountCurve(0.5f), 0.0f, 1e-7f);
    EXPECT_NEAR(modAmountCurve(1.0f), 7.6009f, 1e-4f);
}

// _activeRows is one past the highest row whose destination is non-zero. Clearing a lower row
// leaves it as it is. Clearing that top row lowers it to one past the next row that still has a
// destination, so clearing row 15 with row 3 still set gives 4.
TEST(ModMatrixTest, ActiveRowsTrackTheLastRowWithADestination)
{
    ModMatrix m;
    setField(m, 15, ModMatrix::FieldDestination, 0.0f, ModDstPan);
    EXPECT_EQ(m._activeRows, 16);
    setField(m, 3, ModMatrix::FieldDestination, 0.0f, ModDstPitch);
    setField(m, 6, ModMatrix::FieldDestination, 0.0f, ModDstCutoff);
    EXPECT_EQ(m._activeRows, 16);
    setField(m, 6, ModMatrix::FieldDestination, 0.0f, 0); // not the last: nothing changes
    EXPECT_EQ(m._activeRows, 16);
    setField(m, 15, ModMatrix::FieldDestination, 0.0f, 0);
    EXPECT_EQ(m._activeRows, 4);
    setField(m, 3, ModMatrix::FieldAmount, 0.2f); // other fields leave it
    EXPECT_EQ(m._activeRows, 4);
    setField(m, 3, ModMatrix::FieldDestination, 0.0f, 0);
    EXPECT_EQ(m._activeRows, 0);
    // Each of the seven accepted setParameter calls above counts, including the amount change and
    // the clearing calls.
    EXPECT_EQ(m._changeCount, 7);
}

TEST(ModMatrixTest, IgnoresIndicesAndChoicesOutsideItsLists)
{
    ModMatrix m;
    // Neither -1 nor 80 is a valid field index, since row 15 is the last row used here. Neither
    // call counts as a change.
    m.setParameter(-1, 1.0f, 3);
    m.setParameter(80, 1.0f, 3);
    EXPECT_EQ(m._changeCount, 0);
    // The choice lists have 33 sources, 51 modifiers and 19 destinations, so a choice equal to the
    // count is out of range and leaves the field at 0.
    setField(m, 1, ModMatrix::FieldSource, 0.0f, 33);
    setField(m, 1, ModMatrix::FieldModifier, 0.0f, 51);
    setField(m, 1, ModMatrix::FieldDestination, 0.0f, 19);
    EXPECT_EQ(m._rows[1]._source, 0);
    EXPECT_EQ(m._rows[1]._modifier, 0);
    EXPECT_EQ(m._rows[1]._destination, 0);
    EXPECT_EQ(m._activeRows, 0);
    EXPECT_EQ(m.getParameterType(80), nullptr);
    EXPECT_EQ(m.getParameterType(-1), nullptr);
}

TEST(ModMatrixTest, DisplayTypesPerField)
{
    ModMatrix m;
    int count = 0;
    const qxParameterType* sources = m.getParameterType(0);
    sources->getStrings(&count);
    // A list field maps 0..1 across count - 1 steps, so 26/32 selects entry 26 and 1.0 selects the
    // last of the 33 entries.
    EXPECT_EQ(count, 33);
    EXPECT_EQ(text(sources, 26.0f / 32.0f), "Vel");
    EXPECT_EQ(text(sources, 1.0f), "Random");

    const qxParameterType* modifiers = m.getParameterType(1);
    const char* const* options = modifiers->getStrings(&count);
    ASSERT_EQ(count, 51);
    EXPECT_STREQ(options[32], "Random");
    EXPECT_STREQ(options[33], "Switch");
    EXPECT_STREQ(options[36], "Clip +");
    EXPECT_STREQ(options[44], "S&H");
    EXPECT_STREQ(options[50], "Peak Hold");

    const qxParameterType* dests = m.getParameterType(3);
    options = dests->getStrings(&count);
    ASSERT_EQ(count, 19);
    EXPECT_STREQ(options[5], "Amp");
    EXPECT_STREQ(options[16], "LFO 4 Rate");

    // Depth: percent, or semitones when the row aims at Pitch.
    EXPECT_EQ(text(m.getParameterType(4), 1.0f), "+100.0");
    EXPECT_EQ(unit(m.getParameterType(4), 1.0f), "%");
    EXPECT_EQ(text(m.getParameterType(4), 0.5f), "0.0");
    // The depth display follows only this row's destination. Pitch spans ±12 semitones on the same
    // quadratic: 0.25 is -0.5 from centre after doubling, squared gives 0.25, times 12 gives
    // -3.00.
    setField(m, 0, ModMatrix::FieldDestination, 0.0f, ModDstPitch);
    EXPECT_EQ(text(m.getParameterType(4), 1.0f), "+12.00");
    EXPECT_EQ(text(m.getParameterType(4), 0.25f), "-3.00");
    EXPECT_EQ(unit(m.getParameterType(4), 1.0f), "semi");
    EXPECT_EQ(unit(m.getParameterType(9), 1.0f), "%"); // row 2 still percent

    // Amount: by the row's modifier.
    const struct {
        int modifier;
        float x;
        const char* value;
        const char* unitText;
    } amounts[] = {
        {0, 0.75f, "+50.0", "%"},
        {ModSrcLfo1, 0.0f, "-100.0", "%"},
        {ModOffset, 1.0f, "+100.0", "%"},
        {ModScale, 1.0f, "10.00", "x"},
        {ModDrive, 0.0f, "1.00", "x"},
        {ModWrap, 0.5f, "3.25", "x"},
        {ModXFade, 3.0f / 19.0f, "2/3", ""},
        {ModQuantize, 0.0f, "2", "steps"},
        {ModQuantize, 1.0f, "32", "steps"},
        {ModLag, 0.5f, "1.00", "s"},
        {ModLag, 0.99f, "inf", ""},
        {ModSampleHold, 1.0f, "inf", ""},
        {ModPeakHold, 0.0f, "0.01", "s"},
        {ModExp, 0.5f, "0.0", "%"},
    };
    // Changing row 1's modifier changes the type returned for row 1's amount field. For example,
    // Quantize spans 2 to 32 steps, and Lag reads "inf" from 0.99, matching the freeze tested
    // later.
    for (const auto& a : amounts) {
        setField(m, 1, ModMatrix::FieldModifier, 0.0f, a.modifier);
        const qxParameterType* t = m.getParameterType(1 * 5 + 2);
        EXPECT_EQ(text(t, a.x), a.value) << "modifier " << a.modifier;
        EXPECT_EQ(unit(t, a.x), a.unitText) << "modifier " << a.modifier;
    }
}

TEST(ModCurves, ExpDecayBelongsToItsOwner)
{
    ModRouteContext fresh;
    // Before prepare, a context holds kDefaultDecayG.
    EXPECT_EQ(fresh._decayG, kDefaultDecayG);

    ModRouteContext a, b;
    a.prepare(kTickRate);
    b.prepare(48000.0f / 32.0f);
    EXPECT_NEAR(a._decayG, std::log(100.0 / 1378.125), 1e-6);
    // Each context keeps its own coefficient: ln(100 / tick rate), so 1378.125 and 1500 ticks per
    // second give different values.
    EXPECT_NEAR(b._decayG, std::log(100.0 / 1500.0), 1e-6); // one owner's prepare leaves the other alone

    const float g = a._decayG;
    const struct {
        float a;
        double rate;
    } cases[] = {
        {0.5f, std::exp(g - 9.21034 * 0.5)},   // 1 s time constant
        {0.25f, std::exp(g - 9.21034 * 0.25)}, // both branches meet
        {0.1f, std::exp(g - 9.21034 * -0.05)}, // below 0.25: 2a - 0.25
        {0.0f, std::exp(g + 9.21034 * 0.25)},
        {0.98f, std::exp(g - 9.21034 * 0.98)},
        {0.99f, 0.0},
        {1.0f, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(expDecayCurve(c.a, g), c.rate, c.rate * 1e-5 + 1e-12) << "a " << c.a;
}

TEST(ModRoutes, AdditiveRoutesAddTheirTerm)
{
    const struct {
        const char* what;
        int kind;
        float a, x, src, via;
        bool withVia;
        float expected;
    } cases[] = {
        {"plain", 0, 0.5f, 0.5f, 0.6f, 0.0f, false, 0.3f},
        {"plain via, a 0.75, via 1", 0, 0.75f, 0.5f, 0.6f, 1.0f, true, 0.3f},
        {"plain via, a 0.75, via 0", 0, 0.75f, 0.5f, 0.6f, 0.0f, true, 0.15f},
        {"plain via, a 0.25, via 1", 0, 0.25f, 0.5f, 0.6f, 1.0f, true, 0.15f},
        {"plain via, a 0: depth (1 - via)", 0, 0.0f, 0.5f, 0.6f, 1.0f, true, 0.0f},
        {"plain via, a 0, via 0", 0, 0.0f, 0.5f, 0.6f, 0.0f, true, 0.3f},
        {"switch on", ModSwitch, 0.5f, 0.5f, 0.1f, 0, false, 0.5f},
        {"switch off", ModSwitch, 0.5f, 0.5f, -0.1f, 0, false, 0.0f},
        {"switch at top", ModSwitch, 1.0f, 0.5f, 1.0f, 0, false, 0.5f},
        {"offset", ModOffset, 0.75f, 0.5f, 0.2f, 0, false, 0.35f},
        {"scale", ModScale, 1.0f, 0.5f, 0.1f, 0, false, 0.5f},
        {"clip + limits", ModClipPlus, 0.75f, 0.5f, 0.8f, 0, false, 0.25f},
        {"clip + passes", ModClipPlus, 0.75f, 0.5f, 0.3f, 0, false, 0.15f},
        {"clip - limits", ModClipMinus, 0.25f, 0.5f, -0.8f, 0, false, -0.25f},
        {"drive", ModDrive, 1.0f, 0.5f, 0.05f, 0, false, 0.25f},
        {"drive clamps", ModDrive, 1.0f, 0.5f, 0.5f, 0, false, 0.5f},
        {"wrap", ModWrap, 0.0f, 0.5f, 0.5f, 0, false, 0.25f},
        {"wrap folds back", ModWrap, 0.0f, 0.5f, 1.5f, 0, false, 0.25f},
        {"wrap x2", ModWrap, 1.0f / 3.0f, 0.5f, 0.75f, 0, false, 0.25f},
        {"x-fade 2/3 centre", ModXFade, 3.0f / 19.0f, 1.0f, 0.5f, 0, false, 1.0f},
        {"x-fade 2/3 edge", ModXFade, 3.0f / 19.0f, 1.0f, 0.0f, 0, false, 1.0f - 0.618f - 0.618f * 0.618f},
        {"x-fade 2/3 upper edge", ModXFade, 3.0f / 19.0f, 1.0f, 1.0f, 0, false, 1.0f - 0.618f - 0.618f * 0.618f},
        {"x-fade 2/3 beyond", ModXFade, 3.0f / 19.0f, 1.0f, -0.1f, 0, false, 0.0f},
        {"x-fade 1/2", ModXFade, 0.0f, 1.0f, 0.0f, 0, false, 1.0f},
        {"curve up", ModCurve, 1.0f, 1.0f, 0.5f, 0, false, 0.875f},
        {"curve down", ModCurve, 0.0f, 1.0f, 0.5f, 0, false, 0.125f},
        {"curve neutral", ModCurve, 0.5f, 1.0f, 0.5f, 0, false, 0.5f},
        {"exp", ModExp, 1.0f, 0.5f, 1.0f, 0, false, 4.5f},
        {"exp neutral", ModExp, 0.5f, 0.5f, 1.0f, 0, false, 0.0f},
        {"quantize 2 steps, below 0", ModQuantize, 0.0f, 1.0f, -0.3f, 0, false, -1.0f},
        {"quantize 2 steps, at 0", ModQuantize, 0.0f, 1.0f, 0.0f, 0, false, 1.0f},
        {"quantize 2 steps, top", ModQuantize, 0.0f, 1.0f, 1.0f, 0, false, 1.0f},
        {"quantize 3 steps, low", ModQuantize, 1.0f / 30.0f, 1.0f, -0.8f, 0, false, -1.0f},
        {"quantize 3 steps, mid", ModQuantize, 1.0f / 30.0f, 1.0f, 0.1f, 0, false, 0.0f},
        {"quantize 3 steps, high", ModQuantize, 1.0f / 30.0f, 1.0f, 0.9f, 0, false, 1.0f},
    };
    // A fresh fixture per case keeps stateful kinds from carrying values from one case to the
    // next.
    for (const auto& c : cases) {
        RouteFixture f;
        f.src = c.src;
        f.via = c.via;
        f.bind(c.kind, c.a, c.x, c.withVia);
        EXPECT_NEAR(f.applyFrom(0.25f) - 0.25f, c.expected, 1e-5f) << c.what;
    }
}

// Gain variants on the additive term never go below 0; kinds 1 to 4 and
// Switch, Wrap, Exp, Fade In and Fade Out keep the sign of their own factor.
TEST(ModRoutes, GainRoutesMultiplyAndOnlyTermRoutesStopAtZero)
{
    const struct {
        const char* what;
        int kind;
        float a, x, src, via;
        bool withVia;
        float factor; // applied as it is; term routes stop at 0
    } cases[] = {
        {"bipolar full depth, top", 1, 0.5f, 1.0f, 1.0f, 0, false, 1.0f},
        {"bipolar full depth, centre", 1, 0.5f, 1.0f, 0.0f, 0, false, 0.0f},
        {"bipolar full depth, bottom inverts", 1, 0.5f, 1.0f, -1.0f, 0, false, -1.0f},
        {"bipolar 75 % depth, bottom inverts by half", 1, 0.5f, 0.75f, -1.0f, 0, false, -0.5f},
        {"unipolar negative depth past full", 2, 0.5f, -1.0f, 1.5f, 0, false, -0.5f},
        {"fixed route 3 below zero", 3, 0.5f, 1.0f, -2.0f, 0, false, -0.5f},
        {"bipolar half depth", 1, 0.5f, 0.5f, 0.0f, 0, false, 0.5f},
        {"bipolar with via 1", 1, 0.75f, 1.0f, 0.5f, 1.0f, true, 0.5f},
        {"bipolar with via 0", 1, 0.75f, 1.0f, 0.5f, 0.0f, true, 0.75f},
        {"unipolar", 2, 0.5f, 1.0f, 0.5f, 0, false, 0.5f},
        {"unipolar negative depth", 2, 0.5f, -1.0f, 0.25f, 0, false, 0.75f},
        {"fixed route 3, no via", 3, 0.5f, 1.0f, 0.0f, 0, false, 0.5f},
        {"fixed route 3, via 1, src 0", 3, 1.0f, 1.0f, 0.0f, 1.0f, true, 0.5f},
        {"fixed route 3, via 1, src 1", 3, 1.0f, 1.0f, 1.0f, 1.0f, true, 1.0f},
        {"fixed route 4", 4, 0.5f, 1.0f, 0.5f, 0, false, 0.25f},
        {"fixed route 4, negative depth", 4, 0.5f, -1.0f, 0.5f, 0, false, 0.25f},
        {"switch on (unipolar)", 256 + ModSwitch, 0.5f, 0.5f, 1.0f, 0, false, 1.0f},
        {"switch off", 256 + ModSwitch, 0.5f, 0.5f, -1.0f, 0, false, 0.5f},
        {"switch on, bipolar, negative depth", 512 + ModSwitch, 0.5f, -1.0f, 1.0f, 0, false, -1.0f},
        {"offset, unipolar, negative depth: base 1", 256 + ModOffset, 1.0f, -0.5f, 0.2f, 0, false, 0.4f},
        {"offset, bipolar, negative depth: base 1 - |x|, stops at 0", 512 + ModOffset, 1.0f, -0.5f, 0.2f, 0, false, 0.0f},
        {"scale floors at 0", 256 + ModScale, 1.0f, 1.0f, -1.0f, 0, false, 0.0f},
        {"wrap below 1 applies, with its sign", 512 + ModWrap, 0.0f, 1.0f, -0.5f, 0, false, -0.5f},
        {"wrap below 0 keeps the sign", 512 + ModWrap, 0.0f, 1.0f, -1.0f, 0, false, -1.0f},
        {"wrap at 1 is skipped", 512 + ModWrap, 0.0f, 0.5f, 1.0f, 0, false, 1.0f},
        {"wrap above 1 is skipped", 256 + ModWrap, 0.0f, -0.5f, -1.0f, 0, false, 1.0f},
        {"wrap, unipolar, negative depth", 256 + ModWrap, 0.0f, -0.5f, 1.0f, 0, false, 0.5f},
        {"exp uses 1, not the base", 512 + ModExp, 1.0f, 0.5f, 1.0f, 0, false, 5.5f},
        {"exp neutral", 512 + ModExp, 0.5f, 1.0f, 1.0f, 0, false, 1.0f},
        {"exp, negative depth, below zero", 512 + ModExp, 1.0f, -1.0f, 1.0f, 0, false, -8.0f},
        {"fade in starts neutral", 512 + ModFadeIn, 0.5f, -1.0f, 1.0f, 0, false, 1.0f},
    };
    for (const auto& c : cases) {
        RouteFixture f;
        f.src = c.src;
        f.via = c.via;
        f.bind(c.kind, c.a, c.x, c.withVia);
        // Every kind in the table binds some apply function.
        ASSERT_NE(f.route._apply, nullptr) << c.what;
        const float expected = 0.8f * c.factor;
        EXPECT_NEAR(f.applyFrom(0.8f), expected, 1e-5f) << c.what;
    }

    // Unipolar kind 2 picks modGainNegative for negative depth and modGain otherwise. Rebinding
    // the same route switches between them.
    RouteFixture f;
    f.bind(2, 0.5f, -0.5f);
    EXPECT_EQ(f.route._apply, &modGainNegative);
    f.bind(2, 0.5f, 0.5f);
    EXPECT_EQ(f.route._apply, &modGain);
}

TEST(ModRoutes, SlowModifiersFollowTheirTimeConstant)
{
    RouteFixture f;
    // S&H with a 1 s period at 1378.125 ticks per second.
    f.src = 0.3f;
    f.bind(ModSampleHold, 0.5f, 1.0f);
    // The first tick samples at once. The loop then counts ticks until the held value changes,
    // capped at 5000.
    EXPECT_FLOAT_EQ(f.applyFrom(0.0f), 0.3f);
    f.src = -0.7f;
    int ticks = 1;
    while (f.applyFrom(0.0f) == 0.3f && ticks < 5000)
        ++ticks;
    EXPECT_NEAR(ticks, 1378, 2);
    EXPECT_FLOAT_EQ(f.dst, -0.7f);

    // Fade In reaches full depth after about the same time; Fade Out the reverse.
    f.src = 1.0f;
    f.bind(ModFadeIn, 0.5f, 1.0f);
    // Fade In's output is the square of a progress value that grows by the rate each tick. The
    // first tick gives rate squared, and progress reaches 1 after about 1378 ticks.
    EXPECT_NEAR(f.applyFrom(0.0f), std::pow(expDecayCurve(0.5f, f.ctx._decayG), 2.0f), 1e-9f);
    for (int i = 0; i < 1376; ++i)
        f.applyFrom(0.0f);
    EXPECT_LT(f.dst, 1.0f);
    f.applyFrom(0.0f);
    f.applyFrom(0.0f);
    EXPECT_FLOAT_EQ(f.dst, 1.0f);

    f.bind(ModFadeOut, 0.5f, 1.0f);
    // Fade Out runs the other way, falling below 1 on the first tick and reaching exactly 0 within
    // 1401 ticks.
    EXPECT_LT(f.applyFrom(0.0f), 1.0f);
    for (int i = 0; i < 1400; ++i)
        f.applyFrom(0.0f);
    EXPECT_EQ(f.dst, 0.0f);

    // Lag moves at most its rate per tick; Smooth approaches exponentially.
    f.src = 0.0f;
    // The source is 0 at bind so the state starts at 0. Lag then moves by a fixed step per tick
    // toward the new source of 1: step, then 2 * step.
    f.bind(ModLag, 0.3f, 1.0f);
    const float step = expDecayCurve(0.3f, f.ctx._decayG);
    f.src = 1.0f;
    EXPECT_NEAR(f.applyFrom(0.0f), step, 1e-7f);
    EXPECT_NEAR(f.applyFrom(0.0f), 2.0f * step, 1e-6f);

    f.src = 0.0f;
    f.bind(ModSmooth, 0.0f, 1.0f);
    f.src = 1.0f;
    const float k = expDecayCurve(0.0f, f.ctx._decayG);
    EXPECT_NEAR(f.applyFrom(0.0f), k, 1e-6f);
    // Smooth closes the fraction k of the remaining gap each tick: k after one tick, then k + (1 -
    // k) * k.
    EXPECT_NEAR(f.applyFrom(0.0f), k + (1.0f - k) * k, 1e-6f);

    // Peak Hold jumps up at once and falls back slowly.
    f.src = 0.2f;
    f.bind(ModPeakHold, 0.5f, 1.0f);
    f.src = 0.9f;
    // Peak Hold takes a higher source at once, then falls by less than 0.01 in one tick.
    EXPECT_FLOAT_EQ(f.applyFrom(0.0f), 0.9f);
    f.src = 0.0f;
    const float fallen = f.applyFrom(0.0f);
    EXPECT_LT(fallen, 0.9f);
    EXPECT_GT(fallen, 0.89f);
}

TEST(ModRoutes, SlowModifiersFreezeFromAmount099)
{
    // The fixture is reused, but each bind to a different function starts that route fresh. Lag
    // and Smooth therefore capture 0.25 at bind and hold it while frozen.
    for (float a : {0.99f, 1.0f}) {
        RouteFixture f;
        f.src = 0.4f;
        f.bind(ModSampleHold, a, 1.0f);
        EXPECT_FLOAT_EQ(f.applyFrom(0.0f), 0.4f);
        f.src = -0.9f;
        for (int i = 0; i < 5000; ++i)
            ASSERT_FLOAT_EQ(f.applyFrom(0.0f), 0.4f) << "S&H resampled, a " << a;

        f.src = 1.0f;
        f.bind(ModFadeIn, a, 1.0f);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(f.applyFrom(0.0f), 0.0f);

        f.bind(ModFadeOut, a, 1.0f);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(f.applyFrom(0.0f), 1.0f);

        for (int kind : {int(ModLag), int(ModSmooth)}) {
            f.src = 0.25f;
            f.bind(kind, a, 1.0f);
            f.src = 1.0f;
            for (int i = 0; i < 100; ++i)
                ASSERT_NEAR(f.applyFrom(0.0f), 0.25f, 1e-6f) << "kind " << kind;
        }

        f.src = 0.25f;
        f.bind(ModPeakHold, a, 1.0f);
        f.src = 0.5f;
        EXPECT_FLOAT_EQ(f.applyFrom(0.0f), 0.5f); // rises
        f.src = 0.0f;
        for (int i = 0; i < 100; ++i)
            ASSERT_NEAR(f.applyFrom(0.0f), 0.5f, 1e-6f); // never falls

        f.bind(ModDrift, a, 1.0f);
        // Drift draws its value at bind and, when frozen, repeats that value whatever the source.
        const float drift = f.route._state2;
        f.src = 1.0f;
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(f.applyFrom(0.0f), drift);
    }
}

TEST(ModRoutes, StatefulModifiersKeepStateOnlyWhenReboundToTheSameFunction)
{
    RouteFixture f;
    f.src = 0.0f;
    f.bind(ModLag, 0.5f, 1.0f);
    f.src = 1.0f;
    for (int i = 0; i < 10; ++i)
        f.applyFrom(0.0f);
    const float moved = f.route._state;
    ASSERT_GT(moved, 0.0f);
    ASSERT_LT(moved, 0.1f);

    // Rebinding to the same apply function keeps the state. Another function, or an _apply cleared
    // to null, starts from the current source instead.
    f.bind(ModLag, 0.4f, 0.5f); // same function, new amount: state kept
    EXPECT_EQ(f.route._state, moved);
    EXPECT_EQ(f.route._apply, &modLagAdd);

    f.bind(256 + ModLag, 0.4f, 0.5f); // the gain variant is another function: fresh
    EXPECT_EQ(f.route._apply, &modLagGain);
    EXPECT_EQ(f.route._state, 1.0f); // starts at the source

    f.src = 0.3f;
    f.bind(ModSmooth, 0.4f, 0.5f);
    EXPECT_EQ(f.route._state, 0.3f);

    f.route._apply = nullptr; // an owner clears it at note start: fresh again
    f.src = 0.6f;
    f.bind(ModSmooth, 0.4f, 0.5f);
    EXPECT_EQ(f.route._state, 0.6f);

    // Fade In keeps its progress across a rebinding; Fade Out starts at 1.
    f.src = 1.0f;
    f.bind(ModFadeIn, 0.0f, 1.0f);
    f.applyFrom(0.0f);
    const float progress = f.route._state;
    f.bind(ModFadeIn, 0.0f, 1.0f);
    EXPECT_EQ(f.route._state, progress);
    f.bind(ModFadeOut, 0.0f, 1.0f);
    EXPECT_EQ(f.route._state, 1.0f);

    // Drift keeps its target and value; a fresh one draws again.
    f.bind(ModDrift, 0.3f, 1.0f);
    // A fresh drift sets target and value to the same draw in [-1, 1]. Rebinding to drift keeps
    // both.
    EXPECT_EQ(f.route._state, f.route._state2);
    EXPECT_GE(f.route._state, -1.0f);
    EXPECT_LE(f.route._state, 1.0f);
    f.applyFrom(0.0f);
    const float target = f.route._state, value = f.route._state2;
    f.bind(ModDrift, 0.2f, 1.0f);
    EXPECT_EQ(f.route._state, target);
    EXPECT_EQ(f.route._state2, value);
}

TEST(ModRoutes, DriftWandersWithinRangeFromTheOwnersGenerator)
{
    RouteFixture a, b;
    // Each fixture has its own context and generator. Equal seeds must give equal paths tick by
    // tick.
    a.ctx._random.seed(5);
    b.ctx._random.seed(5);
    a.src = b.src = 1.0f;
    a.bind(ModDrift, 0.0f, 1.0f);
    b.bind(ModDrift, 0.0f, 1.0f);
    float lo = 1.0f, hi = -1.0f;
    for (int i = 0; i < 5000; ++i) {
        const float va = a.applyFrom(0.0f);
        ASSERT_EQ(va, b.applyFrom(0.0f)); // the same generator state gives the same path
        lo = std::fmin(lo, va);
        hi = std::fmax(hi, va);
    }
    EXPECT_GE(lo, -1.0f);
    EXPECT_LE(hi, 1.0f);
    // Over 5000 ticks drift must stay inside [-1, 1] but reach past ±0.3 on both sides.
    EXPECT_LT(lo, -0.3f); // it wanders
    EXPECT_GT(hi, 0.3f);
}

TEST(ModRoutes, BindingAndApplyingDoNotAllocate)
{
    RouteFixture f;
    ModRoute routes[8];
    float dst[8] = {};
    f.src = 0.5f;
    EXPECT_NO_ALLOCATION({
        for (int round = 0; round < 10; ++round) {
            // Even routes have no via. Kinds: 0, then 1 and 2, then 33 + 2i for routes 3 to 5,
            // then that plus 256 for routes 6 and 7. Stateful routes are rebound each round, and
            // each round runs 32 ticks over all eight.
            for (int i = 0; i < 8; ++i)
                bindModRoute(routes[i], f.ctx, &f.src, i % 2 ? &f.via : nullptr, 0.3f, &dst[i], 0.7f,
                             i == 0 ? 0 : (i < 3 ? i : 33 + 2 * i + (i > 5 ? 256 : 0)));
            for (int t = 0; t < 32; ++t)
                applyModRoutes(routes, 8);
        }
    });
}

} // namespace modmatrix_test
