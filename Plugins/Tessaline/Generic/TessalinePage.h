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

public slots:
    virtual void setBackground(QImage px) = 0;
    virtual void setUnalteredBackground(QImage px) = 0;
};

// Pages that want their controller.
class SetControllerInterface {
public:
    virtual ~SetControllerInterface() = default;
    virtual void setController(CTessalineController* controller) = 0;
};

// The creators of pages by name, given the container as parent.
using PageFactory = zel::CFactory1<Page, QWidget*>;
