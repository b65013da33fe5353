/*
 * Checks that ZEL_CHECK returns the truth of its condition and, only when it fails, writes file,
 * line and condition text to the debug capture and to standard error.
 */
#include "DebugCapture.h"
#include "zelAssertReport.h"

#include <gtest/gtest.h>

namespace assertreport_test {

TEST(AssertionReport, ReportsTheConditionAndGoesOn)
{
    zel::test::DebugCapture capture;
    testing::internal::CaptureStderr();
    const int value = 3;
    EXPECT_TRUE(ZEL_CHECK(value == 3));
    // The failing check sits on the next line, so the line it reports is this one plus one.
    const int line = __LINE__ + 1;
    EXPECT_FALSE(ZEL_CHECK(value > 5));
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string where = std::string(__FILE__) + "(" + std::to_string(line) + "): assertion value > 5\n";
    EXPECT_EQ(capture.lines(), std::vector<std::string>{where});
    // Standard error gets a newline ahead of the same report the debugger receives.
    EXPECT_EQ(err, "\n" + where);
}

} // namespace assertreport_test
