// The play page on a screen of device pixel ratio 2: every lettered label
// shows its "@2x" image.
#include "InstanceRig.h"

#include "PlayPage.h"
#include "PlayPageLabels.h"

#include <QLabel>
#include <QPixmap>

namespace {

using namespace brevando_test;
using namespace brevando;

[[maybe_unused]] const int kProcess = [] {
    // Passes true, unlike the other editor tests. The test below first asserts that the page's
    // ratio is at least 2.
    registerInstanceProcess(true);
    return 0;
}();

TEST(PianoEditorScale, LabelsShowTheirDoubleDensityImages)
{
    Instance in;
    BrevandoGUI& gui = in.editor();
    auto* page = qobject_cast<PlayPage*>(gui.controller()->currentPage());
    ASSERT_NE(page, nullptr);
    // Without a ratio of 2, the double-density checks below would prove nothing.
    ASSERT_GE(page->devicePixelRatioF(), 2.0);
    for (const PlayPageLabel& l : kPlayPageLabels) {
        SCOPED_TRACE(l.name);
        auto* label = page->findChild<QLabel*>(QLatin1String(l.name));
        ASSERT_NE(label, nullptr);
        const QPixmap image = label->pixmap(Qt::ReturnByValue);
        EXPECT_EQ(image.devicePixelRatio(), 2.0);
        // A pixmap of twice the pixel size at ratio 2 still has the label's logical size.
        EXPECT_EQ(image.size(), QSize(2 * l.width, 2 * l.height));
        EXPECT_TRUE(label->text().isEmpty());
    }
    EXPECT_EQ(PlayPage::labelImagePath("AtmoLabel", 1.0), ":/png/prerendered_qlabel/prerendered_AtmoLabel.png");
    // A ratio of 2.5 also selects the "@2x" file, while 1.0 selects the plain one.
    EXPECT_EQ(PlayPage::labelImagePath("AtmoLabel", 2.5), ":/png/prerendered_qlabel/prerendered_AtmoLabel@2x.png");
}

} // namespace
