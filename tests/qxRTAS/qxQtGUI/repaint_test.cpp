// Repaints scheduled for the widgets under a rectangle.

#include "QtApplication.h"
#include "qxHelpers.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace repaint_test {

namespace {

// Each widget counts its own paint events in the shared map, keyed by object name.
class Painted : public QWidget {
public:
    Painted(const char* name, QWidget* parent, QRect geometry, std::map<std::string, int>& paints)
        : QWidget(parent), paints(paints)
    {
        setObjectName(name);
        setGeometry(geometry);
    }
    void paintEvent(QPaintEvent*) override { ++paints[objectName().toStdString()]; }
    std::map<std::string, int>& paints;
};


class Repaint : public ::testing::Test {
protected:
    Repaint()
    {
        // c is hidden before root is first shown. settle then processes the startup paints and
        // empties the map, so each test sees only the paints it caused.
        root.resize(200, 200);
        c.hide();
        root.show();
        settle();
    }
    void settle()
    {
        QApplication::processEvents();
        paints.clear();
    }
    // Events are processed after scheduling so the paint events actually arrive. The map is
    // returned and cleared for the next call.
    std::map<std::string, int> update(QWidget* from, QRect rect)
    {
        updateIntersectingWidgets(&root, from, rect);
        QApplication::processEvents();
        auto seen = paints;
        paints.clear();
        return seen;
    }

    QApplication& app = toolkittest::application(); // before any widget
    // Members are initialized in declaration order. The map therefore exists before any Painted
    // member stores a reference to it.
    std::map<std::string, int> paints;
    Painted root{"root", nullptr, QRect(0, 0, 200, 200), paints};
    Painted a{"a", &root, QRect(0, 0, 50, 50), paints};
    Painted b{"b", &root, QRect(100, 100, 60, 60), paints};
    Painted b1{"b1", &b, QRect(10, 10, 20, 20), paints}; // 110..130 in root
    // c covers exactly b's area but is hidden, so neither it nor c1 may paint.
    Painted c{"c", &root, QRect(100, 100, 60, 60), paints};
    Painted c1{"c1", &c, QRect(0, 0, 60, 60), paints};
};

TEST_F(Repaint, WidgetsUnderTheRectangleRepaintWithTheirChildren)
{
    // The rectangle 105..114 lies inside b (100..159) and overlaps b1 (110..129). It does not
    // reach a, which ends at 49.
    const auto seen = update(&b, QRect(105, 105, 10, 10));
    EXPECT_GT(seen.count("b"), 0u);
    EXPECT_GT(seen.count("b1"), 0u);
    EXPECT_EQ(seen.count("a"), 0u);
    EXPECT_EQ(seen.count("c1"), 0u) << "hidden widgets and their children are skipped";
}

TEST_F(Repaint, AWidgetOutsideTheRectangleSkipsItsChildren)
{
    // None of these three calls may paint anything. Starting from b, a rectangle over a repaints
    // nothing. a's 50-pixel square ends at 49, so a rectangle at (50,50) misses it. Starting from
    // the hidden c, nothing repaints even though b lies under the rectangle.
    EXPECT_TRUE(update(&b, QRect(0, 0, 40, 40)).empty());
    EXPECT_TRUE(update(&a, QRect(50, 50, 10, 10)).empty()) << "right and bottom edges are outside";
    EXPECT_TRUE(update(&c, QRect(100, 100, 10, 10)).empty());
}

} // namespace

} // namespace repaint_test
