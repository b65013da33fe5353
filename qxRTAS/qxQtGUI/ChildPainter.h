#pragma once
#include "RenderData.h"
#include "qxPixmap.h"

#include <QColor>
#include <QFont>

class QPaintEvent;
class QPainter;
class QWidget;

// Ties a painter to its widget and to the process-wide repaint queue: a
// changed widget is queued and gets its update at the next flush (idle work
// and after each dispatched event). GUI thread; the queue and the lock are
// shared by every editor of the process.
class RepaintScheduler {
public:
    // Leaves the queue.
    virtual ~RepaintScheduler();
    // Asks for a paint of the whole widget in the next frame; requests
    // before it are merged, so each widget paints once.
    virtual void scheduleRepaint();

    // Updates every queued widget that is not inside its own paint event and
    // empties the queue; nothing while a RepaintLock exists.
    static void flushRepaints();
    static bool isQueued(const QWidget* w);
    static int queuedCount();

    QWidget* widget = nullptr;

protected:
    static void enqueue(QWidget* w);
};

// Holds queued repaints back while it exists; its release flushes them.
class RepaintLock {
public:
    RepaintLock();
    ~RepaintLock();
    RepaintLock(const RepaintLock&) = delete;
    RepaintLock& operator=(const RepaintLock&) = delete;
};

// The painting part of a skinned widget: a widget-sized image composed from
// the part of its paint parent's image under it and from eight layers
// (layer 7 lowest). A change marks the image invalid, tells the child
// painters and queues the widget. GUI thread.
class ChildPainter : public RepaintScheduler, public qxLayerOwner {
public:
    explicit ChildPainter(QWidget* widget);
    ~ChildPainter() override;

    void scheduleRepaint() override;
    // Marks the image invalid and queues a visible widget; the child
    // painters are told too. Nothing when already invalid.
    void repaintNow() override;
    virtual void repaintChildren();
    // Run after a paint rebuilt the image.
    virtual void updateChildren(const qxPixmap& cache, int);
    // Draws the widget's own content into the new image.
    virtual void paintContent(QPainter& p) = 0;
    // Layer 0 shows text and the font or the window-text colour changed.
    virtual bool textStyleChanged();
    virtual bool canSkipPaint();
    // Draws the event's rectangle from the image; true when the widget's
    // own QWidget handler should run too.
    virtual bool paintFromCache(QPaintEvent* e);
    virtual bool handleChildEvent(QEvent* e);
    virtual bool handleMoveEvent(QEvent* e);
    virtual bool handleResizeEvent(QEvent* e);

    // Layers 7 down to lowestLayer, each at frameIndex (the automation layer
    // at automation), leaving out the bits of skipMask.
    void drawLayers(QPainter& p, int frameIndex, int lowestLayer, int skipMask);
    // Layer k at the frame nearest to value (0..1); false when it never draws.
    bool drawLayerAt(QPainter& p, double value, int layer);
    // Rebuilds the image when needed; true when it did.
    bool updateCache();
    // The parent painter's image under the widget, at r.
    void drawBackground(QPainter& p, const QRect& r);
    // The painter whose image lies under the widget, and the widget's offset
    // in it; null when there is none (or it is no painter).
    ChildPainter* paintParent(QPoint* offset = nullptr) const;

    // qxLayerOwner
    QWidget* layerWidget() const override { return paintWidget; }
    int layerIndex(const RenderData* layer) const override;

    static ChildPainter* painterOf(QObject* o);
    // Has a layout, is a splitter or a scroll area's viewport: its children
    // paint on its parent's image.
    static bool isPassThrough(const QWidget* w);

    // A setting that changes the look: stored, then repainted.
    template <typename T, typename V>
    void storeAndRepaint(T& field, const V& value)
    {
        field = value;
        repaintNow();
    }

    bool invalid = true;
    qxPixmap cache;
    QFont cachedFont;
    QColor cachedTextColor;
    RenderData layers[8];
    QWidget* paintWidget;
    int automationLayer = 0;
    int automation = -1;
    int lastParentOffsetX = -1;
    int lastParentOffsetY = -1;
};
