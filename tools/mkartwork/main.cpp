// Draws the toolkit's test artwork, one of the instrument family's image
// sets, or the piano's editor images, and a resource list for it:
//   mkartwork <output folder> [family | family@2x | brevando <font file>]
// writes PNG files below the folder and "artwork.qrc" naming each of them
// with its path as resource alias. Every image is made here; none is copied.

#include "BrevandoArtwork.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <cstdio>
#include <functional>

namespace {

// An image whose top-left pixel tells which one it is: red = index & 0xff,
// green = index >> 8, blue = 0x5a.
QImage marked(int w, int h, int index, QColor body)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(body);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(1, 1, w - 2, h - 2));
    p.end();
    image.setPixel(0, 0, qRgba(index & 0xff, (index >> 8) & 0xff, 0x5a, 255));
    return image;
}

// The family's dialog background, setup-page button (off, on) and logo at
// scale 1 or 2; names of the doubled set end in "@2x".
void drawFamilySet(int scale, const std::function<void(const QString&, const QImage&)>& save)
{
    const QString suffix = scale == 2 ? "@2x" : "";
    auto canvas = [scale](int w, int h) {
        QImage image(w * scale, h * scale, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        return image;
    };
    {
        QImage image = canvas(400, 300);
        QPainter p(&image);
        QLinearGradient g(0, 0, 0, image.height());
        g.setColorAt(0, QColor(52, 54, 60));
        g.setColorAt(1, QColor(28, 29, 33));
        p.fillRect(image.rect(), g);
        save("png/DialogBackground" + suffix + ".png", image);
    }
    for (bool on : {false, true}) {
        QImage image = canvas(60, 18);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.setPen(QPen(QColor(150, 150, 155), 1));
        p.setBrush(on ? QColor(210, 160, 60) : QColor(70, 70, 76));
        p.drawRoundedRect(QRectF(0.5, 0.5, 59, 17), 4, 4);
        save(QString("png/SetupPageButton") + (on ? "On" : "Off") + suffix + ".png", image);
    }
    {
        QImage image = canvas(120, 32);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 230, 235));
        for (int i = 0; i < 5; ++i)
            p.drawRect(QRectF(8 + 22 * i, 4, 12, 24 - 3 * i));
        save("png/Logo" + suffix + ".png", image);
    }
}

void writeQrc(const QString& root, const QStringList& files)
{
    QFile qrc(root + "/artwork.qrc");
    if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::exit(1);
    QTextStream out(&qrc);
    out << "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
    for (const QString& f : files) {
        QString escaped = f;
        escaped.replace("&", "&amp;");
        out << "  <file alias=\"" << escaped << "\">" << escaped << "</file>\n";
    }
    out << "</qresource>\n</RCC>\n";
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: mkartwork <output folder>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    QStringList files;
    auto save = [&](const QString& name, const QImage& image) {
        const QString path = root + "/" + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "mkartwork: cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
        files << name;
    };
    const QString set = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    if (set == "brevando") {
        if (!drawBrevandoSet(argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString(), save))
            return 1;
        writeQrc(root, files);
        return 0;
    }
    if (set.startsWith("family")) {
        drawFamilySet(set.endsWith("@2x") ? 2 : 1, save);
        writeQrc(root, files);
        return 0;
    }

    // A 101-frame sprite: a dial whose pointer turns with the frame.
    for (int i = 0; i <= 100; ++i) {
        QImage frame = marked(24, 24, i, QColor(60, 60, 70));
        QPainter p(&frame);
        p.setPen(QPen(QColor(230, 200, 80), 2));
        p.translate(12, 12);
        p.rotate(-135 + 2.7 * i);
        p.drawLine(0, 0, 0, -9);
        p.end();
        frame.setPixel(0, 0, qRgba(i, 0, 0x5a, 255));
        save(QString::asprintf("png/Test/knob%04d.png", i), frame);
    }
    // A numbered set with a gap after frame 2.
    for (int i : {0, 1, 2, 4})
        save(QString::asprintf("png/Test/led%02d.png", i), marked(8, 8, i, QColor(40, 200, 60)));
    // Seven zeros: frame 1 is a0000010.png.
    save("png/Test/a0000000.png", marked(6, 6, 0, Qt::red));
    save("png/Test/a0000010.png", marked(6, 6, 1, Qt::red));
    // Single images, one with a "%" in its name and one for a doubled pixel ratio.
    save("png/Test/Footer/SetupOff.png", marked(40, 12, 7, QColor(90, 90, 90)));
    save("png/Test/p%d.png", marked(5, 5, 9, Qt::blue));
    save("png/Test/dial@2x.png", marked(20, 20, 3, QColor(200, 200, 200)));

    // Painting sets: an opaque background whose pixels tell their place
    // (red = 3x, green = 4y) and solid chips, one colour per frame.
    {
        QImage back(80, 60, QImage::Format_ARGB32);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x)
                back.setPixel(x, y, qRgba(3 * x, 4 * y, 100, 255));
        save("png/Test/Paint/back.png", back);
        const QColor chips[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0)};
        for (int i = 0; i < 4; ++i) {
            QImage chip(10, 10, QImage::Format_ARGB32);
            chip.fill(chips[i]);
            save(QString::asprintf("png/Test/Paint/chip%02d.png", i), chip);
        }
        QImage black(90, 60, QImage::Format_ARGB32);
        black.fill(Qt::black);
        save("png/Test/Paint/black.png", black);
        QImage veil(10, 10, QImage::Format_ARGB32);
        veil.fill(QColor(255, 255, 255, 128));
        save("png/Test/Paint/veil.png", veil);
    }

    // Knob parts: a pointer and a corona plate.
    {
        QImage pointer(4, 4, QImage::Format_ARGB32);
        pointer.fill(QColor(255, 0, 255));
        save("png/Test/Knob/pointer.png", pointer);
        QImage corona(40, 40, QImage::Format_ARGB32);
        corona.fill(QColor(0, 255, 255));
        save("png/Test/Knob/corona.png", corona);
    }

    // A switch's grey-scale map: 10-pixel patches of grey 0, 84, 86, 128 and
    // 255, then white at alpha 0x7e and 0x7f.
    {
        QImage map(70, 10, QImage::Format_ARGB32);
        const QRgb patches[7] = {qRgb(0, 0, 0), qRgb(84, 84, 84), qRgb(86, 86, 86), qRgb(128, 128, 128),
                                 qRgb(255, 255, 255), qRgba(255, 255, 255, 0x7e), qRgba(255, 255, 255, 0x7f)};
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 70; ++x)
                map.setPixel(x, y, patches[x / 10]);
        save("png/Test/Switch/greys.png", map);
    }

    // Button states, 20 x 10 and solid: four off frames that also play as
    // the off-to-on transition, on, disabled, a tri-state middle, three hover
    // frames (a 4 x 4 corner mark each) and an on image at double density.
    {
        auto solid = [](QColor c, QSize size = QSize(20, 10)) {
            QImage image(size, QImage::Format_ARGB32);
            image.fill(c);
            return image;
        };
        for (int i = 0; i < 4; ++i)
            save(QString::asprintf("png/Test/Button/off%02d.png", i), solid(QColor(40 * (i + 1), 40 * (i + 1), 40 * (i + 1))));
        save("png/Test/Button/on.png", solid(QColor(0, 200, 0)));
        save("png/Test/Button/disabled.png", solid(QColor(100, 0, 0)));
        save("png/Test/Button/middle.png", solid(QColor(0, 0, 200)));
        const QColor marks[3] = {QColor(255, 0, 255), QColor(0, 255, 255), QColor(255, 255, 0)};
        for (int i = 0; i < 3; ++i) {
            QImage hover = solid(Qt::transparent);
            QPainter(&hover).fillRect(16, 0, 4, 4, marks[i]);
            save(QString::asprintf("png/Test/Button/hover%02d.png", i), hover);
        }
        QImage dense = solid(QColor(0, 120, 0), QSize(40, 20));
        dense.setPixel(1, 0, qRgb(255, 255, 255)); // one device pixel, only visible unscaled
        save("png/Test/Button/dense@2x.png", dense);
    }

    // Key sets at the size of 88 keys in 1040 x 100 pixels, each frame its
    // own colour: white keys (C D E F G A B, lowest, highest) and black keys
    // (C# D# F# G# A#), up and pressed, and two background layers.
    {
        auto solid = [](int w, int h, QRgb c) {
            QImage image(w, h, QImage::Format_ARGB32);
            image.fill(c);
            return image;
        };
        // White keys leave their top 60 rows, where black keys lie, clear.
        auto whiteKey = [&](QRgb c) {
            QImage image = solid(20, 100, c);
            QPainter p(&image);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(0, 0, 20, 60, Qt::transparent);
            return image;
        };
        for (int i = 0; i < 9; ++i) {
            save(QString::asprintf("png/Test/Keys/white%02d.png", i), whiteKey(qRgb(255, 20 * i, 0)));
            save(QString::asprintf("png/Test/Keys/whiteDown%02d.png", i), whiteKey(qRgb(255, 20 * i, 255)));
        }
        for (int i = 0; i < 5; ++i) {
            save(QString::asprintf("png/Test/Keys/black%02d.png", i), solid(13, 60, qRgb(0, 20 * i, 40)));
            save(QString::asprintf("png/Test/Keys/blackDown%02d.png", i), solid(13, 60, qRgb(0, 20 * i, 200)));
        }
        save("png/Test/Keys/backA.png", solid(40, 20, qRgb(200, 0, 0)));
        save("png/Test/Keys/backB.png", solid(40, 20, qRgb(0, 0, 90)));
    }

    writeQrc(root, files);
    return 0;
}
