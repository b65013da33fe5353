// Automatic button ids are process-wide: this executable holds the only
// test that takes them, so it sees them from the start.

#include "ToolkitApplication.h"
#include "qxButtonGroup.h"

#include <gtest/gtest.h>

namespace groupids_test {

using namespace toolkittest;

TEST(GroupIds, IdsBelowMinusOneComeFromOneProcessWideCount)
{
    toolkitApplication();
    qxButtonGroup first, second;
    first.setExclusive(true);
    second.setExclusive(true);
    QPushButton a(&first), b(&first), c(&second);
    EXPECT_EQ(first.insert(&a, -2), -2);
    EXPECT_EQ(first.insert(&b, -5), -3);
    EXPECT_EQ(second.insert(&c, -9), -4) << "shared by every group";
    EXPECT_EQ(first.id(&b), -3);
}

} // namespace groupids_test
