#pragma once
#include "qxFrame.h"

#include <QTimeLine>
#include <QTimer>

class Router;
namespace zelPlugin {
class IDSPInterface;
}

// A text field that shows the last changed parameter, the product name or
// the version for the hold time at full intensity, then fades its first
// layer out. With hideWhenIdle it shows itself for a text and hides when
// the text has faded or on a click, telling showingInfoText. Finds the
// editor's Dispatcher and Router on its ancestors, so it must be made below
// the editor's PluginFrame. GUI thread.
class MultiPurposeDisplay : public qxFrame {
    Q_OBJECT
    Q_PROPERTY(QString textFormat READ getTextFormat WRITE setTextFormat)
public:
    explicit MultiPurposeDisplay(QWidget* parent = nullptr);

    QString getTextFormat() const { return textFormat; }
    void setTextFormat(QString format) { textFormat = std::move(format); }
    void showText(const QString& text);
    int intensity() const { return layers[0].drawIntensity; }
    QString text() const { return layers[0].text; }
    Router* getRouter() const { return router; }

    QTimer holdTimer;
    QTimeLine fadeTimeLine{1000};
    bool displayEnabled = false;
    bool hideWhenIdle = false;

Q_SIGNALS:
    void showingInfoText(bool on);

public Q_SLOTS:
    void someValueChanged(zelPlugin::IDSPInterface* dsp, long parameterIndex);
    void onTimer();
    void onTimeLine(qreal v);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void setIntensity(int value);
    void hideInfo();

    QString textFormat;
    Router* router = nullptr;
};
