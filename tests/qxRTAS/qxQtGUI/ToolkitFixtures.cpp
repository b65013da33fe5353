/*
 * Builds the test doubles the toolkit tests share. TestDSP binds a ten-row descriptor table,
 * guards every index against its row count and tells its observer about each stored value and each
 * announcement. Controller creates a counting action the first time one is asked for by name, and
 * finds existing ones as attributes. CountingFactory records every action it makes. Rig assembles
 * a root DSP with two children, the controller and a Dispatcher whose signals are all appended to
 * its emitted list. pump runs one idle round, DSPs first and the Dispatcher last, and the
 * destructor tears the rig down Dispatcher first.
 */
#include "ToolkitFixtures.h"

#include "qxSharedTypes.h"

#include <atomic>

namespace toolkittest {

namespace {
// The value types and rows are function-local statics, built on first call and alive for the rest
// of the program, so every TestDSP binds the same table; rows 6 to 9 reuse the Amount type and
// only pad the table out to kRows.
const qxParameterDescriptor* testTable()
{
    static const qxParameterTypedB level("%.1f", "dB", -60.0f, 0.0f, "-inf");
    static const qxParameterTypeInt mode("%d", nullptr, 0, 2, 1);
    static const qxParameterTypeFloat amount("%.0f", "%", 0.0f, 100.0f);
    // Row 4 (kPlain) passes nullptr as its value type, the one row with no type.
    static const qxParameterDescriptor rows[kRows] = {
        {0, "Level", 0, 0.8f, "Level", &level, nullptr, 0},
        {1, "Mode", 0, 0.0f, "Mode", &mode, nullptr, 0},
        {2, "Switch", 0, 1.0f, "Switch", &Zel::Q2::EngineTypes::onOff(), nullptr, 0},
        {3, "Amount", 0, 0.5f, "Amount", &amount, nullptr, 0},
        {4, "Plain", 0, 0.25f, "Plain", nullptr, nullptr, 0},
        {5, "Depth", 0, 0.5f, "Depth", &amount, nullptr, 0},
        {6, "P6", 0, 0.0f, "P6", &amount, nullptr, 0},
        {7, "P7", 0, 0.0f, "P7", &amount, nullptr, 0},
        {8, "P8", 0, 0.0f, "P8", &amount, nullptr, 0},
        {9, "P9", 0, 0.0f, "P9", &amount, nullptr, 0},
    };
    return rows;
}
} // namespace

TestDSP::TestDSP(const char* name, qxDSP* owner) : qxDSP(owner, nullptr)
{
    setName(name);
    bindParameterTable(testTable(), kRows, kRows);
}

void TestDSP::setParameter(int32_t index, float value)
{
    // A negative index or one at or past totalCount is ignored and sends no notification.
    if (index < 0 || index >= totalCount)
        return;
    // The value is stored before the observer is told, so an observer that calls getParameter
    // inside notify reads the new value.
    values[index].store(value);
    if (observer)
        observer->notify(this, qxObserver::kValueChanged, index, value, nullptr, 0);
}

float TestDSP::getParameter(int32_t index)
{
    // Out-of-range reads give 0 rather than touching the values array.
    if (index < 0 || index >= totalCount)
        return 0.0f;
    return values[index].load();
}

float TestDSP::getParameterValueOffset(int32_t index, int32_t* valid)
{
    // Only kOffsetRow (5) and kMode (1) report an offset: index 5 returns 0.125 with *valid 1,
    // index 3 returns 0 with *valid 0; valid may be null.
    const bool has = index == kOffsetRow || index == kMode;
    if (valid)
        *valid = has ? 1 : 0;
    return has ? offset : 0.0f;
}

void TestDSP::announce(int32_t id)
{
    // With no observer attached the announcement is dropped.
    if (observer)
        observer->notify(this, qxObserver::kUserNotification, id, 0.0f, nullptr, 0);
}

CountingAction::~CountingAction()
{
    // deleted is optional; the factory hands in its own counter, so each destroyed action it made
    // raises the factory's deleted count.
    if (deleted)
        ++*deleted;
}

bool CountingAction::trigger()
{
    ++triggers;
    // The count is raised before the callback runs, so a callback that inspects triggers sees its
    // own trigger counted.
    if (onTrigger)
        onTrigger();
    return true;
}

bool CountingAction::untrigger()
{
    ++untriggers;
    return true;
}

Controller::Controller(zel::INode* parent) : zel::Node(parent) { setName("Controller"); }
Controller::~Controller() = default;

// Lookup only: unknown names give nullptr and, unlike action(), nothing is created.
zel::INode::IAttribute* Controller::getAttribute(const std::string& name) const
{
    auto it = actions.find(name);
    return it == actions.end() ? nullptr : it->second.get();
}

CountingAction* Controller::action(const std::string& name)
{
    // operator[] inserts an empty slot on first use; the action is made once and the same pointer
    // comes back on every later call, owned by the map.
    auto& slot = actions[name];
    if (!slot)
        slot = std::make_unique<CountingAction>();
    return slot.get();
}

Action* CountingFactory::create(QObject* widget, const QString& target, zelPlugin::IDSPInterface* dsp, int id)
{
    // With refuse set, create returns nullptr and records nothing in made.
    if (refuse)
        return nullptr;
    auto* action = new CountingAction(&deleted);
    made.push_back({widget, target, dsp, id, action});
    return action;
}

QString FullWidget::askText(const QString& format, double value)
{
    QString text = format;
    Q_EMIT getValueText(text, value);
    return text;
}

double FullWidget::askValue(const QString& text, double current)
{
    double value = current;
    Q_EMIT getValueFromText(text, value);
    return value;
}

std::vector<Emitted>* recordSignals(Dispatcher& d, std::vector<Emitted>* out)
{
    using I = zelPlugin::IDSPInterface*;
    // Each lambda captures out, so the vector must outlive the Dispatcher's connections; qOverload
    // picks the overloads with these parameter lists.
    QObject::connect(&d, qOverload<I, long>(&Dispatcher::beginValueChange),
                     [out](I dsp, long i) { out->push_back({"begin", dsp, i, 0.0f}); });
    QObject::connect(&d, qOverload<I, long>(&Dispatcher::endValueChange),
                     [out](I dsp, long i) { out->push_back({"end", dsp, i, 0.0f}); });
    QObject::connect(&d, qOverload<I, long, float>(&Dispatcher::valueChanged),
                     [out](I dsp, long i, float v) { out->push_back({"valueChanged", dsp, i, v}); });
    // Only the point's x survives, stored in the value field.
    QObject::connect(&d, qOverload<I, long, QPoint>(&Dispatcher::contextMenuRequested),
                     [out](I dsp, long i, QPoint p) { out->push_back({"contextMenu", dsp, i, float(p.x())}); });
    QObject::connect(&d, qOverload<I, long, float>(&Dispatcher::displayValueRequested),
                     [out](I dsp, long i, float v) { out->push_back({"display", dsp, i, v}); });
    QObject::connect(&d, &Dispatcher::automationStateRequested,
                     [out](I dsp, long i) { out->push_back({"automation", dsp, i, 0.0f}); });
    QObject::connect(&d, &Dispatcher::someValueChanged,
                     [out](I dsp, long i, float v) { out->push_back({"someValueChanged", dsp, i, v}); });
    // stateChanged carries no DSP or index, so it is recorded as nullptr and 0.
    QObject::connect(&d, &Dispatcher::stateChanged, [out] { out->push_back({"stateChanged", nullptr, 0, 0.0f}); });
    return out;
}

Rig::Rig()
{
    root = new TestDSP("Root");
    childA = new TestDSP("ChildA", root);
    childB = new TestDSP("ChildB", root);
    controller = new Controller(root);
    dispatcher = std::make_unique<Dispatcher>(root);
    factory = new CountingFactory;
    dispatcher->setFactory(factory);
    // Connected last, but before the constructor returns, so emitted holds every signal a test
    // provokes.
    recordSignals(*dispatcher, &emitted);
}

Rig::~Rig()
{
    // The Dispatcher goes first, while the DSPs and controller it was built over still exist; the
    // null checks let a test release a child early and clear its pointer.
    dispatcher.reset();
    delete controller;
    if (childA)
        childA->release();
    if (childB)
        childB->release();
    root->release();
}

void Rig::pump()
{
    // Fixed order: root, children, then the Dispatcher, so the Dispatcher's idle sees whatever the
    // DSPs' idles produced in the same tick.
    root->idle();
    if (childA)
        childA->idle();
    if (childB)
        childB->idle();
    dispatcher->idle();
}

} // namespace toolkittest
