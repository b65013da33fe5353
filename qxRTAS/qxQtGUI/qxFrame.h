/*
 * Declares three classes: qxFrame, a widget that paints eight ChildPainter layers and exposes each
 * through a QString property; QDesignerWidgetStack, a QStackedWidget with wrapping arrow buttons;
 * and qxWidgetStack, which paints layers over such a stack. The per-layer getters and slots are
 * thin forwards to the layers array: the Nth render property names layers[N-1], and qxFrame calls
 * its first one renderData. qxFrame and qxWidgetStack each keep their own position field and their
 * own setPosition.
 */
#pragma once
#include "ChildPainter.h"
#include "ValueStringRequester.h"

#include <QStackedWidget>
#include <QWidget>

class Dispatcher;
class FormWindow;
class QAction;
class QToolButton;

// The base of the toolkit's skinned controls and pages: a widget painted
// from eight layers (renderData is layer 0, render8Data layer 7) whose
// position picks the frame of the animated layer. Setting the dynamic
// property "target" binds it through the first ancestor whose "dispatcher"
// property holds a Dispatcher. GUI thread.
class qxFrame : public QWidget, public ChildPainter, public ValueStringRequester {
    Q_OBJECT
    Q_PROPERTY(int position READ getPosition WRITE setPosition)
    Q_PROPERTY(int automation READ getAutomation WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ getAutomationLayer WRITE setAutomationLayer)
    Q_PROPERTY(QString renderData READ renderData WRITE setRenderDataString DESIGNABLE false)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString DESIGNABLE false)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString DESIGNABLE false)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString DESIGNABLE false)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString DESIGNABLE false)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString DESIGNABLE false)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString DESIGNABLE false)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString DESIGNABLE false)
public:
    // A non-null name becomes the object name, read as Latin-1.
    explicit qxFrame(QWidget* parent = nullptr, const char* name = nullptr);

    int getPosition() const { return position; }
    int getAutomation() const { return automation; }
    int getAutomationLayer() const { return automationLayer; }
    QString renderData() const { return layerText(0); }
    QString render2Data() const { return layerText(1); }
    QString render3Data() const { return layerText(2); }
    QString render4Data() const { return layerText(3); }
    QString render5Data() const { return layerText(4); }
    QString render6Data() const { return layerText(5); }
    QString render7Data() const { return layerText(6); }
    QString render8Data() const { return layerText(7); }

    // Emits getValueText with the format as the text; the slots' result.
    QString requestValueString(QString format, double value) override;
    void paintContent(QPainter& p) override;
    // The image, then every layer's text (or its pre-rendered image) on top.
    bool paintFromCache(QPaintEvent* e) override;
    // refresh is a plain repaintNow; being virtual, it can be overridden by subclasses.
    virtual void refresh() { repaintNow(); }

    // The Dispatcher of the first ancestor (or o itself) that holds one.
    static Dispatcher* findDispatcher(QObject* o);

Q_SIGNALS:
    void positionChanged(int pos);
    void valueChanged(double value);
    void beginValueChange();
    void endValueChange();
    // txt is passed by reference so that a slot can fill in the text; requestValueString reads it
    // back after emitting.
    void getValueText(QString& txt, double value);
    // pos is in global coordinates.
    void contextMenuRequested(QPoint pos);
    // Emitted on a left-button press.
    void clicked();
    void enteredFrame();
    void leftFrame();
    // Carries one layer's render string, chosen by sendRenderDataState.
    void sendRenderDataString(QString s);

public Q_SLOTS:
    void setAutomationLayer(int layer);
    void setAutomation(int state);
    // Repaints on a change but emits nothing.
    virtual void setPosition(int pos);
    virtual void setPositionWithoutValue(int pos);
    void sendRenderDataState(bool on);
    // The int overload picks the layer by state, clamped to 0..7; the bool overload picks layer 1
    // for true and layer 0 for false.
    void sendRenderDataState(int state);
    // Position from a value 0..1, or layer 0's text through getValueText.
    virtual void setValue(double value);
    void setRenderDataString(QString s) { setLayerText(0, s); }
    void setRender2DataString(QString s) { setLayerText(1, s); }
    void setRender3DataString(QString s) { setLayerText(2, s); }
    void setRender4DataString(QString s) { setLayerText(3, s); }
    void setRender5DataString(QString s) { setLayerText(4, s); }
    void setRender6DataString(QString s) { setLayerText(5, s); }
    void setRender7DataString(QString s) { setLayerText(6, s); }
    void setRender8DataString(QString s) { setLayerText(7, s); }

protected:
    // Intercepts changes of the dynamic "target" property to rebind through the Dispatcher.
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void enterEvent(QEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void childEvent(QChildEvent* e) override;

    // i is not checked; callers pass 0..7.
    QString layerText(int i) const { return layers[i].toString(); }
    void setLayerText(int i, const QString& s) { layers[i].fromString(s, true); }
    // Draws the layers' texts (or pre-rendered images) on the widget.
    void drawTexts();
    // One layer's text in its colour, size, place and alignment.
    void drawLayerText(QPainter& p, const RenderData& layer, const QString& text);

    // The frame index that paintContent hands to drawLayers; starts at 0.
    int position = 0;
};

// A page stack with previous and next arrows in its top-right corner;
// the page index wraps around at both ends.
class QDesignerWidgetStack : public QStackedWidget {
    Q_OBJECT
    Q_PROPERTY(int currentPage READ currentPage WRITE setCurrentPage STORED false)
    Q_PROPERTY(QString pageName READ pageName WRITE setPageName STORED false)
    Q_PROPERTY(bool _arrowsVisible READ arrowsVisible WRITE setArrowsVisible)
public:
    explicit QDesignerWidgetStack(QWidget* parent = nullptr);

    // Returns -1 while the stack is empty, as QStackedWidget::currentIndex does.
    int currentPage() const { return currentIndex(); }
    // Indexes outside 0..count()-1 wrap around instead of being rejected.
    void setCurrentPage(int i);
    QString pageName() const;
    // Renames the current page; does nothing when there is no current page.
    void setPageName(const QString& name);
    bool arrowsVisible() const { return arrowsShown; }

public Q_SLOTS:
    // Places both arrows in the top-right corner and applies arrowsShown; resizeEvent calls it so
    // the arrows follow the width.
    void updateButtons();
    // The form window argument is ignored.
    void createPage(FormWindow* fw, const char* name);
    void createPage(const char* name);
    void setArrowsVisible(bool Mode);
    void prevPage();
    void nextPage();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    // Child buttons created in the constructor; Qt deletes them together with the stack.
    QToolButton* prev;
    QToolButton* next;
    // The arrows start hidden.
    bool arrowsShown = false;
};

// A painted page stack.
class qxWidgetStack : public QDesignerWidgetStack, public ChildPainter {
    Q_OBJECT
    Q_PROPERTY(int position READ getPosition WRITE setPosition)
    Q_PROPERTY(QString render1Data READ render1Data WRITE setRender1DataString DESIGNABLE false)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString DESIGNABLE false)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString DESIGNABLE false)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString DESIGNABLE false)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString DESIGNABLE false)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString DESIGNABLE false)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString DESIGNABLE false)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString DESIGNABLE false)
public:
    explicit qxWidgetStack(QWidget* parent = nullptr);

    int getPosition() const { return position; }
    // Same layers as qxFrame, but the first property is named render1Data here.
    QString render1Data() const { return layers[0].toString(); }
    QString render2Data() const { return layers[1].toString(); }
    QString render3Data() const { return layers[2].toString(); }
    QString render4Data() const { return layers[3].toString(); }
    QString render5Data() const { return layers[4].toString(); }
    QString render6Data() const { return layers[5].toString(); }
    QString render7Data() const { return layers[6].toString(); }
    QString render8Data() const { return layers[7].toString(); }
    void paintContent(QPainter& p) override;

Q_SIGNALS:
    // Emitted by setPosition only when the position changes.
    void positionChanged(int pos);

public Q_SLOTS:
    // Unlike qxFrame::setPosition this is not virtual; it repaints, then emits positionChanged.
    void setPosition(int pos);
    void setRender1DataString(QString s) { layers[0].fromString(s, true); }
    void setRender2DataString(QString s) { layers[1].fromString(s, true); }
    void setRender3DataString(QString s) { layers[2].fromString(s, true); }
    void setRender4DataString(QString s) { layers[3].fromString(s, true); }
    void setRender5DataString(QString s) { layers[4].fromString(s, true); }
    void setRender6DataString(QString s) { layers[5].fromString(s, true); }
    void setRender7DataString(QString s) { layers[6].fromString(s, true); }
    void setRender8DataString(QString s) { layers[7].fromString(s, true); }
    // Switches to page id under the repaint lock.
    void raiseWidget(int id);
    // A null action is ignored.
    void raiseWidget(QAction* action);

protected Q_SLOTS:
    void receiveRaiseWidget(int id);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // paintContent draws the layers at this position.
    int position = 0;
};
