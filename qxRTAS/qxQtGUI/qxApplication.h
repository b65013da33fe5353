#pragma once
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPoint>
#include <QString>

#include <cstdint>

// Asked first about Ctrl+left presses; flag 2 of the answer consumes the press.
class qxClickHandler {
public:
    virtual ~qxClickHandler() = default;
    virtual int handleClick(QObject* receiver, QEvent* event) = 0;
};

// The plug-in's Qt application inside a host that runs the message loop:
// Ctrl+click asks for a widget's automation, Alt comes from the key state
// when the host swallows it, keys are steered and filtered, and the
// toolkit's queued repaints are flushed after each outermost event. One per
// process, shared by the plug-in instances through userCount.
class qxApplication : public QApplication {
    Q_OBJECT
public:
    // Argument count 1, argument "Example"; the calling thread is the GUI thread.
    qxApplication();
    ~qxApplication() override;

    bool notify(QObject* receiver, QEvent* e) override;
    // True when the event was consumed.
    bool handleAutomationClick(QObject* receiver, QEvent* e);

    // Milliseconds of the clock the arrow-repeat filter reads; null restores the time of day.
    using Clock = int64_t (*)();
    static void setClock(Clock clock);

    qxClickHandler* clickHandler = nullptr;
    int userCount = 1;

Q_SIGNALS:
    void deviceAttached(QString path);
    void deviceRemoved(QString path);
    void someValueChanged(QObject* changer);
    void requestAutomationAt(QWidget* widget, QPoint pos);

public Q_SLOTS:
    void someValueChanged(double val);

private:
    bool deliver(QObject* receiver, QEvent* e);
    bool keyEvent(QObject* receiver, QEvent* e);

    int notifyDepth = 0;
    bool ctrlPressPending = false;
    QObject* ctrlPressReceiver = nullptr;
};

// Keeps an active modal dialog in front: a button press or release on a
// window that is not Qt's is swallowed and the dialog activated.
class qxAppNativeEventFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
    // The process-wide filter; null once static clean-up destroyed it.
    static qxAppNativeEventFilter* instance();
};

// Installs the native filter (first) and sets Qt::AA_NativeWindows; the
// start-up calls it right after creating the application.
void initApplicationFolders();
