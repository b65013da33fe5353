#pragma once
#include "zelPluginInterfaces.h"

#include <QWidget>

class qxApplication;

// The toolkit's form of the editor interface, with one operation more.
class qxRTASGUI : public zelPlugin::IRTASGUIInterface {
public:
    virtual void reserved7() {}
};
Q_DECLARE_INTERFACE(qxRTASGUI, "qxRTASGUI")

// Prepares Qt for life inside a host and creates the toolkit's application
// object, or counts one more user of the one that exists. A host's own
// application (one that is not the toolkit's) is used as it is: never
// replaced, changed or deleted. GUI thread.
void startQtApplication();
// Drops one user; the toolkit's application object goes with the last. GUI thread.
void releaseQtApplication();

namespace zel {

// The root widget of every editor: a frameless top-level widget that turns
// its native window into a child of the host's window. GUI thread.
class QtGui : public QWidget, public qxRTASGUI {
    Q_OBJECT
    Q_INTERFACES(qxRTASGUI)
public:
    QtGui();
    ~QtGui() override;

    void release() override;
    void getSize(int32_t* width, int32_t* height) override;
    void setMode(int32_t m) override { mode = m; }
    void open(void* parentWindow, int32_t x, int32_t y) override;
    void close() override;
    void idle() override;
    void invalidate(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void setApplicationValue(int64_t value) override;

    int32_t getX() const { return posX; }
    int32_t getY() const { return posY; }
    int32_t getMode() const { return mode; }
    // Integer part of the device pixel ratio.
    int pixelRatio() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void embed(void* parentWindow, int32_t x, int32_t y);
    void detach();
    void closePopups();

    int32_t posX = 0;
    int32_t posY = 0;
    int32_t mode = 0;
    int32_t reservedWord1 = 0;
    int32_t reservedWord2 = 0;
};

} // namespace zel
