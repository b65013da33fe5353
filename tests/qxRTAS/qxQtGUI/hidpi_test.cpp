// Buttons on a screen of doubled density: a double-density state image
// stays out of the cached image and reaches the screen unscaled.

#include "PainterFixtures.h"
#include "ToolkitApplication.h"
#include "qxButton.h"

#include <gtest/gtest.h>

namespace hidpi_test {

using namespace toolkittest;

namespace {

// Before main, so before the application reads it.
const bool scaled = qputenv("QT_SCALE_FACTOR", "2");

TEST(HighDensity, ADoubleDensityOnImageIsDrawnUnscaledOutsideTheCache)
{
    // scaled holds qputenv's result, and false means the scale factor was never set.
    ASSERT_TRUE(scaled);
    qxApplication& app = toolkitApplication();
    // A scale factor of 2 makes each widget pixel two device pixels wide and high.
    ASSERT_EQ(app.devicePixelRatio(), 2.0);
    QWidget page;
    page.resize(60, 20);
    qxPushButton button(&page);
    button.setGeometry(0, 0, 20, 10);
    button.setCheckable(true);
    button.layers[0].setPixmapAnimation("png/Test/Button/off00.png");
    // The on image is a double-density file, while the off layer is a normal image.
    button.onData.setPixmapAnimation("png/Test/Button/dense@2x.png");
    ASSERT_EQ(button.onData.framePixmap(0).devicePixelRatio(), 2.0);
    page.show();
    QApplication::processEvents();

    button.setChecked(true);
    button.updateCache();
    EXPECT_EQ(button.cache.devicePixelRatio(), 1.0);
    // While checked, the cache stays at ratio 1 and is empty at (5, 5), because the dense image is
    // drawn separately.
    EXPECT_EQ(button.cache.pixel(5, 5), 0u) << "the dense image is not in the cache";
    const QImage on = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The 20 by 10 button grabs as 40 by 20 device pixels. A single white device pixel at (1, 0)
    // between green neighbours shows the dense image was not enlarged.
    ASSERT_EQ(on.size(), QSize(40, 20));
    EXPECT_EQ(on.pixel(1, 0), qRgb(255, 255, 255)) << "one device pixel, unscaled";
    EXPECT_EQ(on.pixel(0, 0), qRgb(0, 120, 0));
    EXPECT_EQ(on.pixel(2, 0), qRgb(0, 120, 0));
    EXPECT_EQ(on.pixel(39, 19), qRgb(0, 120, 0));

    button.setChecked(false);
    button.updateCache();
    // Unchecked, the off image comes from the cache and fills the whole grab.
    EXPECT_EQ(button.cache.pixel(5, 5), qRgba(40, 40, 40, 255)) << "normal images come from the cache";
    const QImage off = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(off.pixel(1, 0), qRgb(40, 40, 40));
    EXPECT_EQ(off.pixel(39, 19), qRgb(40, 40, 40));
}

} // namespace

} // namespace hidpi_test
