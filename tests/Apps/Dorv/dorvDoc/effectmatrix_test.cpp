// Effect automation matrices: values by key and expression under every
// interpolation, scaling, point changes and their events, and the XML.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "doctestsupport.h"
#include "dorvDoc/EffectDoc.h"
#include "dorvDoc/EffectMatrixDoc.h"

namespace effectmatrix_test {

using namespace dorvtest;

namespace {

// One point of a matrix: its key, its expression and its value.
struct Point {
    int32_t key;
    int32_t expression;
    float value;
};

// One lookup to check. automation 0 is off, 1 goes by key only and 2 by key and expression.
// Interpolation 0 is the default, 1 staircase, 2 linear, 3 exponential and 4 logarithmic; other
// numbers are unknown.
struct LookupCase {
    const char* what;
    int32_t automation;
    int32_t interpolation;
    std::vector<Point> points;
    int32_t key;
    int32_t expression;
    float expected;
};

// The mode fields are set before any point. Points go through setPoint, as they do in normal use.
ref_ptr<EffectMatrixDoc> matrixOf(int32_t automation, int32_t interpolation, const std::vector<Point>& points,
                                  float defaultValue = 0.0f)
{
    ref_ptr<EffectMatrixDoc> m(new EffectMatrixDoc);
    m->automation = automation;
    m->interpolation = interpolation;
    m->defaultValue = defaultValue;
    for (const Point& p : points)
        m->setPoint(p.key, p.expression, p.value);
    return m;
}

// A new matrix is off, with linear interpolation, and gives 0 for every key, including 128 and -1.
TEST(EffectMatrix, NewMatrixGivesZeroEverywhere)
{
    EffectMatrixDoc m;
    EXPECT_EQ(m.automation, 0);
    EXPECT_EQ(m.interpolation, 2);
    for (int32_t key : {0, 64, 127, 128, -1})
        EXPECT_EQ(m.valueAt(key, 0), 0.0f);
}

// Worked values for twoKeys. At key 32, linear gives 0.2 + 0.4 * 32/64 = 0.4. Above key 64 the
// line runs to the default 0, so key 96 gives 0.6 - 0.6 * 32/64 = 0.3. The exponential expectation
// (10^0.4 - 1)/9 is that curve applied to 0.4, and log2(1.4) is the log curve at the same point.
TEST(EffectMatrix, ValuesByKeyAndExpression)
{
    const std::vector<Point> twoKeys{{0, 0, 0.2f}, {64, 0, 0.6f}};
    const std::vector<Point> grid{{10, 10, 0.5f}, {10, 50, 0.8f}};
    // For grid, a staircase at (20, 30) steps down to key 10 and expression 10 and gives 0.5.
    // Expression 60 steps down to 50 and gives 0.8. Anything below the lowest key or expression
    // gives the default.
    const LookupCase cases[] = {
        {"linear between two keys", 1, 2, twoKeys, 32, 0, 0.4f},
        {"the expression does not count by key", 1, 2, twoKeys, 32, 99, 0.4f},
        {"linear towards the default above the last key", 1, 2, twoKeys, 96, 0, 0.3f},
        {"a key with a point", 1, 2, twoKeys, 0, 0, 0.2f},
        {"staircase between keys", 1, 1, twoKeys, 32, 0, 0.2f},
        {"staircase above the last key", 1, 1, twoKeys, 100, 0, 0.6f},
        {"default interpolation", 1, 0, twoKeys, 32, 0, 0.0f},
        {"unknown interpolation by key", 1, 7, twoKeys, 32, 0, 0.0f},
        {"exponential curve keeps 0", 1, 3, {{0, 0, 0.0f}, {64, 0, 1.0f}}, 0, 0, 0.0f},
        {"exponential curve keeps 1", 1, 3, {{0, 0, 0.0f}, {64, 0, 1.0f}, {127, 0, 1.0f}}, 100, 0, 1.0f},
        {"logarithmic curve keeps 1", 1, 4, {{0, 0, 1.0f}, {64, 0, 1.0f}}, 32, 0, 1.0f},
        {"logarithmic curve keeps 0", 1, 4, {{0, 0, 0.0f}, {64, 0, 0.0f}}, 32, 0, 0.0f},
        {"exponential curve bends down", 1, 3, twoKeys, 32, 0, (std::pow(10.0f, 0.4f) - 1.0f) * 0.11111111f},
        {"logarithmic curve bends up", 1, 4, twoKeys, 32, 0, float(std::log2(1.4))},
        {"staircase in both axes", 2, 1, grid, 20, 30, 0.5f},
        {"staircase above the upper expression", 2, 1, grid, 20, 60, 0.8f},
        {"below the lowest key", 2, 1, grid, 5, 30, 0.0f},
        {"below the lowest expression", 2, 1, grid, 20, 5, 0.0f},
        {"exact point in both axes", 2, 2, grid, 10, 50, 0.8f},
        {"linear in both axes gives the default", 2, 2, grid, 20, 30, 0.0f},
        {"unknown interpolation in both axes", 2, 9, grid, 20, 30, 0.0f},
        {"off", 0, 2, twoKeys, 0, 0, 0.0f},
        {"key above 127", 1, 2, twoKeys, 128, 0, 0.0f},
        {"expression above 127", 2, 1, grid, 10, 200, 0.0f},
    };
    for (const LookupCase& c : cases) {
        ref_ptr<EffectMatrixDoc> m = matrixOf(c.automation, c.interpolation, c.points);
        // c.what names the failing case, because all cases share one loop.
        EXPECT_NEAR(m->valueAt(c.key, c.expression), c.expected, 1e-6f) << c.what;
    }
}

TEST(EffectMatrix, DefaultValueFillsWhereNoPointDecides)
{
    ref_ptr<EffectMatrixDoc> m = matrixOf(2, 1, {{10, 10, 0.5f}}, 0.25f);
    EXPECT_FLOAT_EQ(m->valueAt(5, 30), 0.25f);
    EXPECT_FLOAT_EQ(m->valueAt(20, 20), 0.5f);
    ref_ptr<EffectMatrixDoc> byKey = matrixOf(1, 2, {{64, 0, 0.75f}}, 0.25f);
    EXPECT_FLOAT_EQ(byKey->valueAt(32, 0), 0.5f); // from (0, default) to (64, 0.75)
}

TEST(EffectMatrix, FactorScalesAboutTheMeanAndOffsetIsLimitedToOne)
{
    // Half of the keys at 0, half at 0.5 on a staircase: mean 0.25.
    ref_ptr<EffectMatrixDoc> m = matrixOf(1, 1, {{64, 0, 0.5f}});
    // In the staircase, keys 0 to 63 take the default 0 and keys 64 to 127 take 0.5, which
    // averages to 0.25.
    EXPECT_FLOAT_EQ(m->mean(), 0.25f);
    m->factor = 2.0f;
    // (0.5 - 0.25) * 2 + 0.25 = 0.75.
    EXPECT_FLOAT_EQ(m->valueAt(64, 0), 0.75f);
    EXPECT_FLOAT_EQ(m->valueAt(10, 0), 0.0f); // (0 - 0.25) * 2 + 0.25 < 0
    m->factor = 1.0f;
    ref_ptr<EffectMatrixDoc> high = matrixOf(1, 1, {{0, 0, 0.8f}});
    high->offset = 0.5f;
    // 0.8 + 0.5 = 1.3 is limited to 1. A NaN offset gives 0.
    EXPECT_FLOAT_EQ(high->valueAt(0, 0), 1.0f);
    high->offset = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(high->valueAt(0, 0), 0.0f);
}

TEST(EffectMatrix, MeanFollowsPointChanges)
{
    ref_ptr<EffectMatrixDoc> m = matrixOf(1, 1, {{64, 0, 0.5f}});
    m->factor = 2.0f;
    EXPECT_FLOAT_EQ(m->valueAt(64, 0), 0.75f);
    // The mean is recomputed after a point change. With (0.5 - 0.5) * 2 + 0.5, the factor no
    // longer changes anything.
    m->setPoint(0, 0, 0.5f); // all keys 0.5 now: mean 0.5
    EXPECT_FLOAT_EQ(m->valueAt(64, 0), 0.5f);
}

// An event is posted only when setPoint changes something, or when the key already holds points.
// std::to_string prints six decimals, and "nan" for NaN.
TEST(EffectMatrix, EventsOnlyOnChange)
{
    ref_ptr<EffectMatrixDoc> m(new EffectMatrixDoc);
    EventLog log(*m, [](ObservedSubject*, Event* e) {
        auto* p = dynamic_cast<EffectMatrixParamChangedEvent*>(e);
        return p ? std::to_string(p->key) + "," + std::to_string(p->expression) + "=" + std::to_string(p->value)
                 : std::string();
    });
    m->setPoint(5, 0, 0.5f);
    m->setPoint(5, 0, 0.5f); // same value
    m->setPoint(5, 0, 0.7f);
    m->setPoint(9, 0, -1.0f);  // nothing at key 9
    m->setPoint(5, 3, -1.0f);  // key 5 holds points: posted though nothing was there
    // A NaN value removes the point and still posts an event.
    m->setPoint(5, 0, std::numeric_limits<float>::quiet_NaN()); // removes
    EXPECT_EQ(log.names, (std::vector<std::string>{"5,0=0.500000", "5,0=0.700000", "5,3=-1.000000", "5,0=nan"}));
    EXPECT_FALSE(m->hasPoints());
    EXPECT_FALSE(m->hasPoint(5, 0));
}

// A negative value removes a point, and removing the last point of a key removes the key itself.
TEST(EffectMatrix, RemovingTheLastPointOfAKeyRemovesTheKey)
{
    ref_ptr<EffectMatrixDoc> m = matrixOf(1, 1, {{10, 0, 0.5f}, {10, 4, 0.25f}, {20, 0, 0.75f}});
    m->setPoint(10, 0, -1.0f);
    EXPECT_TRUE(m->hasPoint(10, 4));
    m->setPoint(10, 4, -1.0f);
    // Key 10 is gone: the staircase at 15 falls back to the default.
    EXPECT_EQ(m->valueAt(15, 0), 0.0f);
    // Key 25 steps down to key 20, which is still there.
    EXPECT_FLOAT_EQ(m->valueAt(25, 0), 0.75f);
    m->setPoint(20, 0, -1.0f);
    EXPECT_FALSE(m->hasPoints());

    // Reading a parameter gives the effect one matrix per parameter. hasAutomation follows whether
    // that matrix has points. Index 1 has no matrix and reports false.
    ref_ptr<EffectDoc> effect = readNew<EffectDoc>(
        "<Effect><Param><idx>0</idx><value>0.5</value><name>a</name></Param></Effect>");
    ASSERT_EQ(effect->MatrixCount(), 1);
    effect->matrix(0)->setPoint(3, 0, 0.1f);
    EXPECT_TRUE(effect->hasAutomation(0));
    effect->matrix(0)->setPoint(3, 0, -1.0f);
    EXPECT_FALSE(effect->hasAutomation(0));
    EXPECT_FALSE(effect->hasAutomation(1));
}

TEST(EffectMatrix, PointsAreWrittenAsKeyExpressionValueText)
{
    // Points are set key 72 first, yet they are written sorted by key, each as
    // "key,expression,value|".
    ref_ptr<EffectMatrixDoc> m = matrixOf(1, 2, {{72, 0, 0.25f}, {60, 0, 0.5f}});
    const QByteArray xml = xmlOf(*m);
    EXPECT_TRUE(xml.contains("<value>60,0,0.5|72,0,0.25|</value>")) << xml.constData();
    EXPECT_LT(xml.indexOf("<automation>"), xml.indexOf("<interpolation>"));
    EXPECT_LT(xml.indexOf("<interpolation>"), xml.indexOf("<default>"));
    EXPECT_LT(xml.indexOf("<offset>"), xml.indexOf("<iPoints>"));
}

TEST(EffectMatrix, RoundTripKeepsPointsOfValueZero)
{
    // Covers a point whose value is 0 and a tiny value, so a zero value must still count as a
    // stored point after reading.
    ref_ptr<EffectMatrixDoc> m = matrixOf(2, 1, {{10, 10, 0.0f}, {10, 50, 0.8f}, {90, 3, 1e-7f}});
    m->defaultValue = 0.125f;
    m->factor = 1.5f;
    m->offset = -0.25f;
    ref_ptr<EffectMatrixDoc> back = readNew<EffectMatrixDoc>(xmlOf(*m));
    EXPECT_TRUE(back->hasPoint(10, 10));
    EXPECT_EQ(back->rawValue(10, 10), 0.0f);
    EXPECT_TRUE(m->isEqual(*back));
    // Reading restores the uid from the XML, not a fresh one.
    EXPECT_EQ(back->uid, m->uid);
}

TEST(EffectMatrix, ReadingStopsAtTheFirstPartThatDoesNotParse)
{
    // Reading stops at the "x" part, so 7,8 after it is lost. The missing interpolation element
    // leaves 0 instead of the constructor's 2.
    ref_ptr<EffectMatrixDoc> m = readNew<EffectMatrixDoc>(
        "<EffectMatrixDoc><automation>2</automation><iPoints><idx>3</idx>"
        "<value>5,6,0.5|x,1,1|7,8,0.1|</value></iPoints></EffectMatrixDoc>");
    EXPECT_TRUE(m->hasPoint(5, 6));
    EXPECT_FALSE(m->hasPoint(7, 8));
    EXPECT_EQ(m->interpolation, 0); // absent: 0, not the constructor's 2

    // An empty part between two bars also ends reading. A missing automation element gives 0.
    ref_ptr<EffectMatrixDoc> stops = readNew<EffectMatrixDoc>(
        "<EffectMatrixDoc><iPoints><value>1,2,0.5||3,4,0.5|</value></iPoints></EffectMatrixDoc>");
    EXPECT_TRUE(stops->hasPoint(1, 2));
    EXPECT_FALSE(stops->hasPoint(3, 4));
    EXPECT_EQ(stops->automation, 0);
}

TEST(EffectMatrix, CopyToKeepsTheTargetsOtherPointsAndIsEqualComparesSettings)
{
    ref_ptr<EffectMatrixDoc> source = matrixOf(1, 3, {{1, 0, 0.5f}});
    ref_ptr<EffectMatrixDoc> target = matrixOf(0, 2, {{2, 0, 0.5f}});
    // copyTo copies the settings and adds the source's points while keeping the target's own. The
    // extra point at key 2 makes the two unequal.
    source->copyTo(target);
    EXPECT_EQ(target->automation, 1);
    EXPECT_EQ(target->interpolation, 3);
    EXPECT_TRUE(target->hasPoint(1, 0));
    EXPECT_TRUE(target->hasPoint(2, 0));
    EXPECT_FALSE(source->isEqual(*target));

    // With nullptr, copyTo returns a new equal matrix. A changed offset or point value breaks
    // isEqual.
    ref_ptr<EffectMatrixDoc> copy = source->copyTo(nullptr);
    EXPECT_TRUE(source->isEqual(*copy));
    copy->offset = 0.1f;
    EXPECT_FALSE(source->isEqual(*copy));
    copy->offset = 0.0f;
    copy->setPoint(1, 0, 0.6f);
    EXPECT_FALSE(source->isEqual(*copy));
}

} // namespace

} // namespace effectmatrix_test
