// A test program with a test that passes and one that skips itself, for the
// skip report's test (skippedtests_test.sh).
#include <gtest/gtest.h>

TEST(Fixture, Passes) {}

TEST(Fixture, SkipsItself)
{
    GTEST_SKIP() << "no \"device\" <here> & none there";
}
