#pragma once
#include "ChildPainter.h"

#include <QPushButton>
#include <QTimer>

// The painter part of the toolkit's buttons: layer 0 is the off image,
// layers 1..7 decorations, then the on, disabled and hover images (layers
// 8, 9, 10). Transitions between off and on and the hover overlay animate on
// a timer; a tri-state button draws its middle state from a layer of its
// own. Overlapping sibling buttons paint into each other's images, stacked
// in child order. GUI thread.
class ChildPainterButton : public ChildPainter {
public:
    explicit ChildPainterButton(QWidget* widget);
    ~ChildPainterButton() override;

    void paintContent(QPainter& p) override;
    bool textStyleChanged() override;
    int layerIndex(const RenderData* layer) const override;
    virtual void paintButton(QPainter& p);
    // Down or checked.
    virtual bool isOn() const = 0;

    void paintOffState(QPainter& p, bool force);
    void paintOnState(QPainter& p, bool force);
    void paintDisabledState(QPainter& p);
    bool needsAnimation() const;
    // One timer step of the transition and of the hover loop.
    void stepAnimation();
    // repaintNow on every visible sibling button (and this one) that overlaps it.
    void repaintOverlapping();
    // The shown frame of the steady images; an index beyond layer 0's frames is ignored.
    void setStateFrame(int s);

    // Images: a fake layer or at least one frame; content: images or text.
    static bool hasImages(const RenderData& layer) { return layer.fakePixmap || layer.frameCount() > 0; }
    static bool hasContent(const RenderData& layer) { return hasImages(layer) || !layer.text.isEmpty(); }
    static ChildPainterButton* buttonOf(QObject* o) { return dynamic_cast<ChildPainterButton*>(o); }

    bool needsRebuild = true;
    bool lastOn = false;
    int lastFrame = 0;
    int lastHoverFrame = 0;
    RenderData onData;
    RenderData disabledData;
    RenderData hoverData;
    bool drawHoverBeforeDown = false;
    bool enabledAtPaint = true;
    bool blinking = false;
    bool shownOn = false;
    int animationSpeed = 0;
    int animationFrame = 0;
    int hoverFrame = 0;
    int stateFrame = 0;
    QTimer _timer;
    QTimer _blinkTimer;
    int triStateLayer = 0;
    int triState = 0;

protected:
    // Draws frame of layer unless it is a high-density image left to the paint handler.
    static void drawState(QPainter& p, RenderData& layer, int frame, bool force);
    // The buttons above which this one is painted, this one included.
    template <typename F>
    void forOverlapping(F&& f);
};

// A push button painted from its layers, bound to a parameter by a value
// 0..1: setValue (no signal) in, valueChanged out. In Hold mode a press
// sends 1 and the release 0; in OneShot mode the release sends 1 first.
// GUI thread.
class qxPushButton : public QPushButton, public ChildPainterButton {
    Q_OBJECT
public:
    enum ParamChangeModes { None = 0, OneShot = 1, Hold = 2 };
    Q_ENUM(ParamChangeModes)

private:
    Q_PROPERTY(ParamChangeModes paramChangeMode READ getParamChangeMode WRITE setParamChangeMode)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(int automation READ getAutomation WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ getAutomationLayer WRITE setAutomationLayer)
    Q_PROPERTY(bool useWheel READ getUseWheel WRITE setUseWheel)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
    Q_PROPERTY(int animationSpeed READ getAnimationSpeed WRITE setAnimationSpeed)
    Q_PROPERTY(bool drawHoverBeforeDown READ getDrawHoverBeforeDown WRITE setDrawHoverBeforeDown)
    Q_PROPERTY(int triStateLayer READ getTriStateLayer WRITE setTriStateLayer)
    Q_PROPERTY(QString renderOffData READ renderOffData WRITE setRenderOffDataString)
    Q_PROPERTY(QString renderOnData READ renderOnData WRITE setRenderOnDataString)
    Q_PROPERTY(QString renderDisabledData READ renderDisabledData WRITE setRenderDisabledDataString)
    Q_PROPERTY(QString renderHoverData READ renderHoverData WRITE setRenderHoverDataString)

public:
    explicit qxPushButton(QWidget* parent = nullptr);
    ~qxPushButton() override;

    ParamChangeModes getParamChangeMode() const { return paramChangeMode; }
    double value() const { return isChecked() ? 1.0 : 0.0; }
    int getAutomation() const { return automation; }
    int getAutomationLayer() const { return automationLayer; }
    bool getUseWheel() const { return useWheel; }
    int getAnimationSpeed() const { return animationSpeed; }
    void setAnimationSpeed(int speed);
    bool getDrawHoverBeforeDown() const { return drawHoverBeforeDown; }
    void setDrawHoverBeforeDown(bool on);
    int getTriStateLayer() const { return triStateLayer; }
    void setTriStateLayer(int layer);
    QString render2Data() const { return layers[1].toString(); }
    QString render3Data() const { return layers[2].toString(); }
    QString render4Data() const { return layers[3].toString(); }
    QString render5Data() const { return layers[4].toString(); }
    QString render6Data() const { return layers[5].toString(); }
    QString render7Data() const { return layers[6].toString(); }
    QString render8Data() const { return layers[7].toString(); }
    QString renderOffData() const { return layers[0].toString(); }
    QString renderOnData() const { return onData.toString(); }
    QString renderDisabledData() const { return disabledData.toString(); }
    QString renderHoverData() const { return hoverData.toString(); }
    double getStoredValue() const { return storedValue; }

    virtual void refresh() { repaintNow(); }
    void paintContent(QPainter& p) override;
    bool paintFromCache(QPaintEvent* e) override;
    bool isOn() const override { return isDown() || isChecked(); }

Q_SIGNALS:
    void valueChanged(double value);
    void contextMenuRequested(QPoint pos);
    void enteredPushButton();
    void leftPushButton();
    void dragAndDropEvent(QEvent* e);

public Q_SLOTS:
    void setRenderOffDataString(QString s) { layers[0].fromString(s, true); }
    void setRenderOnDataString(QString s) { onData.fromString(s, true); }
    void setRenderDisabledDataString(QString s) { disabledData.fromString(s, true); }
    void setRenderHoverDataString(QString s) { hoverData.fromString(s, true); }
    void setRender2DataString(QString s) { layers[1].fromString(s, true); }
    void setRender3DataString(QString s) { layers[2].fromString(s, true); }
    void setRender4DataString(QString s) { layers[3].fromString(s, true); }
    void setRender5DataString(QString s) { layers[4].fromString(s, true); }
    void setRender6DataString(QString s) { layers[5].fromString(s, true); }
    void setRender7DataString(QString s) { layers[6].fromString(s, true); }
    void setRender8DataString(QString s) { layers[7].fromString(s, true); }
    void setAutomationLayer(int layer);
    void setAutomation(int state);
    void setParamChangeMode(ParamChangeModes pcm) { paramChangeMode = pcm; }
    void setUseWheel(bool on) { useWheel = on; }
    void animationTimerExpired();
    void blinkTimerExpired();
    virtual void setValue(double value);
    void setEnableOffsetCorona(bool enable);
    void setValueOffset(double off);

protected Q_SLOTS:
    void buttonToggled(bool on);

protected:
    bool event(QEvent* e) override;
    void childEvent(QChildEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // Shows v: checked from a half (two states) or the third it lies in (three).
    void showValue(double v);

    ParamChangeModes paramChangeMode = None;
    double valueOffset = 0.0;
    double storedValue = 0.0;
    bool enableOffsetCorona = false;
    bool mousePressed = false;
    bool useWheel = false;
    float wheelAccumulator = 0.0f;
};

// A button whose state index picks the shown frame; a right press can be
// reported instead of pressing it.
class qxMultiStateButton : public qxPushButton {
    Q_OBJECT
    Q_PROPERTY(int stateIndex READ getStateIndex WRITE setStateIndex)
    Q_PROPERTY(bool specialRightClick READ getSpecialRightClick WRITE setSpecialRightClick)
public:
    using qxPushButton::qxPushButton;
    int getStateIndex() const { return stateIndex; }
    bool getSpecialRightClick() const { return specialRightClick; }

Q_SIGNALS:
    void rightPressed();

public Q_SLOTS:
    void setStateIndex(int s);
    void setSpecialRightClick(bool s) { specialRightClick = s; }

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    int stateIndex = 0;
    bool specialRightClick = false;
};

class qxSoloMuteButton : public qxPushButton {
    Q_OBJECT
public:
    using qxPushButton::qxPushButton;

Q_SIGNALS:
    void unSoloMuteAll();
    void muteSoloExclusive();
};
