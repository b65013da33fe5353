#pragma once
// DSPs, a controller node, counting actions and widgets for the toolkit
// tests. No Qt event loop runs: the test's main thread is the GUI thread and
// pumps as the editor's idle timer does.

#include "Action.h"
#include "Dispatcher.h"
#include "qxDSP.h"

#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace toolkittest {

// Rows of the test DSP's table.
enum Row : int32_t {
    kLevel = 0,    // "Level", dB
    kMode = 1,     // "Mode", two steps (0, 0.5, 1)
    kSwitch = 2,   // "Switch", on/off
    kAmount = 3,   // "Amount", 0..100
    kPlain = 4,    // "Plain", no value type
    kOffsetRow = 5, // "Depth", reports a value offset (so does "Mode")
    kRows = 10,
};

// A DSP with a ten-row table; optional owner makes it a child node.
class TestDSP : public qxDSP {
public:
    explicit TestDSP(const char* name, qxDSP* owner = nullptr);
    // Values go through atomic accesses: tests set them from a second
    // thread while the GUI thread reads them.
    void setParameter(int32_t index, float value) override;
    float getParameter(int32_t index) override;
    float getParameterValueOffset(int32_t index, int32_t* valid) override;
    // Sends a user notification as modules do (code 5).
    void announce(int32_t id);

    float offset = 0.125f;
};

// Counts its triggers; "Held" style actions count untriggers too.
class CountingAction : public Action {
    Q_OBJECT
public:
    explicit CountingAction(int* deleted = nullptr) : deleted(deleted) {}
    ~CountingAction() override;
    bool trigger() override;
    bool untrigger() override;

    int triggers = 0;
    int untriggers = 0;
    int* deleted;
    // Called inside trigger, for tests that rebind from an action.
    std::function<void()> onTrigger;
};

// A controller node: hands out its actions by name.
class Controller : public zel::Node {
public:
    explicit Controller(zel::INode* parent);
    ~Controller() override;
    IAttribute* getAttribute(const std::string& name) const override;
    CountingAction* action(const std::string& name);

private:
    std::map<std::string, std::unique_ptr<CountingAction>> actions;
};

// Makes a counting action for every notification binding and remembers it.
class CountingFactory : public UserNotificationFactory {
public:
    Action* create(QObject* widget, const QString& target, zelPlugin::IDSPInterface* dsp, int id) override;

    struct Made {
        QObject* widget;
        QString target;
        zelPlugin::IDSPInterface* dsp;
        int id;
        CountingAction* action;
    };
    std::vector<Made> made;
    int deleted = 0;
    bool refuse = false;
};

// Records the values a binding sends.
class ValueDisplay : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    std::vector<double> values;
    std::vector<double> offsets;
    std::vector<double> defaults;

public Q_SLOTS:
    void setValue(double v) { values.push_back(v); }
    void setValueOffset(double v) { offsets.push_back(v); }
    void setDefaultValue(double v) { defaults.push_back(v); }
};

// A widget with every member a parameter binding looks for.
class FullWidget : public ValueDisplay {
    Q_OBJECT
public:
    using ValueDisplay::ValueDisplay;
    QString askText(const QString& format, double value);
    double askValue(const QString& text, double current);

    std::vector<int> automation;

public Q_SLOTS:
    void setAutomation(int state) { automation.push_back(state); }

Q_SIGNALS:
    void valueChanged(double);
    void beginValueChange();
    void endValueChange();
    void getValueText(QString&, double);
    void getValueFromText(QString, double&);
    void displayValueRequested();
    void contextMenuRequested(QPoint);
    void stateChanged();
    void clicked();
    void pressed();
    void released();
};

// A display: shows values, has no valueChanged(double) (an int one instead).
class DisplayWidget : public ValueDisplay {
    Q_OBJECT
public:
    using ValueDisplay::ValueDisplay;

Q_SIGNALS:
    void valueChanged(int);
};

// Everything the Dispatcher emits, as (signal, dsp, index, value).
struct Emitted {
    std::string signal;
    zelPlugin::IDSPInterface* dsp;
    long index;
    float value;
};
std::vector<Emitted>* recordSignals(Dispatcher& dispatcher, std::vector<Emitted>* out);

// Root "Root" with children "ChildA" and "ChildB" and the controller
// "Controller", and a Dispatcher on the root with a counting factory.
struct Rig {
    Rig();
    ~Rig();
    // One idle tick: each DSP's idle, then the Dispatcher's.
    void pump();

    TestDSP* root;
    TestDSP* childA;
    TestDSP* childB;
    Controller* controller;
    std::unique_ptr<Dispatcher> dispatcher;
    CountingFactory* factory;
    std::vector<Emitted> emitted;
};

} // namespace toolkittest
