#pragma once
#include "qxFrame.h"

#include <QImage>

// A switch of n positions (the frames of layer 0) whose clickable zones are
// painted: the grey level of the grey-scale layer at a press picks the
// position (black the first, white the last); nearly transparent parts do
// not react. Dragging up or right and the wheel step through the positions,
// Alt-click picks the default. It emits valueChanged and receives its value
// back through setValue. GUI thread.
class qxPixelSwitch : public qxFrame {
    Q_OBJECT
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double defaultValue READ getDefaultValue WRITE setDefaultValue)
    Q_PROPERTY(int greyScaleLayer READ getGreyScaleLayer WRITE setGreyScaleLayer)
    Q_PROPERTY(bool endless READ isEndless WRITE setEndless)
    Q_PROPERTY(bool graphicalHelp READ getGraphicalHelp WRITE setGraphicalHelp)
public:
    explicit qxPixelSwitch(QWidget* parent = nullptr);

    // The value of the current position; 0.5 with fewer than two positions.
    double value() const;
    double getDefaultValue() const { return defaultValue; }
    int getGreyScaleLayer() const { return greyScaleLayer; }
    void setGreyScaleLayer(int layer) { greyScaleLayer = layer; }
    bool isEndless() const { return endless; }
    void setEndless(bool on) { endless = on; }
    bool getGraphicalHelp() const { return graphicalHelp; }
    void setGraphicalHelp(bool on) { graphicalHelp = on; }
    // The number of positions: 1 for a fake layer 0, else its frame count.
    int positions() const;
    const QImage& greyScaleMap() const { return greyMap; }

    void paintContent(QPainter& p) override;
    bool paintFromCache(QPaintEvent* e) override;

Q_SIGNALS:
    void mouseReleased();

public Q_SLOTS:
    void setValue(double value) override { qxFrame::setValue(value); }
    virtual void setDefaultValue(double value) { defaultValue = value; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    // The value of an index; a single position reads 0.5.
    double indexValue(int index) const;
    void emitIndexOf(double level);

    bool pressed = false;
    double defaultValue = 0.5;
    bool graphicalHelp = false;
    bool endless = false;
    int greyScaleLayer = 2;
    double pressY = 0.0, pressX = 0.0;
    double pressValue = 0.0;
    QImage greyMap;
};
