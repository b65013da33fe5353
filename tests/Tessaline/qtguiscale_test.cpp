#include "QtGui.h"
#include "SharedApplication.h"
#include "qxApplication.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qtguiscale_test {

namespace {

// A display with a device pixel ratio of 2: the host gets physical pixels.
TEST(QtGuiScaleTest, SizeIsReportedInPhysicalPixels)
{
    zeltest::NoApplicationScope noApplication; // the scale is read when the application starts
    setenv("QT_SCALE_FACTOR", "2", 1);
    startQtApplication();
    zel::QtGui gui;
    gui.resize(600, 400);
    gui.open(nullptr, 0, 0);
    EXPECT_EQ(gui.pixelRatio(), 2);
    int32_t w = 0, h = 0;
    gui.getSize(&w, &h);
    EXPECT_EQ(w, 1200);
    EXPECT_EQ(h, 800);
    gui.close();
}

} // namespace

} // namespace qtguiscale_test
