/*
 * Declares the knob's settings as Qt properties over plain fields, each with a getter and a setter
 * slot. Most setters clamp or normalise their input, and repaint when the setting shows in the
 * picture. setKnobMode, setReleaseMode, setResolution and the continuous-dial setters only store.
 * The protected event handlers turn input into the declared signals and valueChanged. The private
 * fields from changing on hold the state of one gesture across press, moves and release.
 */
#pragma once
#include "qxFrame.h"

#include <QPoint>

// The toolkit's rotary knob: dragged (round or linear), turned by the wheel
// and Alt-clicked to its default. It never stores a user's change: it emits
// valueChanged (or changeMorphLength) and the bound parameter sets the value
// back through setValue. Its layers are drawn by value: the knob animation,
// an orbiting pointer, corona and morph wedges, a caution layer and the
// automation layer. Angles run clockwise from straight down. GUI thread.
class qxPoti : public qxFrame {
    Q_OBJECT
public:
    // Circular follows the pointer's angle, and turns relatively with Ctrl. RelativeCircular
    // follows turns. UpDown and Default both drag linearly.
    enum KnobMode { Circular = 0, RelativeCircular = 1, UpDown = 2, Default = 3 };
    // snapToDefault returns the knob to defaultValue on every release.
    enum ReleaseMode { doNothing = 0, snapToDefault = 1 };
    // Relative draws the corona wedge between the value and the value plus valueOffset; Absolute
    // draws it from zeroValue.
    enum OffsetCoronaType { Relative = 0, Absolute = 1 };
    Q_ENUM(KnobMode)
    Q_ENUM(ReleaseMode)
    Q_ENUM(OffsetCoronaType)

private:
    // The continuous-dial properties are not designable.
    Q_PROPERTY(KnobMode knobMode READ getKnobMode WRITE setKnobMode)
    Q_PROPERTY(int minAngle READ getMinAngle WRITE setMinAngle)
    Q_PROPERTY(int maxAngle READ getMaxAngle WRITE setMaxAngle)
    Q_PROPERTY(double value READ value WRITE setValue)
    Q_PROPERTY(double zeroValue READ getZeroValue WRITE setZeroValue)
    Q_PROPERTY(double defaultValue READ getDefaultValue WRITE setDefaultValue)
    Q_PROPERTY(double resolution READ getResolution WRITE setResolution)
    Q_PROPERTY(double minWidth READ getMinWidth WRITE setMinWidth)
    Q_PROPERTY(bool inverted READ isInverted WRITE setInverted)
    Q_PROPERTY(bool continuousDial READ getContinuousDial WRITE setcontinuousDial DESIGNABLE false)
    Q_PROPERTY(int continuousDialSteps READ getContinuousDialSteps WRITE setcontinuousDialSteps DESIGNABLE false)
    Q_PROPERTY(ReleaseMode releaseMode READ getReleaseMode WRITE setReleaseMode)
    Q_PROPERTY(double morphLength READ getMorphLength WRITE setMorphLength)
    Q_PROPERTY(bool showMorph READ getShowMorph WRITE setShowMorph)
    Q_PROPERTY(QPoint morphOffset READ getMorphOffset WRITE setMorphOffset)
    Q_PROPERTY(int morphEnableLayer READ getMorphEnableLayer WRITE setMorphEnableLayer)
    Q_PROPERTY(int morphDisableLayer READ getMorphDisableLayer WRITE setMorphDisableLayer)
    Q_PROPERTY(int coronaLayer READ getCoronaLayer WRITE setCoronaLayer)
    Q_PROPERTY(int coronaBackgroundLayer READ getCoronaBackgroundLayer WRITE setCoronaBackgroundLayer)
    Q_PROPERTY(bool enableOffsetCorona READ getEnableOffsetCorona WRITE setEnableOffsetCorona)
    Q_PROPERTY(OffsetCoronaType offsetCoronaType READ getOffsetCoronaType WRITE setOffsetCoronaType)
    Q_PROPERTY(QPoint knobOffset READ getKnobOffset WRITE setKnobOffset)
    Q_PROPERTY(int knobRadius READ getKnobRadius WRITE setKnobRadius)
    Q_PROPERTY(double valueOffset READ getValueOffset WRITE setValueOffset)
    Q_PROPERTY(int cautionLayer READ getCautionLayer WRITE setCautionLayer)
    Q_PROPERTY(int caution READ getCaution WRITE setCaution)

public:
    explicit qxPoti(QWidget* parent = nullptr);

    // The value last given to setValue, in 0..1; a drag alone does not change it.
    double value() const { return knobValue; }
    KnobMode getKnobMode() const { return knobMode; }
    int getMinAngle() const { return minAngle; }
    int getMaxAngle() const { return maxAngle; }
    double getZeroValue() const { return zeroValue; }
    double getDefaultValue() const { return defaultValue; }
    double getResolution() const { return resolution; }
    double getMinWidth() const { return minWidth; }
    bool isInverted() const { return inverted; }
    bool getContinuousDial() const { return continuousDial; }
    int getContinuousDialSteps() const { return continuousDialSteps; }
    ReleaseMode getReleaseMode() const { return releaseMode; }
    double getMorphLength() const { return morphLength; }
    bool getShowMorph() const { return showMorph; }
    QPoint getMorphOffset() const { return morphOffset; }
    int getMorphEnableLayer() const { return morphEnableLayer; }
    int getMorphDisableLayer() const { return morphDisableLayer; }
    int getCoronaLayer() const { return coronaLayer; }
    int getCoronaBackgroundLayer() const { return coronaBackgroundLayer; }
    bool getEnableOffsetCorona() const { return enableOffsetCorona; }
    OffsetCoronaType getOffsetCoronaType() const { return offsetCoronaType; }
    QPoint getKnobOffset() const { return knobOffset; }
    int getKnobRadius() const { return knobRadius; }
    double getValueOffset() const { return valueOffset; }
    int getCautionLayer() const { return cautionLayer; }
    int getCaution() const { return caution; }
    void setCautionLayer(int layer);
    void setCaution(int frame);

    // Virtual, so a subclass can change what a requested value emits.
    virtual void emitValueChange(double v);
    virtual void emitValueChangedBy(double by);

    // Radians clockwise from straight down: of a widget point, of a value.
    double pointAngle(double x, double y) const;
    double valueAngle(double v) const;
    // Angles into 0..359; a negative one to 360 - (|a| mod 360).
    static int normalisedAngle(int a);

    void paintContent(QPainter& p) override;
    bool paintFromCache(QPaintEvent* e) override;

Q_SIGNALS:
    // The requested morph length, counted from the knob value.
    void changeMorphLength(double value);
    // Emitted on Alt-left-click while the morph is shown.
    void unassignMorph();
    // Emitted on each left-button release.
    void displayValueRequested();
    // The first argument is 0 as emitted by emitValueChangedBy; by is the step a linear drag or
    // wheel notch asked for.
    void valueChangedBy(double, double by);

public Q_SLOTS:
    // Takes effect on the next move; no repaint.
    void setKnobMode(KnobMode mode) { knobMode = mode; }
    void setReleaseMode(ReleaseMode mode) { releaseMode = mode; }
    void setMinAngle(int angle);
    void setMaxAngle(int angle);
    void setMorphLength(double value);
    void setShowMorph(bool on);
    void setMorphEnableLayer(int layer);
    void setMorphDisableLayer(int layer);
    void setMorphOffset(QPoint offset);
    void setKnobOffset(QPoint offset);
    void setKnobRadius(int r);
    void setInverted(bool inv);
    void setcontinuousDial(bool on) { continuousDial = on; }
    void setcontinuousDialSteps(int steps) { continuousDialSteps = steps; }
    void setMinWidth(double width);
    // Clamps to 0..1 and moves the frame position to the nearest frame.
    void setValue(double value) override;
    // Sets the frame, then the value that frame stands for, which sets the position again.
    void setPosition(int pos) override;
    void setCoronaLayer(int layer);
    void setCoronaBackgroundLayer(int layer);
    void setEnableOffsetCorona(bool enable);
    void setOffsetCoronaType(OffsetCoronaType type);
    void setValueOffset(double off);
    void setZeroValue(double value);
    void setDefaultValue(double value);
    // The value change per pixel of linear drag; not clamped.
    void setResolution(double value) { resolution = value; }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    int frameSteps() const; // n: 1 for a fake layer 0, else its frame count
    int dragModeFrom(Qt::KeyboardModifiers mods) const;
    // The value a drag moves: with the morph end in drag mode 3.
    double dragBase() const;
    void takeReference(QPoint at);
    // Cuts frame 0 of layer to the sector between the angles of values start and end, then draws
    // it.
    void drawWedge(QPainter& p, RenderData& layer, double start, double end, QPoint centreOffset);
    // Sets a field and repaints when it changed.
    template <typename T>
    void setAndRepaint(T& field, T value);

    // Default takes the linear drag path, like UpDown.
    KnobMode knobMode = Default;
    // Degrees clockwise from straight down; the defaults leave a 60 degree gap around the bottom.
    int minAngle = 30;
    int maxAngle = 330;
    double knobValue = 0.5;
    // The origin of the absolute corona and of the morph layer's wedge without morph.
    double zeroValue = 0.0;
    double defaultValue = 0.5;
    // Stored through float; 200 px of drag cover the whole range.
    double resolution = double(0.005f);
    // The narrowest wedge drawn, in value units.
    double minWidth = 0.02;
    bool inverted = false;
    bool continuousDial = false;
    // -1 gives the wrap no margin; n gives a margin of half of 1/n.
    int continuousDialSteps = -1;
    ReleaseMode releaseMode = doNothing;
    // The signed distance of the morph end from knobValue.
    double morphLength = 0.0;
    bool showMorph = false;
    QPoint morphOffset;
    // 1-based layer numbers; 0 matches no layer.
    int morphEnableLayer = 0;
    int morphDisableLayer = 0;
    // -1 disables the role.
    int coronaLayer = -1;
    int coronaBackgroundLayer = -1;
    bool enableOffsetCorona = false;
    OffsetCoronaType offsetCoronaType = Relative;
    QPoint knobOffset;
    // Below 1 the knob frame stays at the layer offset; from 1 it orbits at this radius.
    int knobRadius = 0;
    // Added to knobValue for the wedges; kept in -1..1.
    double valueOffset = 0.0;
    int cautionLayer = -1;
    // The frame shown on the caution layer; a negative one hides it.
    int caution = 0;

    // True from press to release, so begin and end signals are emitted once each.
    bool changing = false;
    int dragMode = 1; // 1 value, 2 value keeping the morph end, 3 morph end
    // The drag's reference point, moved when the value moves.
    int pressX = -1, pressY = -1;
    // dragBase at the reference point.
    double pressValue = 0.0;
    // The signed count of wheel notches that left the value unchanged; it enlarges the next step.
    int wheelCount = 0;
};
