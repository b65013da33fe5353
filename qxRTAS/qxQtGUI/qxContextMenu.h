#pragma once
#include <QColor>
#include <QMenu>

class QPainter;
class QRegion;
class QStyleOption;
class QStyleOptionMenuItem;

// What a menu tells the toolkit's style about drawing and sizing itself;
// every answer is false here. GUI thread.
class qxMenuInfo {
public:
    virtual bool drawsMenuFrame() const { return false; }
    virtual bool drawsMenuItems() const { return false; }
    virtual bool sizesMenuItems() const { return false; }
    virtual bool drawMenuFrame(const QStyleOption*, QPainter*) const { return false; }
    virtual bool drawMenuItem(const QStyleOptionMenuItem*, QPainter*) const { return false; }
    virtual bool menuItemSize(const QStyleOptionMenuItem*, QSize, QSize*) const { return false; }

protected:
    ~qxMenuInfo() = default;
};

// The toolkit's popup menu: five colours, a small font, slightly
// transparent, flat pixel-exact items. GUI thread.
class qxContextMenu : public QMenu, public qxMenuInfo {
    Q_OBJECT
public:
    explicit qxContextMenu(QWidget* parent = nullptr);
    ~qxContextMenu() override;

    // Palette, font and opacity from the colours; run again after they change.
    void setupAppearance();
    virtual void setMinimumItemWidth(int w);

    bool drawsMenuFrame() const override { return true; }
    bool drawsMenuItems() const override { return true; }
    bool sizesMenuItems() const override { return true; }
    bool drawMenuFrame(const QStyleOption* option, QPainter* p) const override;
    bool drawMenuItem(const QStyleOptionMenuItem* option, QPainter* p) const override;
    bool menuItemSize(const QStyleOptionMenuItem* option, QSize contentsSize, QSize* result) const override;

    void setVisible(bool visible) override;

    QColor backgroundColor{0, 0, 0};
    QColor frameColor{120, 120, 120};
    QColor textColor{155, 223, 17};
    QColor separatorColor{255, 255, 255, 128};
    QColor disabledColor{80, 80, 80};
    int minimumItemWidth = 0;

protected:
    bool event(QEvent* e) override;
    // One scheme's colours, then setupAppearance.
    void setColors(QColor background, QColor frame, QColor text, QColor separator, QColor disabled);

private:
    // Where items were drawn since the menu was last shown; the frame
    // leaves it alone.
    QRegion* itemRegion;
};

// The family's colour schemes, by the style number of the preset browser.
// Only the first takes a parent.
class CTessalineContextMenu : public qxContextMenu { // 1
    Q_OBJECT
public:
    explicit CTessalineContextMenu(QWidget* parent = nullptr);
};
class MirrelMenu : public qxContextMenu { // 2
    Q_OBJECT
public:
    MirrelMenu();
};
class DovrinMenu : public qxContextMenu { // 3
    Q_OBJECT
public:
    DovrinMenu();
};
class CrennoMenu : public qxContextMenu { // 4
    Q_OBJECT
public:
    CrennoMenu();
};
class TambelMenu : public qxContextMenu { // 5
    Q_OBJECT
public:
    TambelMenu();
};
class SorvikMenu : public qxContextMenu { // 6
    Q_OBJECT
public:
    SorvikMenu();
};
class QuesselMenu : public qxContextMenu { // 7
    Q_OBJECT
public:
    QuesselMenu();
};
class PulvaneMenu : public qxContextMenu { // 8
    Q_OBJECT
public:
    PulvaneMenu();
};
class BratheMenu : public qxContextMenu { // 9
    Q_OBJECT
public:
    BratheMenu();
};
