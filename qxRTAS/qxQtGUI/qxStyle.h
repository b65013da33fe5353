#pragma once
#include <QCommonStyle>

// Answers the sub-element and sub-control rectangles of qxStyle.
class qxCommonStyle : public QCommonStyle {};

// The toolkit's one style: QCommonStyle, with menus that draw and size
// themselves (qxMenuInfo), no focus frames on transparent backgrounds and
// tracking menus. GUI thread.
class qxStyle : public QCommonStyle {
    Q_OBJECT
public:
    ~qxStyle() override;

    bool eventFilter(QObject* o, QEvent* e) override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

private:
    friend qxStyle* sharedStyle();
    qxStyle() = default;
    qxCommonStyle common;
};

// The process-wide style, made on first use (the application must exist
// then) and deleted by the static clean-up at unload.
qxStyle* sharedStyle();
