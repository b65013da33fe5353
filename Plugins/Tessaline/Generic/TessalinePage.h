#pragma once
#include "qxFrame.h"
#include "zelObjectRegistry.h"

#include <QImage>

class QDataStream;
class CTessalineController;

// An editor page shown by the page controller inside its container. Its
// saveState and restoreState bytes are kept by the controller between
// showings. GUI thread.
class Page : public qxFrame {
    Q_OBJECT
public:
    explicit Page(QWidget* parent = nullptr) : qxFrame(parent) {}
    virtual bool restoreState(QDataStream&) { return true; }
    virtual bool saveState(QDataStream&) { return true; }
};

// A page over the whole page area that shows the view it replaced: the sharp
// picture at once, the blurred one when the blur thread delivers it.
class FullScreenPage : public Page {
    Q_OBJECT
public:
    explicit FullScreenPage(QWidget* parent = nullptr) : Page(parent) {}

public Q_SLOTS:
    virtual void setBackground(QImage px) = 0;
    virtual void setUnalteredBackground(QImage px) = 0;

public:
    // The sharp picture's intensity (layer 0) and whether each picture is there.
    int sharpIntensity() const { return layers[0].drawIntensity; }
    bool hasSharpBackground() const { return hasPicture(0); }
    bool hasBlurredBackground() const { return hasPicture(1); }

protected:
    // Puts px first in layer 0 (sharp) or 1 (blurred) and repaints.
    void insertPicture(int layer, const QImage& px);
    // Layer 0 at (int)((1 - position) * 255) of a 0..1 fade; repaints on a change.
    void fadeSharpPicture(qreal position);
    bool hasPicture(int layer) const { return !layers[layer].frames.isEmpty() && !layers[layer].frames[0].isNull(); }
};

// Pages that want their controller.
class SetControllerInterface {
public:
    virtual ~SetControllerInterface() = default;
    virtual void setController(CTessalineController* controller) = 0;
};

// The creators of pages by name, given the container as parent.
using PageFactory = zel::CFactory1<Page, QWidget*>;
