#pragma once
#include "QtGui.h"
#include "qxContextMenu.h"
#include "zelInterfaceComponent.h"

#include <QByteArray>
#include <QColor>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <array>
#include <memory>

class CTessalineController;
class CTessalineKeyboardController;
class CTessalineMidiLearn;
class CTessalineGUI;
class Dispatcher;
class InstanceAssignments;
class QDataStream;
class QGridLayout;
class QVBoxLayout;
class Router;
class qxFrame;

// The editor's form: MainBg (the background) holding PluginFrame, the
// parent of everything a product adds.
class Ui_MainFrame {
public:
    void setupUi(QWidget* mainFrame);
    void retranslateUi(QWidget* mainFrame);

    QGridLayout* gridLayout = nullptr;
    qxFrame* MainBg = nullptr;
    QVBoxLayout* vboxLayout = nullptr;
    qxFrame* PluginFrame = nullptr;
};

// Receives the editor's page slots; products may set one.
class PageListener {
public:
    virtual ~PageListener() = default;
    virtual void enterPage() = 0;
    virtual void leavePage() = 0;
};

// Hands a state that arrives on another thread to the editor's thread.
class TLGUIInterProcess : public QObject {
    Q_OBJECT
public:
    explicit TLGUIInterProcess(CTessalineGUI* editor) : editor(editor) {}
    Q_INVOKABLE bool restoreState(QByteArray bytes, bool isPreset);

private:
    CTessalineGUI* editor;
};

// The editor of every instrument of the family (interface 1005): binds the
// toolkit's Dispatcher to the Router, owns the page controller, makes the
// keyboard controller while embedded, opens a parameter's MIDI-learn menu,
// tells the host which parameter lies under a point, and writes and reads
// the editor state. GUI thread, except setState.
class CTessalineGUI : public zel::QtGui, public Ui_MainFrame, public zel::CInterfaceComponent {
    Q_OBJECT
public:
    static inline const QString kIncompatibleSettingsPage = QStringLiteral("IncompatibleSettingsPage");

    explicit CTessalineGUI(zel::CInterfaceComponent* plugin);
    ~CTessalineGUI() override;

    // zelPlugin::IRTASGUIInterface
    void open(void* parentWindow, int32_t x, int32_t y) override;
    void close() override;
    void idle() override;
    void setParameterValue(int32_t index, float value) override;
    void setAutomationState(int32_t index, int32_t state) override;
    int32_t getParameterIndexAt(int32_t x, int32_t y) override;
    // From another thread: a copy is restored at the next delivery of posted
    // events, and the answer is true at once.
    bool setState(const char* data, int32_t bytes, bool isPreset) override;
    // Null (bytes untouched) while no page shows; valid until the next call.
    const char* getState(int32_t* bytes) override;

    virtual bool restoreState(QDataStream& in, bool isPreset);
    virtual bool saveState(QDataStream& out);
    virtual void setPitchWheelName(QString name) { pitchWheelName = std::move(name); }
    virtual void setModWheelName(QString name) { modWheelName = std::move(name); }
    // After a chunk: the incompatible page, or back to the default page from it.
    virtual void setSettingsCompatible(bool compatible);
    virtual Dispatcher* dispatcher() { return dispatch; }

    CTessalineController* controller() const { return pageController; }
    CTessalineKeyboardController* keyboardController() const { return keyboard; }
    CTessalineMidiLearn* midiLearn() const { return learn; }
    qxContextMenu* contextMenu() const { return menu.data(); }
    Router* getRouter() const { return router; }
    zelPlugin::IAutomationInterface* getAutomation() const { return automation; }
    void setPageListener(PageListener* l) { pageListener = l; }

    std::array<QColor, 5> menuColours{QColor(0, 0, 0, 255), QColor(120, 120, 120, 255), QColor(155, 223, 17, 255),
                                      QColor(255, 255, 255, 128), QColor(80, 80, 80, 255)};

public Q_SLOTS:
    virtual void enterPage();
    virtual void leavePage();
    virtual void contextMenuRequested(zelPlugin::IDSPInterface* dsp, long parameterIndex, QPoint pos);
    void automationRequestedAt(QWidget* reciever, QPoint pos);

protected:
    bool restoreFrom(const QByteArray& bytes, bool isPreset);

    zel::CInterfaceComponent* plugin;
    Router* router = nullptr;
    InstanceAssignments* assignments = nullptr;
    CTessalineController* pageController = nullptr;
    PageListener* pageListener = nullptr;
    zelPlugin::IAutomationInterface* automation = nullptr;
    CTessalineKeyboardController* keyboard = nullptr;
    Dispatcher* dispatch = nullptr;
    std::unique_ptr<char[]> stateBuffer;
    QString modWheelName;
    QString pitchWheelName;
    bool firstIdle = true;
    QPointer<qxContextMenu> menu;
    CTessalineMidiLearn* learn = nullptr;
    TLGUIInterProcess* interProcess;
};
