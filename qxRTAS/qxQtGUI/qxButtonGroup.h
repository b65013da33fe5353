/*
 * Declares a designer-facing radio button, a skinned radio button, an id-keyed button group and a
 * painted one-parameter group built on that group. The radio button's id lives in its parent
 * group's map and is reached through the buttonGroupId property. Both skinned classes expose their
 * layers as string properties. qxButtonGroup inherits the id bookkeeping and adds a position,
 * which chooses the layer drawn, and a value derived from the position.
 */
#pragma once
#include "ChildPainter.h"
#include "qxButton.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QMap>
#include <QRadioButton>

class QContextMenuEvent;

// A radio button whose group id is a designer property, kept by the
// qxButtonGroup it lies in (-1 elsewhere).
class qxDesignerRadioButton : public QRadioButton {
    Q_OBJECT
    Q_PROPERTY(int buttonGroupId READ buttonGroupId WRITE setButtonGroupId)
public:
    using QRadioButton::QRadioButton;
    // -1 unless the parent is a qxButtonGroup holding this button.
    int buttonGroupId() const;
    // Removes and re-inserts this button in its parent group, where insert's rules for -1 and
    // lower ids apply. A refused button ends up in no group.
    void setButtonGroupId(int id);
};

// A radio button painted from layers as the push buttons are; on is checked.
class qxRadioButton : public qxDesignerRadioButton, public ChildPainterButton {
    Q_OBJECT
    Q_PROPERTY(int automation READ getAutomation WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ getAutomationLayer WRITE setAutomationLayer)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
    Q_PROPERTY(bool drawHoverBeforeDown READ getDrawHoverBeforeDown WRITE setDrawHoverBeforeDown)
    Q_PROPERTY(int animationSpeed READ getAnimationSpeed WRITE setAnimationSpeed)
    Q_PROPERTY(QString renderOffData READ renderOffData WRITE setRenderOffDataString)
    Q_PROPERTY(QString renderOnData READ renderOnData WRITE setRenderOnDataString)
    Q_PROPERTY(QString renderHoverData READ renderHoverData WRITE setRenderHoverDataString)
public:
    // Paints opaquely and advances its animation on each timer timeout.
    explicit qxRadioButton(QWidget* parent = nullptr);

    int getAutomation() const { return automation; }
    int getAutomationLayer() const { return automationLayer; }
    bool getDrawHoverBeforeDown() const { return drawHoverBeforeDown; }
    void setDrawHoverBeforeDown(bool on);
    int getAnimationSpeed() const { return animationSpeed; }
    // renderNData reads layer N-1; layer 0 is exposed as renderOffData.
    QString render2Data() const { return layers[1].toString(); }
    QString render3Data() const { return layers[2].toString(); }
    QString render4Data() const { return layers[3].toString(); }
    QString render5Data() const { return layers[4].toString(); }
    QString render6Data() const { return layers[5].toString(); }
    QString render7Data() const { return layers[6].toString(); }
    QString render8Data() const { return layers[7].toString(); }
    QString renderOffData() const { return layers[0].toString(); }
    QString renderOnData() const { return onData.toString(); }
    QString renderHoverData() const { return hoverData.toString(); }

    // For a radio button the on look follows the checked state.
    bool isOn() const override { return isChecked(); }
    void paintContent(QPainter& p) override;

Q_SIGNALS:
    // Global position of the context menu event; showing a menu is left to the receiver.
    void contextMenuRequested(QPoint pos);
    void doubleClicked();
    // Carries drag enter, move, leave and drop events, which the button then reports as handled.
    void dragAndDropEvent(QEvent* e);

public Q_SLOTS:
    void setAnimationSpeed(int speed);
    void setRenderOffDataString(QString s) { layers[0].fromString(s, true); }
    void setRenderOnDataString(QString s) { onData.fromString(s, true); }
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
    void animationTimerExpired();
    void contextMenuEvent(QContextMenuEvent* e) override;

protected:
    bool event(QEvent* e) override;
    // Draws from the cache, then live text over it with the off, on or disabled data.
    void paintEvent(QPaintEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
};

// A group box that keeps skinned buttons by id, optionally exclusive, and
// reports their presses, releases and clicks by id. Only exclusive buttons
// are taken in: every button while exclusive is set, radio buttons while
// radioButtonExclusive is. GUI thread.
class qxButtonGroupBase : public QGroupBox {
    Q_OBJECT
    Q_PROPERTY(bool exclusive READ isExclusive WRITE setExclusive)
    Q_PROPERTY(bool radioButtonExclusive READ isRadioButtonExclusive WRITE setRadioButtonExclusive)
    Q_PROPERTY(int selectedId READ selectedId WRITE setButton)
public:
    explicit qxButtonGroupBase(QWidget* parent = nullptr);

    bool isExclusive() const { return exclusive; }
    void setExclusive(bool on);
    bool isRadioButtonExclusive() const { return radioButtonExclusive; }
    void setRadioButtonExclusive(bool on);
    // The id of the one checked checkable button; -1 for none or several.
    int selectedId() const;

    // The id b got, or -1 when it was refused. An id below -1 takes the next
    // automatic id (-2, -3, ...), -1 the lowest free one.
    int insert(QAbstractButton* b, int id = -1);
    // A button that is not held is ignored.
    void remove(QAbstractButton* b);
    int id(QAbstractButton* b) const;
    // Number of held buttons; qxButtonGroup uses it as n in position / (n - 1).
    int count() const { return buttons.size(); }
    // Repaints every child widget recognised as a ChildPainterButton, held or not.
    void repaintButtons();

Q_SIGNALS:
    // These three carry the sending button's id; a sender without an id emits nothing.
    void pressed(int id);
    void released(int id);
    void clicked(int id);

public Q_SLOTS:
    // Checks the button with that id, if one is held, and repaints all; also the write side of
    // selectedId.
    void setButton(int id);

protected Q_SLOTS:
    // insert connects these to each held button's matching signal.
    void buttonPressed();
    void buttonReleased();
    void buttonClicked();

private:
    // The inner group is exclusive while either flag is set.
    void updateExclusive();

    bool exclusive = false;
    // On by default, so radio buttons are accepted and the inner group is exclusive from
    // construction.
    bool radioButtonExclusive = true;
    // Id to button, and the only source of reported ids: below -1 automatic, zero and up explicit
    // or the lowest free.
    QMap<int, QAbstractButton*> buttons;
    // Used for exclusivity only; the negative ids it assigns are never reported.
    QButtonGroup group;
};

// A painted button group that stands for one parameter: the position is
// the checked button's index, the value position / (n - 1).
class qxButtonGroup : public qxButtonGroupBase, public ChildPainter {
    Q_OBJECT
    Q_PROPERTY(bool emitValue READ getEmitValue WRITE setEmitValue)
    Q_PROPERTY(int position READ getPosition WRITE setPosition)
    Q_PROPERTY(int automation READ getAutomation WRITE setAutomation)
    Q_PROPERTY(int automationLayer READ getAutomationLayer WRITE setAutomationLayer)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(QString render1Data READ render1Data WRITE setRender1DataString)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString)
public:
    explicit qxButtonGroup(QWidget* parent = nullptr);

    bool getEmitValue() const { return emitValue; }
    int getPosition() const { return position; }
    int getAutomation() const { return automation; }
    int getAutomationLayer() const { return automationLayer; }
    // Position over n - 1 for n held buttons; 0 with fewer than two.
    virtual double value() const;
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
    void positionChanged(int pos);
    void valueChanged(double value);
    void sendRenderDataString(QString s);

public Q_SLOTS:
    // Stores, repaints and emits positionChanged only when the position changes.
    virtual void setPosition(int pos);
    virtual void setEmitValue(bool emitValue);
    virtual void setValue(double value);
    void setAutomationLayer(int layer);
    void setAutomation(int state);
    // Always repaints first; the clicked id becomes the position only while emitValue is set.
    void childButtonClicked(int id);
    void setRender1DataString(QString s) { layers[0].fromString(s, true); }
    void setRender2DataString(QString s) { layers[1].fromString(s, true); }
    void setRender3DataString(QString s) { layers[2].fromString(s, true); }
    void setRender4DataString(QString s) { layers[3].fromString(s, true); }
    void setRender5DataString(QString s) { layers[4].fromString(s, true); }
    void setRender6DataString(QString s) { layers[5].fromString(s, true); }
    void setRender7DataString(QString s) { layers[6].fromString(s, true); }
    void setRender8DataString(QString s) { layers[7].fromString(s, true); }
    // Sends layer 1's data for on and layer 0's for off.
    void sendRenderDataState(bool on);
    void sendRenderDataState(int state);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // Index of the layer drawn; value() is derived from it.
    int position = 0;
    // Off by default: a click then repaints without moving the position or emitting valueChanged.
    bool emitValue = false;
};
