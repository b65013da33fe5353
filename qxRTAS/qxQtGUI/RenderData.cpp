/*
 * Serialises and applies a layer's render settings. A static key table pairs each field with a
 * type name, a writer and a reader. toString walks the table to append "name[type]=value;" entries
 * after the base class's text, and setEntry uses it to read a single key from a stream. Setting
 * the pixmap animation loads frame images through a numbered file-name pattern. In prerender mode
 * it loads instead one cached image named after the layer, which the PRERENDER command renders and
 * saves under the form folder. framePixmap returns a loaded frame, or a blank widget-sized image
 * when fake pixmaps are on.
 */
#include "RenderData.h"

#include <QCoreApplication>
#include <QDir>
#include <QLayout>
#include <QMap>
#include <QPainter>
#include <QTextStream>
#include <QWidget>

#include <functional>

namespace {
// Row by row from top to bottom, so the index is row times three plus column. For example,
// BottomCenter is 7.
const char* const kAlignmentNames[] = {"TopLeft",     "TopCenter",  "TopRight",     "CenterLeft", "Center",
                                       "CenterRight", "BottomLeft", "BottomCenter", "BottomRight"};
const char* const kModeNames[] = {"Normal", "Hardlight", "Subtract", "AboveText"};
// The upper limit on frames loaded for one animation.
constexpr int kMaxFrames = 1000;

// Integers as QTextStream reads them, with automatic base ("010" is 8); 0 when none reads.
int readInt(QTextStream& s)
{
    int v = 0;
    s >> v;
    // A failed read leaves the stream's status set. Later reads from the same stream then also
    // give 0, so a bad x in readPoint makes y 0 as well.
    return s.status() == QTextStream::Ok ? v : 0;
}

QPoint readPoint(QTextStream& s)
{
    const int x = readInt(s);
    const int y = readInt(s);
    return {x, y};
}

// A 32-bit ARGB value; colours always come back opaque.
QColor readColour(QTextStream& s)
{
    // Read as a 64-bit integer so values above the int range, such as written colours, still read.
    // Automatic base detection accepts the "0x" prefix that colourText writes.
    qlonglong v = 0;
    s >> v;
    QColor c;
    c.setRgb(QRgb(uint32_t(s.status() == QTextStream::Ok ? v : 0)));
    return c;
}

QString pointText(QPoint p) { return QStringLiteral("%1 %2").arg(p.x()).arg(p.y()); }
QString colourText(const QColor& c) { return QStringLiteral("0x") + QString::number(c.rgb(), 16); }
QString boolText(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }

int modeFromName(const QString& name)
{
    // Starts at 1, so both "Normal" and any unknown name fall through to Normal.
    for (int i = 1; i < 4; ++i)
        if (name == QLatin1String(kModeNames[i]))
            return i;
    return Normal;
}

QString modeName(int mode) { return QLatin1String(mode >= 0 && mode < 4 ? kModeNames[mode] : kModeNames[0]); }

// One key of the text form: its type name, how it is written and read.
struct Key {
    // name is matched by setEntry. type appears in brackets in toString's output but is never
    // checked on reading.
    const char* name;
    const char* type;
    std::function<QString(const RenderData&)> write;
    std::function<void(RenderData&, QTextStream&)> read;
};

Key intKey(const char* name, int RenderData::*field)
{
    // The pointer-to-member lets one helper serve every int field.
    return {name, "int", [field](const RenderData& r) { return QString::number(r.*field); },
            [field](RenderData& r, QTextStream& s) { r.*field = readInt(s); }};
}

Key pointKey(const char* name, QPoint RenderData::*field)
{
    return {name, "QPoint", [field](const RenderData& r) { return pointText(r.*field); },
            [field](RenderData& r, QTextStream& s) { r.*field = readPoint(s); }};
}

Key colourKey(const char* name, QColor RenderData::*field)
{
    return {name, "QColor", [field](const RenderData& r) { return colourText(r.*field); },
            [field](RenderData& r, QTextStream& s) { r.*field = readColour(s); }};
}

const std::vector<Key>& keys()
{
    // Table order is the order of toString's entries. Reading looks keys up by name, so it does
    // not depend on this order.
    static const std::vector<Key> table = {
        {"fakePixmap", "bool", [](const RenderData& r) { return boolText(r.fakePixmap); },
         [](RenderData& r, QTextStream& s) { r.fakePixmap = readInt(s) != 0; }},
        {"transparentFakePixmap", "bool", [](const RenderData& r) { return boolText(r.transparentFakePixmap); },
         [](RenderData& r, QTextStream& s) { r.setTransparentFakePixmap(readInt(s) != 0); }},
        {"pixmapAnimation", "QString", [](const RenderData& r) { return escapeStringifyValue(r.pixmapAnimation); },
         [](RenderData& r, QTextStream& s) { r.setPixmapAnimation(s.readAll()); }},
        pointKey("pixmapOffset", &RenderData::pixmapOffset),
        intKey("drawIntensity", &RenderData::drawIntensity),
        {"drawMode", "RenderMode", [](const RenderData& r) { return modeName(r.drawMode); },
         [](RenderData& r, QTextStream& s) { r.drawMode = modeFromName(s.readAll()); }},
        {"pixmapAlignment", "Alignment", [](const RenderData& r) { return alignmentName(r.pixmapAlignment); },
         [](RenderData& r, QTextStream& s) { r.pixmapAlignment = alignmentFromName(s.readAll()); }},
        pointKey("shadowOffset", &RenderData::shadowOffset),
        intKey("shadowBlur", &RenderData::shadowBlur),
        intKey("shadowIntensity", &RenderData::shadowIntensity),
        colourKey("shadowColor", &RenderData::shadowColor),
        intKey("bumpLeft", &RenderData::bumpLeft),
        intKey("bumpTop", &RenderData::bumpTop),
        intKey("bumpRight", &RenderData::bumpRight),
        intKey("bumpBottom", &RenderData::bumpBottom),
        {"bumpShrink", "QSize",
         [](const RenderData& r) { return pointText(QPoint(r.bumpShrink.width(), r.bumpShrink.height())); },
         [](RenderData& r, QTextStream& s) {
             // Stored as a point pair and turned back into width and height.
             const QPoint p = readPoint(s);
             r.bumpShrink = QSize(p.x(), p.y());
         }},
        intKey("bumpClipMode", &RenderData::bumpClipMode),
        {"text", "QString", [](const RenderData& r) { return escapeStringifyValue(r.text); },
         [](RenderData& r, QTextStream& s) { r.text = s.readAll(); }},
        pointKey("textOffset", &RenderData::textOffset),
        {"textAlignment", "Alignment", [](const RenderData& r) { return alignmentName(r.textAlignment); },
         [](RenderData& r, QTextStream& s) { r.textAlignment = alignmentFromName(s.readAll()); }},
        colourKey("textColor", &RenderData::textColor),
        colourKey("colorTL", &RenderData::colorTL),
        colourKey("colorBR", &RenderData::colorBR),
        intKey("colorIntensity", &RenderData::colorIntensity),
        intKey("gradientAngle", &RenderData::gradientAngle),
        {"prerender", "bool", [](const RenderData& r) { return boolText(r.prerender); },
         [](RenderData& r, QTextStream& s) {
             const int v = readInt(s);
             r.prerender = v != 0;
             if (v != 0)
                 r.setPixmapAnimation(r.pixmapAnimation);
         }},
    };
    return table;
}

// A frame-name pattern: "%" escaped, zero runs (longest first) made into
// the frame number. numbered is false when the name has no zero run.
QString framePattern(const QString& name, bool* numbered)
{
    QString pattern = name;
    // Doubling "%" keeps the name literal when it is used as a printf format.
    pattern.replace(QLatin1String("%"), QLatin1String("%%"));
    *numbered = false;
    if (!pattern.contains(QLatin1String("00")))
        return pattern;
    static const char* const runs[][2] = {
        {"000000", "%06d"}, {"00000", "%05d"}, {"0000", "%04d"}, {"000", "%03d"}, {"00", "%02d"}};
    // Longest runs go first so that "0000" becomes "%04d" rather than two "%02d". For example,
    // "knob_0000.png" becomes "knob_%04d.png".
    for (const auto& run : runs)
        pattern.replace(QLatin1String(run[0]), QLatin1String(run[1]));
    *numbered = true;
    return pattern;
}
} // namespace

int alignmentFromName(const QString& name)
{
    // Built once. Any unknown name maps to 0, which is TopLeft.
    static const QMap<QString, int> map = [] {
        QMap<QString, int> m;
        for (int i = 0; i < 9; ++i)
            m.insert(QLatin1String(kAlignmentNames[i]), i);
        return m;
    }();
    return map.value(name, 0);
}

QString alignmentName(int alignment)
{
    // An out-of-range value writes "unknown", which alignmentFromName reads back as TopLeft.
    return alignment >= 0 && alignment < 9 ? QLatin1String(kAlignmentNames[alignment]) : QStringLiteral("unknown");
}

QString RenderData::toString() const
{
    QString out = StringifyData::toString();
    for (const Key& k : keys())
        out += QLatin1String(k.name) + QLatin1Char('[') + QLatin1String(k.type) + QLatin1String("]=") + k.write(*this)
               + QLatin1Char(';');
    return out;
}

int RenderData::fromString(const QString& text, bool withPrefix)
{
    // The owner repaints after every parse, whatever its result.
    const int result = StringifyData::fromString(text, withPrefix);
    if (owner)
        owner->repaintNow();
    return result;
}

// The type text is ignored; the key is found by name alone.
bool RenderData::setEntry(const QString& key, const QString&, QTextStream& value)
{
    for (const Key& k : keys()) {
        if (key == QLatin1String(k.name)) {
            k.read(*this, value);
            return true;
        }
    }
    return false;
}

bool RenderData::setInfo(const QString& key, const QString&, QTextStream& value)
{
    if (key != QLatin1String("FormFolder"))
        return false;
    formFolder = value.readLine();
    // The trailing slash lets later paths be formed by plain concatenation.
    if (!formFolder.endsWith(QLatin1Char('/')))
        formFolder += QLatin1Char('/');
    return true;
}

bool RenderData::runCommand(const QString& command)
{
    // PRERENDER returns true even when prerender is off and nothing is written.
    if (command == QLatin1String("PRERENDER")) {
        if (prerender) {
            const QImage image = renderLayerImage();
            const QString name = prerenderedFileName();
            const QString folder = formFolder + QStringLiteral("prerendered/");
            if (!QDir(folder).exists())
                QDir(formFolder).mkdir(QStringLiteral("prerendered"));
            image.convertToFormat(QImage::Format_ARGB32).save(folder + name, "PNG");
        }
        return true;
    }
    if (command == QLatin1String("CLEARCACHE"))
        imageCache().clear();
    return false;
}

QWidget* RenderData::widget() const { return owner ? owner->layerWidget() : nullptr; }

QSize RenderData::widgetSize() const
{
    QWidget* w = widget();
    // (-1, -1) when there is no widget.
    return w ? w->size() : QSize(-1, -1);
}

void RenderData::setPixmapAnimation(const QString& name)
{
    if (prerender) {
        // The prerendered image is loaded only while none is held. No frames are loaded in this
        // mode.
        if (prerenderedImage.isNull())
            prerenderedImage = cachedImage(prerenderedFileName(), true);
        pixmapAnimation = name;
        return;
    }
    // Setting the same name again does not reload or repaint.
    if (name == pixmapAnimation)
        return;
    pixmapAnimation = name;
    bool numbered = false;
    const QString pattern = framePattern(name, &numbered);
    frames.clear();
    if (!pattern.isEmpty()) {
        const QByteArray format = pattern.toUtf8();
        // A numbered pattern loads frames 0, 1, 2 and so on, up to the first missing or empty
        // image or kMaxFrames. For example, "f_00.png" loads f_00, f_01 and onward. An unnumbered
        // name loads one image, and an empty name leaves no frames.
        for (int i = 0; i < kMaxFrames; ++i) {
            const QString frameName = QString::asprintf(format.constData(), i);
            const qxPixmap image = cachedImage(frameName, false);
            if (image.width() <= 0 || image.height() <= 0)
                break;
            frames.append(image);
            if (!numbered)
                break;
        }
    }
    if (owner)
        owner->repaintNow();
}

void RenderData::setTransparentFakePixmap(bool on)
{
    if (on != transparentFakePixmap)
        fakeImage = qxPixmap();
    transparentFakePixmap = on;
}

qxPixmap RenderData::framePixmap(int n)
{
    if (!fakePixmap) {
        const int count = frames.size();
        // A frame past the end gives the last frame: with 3 frames, n = 5 returns frame 2. A
        // negative n or an empty list gives a null pixmap.
        const int k = n >= count ? count - 1 : n;
        return k < 0 ? qxPixmap() : frames[k];
    }
    QWidget* w = widget();
    if (!w)
        return qxPixmap();
    // The blank image is rebuilt whenever the widget's size has changed. It is transparent white
    // or opaque white, depending on transparentFakePixmap.
    if (fakeImage.isNull() || fakeImage.size() != w->size()) {
        QImage blank(w->size(), transparentFakePixmap ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied);
        blank.fill(transparentFakePixmap ? 0x00ffffffu : 0xffffffffu);
        fakeImage = qxPixmap(blank);
    }
    return fakeImage;
}

// A fake pixmap counts as one frame.
int RenderData::frameCount() const { return fakePixmap ? 1 : frames.size(); }

QString RenderData::prerenderedFileName() const
{
    // Layer 0 gets no number, and later layers are numbered from 2. For example, layer 2 of a
    // widget named "knob" gives "prerendered3_knob.png".
    const int index = owner ? owner->layerIndex(this) : 0;
    QWidget* w = widget();
    return QStringLiteral("prerendered") + (index > 0 ? QString::number(index + 1) : QString()) + QLatin1Char('_')
           + (w ? w->objectName() : QString()) + QStringLiteral(".png");
}

qxPixmap RenderData::renderLayerImage()
{
    QWidget* w = widget();
    if (!w)
        return qxPixmap();
    QVector<QWidget*> ancestors;
    // Layouts are activated from the outermost ancestor inward, and posted events are then
    // flushed. This gives the widget its final size before the image is sized from it.
    for (QWidget* a = w->parentWidget(); a; a = a->parentWidget())
        ancestors.prepend(a);
    for (QWidget* a : ancestors)
        if (a->layout())
            a->layout()->activate();
    if (w->layout())
        w->layout()->activate();
    QCoreApplication::sendPostedEvents();

    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(0u);
    {
        QPainter p(&image);
        const qxPixmap first = framePixmap(0);
        // When there is neither a first frame nor text, the image stays fully transparent.
        if (!first.isNull() || !text.isEmpty())
            drawLayer(p, first, pixmapOffset);
    }
    return qxPixmap(image);
}
