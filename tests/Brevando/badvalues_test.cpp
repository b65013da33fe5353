// Values from outside that are no values: NaN, the infinities, huge and
// negative numbers, through every door of the piano (the routers a host
// state and host automation take, a preset file, a learned controller
// read from an assignment block). Each is limited to 0..1, NaN keeps what
// was there, and Model and Tuning keep choosing a piano afterwards.
#include "InstanceRig.h"

#include "TessalineAssignment.h"

#include <cmath>
#include <limits>

namespace {

using namespace brevando_test;
using namespace brevando;

[[maybe_unused]] const int kProcess = [] {
    registerInstanceProcess();
    return 0;
}();

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A bad value and what a parameter holding `before` holds after it.
struct BadValue {
    float value;
    const char* name;
    float expected(float before) const
    {
        if (std::isnan(value))
            return before;
        return value < 0.0f ? 0.0f : 1.0f;
    }
};

const BadValue kBadValues[] = {{kNaN, "NaN"},      {-kNaN, "-NaN"},   {kInf, "+inf"}, {-kInf, "-inf"},
                               {1e30f, "1e30"},    {-1e30f, "-1e30"}, {-5.0f, "-5"},  {5.0f, "5"},
                               {3.0e9f, "3e9"},    {-2.5e9f, "-2.5e9"}};

// The value each parameter holds before the bad one comes: inside the
// range and not at an end, so that both ends and "kept" show.
constexpr float kBefore = 0.25f;

TEST(PianoBadValues, EveryRouterDoorLimitsEveryParameterAndNaNKeepsTheValue)
{
    Instance in;
    in.plugin->queryInterface(zel::kDSPInterfaceId);
    BrevandoDSP& dsp = *in.object->getBrevandoDsp();
    // The generic router carries host state and automation, the product
    // router the editor's presets (it keeps Eco Mode as it is).
    for (Router* router : {static_cast<Router*>(in.object->getGenericRouter()),
                           static_cast<Router*>(in.object->getProductRouter())}) {
        for (const BadValue& bad : kBadValues) {
            for (int32_t i = 0; i < kParameterCount; ++i) {
                SCOPED_TRACE(std::string(bad.name) + " parameter " + std::to_string(i));
                if (router == in.object->getProductRouter() && i == EcoMode)
                    continue;
                dsp.setParameter(i, kBefore);
                router->setParameter(i, bad.value);
                EXPECT_EQ(dsp.getParameter(i), bad.expected(kBefore));
                EXPECT_EQ(router->getParameter(i), bad.expected(kBefore));
            }
        }
    }
    EXPECT_EQ(dsp.getCurrentTuning(), 0) << "a negative Tuning is Equal, never tuning -4";
}

TEST(PianoBadValues, APresetFileWithBadValuesKeepsItsGoodOnes)
{
    Instance in;
    in.plugin->queryInterface(zel::kDSPInterfaceId);
    BrevandoDSP& dsp = *in.object->getBrevandoDsp();
    for (int32_t i = 0; i < kParameterCount; ++i)
        dsp.setParameter(i, kBefore);
    // Level NaN, Model +inf, Room -inf, Room Mix good, Tuning -5, Dynamic
    // Response 1e30, Eco Mode (kept by presets), Max Polyphony good.
    PresetFiles presets(*in.object->getPresetController()->getPresetBrowser(),
                        {{"Broken", {kNaN, kInf, -kInf, 0.4f, -5.0f, 1e30f, 1.0f, 0.75f}}});
    in.object->getPresetController()->loadItem(0, "Broken.kwb", 0);
    const float expected[kParameterCount] = {kBefore, 1.0f, 0.0f, 0.4f, 0.0f, 1.0f, kBefore, 0.75f};
    for (int32_t i = 0; i < kParameterCount; ++i)
        EXPECT_EQ(dsp.getParameter(i), expected[i]) << "parameter " << i;
    EXPECT_EQ(dsp.getCurrentTuning(), 0);
}

TEST(PianoBadValues, ALearnedControllerWithBadBoundsFromAnAssignmentBlockStaysInRange)
{
    Instance in;
    in.plugin->queryInterface(zel::kDSPInterfaceId);
    BrevandoDSP& dsp = *in.object->getBrevandoDsp();
    InstanceAssignments& assignments = *in.object->getAssignments();
    // Controller 20 moves Room Mix directly (no flat index) between the
    // bounds of each row; the block goes through the reader, as a file does.
    // A block with a NaN bound is refused whole; other bounds are limited to
    // the unit range.
    const struct {
        float min, max;
        bool read;
        float at0, at127; // Room Mix after the controller at 0 and at 127
    } rows[] = {
        {kNaN, 1.0f, false, kBefore, kBefore}, {0.0f, kNaN, false, kBefore, kBefore},
        {-kInf, kInf, true, 0.0f, 1.0f},      {-1e30f, 1e30f, true, 0.0f, 1.0f},
        {-5.0f, -1.0f, true, 0.0f, 0.0f},     {2.0f, 9.0f, true, 1.0f, 1.0f},
    };
    for (size_t k = 0; k < std::size(rows); ++k) {
        SCOPED_TRACE(k);
        assignments.clear();
        auto* a = new CTessalineAssignment(&dsp, RoomMix, -1);
        a->min = rows[k].min;
        a->max = rows[k].max;
        assignments.appendAssignment(20, a);
        const QByteArray block = assignments.write();
        assignments.clear();
        ASSERT_EQ(assignments.readFromBytes(block), rows[k].read);
        for (const auto& [value, expected] : {std::pair{0, rows[k].at0}, std::pair{127, rows[k].at127}}) {
            dsp.setParameter(RoomMix, kBefore);
            const uint8_t cc[3] = {0xB0, 20, uint8_t(value)};
            EXPECT_EQ(assignments.midiEvent(cc, 0, 0), rows[k].read);
            EXPECT_EQ(dsp.getParameter(RoomMix), expected) << "controller value " << value;
        }
    }
}

TEST(PianoBadValues, ModelAndTuningKeepChoosingAPianoAfterBadValues)
{
    Instance in;
    in.plugin->queryInterface(zel::kDSPInterfaceId);
    BrevandoDSP& dsp = *in.object->getBrevandoDsp();
    ASSERT_TRUE(dsp.setContentLocation(contentDir()));
    ASSERT_EQ(dsp.getPatchesLoaded(), 14);
    BrevandoDSP::Probes p;
    p.programsRequested = [] { return 1; };
    p.programsLoaded = [] { return 1; };
    p.busySamplerParts = [] { return 0; };
    dsp.setProbes(p);
    dsp.idle();
    ASSERT_TRUE(dsp.isContentReady());
    Router& host = *in.object->getGenericRouter();

    // Tuning -5 is Equal; every Model then selects a piano of that row.
    host.setParameter(Tuning, -5.0f);
    EXPECT_EQ(dsp.getCurrentTuning(), 0);
    for (int32_t m = 0; m < kModels; ++m) {
        host.setParameter(Model, float(m) / float(kModels - 1));
        EXPECT_EQ(soloedPianoPatches(dsp), std::vector<int32_t>{m}) << "model " << m;
    }
    // Out-of-range Models take the nearest end, NaN keeps the piano.
    const struct {
        float model, tuning;
        int32_t patch;
    } cases[] = {{kInf, 1e30f, 13}, {-1e30f, 1.0f, 7}, {kNaN, kNaN, 7}, {1e30f, -kInf, 6}, {kNaN, 2.0f, 13}};
    for (const auto& c : cases) {
        host.setParameter(Model, c.model);
        host.setParameter(Tuning, c.tuning);
        EXPECT_EQ(soloedPianoPatches(dsp), std::vector<int32_t>{c.patch}) << c.model << " " << c.tuning;
    }
}

TEST(PianoBadValues, OptionIndexesOfAnyFloatAreOptions)
{
    for (float v : {kNaN, -kNaN, kInf, -kInf, 1e30f, -1e30f, -5.0f, 5.0f, 3.0e9f, -0.49f, 1.49f}) {
        SCOPED_TRACE(v);
        EXPECT_GE(modelIndex(v), 0);
        EXPECT_LT(modelIndex(v), kModels);
        EXPECT_GE(roomIndex(v), 0);
        EXPECT_LT(roomIndex(v), kRooms);
        EXPECT_GE(tuningIndex(v), 0);
        EXPECT_LT(tuningIndex(v), kTunings);
        const float poly = maxPolyValue(v);
        EXPECT_TRUE(poly >= 2.0f / 256.0f && poly <= 64.0f / 256.0f) << poly;
    }
    EXPECT_EQ(tuningIndex(-5.0f), 0);
    EXPECT_EQ(modelIndex(kInf), kModels - 1);
}

} // namespace
