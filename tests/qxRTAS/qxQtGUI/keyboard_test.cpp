// The keyboard display: key geometry and images, velocity and hit test,
// glissando, keyswitch marks, dimmed keys and octave numbers.

#include "PainterFixtures.h"
#include "ToolkitApplication.h"
#include "qxKeyboardDisplay.h"
#include "qxProductSettings.h"

#include <QMouseEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keyboard_test {

using namespace toolkittest;

namespace {

// Drives an 88-key qxKeyboardDisplay (keys 21 to 108 over 1040 pixels) through its cache image and
// mouse events. It checks key geometry in both drawing directions, velocity from click height,
// glissando sequences, the keyswitch mark, dimming, pressed keys and octave labels. The fixture
// logs each noteOn and noteOff signal as text in notes, and at() rebuilds the cache before
// sampling, so a test changes settings first and reads pixels after. The colour helpers grow green
// by 20 per frame, and the frame is the key's place among the white or black keys of its octave: C
// is white(0), A white(5), A# black(4).
QRgb white(int frame) { return qRgba(255, 20 * frame, 0, 255); }
QRgb black(int frame) { return qRgba(0, 20 * frame, 40, 255); }
QRgb whiteDown(int frame) { return qRgba(255, 20 * frame, 255, 255); }

// The left edge of white key k on 88 keys (from 21) drawn left to right.
int whiteLeft(int k)
{
    // Counts the white keys from 21 up to but not including k, each 20 pixels wide; whiteLeft(26)
    // counts keys 21, 23 and 24 and gives 60.
    int whites = 0;
    for (int i = 21; i < k; ++i)
        whites += !qxKeyboardDisplay::isBlack(i);
    return 20 * whites;
}

class Keyboard : public ::testing::Test {
protected:
    Keyboard()
    {
        // 52 white keys in 1040 pixels gives the 20-pixel white width checked below.
        keys.resize(1040, 100);
        keys.setLowKey(21);
        keys.setHighKey(108);
        // Layers 0 to 3 hold the white, black, pressed white and pressed black key animations.
        keys.layers[0].setPixmapAnimation("png/Test/Keys/white00.png");
        keys.layers[1].setPixmapAnimation("png/Test/Keys/black00.png");
        keys.layers[2].setPixmapAnimation("png/Test/Keys/whiteDown00.png");
        keys.layers[3].setPixmapAnimation("png/Test/Keys/blackDown00.png");
        // Notes are logged as "on key velocity" and "off key" so a whole sequence compares as one
        // vector.
        QObject::connect(&keys, &qxKeyboardDisplay::noteOn,
                         [this](int k, int v) { notes.push_back("on " + std::to_string(k) + " " + std::to_string(v)); });
        QObject::connect(&keys, &qxKeyboardDisplay::noteOff, [this](int k) { notes.push_back("off " + std::to_string(k)); });
    }
    ~Keyboard() override
    {
        // keyboardOctaveBase is global and the octave test changes it, so it is reset for the
        // tests that follow, and pending repaints are flushed while keys still exists.
        keyboardOctaveBase = 3;
        RepaintScheduler::flushRepaints();
    }
    QRgb at(int x, int y)
    {
        keys.updateCache();
        return keys.cache.pixel(x, y);
    }

    qxApplication& app = toolkitApplication();
    qxKeyboardDisplay keys;
    std::vector<std::string> notes;
};

TEST_F(Keyboard, EightyEightKeysInTenFortyPixels)
{
    EXPECT_EQ(keys.whiteWidth(), 20.0);
    EXPECT_EQ(keys.blackWidth(), 13);
    // Black keys sit on the boundary after the white key before them:
    // C# and F# at q + 1 - b = -9, D# and A# at -q = -3, G# at -(b / 2) = -6.
    struct Case {
        bool leftToRight;
        int x, y;
        QRgb colour;
    };
    // Row 30 lies in the black-key band and row 90 below it, where only white keys are drawn;
    // right to left the keys keep their places, with key 21 still at 0 and key 108 still ending at
    // 1039.
    const Case cases[] = {
        {true, 1, 90, white(5)},                      // key 21, A: 0..19
        {true, 16, 30, 0u},                           // white keys are clear up here
        {true, 17, 30, black(4)},                     // key 22, A#: 20 - 3 = 17 .. 29
        {true, 29, 30, black(4)},
        {true, 30, 30, 0u},
        {true, 25, 90, white(6)},                     // key 23, B: 20..39
        {true, whiteLeft(26) - 9, 30, black(0)},      // key 25, C#
        {true, whiteLeft(26) - 10, 30, 0u},
        {true, whiteLeft(26) + 3, 30, black(0)},
        {true, whiteLeft(26) + 4, 30, 0u},
        {true, whiteLeft(33) - 6, 30, black(3)},      // key 32, G#
        {true, whiteLeft(33) - 7, 30, 0u},
        {true, whiteLeft(35) - 3, 30, black(4)},      // key 34, A#
        {true, whiteLeft(30) - 9, 30, black(2)},      // key 30, F#
        {true, whiteLeft(28) - 3, 30, black(1)},      // key 27, D#
        {true, 1039, 90, white(0)},                   // key 108, C
        {false, 1030, 90, white(0)},                  // key 108 at the right edge
        {false, 1010, 90, white(6)},                  // key 107, B: 1000..1019
        {false, 977, 30, black(4)},                   // key 106, A#: left edge of A (980) - 3
        {false, 976, 30, 0u},
        {false, 5, 90, white(5)},                     // key 21, A, at the left edge
    };
    for (const Case& c : cases) {
        keys.setDrawLeftToRight(c.leftToRight);
        EXPECT_EQ(at(c.x, c.y), c.colour) << (c.leftToRight ? "-> " : "<- ") << c.x << "," << c.y;
    }
    keys.setDrawLeftToRight(true);
    // The C# offset moves key 25's left edge from whiteLeft(26) - 9 to whiteLeft(26) - 7.
    keys.setBlackOffsetCis(2);
    EXPECT_EQ(at(whiteLeft(26) - 7, 30), black(0));
    EXPECT_EQ(at(whiteLeft(26) - 8, 30), 0u) << "C# moved two pixels right";
}

TEST_F(Keyboard, TheClickHeightGivesTheVelocityAndBelowTheBlackKeysTheWhiteKeyIsHit)
{
    keys.setDrawLeftToRight(true);
    struct Case {
        QPoint at;
        const char* note;
    };
    // Velocity runs from 1 on the top row to 127 on row 99, and black keys reach high values
    // sooner: row 59 gives 124 on key 22 while row 70 on white key 23 gives only 89. The hit test
    // is not the drawn outline, since x 14 already hits key 22, whose image starts at 17.
    const Case cases[] = {
        {{5, 0}, "on 21 1"},     {{5, 99}, "on 21 127"},  {{5, 50}, "on 21 64"},
        {{22, 0}, "on 22 1"},    {{22, 59}, "on 22 124"}, {{22, 70}, "on 23 89"},
        {{14, 30}, "on 22 63"},  {{13, 30}, "on 21 38"},  {{1040, 50}, ""},
    };
    for (const Case& c : cases) {
        notes.clear();
        sendMouse(&keys, QEvent::MouseButtonPress, c.at);
        sendMouse(&keys, QEvent::MouseButtonRelease, c.at);
        if (*c.note)
            EXPECT_EQ(notes.at(0), c.note) << c.at.x() << "," << c.at.y();
        else
            EXPECT_TRUE(notes.empty()) << "beside the keys";
    }
    // The last hit was key 21 at x 13; the click beside the keys left the selection as it was.
    EXPECT_EQ(keys.getSelectedKey(), 21);
}

TEST_F(Keyboard, AGlissandoPlaysEachKeyAtTheFirstVelocity)
{
    keys.setGlissando(true);
    sendMouse(&keys, QEvent::MouseButtonPress, {5, 80});
    for (int x : {25, 45, 65, 85})
        sendMouse(&keys, QEvent::MouseMove, QPoint(x, 90));
    sendMouse(&keys, QEvent::MouseMove, {-5, 90}); // leaving ends the last note
    sendMouse(&keys, QEvent::MouseMove, {105, 90}); // back in with the button held
    sendMouse(&keys, QEvent::MouseButtonRelease, {105, 90});
    // Each move turns the old key off before the new one on, and all notes keep the press velocity
    // 102. Row 90 is below the black keys, so x 65 lands on key 26 (from 60) and x 105 on key 29
    // (from 100).
    const std::vector<std::string> expected = {
        "on 21 102", "off 21", "on 23 102", "off 23", "on 24 102", "off 24", "on 26 102",
        "off 26",    "on 28 102", "off 28", "on 29 102", "off 29",
    };
    EXPECT_EQ(notes, expected);
    notes.clear();
    sendMouse(&keys, QEvent::MouseMove, {125, 90});
    EXPECT_TRUE(notes.empty()) << "no glissando after the release";
}

TEST_F(Keyboard, OnlyTheCurrentKeyswitchIsMarked)
{
    keys.setCurKeyswitch(40);
    // Setting 41 clears the mark set for 40.
    keys.setCurKeyswitch(41);
    for (int k = 0; k < 128; ++k)
        EXPECT_EQ(keys.currentKeyswitchMark[k], k == 41) << k;
    keys.setDrawLeftToRight(true);
    // Key 41 is F, white frame 3, drawn tinted to show the mark.
    EXPECT_EQ(at(whiteLeft(41) + 5, 90), qxPixmap(artwork("png/Test/Keys/white03.png"), QColor(50, 200, 150), 155).pixel(5, 90));
    // A keyswitch above 127 leaves no key marked.
    keys.setCurKeyswitch(200);
    EXPECT_FALSE(keys.currentKeyswitchMark[41]);
}

TEST_F(Keyboard, KeysOutsideTheActiveRangeAreDimmed)
{
    keys.setDrawLeftToRight(true);
    keys.setActiveLowKey(24);
    // Key 21 lies below the active low key 24, so it is drawn at intensity 100.
    keys.setInactiveDrawIntensity(100);
    const QRgb dimmed = qxPixmap(artwork("png/Test/Keys/white05.png"), qxPixmap::Intensity(), 100).pixel(5, 90);
    EXPECT_EQ(at(5, 90), dimmed);
    EXPECT_EQ(at(whiteLeft(24) + 5, 90), white(0)) << "key 24 is active";
}

TEST_F(Keyboard, PressedKeysAndKeysOutsideTheNoteRange)
{
    keys.setDrawLeftToRight(true);
    // testNoteOn and testNoteOff are invoked by name through the meta-object system.
    QMetaObject::invokeMethod(&keys, "testNoteOn", Q_ARG(int, 21), Q_ARG(int, 100));
    EXPECT_EQ(at(5, 90), whiteDown(5));
    QMetaObject::invokeMethod(&keys, "testNoteOff", Q_ARG(int, 21));
    EXPECT_EQ(at(5, 90), white(5));

    qxKeyboardDisplay wide;
    wide.resize(200, 100);
    wide.setLowKey(120);
    wide.setHighKey(140);
    wide.setDrawLeftToRight(true);
    wide.layers[0].setPixmapAnimation("png/Test/Keys/white00.png");
    // Key 130 is beyond 127, so no down state is kept for it.
    QMetaObject::invokeMethod(&wide, "testNoteOn", Q_ARG(int, 130), Q_ARG(int, 100));
    EXPECT_FALSE(wide.keyDownAt(130));
    wide.updateCache(); // reads no mark beyond key 127
    std::vector<int> played;
    QObject::connect(&wide, &qxKeyboardDisplay::noteOn, [&](int k, int) { played.push_back(k); });
    // From 120 the white keys are 120, 122, 124, 125, 127, 129 and 131, so 6.5 widths is the
    // middle of key 131, which emits nothing; only key 120 is played.
    const int x = int(wide.whiteWidth() * 6.5); // key 131 (B)
    sendMouse(&wide, QEvent::MouseButtonPress, QPoint(x, 90));
    sendMouse(&wide, QEvent::MouseButtonRelease, QPoint(x, 90));
    sendMouse(&wide, QEvent::MouseButtonPress, {2, 90}); // key 120
    sendMouse(&wide, QEvent::MouseButtonRelease, {2, 90});
    EXPECT_EQ(played, std::vector<int>{120});
}

// The octave layer's text drawn into a key rectangle, as the test composes it.
QImage labelled(const QImage& key, const QString& text, const QFont& font, QRect r)
{
    // The copy leaves the passed key image untouched.
    QImage image = key.copy();
    QPainter p(&image);
    p.setPen(QColor(255, 255, 255));
    p.setFont(font);
    p.drawText(r, int(Qt::AlignBottom | Qt::AlignHCenter), text);
    return image;
}

TEST_F(Keyboard, OctaveNumbersFollowTheBaseAndTheirLayerIsNoBackground)
{
    keys.setDrawLeftToRight(true);
    keys.layers[6].setPixmapAnimation("png/Test/Keys/backA.png");
    keys.layers[6].textAlignment = 7;
    keys.layers[7].setPixmapAnimation("png/Test/Keys/backB.png");
    // Layer 7 supplies the octave numbers; layer 6 carries the alignment they use.
    keys.setOctaveNoLayer(7);
    struct Case {
        int base;
        int key;
        const char* text;
    };
    // In every case the label equals key / 12 + base - 5; key 60 at base 3 gives 5 + 3 - 5 = 3.
    const Case cases[] = {{3, 24, "0"}, {3, 60, "3"}, {4, 60, "4"}, {4, 24, "1"}};
    for (const Case& c : cases) {
        keyboardOctaveBase = c.base;
        keys.repaintNow();
        keys.updateCache();
        // The lower part of the key, where no black key lies and the label sits.
        QImage expected(21, 100, QImage::Format_ARGB32_Premultiplied);
        expected.fill(white(0));
        expected = labelled(expected, c.text, keys.font(), QRect(QPoint(0, 0), QPoint(20, 99)));
        // Rows 60 to 99 of the key are compared as a 20-by-40 block, and any differing pixel
        // fails.
        EXPECT_EQ(differingPixels(keys.cache.copy(whiteLeft(c.key), 60, 20, 40), expected.copy(0, 60, 20, 40)), 0)
            << c.base << " " << c.text;
    }
    QImage background(40, 20, QImage::Format_ARGB32_Premultiplied);
    background.fill(0u);
    {
        QPainter p(&background);
        keys.drawBackgroundLayers(p);
    }
    // While layer 7 is the octave layer only layer 6 is painted as background; with the octave
    // layer at 0, layer 7 is painted over it.
    EXPECT_EQ(background.pixel(5, 5), qRgba(0, 0, 90, 255)) << "layer 6 holds the numbers' settings";
    keys.setOctaveNoLayer(0);
    background.fill(0u);
    {
        QPainter p(&background);
        keys.drawBackgroundLayers(p);
    }
    EXPECT_EQ(background.pixel(5, 5), qRgba(200, 0, 0, 255));
}

} // namespace

} // namespace keyboard_test
