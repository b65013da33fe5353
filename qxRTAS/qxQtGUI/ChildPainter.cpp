/*
 * Keeps a process-wide queue of widgets waiting to repaint, together with the compositing of
 * skinned widgets. repaintNow marks a painter invalid and queues its widget if visible, then
 * passes the mark down to child painters, looking through layout, splitter and viewport widgets.
 * flushRepaints turns the queued entries into Qt updates unless a RepaintLock is held. When a
 * paint event comes, paintFromCache rebuilds the widget's image through updateCache. It fills a
 * transparent image, copies in the paint parent's image beneath, then lets paintContent draw.
 * Because drawBackground first updates the parent's image, one rebuild can bring every stale
 * ancestor up to date.
 */
#include "ChildPainter.h"

#include "qxStyle.h"

#include <QMap>
#include <QPaintEvent>
#include <QPainter>
#include <QSplitter>
#include <QWidget>

namespace {

// Widget -> flag, in pointer order; one entry per widget. Never destroyed:
// widgets and the application's last events outlive the static objects at
// exit.
QMap<QWidget*, bool>& repaintQueue()
{
    static auto* queue = new QMap<QWidget*, bool>;
    return *queue;
}

// The number of live RepaintLocks; flushRepaints does nothing while it is above zero.
int lockCount = 0;

QColor windowTextColor(const QWidget* w) { return w->palette().brush(QPalette::WindowText).color(); }

} // namespace

// Drops the widget's pending entry, so a later flush never reaches a destroyed widget.
RepaintScheduler::~RepaintScheduler()
{
    if (widget)
        repaintQueue().remove(widget);
}

void RepaintScheduler::scheduleRepaint()
{
    // Scheduled, never painted here: a synchronous repaint of a parent paints
    // its children too, and each child's own request painted it once more.
    if (widget)
        widget->update();
}

// operator[] either inserts or overwrites, so queuing a widget twice still gives one update.
void RepaintScheduler::enqueue(QWidget* w) { repaintQueue()[w] = true; }

bool RepaintScheduler::isQueued(const QWidget* w) { return repaintQueue().contains(const_cast<QWidget*>(w)); }

int RepaintScheduler::queuedCount() { return repaintQueue().size(); }

void RepaintScheduler::flushRepaints()
{
    if (lockCount > 0)
        return;
    auto& queue = repaintQueue();
    // The top-level windows need no message of their own here: the update
    // reaches them through Qt.
    while (!queue.isEmpty()) {
        QWidget* w = queue.firstKey();
        // Each entry is erased before its update, so the loop always shrinks the queue.
        queue.erase(queue.begin());
        // A widget already in its own paint event is dropped from the queue without being queued
        // again.
        if (!w->testAttribute(Qt::WA_WState_InPaintEvent)) {
            w->update(0, 0, w->width(), w->height());
        }
    }
}

RepaintLock::RepaintLock() { ++lockCount; }

// Locks nest: with two alive the count goes 2, 1, 0, and only the release that reaches zero
// flushes.
RepaintLock::~RepaintLock()
{
    if (--lockCount == 0)
        RepaintScheduler::flushRepaints();
}

// The base's widget and paintWidget are the same widget. Each layer gets this painter as owner, so
// it can reach layerWidget and layerIndex.
ChildPainter::ChildPainter(QWidget* w) : paintWidget(w)
{
    widget = w;
    for (RenderData& layer : layers)
        layer.owner = this;
    w->setStyle(sharedStyle());
}

ChildPainter::~ChildPainter() = default;

ChildPainter* ChildPainter::painterOf(QObject* o) { return dynamic_cast<ChildPainter*>(o); }

bool ChildPainter::isPassThrough(const QWidget* w)
{
    // A layout, a QSplitter, or an object named as a scroll area's viewport makes a widget
    // pass-through.
    return w->layout() || qobject_cast<const QSplitter*>(w) || w->objectName() == QLatin1String("qt_scrollarea_viewport");
}

int ChildPainter::layerIndex(const RenderData* layer) const
{
    // Pointer distance into layers; a pointer outside the eight layers yields 0.
    const std::ptrdiff_t i = layer - layers;
    return i >= 0 && i < 8 ? int(i) : 0;
}

void ChildPainter::scheduleRepaint() { RepaintScheduler::scheduleRepaint(); }

void ChildPainter::repaintNow()
{
    // This check also stops the walk down the tree at painters already marked. Because invalid
    // starts true, repaintNow does nothing until the first updateCache has built the image.
    if (invalid)
        return;
    invalid = true;
    // A hidden widget is still marked and still tells its children, but it is not queued.
    if (paintWidget->testAttribute(Qt::WA_WState_Visible))
        enqueue(paintWidget);
    repaintChildren();
}

namespace {
// Only direct child widgets are seen. A painter is handled by its own repaintNow, which recurses
// further. A pass-through non-painter is descended. Any other widget and its subtree are skipped.
// The painter check comes first, so a pass-through widget that is a painter counts as a painter.
void tellChildren(QWidget* w)
{
    for (QObject* o : w->children()) {
        if (!o->isWidgetType())
            continue;
        if (ChildPainter* painter = ChildPainter::painterOf(o))
            painter->repaintNow();
        else if (ChildPainter::isPassThrough(static_cast<QWidget*>(o)))
            tellChildren(static_cast<QWidget*>(o));
    }
}
} // namespace

void ChildPainter::repaintChildren() { tellChildren(paintWidget); }

void ChildPainter::updateChildren(const qxPixmap&, int) {}

bool ChildPainter::canSkipPaint() { return false; }

bool ChildPainter::handleChildEvent(QEvent*) { return true; }
bool ChildPainter::handleMoveEvent(QEvent*) { return true; }
bool ChildPainter::handleResizeEvent(QEvent*) { return true; }

// Climbs past ancestors that are pass-through, not a window and not a painter, adding their
// positions. It stops at the first painter, non-pass-through widget or window. Example: a knob at
// (10,10) in a layout widget at (5,5) on a painter page gives offset (15,15). The result is null
// when the climb stops at a widget that is not a painter.
ChildPainter* ChildPainter::paintParent(QPoint* offset) const
{
    QPoint at = paintWidget->pos();
    QWidget* candidate = paintWidget->parentWidget();
    while (candidate && isPassThrough(candidate) && !candidate->isWindow()) {
        if (painterOf(candidate))
            break;
        at += candidate->pos();
        candidate = candidate->parentWidget();
    }
    if (offset)
        *offset = at;
    return candidate ? painterOf(candidate) : nullptr;
}

void ChildPainter::drawBackground(QPainter& p, const QRect& r)
{
    QPoint offset;
    if (ChildPainter* parent = paintParent(&offset)) {
        // The parent's image is brought up to date first, which may in turn rebuild its own
        // parents.
        parent->updateCache();
        p.drawImage(r.topLeft(), parent->cache, r.translated(offset));
    }
    // Recorded even without a parent, then as the (0,0) that paintParent left in offset.
    lastParentOffsetX = offset.x();
    lastParentOffsetY = offset.y();
}

bool ChildPainter::textStyleChanged()
{
    // Without text on layer 0 the font and colour cannot change the look.
    if (layers[0].text.isEmpty())
        return false;
    return !(paintWidget->font() == cachedFont
             && paintWidget->palette().brush(QPalette::WindowText) == QBrush(cachedTextColor));
}

bool ChildPainter::updateCache()
{
    // A size change always forces a rebuild. Otherwise the image is rebuilt only when invalid or
    // when the text style changed.
    if (cache.size() != paintWidget->size())
        invalid = true;
    else if (!invalid && !textStyleChanged())
        return false;

    QImage image(paintWidget->size(), QImage::Format_ARGB32_Premultiplied);
    // Places no layer covers stay transparent.
    image.fill(0u);
    {
        QPainter p(&image);
        // The background goes in first so the content is drawn over the parent's pixels.
        drawBackground(p, QRect(QPoint(0, 0), paintWidget->size()));
        paintContent(p);
    }
    cache = qxPixmap(image);
    // These are the values textStyleChanged compares against.
    cachedFont = paintWidget->font();
    cachedTextColor = windowTextColor(paintWidget);

    invalid = false;
    // Walks up from the parent, skipping widgets that are not painters. It clears the mark on each
    // invalid painter ancestor and stops at the first valid one. Once cleared, repaintNow on those
    // ancestors is no longer ignored.
    for (QWidget* a = paintWidget->parentWidget(); a; a = a->parentWidget()) {
        ChildPainter* painter = painterOf(a);
        if (!painter)
            continue;
        if (!painter->invalid)
            break;
        painter->invalid = false;
    }
    return true;
}

bool ChildPainter::paintFromCache(QPaintEvent* e)
{
    QPoint offset;
    // A move relative to the paint parent makes the copied background stale. The offsets start at
    // -1 so they differ from any offset recorded before.
    if (paintParent(&offset) && (offset.x() != lastParentOffsetX || offset.y() != lastParentOffsetY))
        invalid = true;
    const bool rebuilt = updateCache();
    {
        QPainter p(paintWidget);
        // With no image, the parent's pixels for the event's rectangle are drawn straight onto the
        // widget.
        if (cache.isNull())
            drawBackground(p, e->rect());
        else
            p.drawImage(e->rect().topLeft(), cache, e->rect());
    }
    if (rebuilt)
        updateChildren(cache, -1);
    // False: the widget's own QWidget paint handler is never run after this.
    return false;
}

void ChildPainter::drawLayers(QPainter& p, int frameIndex, int lowestLayer, int skipMask)
{
    // Layer 7 is drawn first, so lower-numbered layers land on top of higher ones.
    for (int i = 7; i >= lowestLayer && i >= 0; --i) {
        RenderData& layer = layers[i];
        // Bit i of skipMask leaves layer i out; for example 0b101 skips layers 0 and 2.
        if ((skipMask >> i & 1) || layer.drawIntensity <= 0 || layer.drawMode == AboveText)
            continue;
        qxPixmap image;
        // automationLayer counts from 1, so 0 means none. With automationLayer 3, layer 2 shows
        // the automation frame and is skipped while automation is negative.
        if (i + 1 == automationLayer) {
            if (automation < 0)
                continue;
            image = layer.framePixmap(automation);
        } else {
            image = layer.framePixmap(frameIndex);
        }
        if (!image.isNull() || !layer.text.isEmpty())
            layer.drawLayer(p, image, layer.pixmapOffset);
    }
}

bool ChildPainter::drawLayerAt(QPainter& p, double value, int k)
{
    RenderData& layer = layers[k];
    if (layer.drawIntensity <= 0 || layer.drawMode == AboveText)
        return false;
    // Picks the frame nearest to value. With n 5 and value 0.6, int(4 * 0.6 + 0.5) is 2.
    const int n = layer.frameCount();
    if (!layer.fakePixmap && n > 1) {
        layer.drawLayer(p, layer.framePixmap(int((n - 1) * value + 0.5)), layer.pixmapOffset);
        return true;
    }
    // A fake pixmap or a single-frame layer always uses frame 0. True is returned even when
    // neither an image nor text was there to draw.
    if (layer.fakePixmap || n > 0 || !layer.text.isEmpty())
        layer.drawLayer(p, layer.framePixmap(0), layer.pixmapOffset);
    return true;
}
