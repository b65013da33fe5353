/*
 * Declares a piano-keyboard widget whose look comes from eight serialized image layers and a set
 * of integer, boolean and colour properties. The setters generated by the two macros, and
 * setDrawLeftToRight, go through setAndRepaint, which stores a value and repaints only when it
 * changes; the layer slots and setGlissando store without repainting. Painting comes in through
 * paintContent or paintFromCache, and paintContent hands off to the virtual drawKeys so that a
 * subclass can replace how keys are drawn. The per-key arrays have 128 entries indexed by MIDI
 * key, which is why keyDownAt checks inMidiRange before it reads.
 */
#pragma once
#include "ChildPainter.h"

#include <QColor>
#include <QWidget>

// The on-screen piano keyboard: keys lowKey..highKey drawn from key images
// (layer 0 white, 1 black, 2 and 3 pressed, 4 shading, 5 edge marker, 6 and
// 7 background), sounding keys pressed, keys outside the active range
// dimmed, keyswitches tinted, octave numbers on the C keys. Mouse presses
// become notes with a velocity from the height of the click. Keys outside
// 0..127 are drawn but never marked, pressed or played. GUI thread.
class qxKeyboardDisplay : public QWidget, public ChildPainter {
    Q_OBJECT
    Q_PROPERTY(QString renderData READ renderData WRITE setRenderDataString DESIGNABLE false)
    Q_PROPERTY(QString render2Data READ render2Data WRITE setRender2DataString DESIGNABLE false)
    Q_PROPERTY(QString render3Data READ render3Data WRITE setRender3DataString DESIGNABLE false)
    Q_PROPERTY(QString render4Data READ render4Data WRITE setRender4DataString DESIGNABLE false)
    Q_PROPERTY(QString render5Data READ render5Data WRITE setRender5DataString DESIGNABLE false)
    Q_PROPERTY(QString render6Data READ render6Data WRITE setRender6DataString DESIGNABLE false)
    Q_PROPERTY(QString render7Data READ render7Data WRITE setRender7DataString DESIGNABLE false)
    Q_PROPERTY(QString render8Data READ render8Data WRITE setRender8DataString DESIGNABLE false)
    Q_PROPERTY(int lowKey READ getLowKey WRITE setLowKey)
    Q_PROPERTY(int highKey READ getHighKey WRITE setHighKey)
    Q_PROPERTY(int selectedKey READ getSelectedKey WRITE setSelectedKey)
    Q_PROPERTY(int curKeyswitch READ getCurKeyswitch WRITE setCurKeyswitch)
    Q_PROPERTY(int octaveNoLayer READ getOctaveNoLayer WRITE setOctaveNoLayer)
    Q_PROPERTY(int lowestKey READ getLowestKey WRITE setLowestKey)
    Q_PROPERTY(int highestKey READ getHighestKey WRITE setHighestKey)
    Q_PROPERTY(int activeLowKey READ getActiveLowKey WRITE setActiveLowKey)
    Q_PROPERTY(int activeHighKey READ getActiveHighKey WRITE setActiveHighKey)
    Q_PROPERTY(int inactiveDrawIntensity READ getInactiveDrawIntensity WRITE setInactiveDrawIntensity)
    Q_PROPERTY(int blackOffsetCis READ getBlackOffsetCis WRITE setBlackOffsetCis)
    Q_PROPERTY(int blackOffsetDis READ getBlackOffsetDis WRITE setBlackOffsetDis)
    Q_PROPERTY(int blackOffsetFis READ getBlackOffsetFis WRITE setBlackOffsetFis)
    Q_PROPERTY(int blackOffsetGis READ getBlackOffsetGis WRITE setBlackOffsetGis)
    Q_PROPERTY(int blackOffsetAis READ getBlackOffsetAis WRITE setBlackOffsetAis)
    Q_PROPERTY(bool drawLeftToRight READ getDrawLeftToRight WRITE setDrawLeftToRight)
    Q_PROPERTY(bool glissando READ getGlissando WRITE setGlissando)
    Q_PROPERTY(QColor keyswitchWhiteColor READ getKeyswitchWhiteColor WRITE setKeyswitchWhiteColor)
    Q_PROPERTY(QColor keyswitchBlackColor READ getKeyswitchBlackColor WRITE setKeyswitchBlackColor)
    Q_PROPERTY(QColor curKeyswitchWhiteColor READ getCurKeyswitchWhiteColor WRITE setCurKeyswitchWhiteColor)
    Q_PROPERTY(QColor curKeyswitchBlackColor READ getCurKeyswitchBlackColor WRITE setCurKeyswitchBlackColor)
    Q_PROPERTY(QColor rexWhiteColor READ getRexWhiteColor WRITE setRexWhiteColor)
    Q_PROPERTY(QColor rexBlackColor READ getRexBlackColor WRITE setRexBlackColor)

public:
    explicit qxKeyboardDisplay(QWidget* parent = nullptr);

    // The double modulo maps negative keys into 0..11 before the shift, so key -1 tests the same
    // bit as key 11 and key 13 the same bit as key 1; the result repeats every twelve keys.
    static bool isBlack(int key) { return (0x54A >> (((key % 12) + 12) % 12)) & 1; }
    // These are the bounds for indexing the 128-entry per-key arrays; -1 and 128 both fail.
    static bool inMidiRange(int key) { return key >= 0 && key <= 127; }

    // Property numbering starts with the unnumbered renderData, while layers start at 0:
    // renderNData reads layers[N - 1].
    QString renderData() const { return layers[0].toString(); }
    QString render2Data() const { return layers[1].toString(); }
    QString render3Data() const { return layers[2].toString(); }
    QString render4Data() const { return layers[3].toString(); }
    QString render5Data() const { return layers[4].toString(); }
    QString render6Data() const { return layers[5].toString(); }
    QString render7Data() const { return layers[6].toString(); }
    QString render8Data() const { return layers[7].toString(); }

// Generates a getter and a setter for each integer property; the setter goes through
// setAndRepaint, so writing the value already held triggers no repaint.
#define QX_KEYBOARD_INT(Name, field)                                                                            \
    int get##Name() const { return field; }                                                                     \
    void set##Name(int v) { setAndRepaint(field, v); }
    QX_KEYBOARD_INT(LowKey, lowKey)
    QX_KEYBOARD_INT(HighKey, highKey)
    QX_KEYBOARD_INT(SelectedKey, selectedKey)
    QX_KEYBOARD_INT(OctaveNoLayer, octaveNoLayer)
    QX_KEYBOARD_INT(LowestKey, lowestKey)
    QX_KEYBOARD_INT(HighestKey, highestKey)
    QX_KEYBOARD_INT(ActiveLowKey, activeLowKey)
    QX_KEYBOARD_INT(ActiveHighKey, activeHighKey)
    QX_KEYBOARD_INT(InactiveDrawIntensity, inactiveDrawIntensity)
    QX_KEYBOARD_INT(BlackOffsetCis, blackOffsetCis)
    QX_KEYBOARD_INT(BlackOffsetDis, blackOffsetDis)
    QX_KEYBOARD_INT(BlackOffsetFis, blackOffsetFis)
    QX_KEYBOARD_INT(BlackOffsetGis, blackOffsetGis)
    QX_KEYBOARD_INT(BlackOffsetAis, blackOffsetAis)
#undef QX_KEYBOARD_INT
    bool getDrawLeftToRight() const { return drawLeftToRight; }
    void setDrawLeftToRight(bool on) { setAndRepaint(drawLeftToRight, on); }
    bool getGlissando() const { return glissando; }
    // Unlike the other setters, this one stores without comparing or repainting.
    void setGlissando(bool on) { glissando = on; }
    int getCurKeyswitch() const { return curKeyswitch; }
    void setCurKeyswitch(int key);
// The same pattern for colours: QColor's inequality decides whether to repaint, and it compares
// alpha too, so a colour that differs only in alpha still counts as a change.
#define QX_KEYBOARD_COLOUR(Name, field)                                                                         \
    QColor get##Name() const { return field; }                                                                  \
    void set##Name(const QColor& c) { setAndRepaint(field, c); }
    QX_KEYBOARD_COLOUR(KeyswitchWhiteColor, keyswitchWhiteColor)
    QX_KEYBOARD_COLOUR(KeyswitchBlackColor, keyswitchBlackColor)
    QX_KEYBOARD_COLOUR(CurKeyswitchWhiteColor, curKeyswitchWhiteColor)
    QX_KEYBOARD_COLOUR(CurKeyswitchBlackColor, curKeyswitchBlackColor)
    QX_KEYBOARD_COLOUR(RexWhiteColor, rexWhiteColor)
    QX_KEYBOARD_COLOUR(RexBlackColor, rexBlackColor)
#undef QX_KEYBOARD_COLOUR

    // White key width (a fraction of a pixel) and black key width (odd).
    double whiteWidth() const;
    int blackWidth() const;
    // The extra offset of a black key from the white key boundary it sits on.
    int blackOffset(int key) const;
    // The key under a point; -1 for none.
    int keyAtPos(int x, int y) const;
    int keyAt(int x, int width, bool belowBlackKeys) const;
    // Keys outside 0..127 read as not down instead of indexing past the end of keyDown.
    bool keyDownAt(int key) const { return inMidiRange(key) && keyDown[key]; }

    virtual void refresh() { repaintNow(); }
    virtual void drawKeys(QPainter& p);
    // This is virtual so that a subclass can treat more than one key as selected; the default
    // compares with selectedKey, which starts at -1 and so matches no key until it is set.
    virtual bool isSelectedKey(int key) { return key == selectedKey; }
    virtual void drawBlackKey(QPainter& p, int key, const QRect& r, bool pressed);
    virtual void drawWhiteKey(QPainter& p, int key, const QRect& r, bool pressed);
    virtual void drawBackgroundLayers(QPainter& p);

    // Delegates to the virtual drawKeys, so a subclass replaces key drawing there rather than
    // here.
    void paintContent(QPainter& p) override { drawKeys(p); }
    bool paintFromCache(QPaintEvent* e) override;

    // Per-key state indexed by MIDI key 0..127; the empty braces start all three flag arrays
    // false.
    bool currentKeyswitchMark[128] = {};
    bool keyDown[128] = {};
    bool keyswitchMark[128] = {};
    uint8_t keyState[128];

Q_SIGNALS:
    void noteOn(int key, int vel);
    void noteOff(int key);
    void hoveringKey(int key);
    void contextMenuRequested(int key, QPoint pos);

public Q_SLOTS:
    // These are the WRITE functions of the layer-string properties; they parse into layers and,
    // unlike the setAndRepaint setters, do not repaint here.
    void setRenderDataString(QString s) { layers[0].fromString(s, true); }
    void setRender2DataString(QString s) { layers[1].fromString(s, true); }
    void setRender3DataString(QString s) { layers[2].fromString(s, true); }
    void setRender4DataString(QString s) { layers[3].fromString(s, true); }
    void setRender5DataString(QString s) { layers[4].fromString(s, true); }
    void setRender6DataString(QString s) { layers[5].fromString(s, true); }
    void setRender7DataString(QString s) { layers[6].fromString(s, true); }
    void setRender8DataString(QString s) { layers[7].fromString(s, true); }

private Q_SLOTS:
    void testNoteOn(int key, int vel);
    void testNoteOff(int key);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void childEvent(QChildEvent* e) override;

private:
    // Both arguments share T, so a call must pass a value of exactly the field's type; an int
    // literal for a bool field would not deduce.
    template <typename T>
    void setAndRepaint(T& field, const T& value)
    {
        // Comparing first means that writing an unchanged value costs no repaint.
        if (field != value) {
            field = value;
            repaintNow();
        }
    }
    // The key's image tinted for its marks, or dimmed outside the active range.
    qxPixmap tinted(const qxPixmap& image, int key) const;
    void drawKeyImage(QPainter& p, RenderData& layer, int frame, int key, const QRect& r, QPoint at);

    // The defaults draw the whole range 0..127.
    int lowKey = 0;
    int highKey = 127;
    // -1 lies outside 0..127, so it names no key.
    int selectedKey = -1;
    int octaveNoLayer = 0;
    int pressedKey = -1;
    int curKeyswitch = -1;
    bool glissando = false;
    bool glissandoDrag = false;
    int lastVelocity = 0;
    // The defaults -1 and 128 sit one beyond each end of 0..127, so every MIDI key lies strictly
    // between each pair.
    int lowestKey = -1;
    int highestKey = 128;
    int activeLowKey = -1;
    int activeHighKey = 128;
    int inactiveDrawIntensity = 128;
    bool drawLeftToRight = false;
    int blackOffsetCis = 0, blackOffsetDis = 0, blackOffsetFis = 0, blackOffsetGis = 0, blackOffsetAis = 0;
    // The fourth component is alpha, so the keyswitch tints start partly transparent; the
    // current-keyswitch colours differ from the others only in green.
    QColor keyswitchWhiteColor{50, 100, 150, 155};
    QColor keyswitchBlackColor{50, 100, 150, 155};
    QColor curKeyswitchWhiteColor{50, 200, 150, 155};
    QColor curKeyswitchBlackColor{50, 200, 150, 155};
    QColor rexWhiteColor{0, 128, 64, 128};
    QColor rexBlackColor{0, 128, 64, 128};
};
