/*
 * Supplies the toolkit's style as one shared object and routes menu drawing and sizing to widgets
 * that implement qxMenuInfo. A menu widget is recognised by dynamic_cast, and an option only after
 * its version and type are checked. Anything not handled falls through to QCommonStyle, and
 * rectangles come from a separate qxCommonStyle member.
 */
#include "qxStyle.h"

#include "qxContextMenu.h"

#include <QApplication>
#include <QStyleOptionFocusRect>
#include <QStyleOptionMenuItem>

#include <memory>

namespace {

// Null when the widget is null or does not implement qxMenuInfo.
const qxMenuInfo* menuInfoOf(const QWidget* widget) { return dynamic_cast<const qxMenuInfo*>(widget); }

const QStyleOptionMenuItem* menuItemOption(const QStyleOption* option)
{
    // The version and type are checked before the static cast, so a wrong option gives null.
    return option && option->version >= 1 && option->type == QStyleOption::SO_MenuItem
               ? static_cast<const QStyleOptionMenuItem*>(option)
               : nullptr;
}

} // namespace

// Made on the first call. The event filter is installed only if the application already exists,
// and it passes every event on, since eventFilter returns false.
qxStyle* sharedStyle()
{
    static std::unique_ptr<qxStyle> style;
    if (!style) {
        style.reset(new qxStyle);
        if (qApp)
            qApp->installEventFilter(style.get());
    }
    return style.get();
}

qxStyle::~qxStyle()
{
    // Static clean-up may run after the application has gone.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool qxStyle::eventFilter(QObject*, QEvent*) { return false; }

void qxStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const
{
    // A focus frame whose background colour is fully transparent is not drawn.
    if (element == PE_FrameFocusRect && option && option->version >= 1
        && option->type == QStyleOption::SO_FocusRect
        && static_cast<const QStyleOptionFocusRect*>(option)->backgroundColor.alpha() == 0)
        return;
    // The menu widget draws its own frame only when it both wants to and reports success;
    // otherwise the common frame is drawn.
    if (element == PE_FrameMenu) {
        const qxMenuInfo* info = menuInfoOf(widget);
        if (info && info->drawsMenuFrame() && info->drawMenuFrame(option, painter))
            return;
    }
    QCommonStyle::drawPrimitive(element, option, painter, widget);
}

void qxStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const
{
    if (element == CE_MenuItem) {
        const qxMenuInfo* info = menuInfoOf(widget);
        const QStyleOptionMenuItem* item = menuItemOption(option);
        // For a qxMenuInfo widget with a valid option the common item is never drawn, so a widget
        // that does not draw its items shows none.
        if (info && item) {
            if (info->drawsMenuItems())
                info->drawMenuItem(item, painter);
            return;
        }
    }
    QCommonStyle::drawControl(element, option, painter, widget);
}

QRect qxStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    return common.subElementRect(element, option, widget);
}

QRect qxStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                              const QWidget* widget) const
{
    return common.subControlRect(control, option, sub, widget);
}

QSize qxStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                                const QWidget* widget) const
{
    if (type == CT_MenuItem) {
        const qxMenuInfo* info = menuInfoOf(widget);
        const QStyleOptionMenuItem* item = menuItemOption(option);
        // The widget's size is used only when menuItemSize reports success; otherwise the common
        // size is returned.
        if (info && item && info->sizesMenuItems()) {
            QSize result(-1, -1);
            if (info->menuItemSize(item, contentsSize, &result))
                return result;
        }
    }
    return QCommonStyle::sizeFromContents(type, option, contentsSize, widget);
}

int qxStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                       QStyleHintReturn* returnData) const
{
    switch (hint) {
    case SH_Menu_SubMenuPopupDelay:
        // Submenus open after 256 ms.
        return 256;
    case SH_ComboBox_ListMouseTracking:
    case SH_Menu_MouseTracking:
    case SH_Menu_SloppySubMenus:
        // Combo lists and menus follow the mouse, and submenus open sloppily.
        return 1;
    default:
        return QCommonStyle::styleHint(hint, option, widget, returnData);
    }
}
