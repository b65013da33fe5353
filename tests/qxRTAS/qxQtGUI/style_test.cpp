// The shared style and the toolkit's context menus.

#include "ToolkitApplication.h"
#include "qxContextMenu.h"
#include "qxFrame.h"
#include "qxStyle.h"

#include <QCommonStyle>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QStyleOptionMenuItem>

#include <gtest/gtest.h>

#include <memory>

namespace style_test {

using namespace toolkittest;

namespace {

class Style : public ::testing::Test {
protected:
    qxApplication& app = toolkitApplication();
};

// Blank images are premultiplied ARGB, transparent unless a fill is given, so any drawing shows up
// as a change.
QImage blank(int w, int h, QRgb fill = 0u)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// Converting to ARGB32 lets pixels be compared directly with qRgb values.
QImage grabbed(QWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_ARGB32); }

// Whether colour is base blended towards black (antialiased text on black).
bool isShadeOf(QRgb pixel, QColor base)
{
    // k is the pixel's share of the base's green. Red and blue must match the base scaled by k
    // within 3. For example, a half-strength pixel (78, 112, 9) gives k = 112/223, about 0.50, and
    // red 155*0.50 is about 77.8, which passes.
    const double k = qGreen(pixel) / double(base.green());
    return std::abs(qRed(pixel) - k * base.red()) <= 3 && std::abs(qBlue(pixel) - k * base.blue()) <= 3;
}

TEST_F(Style, OneStyleServesEveryPainterAndMenu)
{
    qxStyle* style = sharedStyle();
    // Repeated calls return the same style. Frames and context menus take it without any setStyle
    // call.
    EXPECT_EQ(sharedStyle(), style);
    qxFrame frame;
    qxContextMenu menu;
    EXPECT_EQ(frame.style(), style);
    EXPECT_EQ(menu.style(), style);
}

TEST_F(Style, AFocusFrameOnATransparentBackgroundDrawsNothing)
{
    const struct {
        int alpha;
        bool drawn;
    } cases[] = {{0, false}, {1, true}, {255, true}};
    for (const auto& c : cases) {
        QStyleOptionFocusRect option;
        option.rect = QRect(0, 0, 20, 20);
        option.backgroundColor = QColor(255, 255, 255, c.alpha);
        QImage image = blank(20, 20);
        QPainter p(&image);
        sharedStyle()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p);
        p.end();
        EXPECT_EQ(image != blank(20, 20), c.drawn) << c.alpha;
    }
}

TEST_F(Style, APlainMenuIsDrawnAndSizedAsByTheCommonStyle)
{
    QCommonStyle common;
    QMenu ours, theirs;
    ours.setStyle(sharedStyle());
    theirs.setStyle(&common);
    for (QMenu* m : {&ours, &theirs}) {
        m->addAction("First");
        m->addSeparator();
        m->addAction("Second")->setCheckable(true);
        m->addMenu("More")->addAction("Inner");
        m->resize(m->sizeHint());
    }
    // For a plain QMenu the shared style must match QCommonStyle in both size hint and every
    // pixel.
    EXPECT_EQ(ours.sizeHint(), theirs.sizeHint());
    EXPECT_EQ(grabbed(ours), grabbed(theirs));
}

TEST_F(Style, MenusTrackTheMouseAndOpenSubMenusAfter256Milliseconds)
{
    QCommonStyle common;
    const struct {
        QStyle::StyleHint hint;
        int answer;
    } cases[] = {
        {QStyle::SH_Menu_SubMenuPopupDelay, 256},
        {QStyle::SH_ComboBox_ListMouseTracking, 1},
        {QStyle::SH_Menu_MouseTracking, 1},
        {QStyle::SH_Menu_SloppySubMenus, 1},
        {QStyle::SH_Menu_Scrollable, common.styleHint(QStyle::SH_Menu_Scrollable)},
        {QStyle::SH_Menu_SpaceActivatesItem, common.styleHint(QStyle::SH_Menu_SpaceActivatesItem)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sharedStyle()->styleHint(c.hint), c.answer) << c.hint;
}

// A context menu shown on screen: popups are active windows.
struct ShownMenu {
    explicit ShownMenu(qxContextMenu& m) : menu(m)
    {
        // The popup is shown at (10, 10) and events are processed so that it is really on screen
        // before it is grabbed. The destructor hides it.
        menu.popup(QPoint(10, 10));
        QApplication::processEvents();
    }
    ~ShownMenu() { menu.hide(); }
    qxContextMenu& menu;
};

TEST_F(Style, ADefaultContextMenuIsGreenOnBlackWithAGreyOutline)
{
    QWidget owner;
    qxContextMenu menu(&owner);
    menu.addAction("Learn");
    menu.addAction("Forget all");
    ShownMenu shown(menu);
    EXPECT_NEAR(menu.windowOpacity(), 0.9, 0.005);
    const QImage image = grabbed(menu);
    const QRgb outline = qRgb(120, 120, 120);
    const int w = image.width(), h = image.height();
    // The grey outline must appear at all four corners and at the midpoint of each edge.
    for (QPoint p : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1), QPoint(w / 2, 0),
                     QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, h - 1)})
        EXPECT_EQ(image.pixel(p), outline) << p.x() << "," << p.y();
    int ground = 0, text = 0, other = 0;
    // Every interior pixel must be either black background or a shade of the green text. The
    // background must outnumber the text, and there must be more than 20 text pixels.
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const QRgb p = image.pixel(x, y);
            if (p == qRgb(0, 0, 0))
                ++ground;
            else if (isShadeOf(p, QColor(155, 223, 17)))
                ++text;
            else
                ++other;
        }
    EXPECT_GT(ground, text);
    EXPECT_GT(text, 20);
    EXPECT_EQ(other, 0);
}

// The option describes a non-checkable item labelled "Item", so only type, state and rectangle
// vary between cases.
QStyleOptionMenuItem itemOption(QStyleOptionMenuItem::MenuItemType type, QStyle::State state, QRect rect)
{
    QStyleOptionMenuItem option;
    option.menuItemType = type;
    option.state = state;
    option.rect = rect;
    option.text = "Item";
    option.checkType = QStyleOptionMenuItem::NotCheckable;
    return option;
}

TEST_F(Style, SelectedAndDisabledItemsTakeTheirColours)
{
    qxContextMenu menu;
    const QRect rect(0, 0, 100, 16);
    const QColor green(155, 223, 17);
    {
        QImage image = blank(100, 16);
        QPainter p(&image);
        // A selected item is drawn as a bar in the text colour, with its text in the background
        // colour, black.
        const auto option = itemOption(QStyleOptionMenuItem::Normal, QStyle::State_Enabled | QStyle::State_Selected, rect);
        EXPECT_TRUE(menu.drawMenuItem(&option, &p));
        p.end();
        EXPECT_EQ(image.pixel(2, 2), green.rgba()) << "a text-coloured bar";
        bool blackText = false;
        for (int x = 5; x < 40; ++x)
            for (int y = 0; y < 16; ++y)
                blackText |= image.pixel(x, y) == qRgba(0, 0, 0, 255);
        EXPECT_TRUE(blackText) << "written in the background colour";
    }
    {
        QImage image = blank(100, 16);
        QPainter p(&image);
        // Without State_Enabled the item is disabled. Every non-black pixel must be grey at most
        // 80.
        const auto option = itemOption(QStyleOptionMenuItem::Normal, QStyle::State_None, rect);
        EXPECT_TRUE(menu.drawMenuItem(&option, &p));
        p.end();
        int lit = 0;
        for (int x = 0; x < 100; ++x)
            for (int y = 0; y < 16; ++y) {
                const QRgb px = image.pixel(x, y);
                if (px == qRgba(0, 0, 0, 255))
                    continue;
                ++lit;
                EXPECT_TRUE(qRed(px) == qGreen(px) && qGreen(px) == qBlue(px) && qRed(px) <= 80) << x << "," << y;
            }
        EXPECT_GT(lit, 5) << "disabled text in (80, 80, 80)";
    }
}

TEST_F(Style, ItemSizesAddTheirMarginsAndKeepTheMinimum)
{
    qxContextMenu menu;
    const int lineHeight = QFontMetrics(menu.font()).height();
    const QSize contents(50, 13);
    struct Case {
        QStyleOptionMenuItem::MenuItemType type;
        bool checkable;
        int minimum;
        int width;
    };
    // The contents are 50x13 and the height always becomes the font's line height. Widths are:
    // Normal 50+10 = 60, SubMenu 70, checkable adds 15 (75, 85), and DefaultItem counts as Normal.
    // A minimum of 100 raises 60 to 100, while a minimum of 80 leaves 85 unchanged.
    const Case cases[] = {
        {QStyleOptionMenuItem::Normal, false, 0, 60},     {QStyleOptionMenuItem::SubMenu, false, 0, 70},
        {QStyleOptionMenuItem::Normal, true, 0, 75},      {QStyleOptionMenuItem::SubMenu, true, 0, 85},
        {QStyleOptionMenuItem::DefaultItem, false, 0, 60}, {QStyleOptionMenuItem::Normal, false, 100, 100},
        {QStyleOptionMenuItem::SubMenu, true, 80, 85},
    };
    for (const Case& c : cases) {
        menu.setMinimumItemWidth(c.minimum);
        auto option = itemOption(c.type, QStyle::State_Enabled, QRect());
        option.menuHasCheckableItems = c.checkable;
        const QSize size = sharedStyle()->sizeFromContents(QStyle::CT_MenuItem, &option, contents, &menu);
        EXPECT_EQ(size, QSize(c.width, lineHeight)) << c.type << " " << c.checkable << " " << c.minimum;
    }
    // After the loop the menu's minimum width is the last minimum set, 80.
    EXPECT_EQ(menu.minimumWidth(), 80);
    menu.setMinimumItemWidth(0);
    QCommonStyle common;
    // Separators, scrollers and tear-offs are not sized by the menu, so the shared style returns
    // QCommonStyle's size for them.
    for (auto type : {QStyleOptionMenuItem::Separator, QStyleOptionMenuItem::Scroller, QStyleOptionMenuItem::TearOff}) {
        auto option = itemOption(type, QStyle::State_Enabled, QRect());
        QSize ignored;
        EXPECT_FALSE(menu.menuItemSize(&option, contents, &ignored)) << type;
        EXPECT_EQ(sharedStyle()->sizeFromContents(QStyle::CT_MenuItem, &option, contents, &menu),
                  common.sizeFromContents(QStyle::CT_MenuItem, &option, contents, &menu))
            << type;
    }
}

TEST_F(Style, ASubMenuArrowSitsEightPixelsFromTheRight)
{
    qxContextMenu menu;
    QImage image = blank(100, 16);
    QPainter p(&image);
    auto option = itemOption(QStyleOptionMenuItem::SubMenu, QStyle::State_Enabled, QRect(0, 0, 100, 16));
    option.text.clear();
    menu.drawMenuItem(&option, &p);
    p.end();
    // x = right - 8 = 91, first row y = 8 - 3 = 5; row lengths 2, 3, 4, 3, 2.
    const int lengths[5] = {2, 3, 4, 3, 2};
    const QRgb green = QColor(155, 223, 17).rgba(), black = qRgba(0, 0, 0, 255);
    for (int row = 0; row < 5; ++row) {
        // Each row of the triangle is bounded by black on both sides, and rows 4 and 10 above and
        // below it stay black.
        EXPECT_EQ(image.pixel(90, 5 + row), black) << row;
        for (int i = 0; i < lengths[row]; ++i)
            EXPECT_EQ(image.pixel(91 + i, 5 + row), green) << row << " " << i;
        EXPECT_EQ(image.pixel(91 + lengths[row], 5 + row), black) << row;
    }
    EXPECT_EQ(image.pixel(91, 4), black);
    EXPECT_EQ(image.pixel(91, 10), black);
}

TEST_F(Style, ADefaultItemIsSizedButNotDrawn)
{
    qxContextMenu menu;
    QImage image = blank(100, 16, 0xff102030u);
    QPainter p(&image);
    const auto option = itemOption(QStyleOptionMenuItem::DefaultItem, QStyle::State_Enabled, QRect(0, 0, 100, 16));
    sharedStyle()->drawControl(QStyle::CE_MenuItem, &option, &p, &menu);
    p.end();
    // A default item leaves the image untouched, yet menuItemSize still reports a size for it.
    EXPECT_EQ(image, blank(100, 16, 0xff102030u));
    QSize size;
    EXPECT_TRUE(menu.menuItemSize(&option, QSize(30, 10), &size));
}

TEST_F(Style, TheFrameLeavesItemsOfTheCurrentShowingAlone)
{
    qxContextMenu menu;
    menu.addAction("One");
    // The item rectangle lies at 28..37 in y, below where the menu's single action is drawn.
    const QRect full(0, 0, 60, 40), item(5, 28, 20, 10); // below the menu's one real item
    auto frameOver = [&](QImage& image) {
        QPainter p(&image);
        QStyleOption option;
        option.rect = full;
        menu.drawMenuFrame(&option, &p);
    };
    QImage scratch = blank(60, 40);
    QPainter p(&scratch);
    const auto option = itemOption(QStyleOptionMenuItem::Normal, QStyle::State_Enabled, item);
    // Drawing an item once is enough for the menu to remember it, even on a scratch image.
    menu.drawMenuItem(&option, &p);
    p.end();
    QImage image = blank(60, 40, 0xffffffffu);
    frameOver(image);
    // The frame paints black everywhere except over items drawn during the current showing, so
    // (10, 32) stays white.
    EXPECT_EQ(image.pixel(10, 32), 0xffffffffu) << "an item drawn in this showing";
    EXPECT_EQ(image.pixel(40, 30), 0xff000000u);
    {
        ShownMenu shown(menu); // a new showing forgets the old items
    }
    image = blank(60, 40, 0xffffffffu);
    frameOver(image);
    // After one show and hide the remembered item is gone, and the frame covers it in black.
    EXPECT_EQ(image.pixel(10, 32), 0xff000000u);
}

TEST_F(Style, NineSchemesDifferOnlyInTheirColours)
{
    struct Case {
        const char* name;
        std::function<qxContextMenu*()> make;
        QColor background, frame, text, separator, disabled;
    };
    // The nine menus differ only in five colours. The palette is checked too: Button and
    // HighlightedText take the background, ButtonText the text, and inactive Text the disabled
    // colour.
    const Case cases[] = {
        {"CTessalineContextMenu", [] { return new CTessalineContextMenu; }, {0, 0, 0}, {120, 120, 120}, {155, 223, 17}, {120, 120, 120}, {80, 80, 80}},
        {"MirrelMenu", [] { return new MirrelMenu; }, {255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80}},
        {"DovrinMenu", [] { return new DovrinMenu; }, {0, 0, 0}, {69, 162, 56}, {69, 162, 56}, {69, 162, 56, 128}, {80, 80, 80}},
        {"CrennoMenu", [] { return new CrennoMenu; }, {255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80}},
        {"TambelMenu", [] { return new TambelMenu; }, {0, 0, 0}, {0, 0, 0}, {82, 184, 255}, {0, 0, 0}, {80, 80, 80}},
        {"SorvikMenu", [] { return new SorvikMenu; }, {255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80}},
        {"QuesselMenu", [] { return new QuesselMenu; }, {210, 210, 210}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {120, 120, 120}},
        {"PulvaneMenu", [] { return new PulvaneMenu; }, {0, 0, 0}, {0, 223, 201}, {0, 223, 201}, {0, 223, 201, 128}, {80, 80, 80}},
        {"BratheMenu", [] { return new BratheMenu; }, {0, 0, 0}, {0, 0, 0}, {2, 193, 235}, {0, 0, 0}, {80, 80, 80}},
    };
    QWidget owner;
    for (const Case& c : cases) {
        std::unique_ptr<qxContextMenu> menu(c.make());
        // Reparenting keeps the window flags, so the menu stays a popup. With owner as parent, its
        // destruction prints nothing.
        menu->setParent(&owner, menu->windowFlags()); // quiet destruction
        EXPECT_STREQ(menu->metaObject()->className(), c.name);
        EXPECT_EQ(menu->backgroundColor, c.background) << c.name;
        EXPECT_EQ(menu->frameColor, c.frame) << c.name;
        EXPECT_EQ(menu->textColor, c.text) << c.name;
        EXPECT_EQ(menu->separatorColor, c.separator) << c.name;
        EXPECT_EQ(menu->disabledColor, c.disabled) << c.name;
        const QPalette& pal = menu->palette();
        EXPECT_EQ(pal.color(QPalette::Active, QPalette::Button), c.background) << c.name;
        EXPECT_EQ(pal.color(QPalette::Active, QPalette::ButtonText), c.text) << c.name;
        EXPECT_EQ(pal.color(QPalette::Inactive, QPalette::Text), c.disabled) << c.name;
        EXPECT_EQ(pal.color(QPalette::Active, QPalette::HighlightedText), c.background) << c.name;
    }
    // The constructor passes its parent through.
    CTessalineContextMenu withParent(&owner);
    EXPECT_EQ(withParent.parent(), &owner);
}

TEST_F(Style, AMenuWithoutParentSaysSoWhenDestroyed)
{
    QWidget owner;
    testing::internal::CaptureStdout();
    // Only the menu created without a parent prints its message on destruction.
    delete new qxContextMenu(&owner);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    delete new qxContextMenu;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "qxContextMenu has no parent\n");
}

} // namespace

} // namespace style_test
