/*
 * A popup menu that draws its own frame, items, separators, check boxes and submenu arrows in five
 * colours, with subclasses that only pick a colour set. setColors stores the colours and reruns
 * setupAppearance, which builds the palette that drawMenuItem reads. drawMenuItem adds each item
 * rectangle to itemRegion, drawMenuFrame clips that region out of its fill, and setVisible empties
 * it on each show. menuItemSize reserves the same margins that drawMenuItem uses.
 */
#include "qxContextMenu.h"

#include "qxStyle.h"

#include <QPainter>
#include <QRegion>
#include <QStyleOptionMenuItem>
#include <QTextOption>

#include <cstdio>

// itemRegion is held by pointer so the const drawing methods can add to it.
qxContextMenu::qxContextMenu(QWidget* parent) : QMenu(parent), itemRegion(new QRegion)
{
    setupAppearance();
}

qxContextMenu::~qxContextMenu()
{
    delete itemRegion;
    itemRegion = nullptr;
    hide();
    // A menu that still has no parent when destroyed is reported on standard output.
    if (!parent()) {
        std::fputs("qxContextMenu has no parent\n", stdout);
        std::fflush(stdout);
    }
}

void qxContextMenu::setupAppearance()
{
    QPalette pal;
    setStyle(sharedStyle());
    const QBrush background(backgroundColor), text(textColor), disabled(disabledColor);
    // A brush from a null pixmap, for roles that should paint nothing.
    const QBrush empty{QPixmap()};
    auto set = [&](QPalette::ColorRole role, const QBrush& active, const QBrush& other) {
        pal.setBrush(QPalette::Active, role, active);
        pal.setBrush(QPalette::Disabled, role, other);
        pal.setBrush(QPalette::Inactive, role, other);
    };
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        set(role, text, disabled);
    set(QPalette::Button, background, background);
    set(QPalette::Light, empty, disabled);
    for (QPalette::ColorRole role : {QPalette::Midlight, QPalette::Dark, QPalette::Mid, QPalette::Shadow,
                                     QPalette::Base, QPalette::AlternateBase})
        set(role, empty, empty);
    set(QPalette::Highlight, text, text);
    // Selected items swap colours: a text-coloured fill with ink in the background colour.
    pal.setBrush(QPalette::Active, QPalette::HighlightedText, background);
    setPalette(pal);

    QFont font;
    font.setFamily(QStringLiteral("Arial"));
    font.setPointSize(8);
    setFont(font);
    setWindowOpacity(0.9);
}

void qxContextMenu::setColors(QColor background, QColor frame, QColor text, QColor separator, QColor disabled)
{
    backgroundColor = background;
    frameColor = frame;
    textColor = text;
    separatorColor = separator;
    disabledColor = disabled;
    setupAppearance();
}

void qxContextMenu::setMinimumItemWidth(int w)
{
    minimumItemWidth = w;
    // Kept as the widget minimum and also by menuItemSize, which widens each item to at least
    // this.
    setMinimumWidth(w);
}

bool qxContextMenu::event(QEvent* e) { return QMenu::event(e); }

void qxContextMenu::setVisible(bool visible)
{
    // Items of an earlier showing may lie elsewhere now.
    if (visible && itemRegion)
        *itemRegion = QRegion();
    QMenu::setVisible(visible);
}

bool qxContextMenu::drawMenuFrame(const QStyleOption* option, QPainter* p) const
{
    const QRect r = option->rect;
    p->save();
    // Item areas drawn so far are clipped out, so repainting the frame does not wipe items already
    // painted.
    p->setClipRegion(QRegion(r) - *itemRegion);
    p->fillRect(r, backgroundColor);
    p->setPen(frameColor);
    // Corner pixels plus edges inset by one pixel trace a one-pixel outline of r.
    for (QPoint corner : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
        p->drawPoint(corner);
    p->drawLine(r.left() + 1, r.top(), r.right() - 1, r.top());
    p->drawLine(r.left() + 1, r.bottom(), r.right() - 1, r.bottom());
    p->drawLine(r.left(), r.top() + 1, r.left(), r.bottom() - 1);
    p->drawLine(r.right(), r.top() + 1, r.right(), r.bottom() - 1);
    p->restore();
    return true;
}

bool qxContextMenu::drawMenuItem(const QStyleOptionMenuItem* option, QPainter* p) const
{
    // The rectangle joins itemRegion before the type is checked, so even items left to the style
    // are kept out of the frame fill.
    const QRect rect = option->rect;
    *itemRegion += rect;
    if (option->menuItemType == QStyleOptionMenuItem::Separator) {
        p->fillRect(rect, backgroundColor);
        // Vertical middle; example: top 10, bottom 19 give 10 + 10 / 2 = 15.
        const int m = rect.top() + (rect.bottom() - rect.top() + 1) / 2;
        p->setPen(separatorColor);
        p->drawLine(rect.left() + 5, m, rect.right() - 9, m);
        return true;
    }
    // Returning false leaves other item types to the style.
    if (option->menuItemType != QStyleOptionMenuItem::Normal && option->menuItemType != QStyleOptionMenuItem::SubMenu)
        return false;

    p->save();
    const QPalette& pal = palette();
    QBrush fill = pal.brush(QPalette::Button);
    QColor ink = pal.color(QPalette::ButtonText);
    // Disabled takes precedence over selected, so a disabled item keeps the normal fill.
    if (!(option->state & QStyle::State_Enabled)) {
        ink = pal.color(QPalette::Disabled, QPalette::ButtonText);
    } else if (option->state & QStyle::State_Selected) {
        fill = pal.brush(QPalette::Highlight);
        ink = pal.color(QPalette::HighlightedText);
    }
    p->fillRect(rect, fill);

    // Five pixels of margin on each side, matched by the + 10 in menuItemSize.
    QRect r = rect.adjusted(5, 0, -5, 0);
    if (option->checkType != QStyleOptionMenuItem::NotCheckable) {
        // A 10 by 10 box one pixel below the item top, with half-alpha corners; checked items get
        // an antialiased cross.
        const int x = r.left(), y = rect.top() + 1;
        QColor faint = ink;
        faint.setAlpha(128);
        p->setPen(faint);
        for (QPoint corner : {QPoint(x, y), QPoint(x + 9, y), QPoint(x, y + 9), QPoint(x + 9, y + 9)})
            p->drawPoint(corner);
        p->setPen(ink);
        p->drawLine(x + 1, y, x + 8, y);
        p->drawLine(x + 1, y + 9, x + 8, y + 9);
        p->drawLine(x, y + 1, x, y + 8);
        p->drawLine(x + 9, y + 1, x + 9, y + 8);
        if (option->checked) {
            p->setRenderHint(QPainter::Antialiasing);
            p->drawLine(x + 1, y + 1, x + 9, y + 9);
            p->drawLine(x + 9, y + 1, x + 1, y + 9);
            p->setRenderHint(QPainter::Antialiasing, false);
        }
    }
    // Every item of a menu with checkable items shifts its text by 15 so labels line up;
    // menuItemSize adds the same 15.
    if (option->menuHasCheckableItems)
        r.setLeft(r.left() + 15);

    p->setPen(ink);
    // visualRect mirrors the text area for right-to-left layouts.
    p->drawText(QStyle::visualRect(option->direction, rect, r), option->text, QTextOption());

    if (option->menuItemType == QStyleOptionMenuItem::SubMenu) {
        QColor arrow = ink;
        // The arrow stays opaque even when ink carries alpha.
        arrow.setAlpha(255);
        p->setPen(arrow);
        const int x = rect.right() - 8;
        const int y = rect.top() + (rect.bottom() - rect.top() + 1) / 2 - 3;
        // Row lengths 1, 2, 3, 2, 1 draw a right-pointing triangle centred on the item's middle.
        const int reach[5] = {1, 2, 3, 2, 1};
        for (int row = 0; row < 5; ++row)
            p->drawLine(x, y + row, x + reach[row], y + row);
    }
    p->restore();
    return true;
}

bool qxContextMenu::menuItemSize(const QStyleOptionMenuItem* option, QSize contentsSize, QSize* result) const
{
    const auto type = option->menuItemType;
    if (type != QStyleOptionMenuItem::Normal && type != QStyleOptionMenuItem::DefaultItem
        && type != QStyleOptionMenuItem::SubMenu)
        return false;
    // Example: contents 80 wide in a submenu item of a checkable menu give 80 + 10 + 10 + 15 =
    // 115, raised to minimumItemWidth if that is larger. The height is the font's line height,
    // whatever contentsSize says.
    int width = contentsSize.width() + 10;
    if (type == QStyleOptionMenuItem::SubMenu)
        width += 10;
    if (option->menuHasCheckableItems)
        width += 15;
    *result = QSize(std::max(width, minimumItemWidth), QFontMetrics(font()).height());
    return true;
}

CTessalineContextMenu::CTessalineContextMenu(QWidget* parent) : qxContextMenu(parent)
{
    // Same as the member defaults except the separator colour.
    setColors({0, 0, 0}, {120, 120, 120}, {155, 223, 17}, {120, 120, 120}, {80, 80, 80});
}
// Built without a parent, so destruction prints the no-parent notice unless a parent has been set
// by then.
MirrelMenu::MirrelMenu()
{
    setColors({255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80});
}
DovrinMenu::DovrinMenu()
{
    setColors({0, 0, 0}, {69, 162, 56}, {69, 162, 56}, {69, 162, 56, 128}, {80, 80, 80});
}
CrennoMenu::CrennoMenu()
{
    setColors({255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80});
}
TambelMenu::TambelMenu()
{
    setColors({0, 0, 0}, {0, 0, 0}, {82, 184, 255}, {0, 0, 0}, {80, 80, 80});
}
SorvikMenu::SorvikMenu()
{
    setColors({255, 255, 255}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {80, 80, 80});
}
QuesselMenu::QuesselMenu()
{
    setColors({210, 210, 210}, {120, 120, 120}, {0, 0, 0}, {0, 0, 0, 128}, {120, 120, 120});
}
PulvaneMenu::PulvaneMenu()
{
    setColors({0, 0, 0}, {0, 223, 201}, {0, 223, 201}, {0, 223, 201, 128}, {80, 80, 80});
}
BratheMenu::BratheMenu()
{
    setColors({0, 0, 0}, {0, 0, 0}, {2, 193, 235}, {0, 0, 0}, {80, 80, 80});
}
