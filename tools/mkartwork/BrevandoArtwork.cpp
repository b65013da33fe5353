/*
 * Draws the instrument's artwork and hands each image, with its relative png path, to the save
 * function the caller passes in. The images include the background and logo, dial frame strips
 * with grey value maps, keyboard keys, footer and setup buttons, automation lights, switches, and
 * text labels in a loaded font. Small helpers give a transparent or solid canvas, a dial at a
 * given fraction and a rounded gradient button, and the draw functions build on them.
 * drawBrevandoSet runs the groups in a fixed order.
 */
#include "BrevandoArtwork.h"

#include "PlayPageLabels.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using Save = std::function<void(const QString&, const QImage&)>;

const QColor kInk(42, 33, 19);
const QColor kAccent(155, 223, 17);

QImage canvas(int w, int h)
{
    // A new QImage starts with undefined pixels, so it is cleared to transparent before anything
    // is painted.
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

QImage solid(int w, int h, QColor c)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(c);
    return image;
}

// A round dial with its pointer at fraction f of a 270-degree sweep.
QImage dial(int size, double f, QColor body, bool corona)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(size / 2.0, size / 2.0);
    // Leaves a 2-pixel margin so antialiased edges stay inside the image.
    const double r = size / 2.0 - 2;
    if (corona) {
        p.setPen(QPen(QColor(60, 60, 60), 3));
        // Qt angles are in sixteenths of a degree. This grey track runs 270° counterclockwise from
        // -45° (lower right) to 225° (lower left).
        p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), -45 * 16, 270 * 16);
        p.setPen(QPen(kAccent, 3));
        // The lit part starts at 225° and runs clockwise by 270f; at f = 0.5 it ends straight up
        // at 90°.
        p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 225 * 16, int(-270 * 16 * f));
    }
    // With a corona, the body shrinks by 6 pixels to leave room for the ring.
    const double k = corona ? r - 6 : r;
    // The gradient centre is moved up and left by a third of the radius, so the light seems to
    // come from the upper left.
    QRadialGradient g(c - QPointF(k / 3, k / 3), 1.4 * k);
    g.setColorAt(0, body.lighter(150));
    g.setColorAt(1, body.darker(180));
    p.setPen(QPen(QColor(20, 20, 20), 1));
    p.setBrush(g);
    p.drawEllipse(c, k, k);
    // f = 0 points at 225° (lower left), f = 0.5 at 90° (up), and f = 1 at -45° (lower right).
    const double a = qDegreesToRadians(225.0 - 270.0 * f);
    p.setPen(QPen(QColor(240, 235, 220), 2, Qt::SolidLine, Qt::RoundCap));
    // The sine is negated because image y grows downward. The pointer runs from 35% to 85% of the
    // radius.
    p.drawLine(c + QPointF(std::cos(a), -std::sin(a)) * k * 0.35, c + QPointF(std::cos(a), -std::sin(a)) * k * 0.85);
    return image;
}

void dialStrip(const Save& save, const QString& stem, int frames, int size, QColor body, bool corona)
{
    // Frame i uses i / (frames - 1), so 65 frames run 0, 1/64, …, 1 and are named 0000 to 0064. A
    // single frame uses 0 to avoid dividing by zero.
    for (int i = 0; i < frames; ++i)
        save(stem + QString::number(i).rightJustified(4, '0') + ".png",
             dial(size, frames > 1 ? double(i) / (frames - 1) : 0.0, body, corona));
}

// n bands of grey, position i at 255 i / (n - 1), as sectors of the dial's
// sweep around centre: a press reads the position under it.
QImage valueMap(int w, int h, QPointF centre, int n)
{
    // No fill is needed because the loop sets every pixel.
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // 0 at the sweep's start (lower left), 1 at its end (lower right)
            double a = qRadiansToDegrees(std::atan2(centre.y() - (y + 0.5), x + 0.5 - centre.x()));
            // atan2 gives degrees counterclockwise from the right with y flipped, so 225 - a is
            // how far clockwise the pixel lies from the sweep's start.
            double from = 225.0 - a;
            while (from < 0)
                from += 360.0;
            while (from >= 360.0)
                from -= 360.0;
            // The gap below the dial, from 270° to 360°, is split at 315°: pixels up to 315° read
            // as the end and those past it as the start.
            const double f = std::clamp(from > 315.0 ? 0.0 : from / 270.0, 0.0, 1.0);
            // Capped so f = 1 falls into the last band rather than band n.
            const int band = std::min(n - 1, int(f * n));
            // For example, a pixel straight above the centre has f = 0.5. With n = 7 that is band
            // 3, and 255 × 3 / 6 rounds to grey 128.
            const int grey = qRound(255.0 * band / (n - 1));
            image.setPixel(x, y, qRgba(grey, grey, grey, 255));
        }
    return image;
}

QImage button(int w, int h, QColor fill, QColor edge, double radius)
{
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, fill.lighter(130));
    g.setColorAt(1, fill.darker(130));
    p.setPen(QPen(edge, 1));
    p.setBrush(g);
    // The half-pixel offset and size of w - 1 put the 1-pixel edge on pixel centres inside the
    // image.
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), radius, radius);
    return image;
}

void drawKeys(const Save& save)
{
    // White keys: C D E F G A B, then the lowest and highest key's frame.
    for (bool down : {false, true})
        for (int i = 0; i < 8; ++i) {
            QImage key = canvas(14, 119);
            QPainter p(&key);
            QLinearGradient g(0, 0, 0, 119);
            g.setColorAt(0, down ? QColor(205, 200, 185) : QColor(245, 242, 232));
            g.setColorAt(1, down ? QColor(175, 170, 155) : QColor(225, 220, 205));
            // The body is 13 pixels wide and one shorter than the image. The last column is a dark
            // divider.
            p.fillRect(QRect(0, 0, 13, 118), g);
            p.fillRect(QRect(13, 0, 1, 119), QColor(90, 85, 75));
            if (down)
                p.fillRect(QRect(2, 100, 9, 3), kAccent);
            save(QString::asprintf(down ? "png/Keyboard/pressed/whiteON%02d.png" : "png/Keyboard/released/whiteOff%02d.png", i),
                 key);
        }
    for (bool down : {false, true})
        for (int i = 0; i < 5; ++i) {
            QImage key = canvas(9, 71);
            QPainter p(&key);
            QLinearGradient g(0, 0, 9, 0);
            g.setColorAt(0, down ? QColor(60, 60, 58) : QColor(20, 20, 20));
            g.setColorAt(1, down ? QColor(40, 40, 38) : QColor(5, 5, 5));
            p.fillRect(key.rect(), g);
            if (down)
                p.fillRect(QRect(2, 60, 5, 2), kAccent);
            save(QString::asprintf(down ? "png/Keyboard/pressed/blackON%02d.png" : "png/Keyboard/released/blackOFF%02d.png", i),
                 key);
        }
}

void drawBackground(const Save& save)
{
    QImage image(860, 452, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, 0, 452);
    g.setColorAt(0, QColor(196, 176, 140));
    g.setColorAt(1, QColor(120, 96, 64));
    p.fillRect(image.rect(), g);
    // wood grain
    p.setPen(QPen(QColor(90, 70, 45, 40), 1));
    for (int y = 6; y < 300; y += 9)
        p.drawLine(0, y, 860, y + 3 * ((y / 9) % 3) - 3);
    // The dark panel runs from y = 300 to the bottom edge, since 452 - 300 = 152.
    p.fillRect(QRect(60, 300, 740, 152), QColor(25, 22, 18));
    save("png/Background/BrevandoBackground.png", image);

    QImage logo = canvas(540, 140);
    QPainter l(&logo);
    l.setRenderHint(QPainter::Antialiasing);
    l.setPen(QPen(kInk, 4));
    l.setBrush(QColor(230, 215, 185));
    l.drawRoundedRect(QRectF(10, 20, 520, 100), 30, 30);
    l.setPen(Qt::NoPen);
    l.setBrush(kInk);
    for (int i = 0; i < 9; ++i)
        l.drawRect(QRectF(60 + 48 * i, 45, 20, 50 - 4 * (i % 3)));
    save("png/Background/Brevando_logo@2x.png", logo);
}

void drawFooterAndSetup(const Save& save)
{
    // The two footers differ only in the dark box that the browser variant gets.
    for (bool browser : {true, false}) {
        QImage footer(860, 36, QImage::Format_ARGB32);
        QPainter p(&footer);
        QLinearGradient g(0, 0, 0, 36);
        g.setColorAt(0, QColor(58, 58, 60));
        g.setColorAt(1, QColor(24, 24, 26));
        p.fillRect(footer.rect(), g);
        p.setPen(QColor(90, 90, 94));
        p.drawLine(0, 0, 859, 0);
        if (browser)
            p.fillRect(QRect(244, 5, 346, 26), QColor(12, 12, 14));
        save(browser ? "png/Footer/FooterFramewithFrame.png" : "png/Footer/FooterFramewithFrameNoBrowser.png", footer);
    }
    save("png/Footer/MPDBackground.png", button(193, 20, QColor(16, 20, 12), QColor(70, 80, 60), 3));
    save("png/Footer/SetupOff.png", button(57, 21, QColor(70, 70, 74), QColor(120, 120, 124), 4));
    save("png/Footer/SetupOn.png", button(57, 21, kAccent.darker(140), QColor(120, 120, 124), 4));
    save("png/Footer/ButtonSaveOff.png", button(41, 21, QColor(70, 70, 74), QColor(120, 120, 124), 3));
    save("png/Footer/ButtonSaveOn.png", button(41, 21, kAccent, QColor(120, 120, 124), 3));
    save("png/Footer/ButtonSquareOff.png", button(22, 21, QColor(70, 70, 74), QColor(120, 120, 124), 3));
    save("png/Footer/ButtonSquareOn.png", button(22, 21, kAccent, QColor(120, 120, 124), 3));

    save("png/Setup/DovrinSetupBackground.png", button(160, 160, QColor(40, 40, 44), QColor(110, 110, 116), 12));
    save("png/Setup/SeparatingLine.png", solid(2, 136, QColor(110, 110, 116)));
    save("png/Setup/SetupPageButtonOff.png", button(64, 19, QColor(70, 70, 74), QColor(130, 130, 134), 4));
    save("png/Setup/SetupPageButtonOn.png", button(64, 19, kAccent, QColor(130, 130, 134), 4));
    for (bool on : {false, true}) {
        QImage x = canvas(14, 14);
        QPainter p(&x);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(on ? kAccent : QColor(200, 200, 200), 2));
        p.drawLine(2, 2, 12, 12);
        p.drawLine(12, 2, 2, 12);
        save(on ? "png/Setup/SetupXOn.png" : "png/Setup/SetupXOff.png", x);
    }
}

void drawControls(const Save& save)
{
    const QColor body(70, 48, 30);
    dialStrip(save, "png/Dials/big_piano_dials/piano_big_dial", 65, 70, body, false);
    dialStrip(save, "png/Dials/small_piano_dials/piano_small_dial", 65, 56, body, false);
    dialStrip(save, "png/Dials/setup_dial/SetUpDialCorona", 65, 60, QColor(60, 60, 64), true);
    // Model: 7 positions, dial at (41, 26) in 148 x 118; Room: 6 positions,
    // centred in 149 x 91.
    dialStrip(save, "png/Dials/Model_Dial/piano_big_dial", 7, 66, body, false);
    // The Model dial's 66-pixel frames sit at (41, 26), so its centre is (41 + 33, 26 + 33) = (74,
    // 59). There are 7 bands for its 7 frames.
    save("png/Dials/Model_Dial/GreyScaleValueMap.png", valueMap(148, 118, QPointF(74, 59), 7));
    dialStrip(save, "png/Dials/Room_Dial/piano_small_dial", 6, 56, body, false);
    // The Room centre is the middle of the 149 × 91 image. There are 6 bands for its 6 frames.
    save("png/Dials/Room_Dial/GreyScaleValueMap.png", valueMap(149, 91, QPointF(73.5, 45.5), 6));

    // Automation lights: off, read, write, touch.
    const QColor lights[4] = {QColor(50, 50, 50), QColor(40, 200, 60), QColor(220, 40, 30), QColor(230, 180, 30)};
    for (int i = 0; i < 4; ++i) {
        QImage led = canvas(8, 8);
        QPainter p(&led);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(lights[i]);
        p.drawEllipse(QRectF(0.5, 0.5, 7, 7));
        save(QString::asprintf("png/Automation/AutoLEDsmall%02d.png", i), led);
    }
    save("png/Switches/EqualButtonOn.png", button(40, 70, QColor(90, 70, 50), QColor(40, 30, 20), 6));
    {
        QImage on = button(40, 70, QColor(90, 70, 50), QColor(40, 30, 20), 6);
        // The temporary painter ends at the end of this statement, so painting is finished before
        // the image is saved.
        QPainter(&on).fillRect(QRect(8, 8, 24, 6), kAccent);
        save("png/Switches/StretchedButtonOn.png", on);
    }
    {
        QImage bar = canvas(728, 28);
        QPainter p(&bar);
        p.fillRect(QRect(0, 22, 728, 6), kAccent);
        save("png/Misc/ProcessBar.png", bar);
    }
}

bool drawLabels(const QString& fontFile, const Save& save)
{
    const int id = QFontDatabase::addApplicationFont(fontFile);
    // addApplicationFont returns a negative id on failure. A loaded font with no families is
    // treated as a failure too.
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        std::fprintf(stderr, "mkartwork: cannot load the font %s\n", qPrintable(fontFile));
        return false;
    }
    for (const brevando::PlayPageLabel& label : brevando::kPlayPageLabels)
        for (int scale : {1, 2}) {
            QImage image = canvas(label.width * scale, label.height * scale);
            QFont font(families.first());
            // Points at 96 dots per inch.
            font.setPixelSize(qRound(label.pointSize * 96.0 / 72.0 * scale));
            QPainter p(&image);
            p.setRenderHint(QPainter::TextAntialiasing);
            p.setFont(font);
            p.setPen(QColor(brevando::kLabelRed, brevando::kLabelGreen, brevando::kLabelBlue));
            p.drawText(image.rect(), Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(label.text));
            // Ends painting before the image is handed to save.
            p.end();
            // Scale 2 gets the "@2x" suffix alongside the plain file.
            save(QString("png/prerendered_qlabel/prerendered_") + label.name + (scale == 2 ? "@2x.png" : ".png"),
                 image);
        }
    return true;
}

} // namespace

// Labels come last, so a font that fails to load leaves every other image saved. Only that failure
// makes the result false.
bool drawBrevandoSet(const QString& fontFile, const Save& save)
{
    drawBackground(save);
    drawControls(save);
    drawKeys(save);
    drawFooterAndSetup(save);
    return drawLabels(fontFile, save);
}
