/*
 * Implements the commands of one parameter's MIDI-learn menu and the controller that builds that
 * menu from them. Each action holds the assignments, the DSP target and the parameter index. Its
 * enabled flag starts as "both pointers are set", and the concrete constructors can only narrow
 * it, depending on whether the pair already has an assignment. The controller creates the five
 * actions once and keeps them in list. fillMenu then makes a fresh QAction per action for each
 * menu, copies the enabled state and connects triggered to the action's trigger. Range edits all
 * go through editRange, which writes the parameter's current value into the first assignment and
 * then publishes the change.
 */
#include "TessalineMidiLearn.h"

#include "InstanceAssignments.h"
#include "qxDSP.h"

#include <QAction>
#include <QMenu>

// enabled is worked out from the raw pointers so that each derived constructor can start from it.
// editRange and StartMidiLearnAction::trigger dereference target and assignments only behind this
// flag.
MidiLearnAction::MidiLearnAction(QString name, InstanceAssignments* assignments, zelPlugin::IDSPInterface* target,
                                 int32_t parameter)
    : actionName(std::move(name)),
      assignments(assignments),
      target(target),
      parameter(parameter),
      enabled(target && assignments)
{
}

bool MidiLearnAction::assigned(int* slot) const
{
    // Without assignments this is false at once. slot is passed on unchanged, and it is null when
    // the caller only needs the yes/no answer.
    return assignments && assignments->findFirst(target, parameter, slot);
}

bool MidiLearnAction::editRange(void (*edit)(CTessalineAssignment&, float value))
{
    if (!enabled)
        return false;
    // The value is read before the edit, so the bound is set to where the parameter stands now.
    // For example, a parameter at 0.25 gives min 0.25 for Set Min.
    const float value = target->getParameter(parameter);
    if (assignments->editFirst(target, parameter, [&](CTessalineAssignment& a) {
            edit(a, value);
            // Each edited assignment also has skip cleared, not just its range changed.
            a.skip = false;
        })) {
        // Only an edit that editFirst reports emits dspStateChanged and sets the changed flag.
        Q_EMIT dspStateChanged();
        assignments->setChanged(true);
    }
    return true;
}

StartMidiLearnAction::StartMidiLearnAction(InstanceAssignments* a, zelPlugin::IDSPInterface* t, int32_t p)
    : MidiLearnAction(QStringLiteral("Learn MIDI CC"), a, t, p)
{
}

bool StartMidiLearnAction::trigger()
{
    if (!enabled)
        return false;
    // triggerStart and triggerEnd bracket the call to startLearn. The new assignment carries the
    // pair and its flat index, and true is passed as the second argument.
    Q_EMIT triggerStart();
    assignments->startLearn(new CTessalineAssignment(target, parameter, assignments->flatIndexOf(target, parameter)),
                            true);
    Q_EMIT triggerEnd();
    // The changed flag is set whether or not learning produced anything yet.
    assignments->setChanged(true);
    return true;
}

ForgetMidiCCAction::ForgetMidiCCAction(InstanceAssignments* a, zelPlugin::IDSPInterface* t, int32_t p)
    : MidiLearnAction(QStringLiteral("Forget MIDI CC"), a, t, p)
{
    // slot starts at -1 and is appended only when assigned succeeds. For example, controller 7
    // gives the name "Forget MIDI CC 7".
    int slot = -1;
    enabled = enabled && assigned(&slot);
    if (enabled)
        actionName += QStringLiteral(" ") + QString::number(slot);
}

bool ForgetMidiCCAction::trigger()
{
    // Only the assignments pointer is checked here. dspStateChanged is emitted and true is
    // returned whether or not an assignment was removed.
    if (assignments)
        assignments->forgetFirst(target, parameter);
    Q_EMIT dspStateChanged();
    if (assignments)
        assignments->setChanged(true);
    return true;
}

SetMinAction::SetMinAction(InstanceAssignments* a, zelPlugin::IDSPInterface* t, int32_t p)
    : MidiLearnAction(QStringLiteral("Set Min"), a, t, p)
{
    // Set Min, Set Max and Invert are enabled only when the pair already has an assignment for
    // editRange to change.
    enabled = enabled && assigned();
}

bool SetMinAction::trigger()
{
    return editRange([](CTessalineAssignment& a, float v) { a.min = v; });
}

SetMaxAction::SetMaxAction(InstanceAssignments* a, zelPlugin::IDSPInterface* t, int32_t p)
    : MidiLearnAction(QStringLiteral("Set Max"), a, t, p)
{
    enabled = enabled && assigned();
}

bool SetMaxAction::trigger()
{
    return editRange([](CTessalineAssignment& a, float v) { a.max = v; });
}

InvertAction::InvertAction(InstanceAssignments* a, zelPlugin::IDSPInterface* t, int32_t p)
    : MidiLearnAction(QStringLiteral("Invert Range"), a, t, p)
{
    enabled = enabled && assigned();
}

bool InvertAction::trigger()
{
    // The current value is ignored and the stored bounds are swapped. For example, min 0.2 and max
    // 0.8 become min 0.8 and max 0.2.
    return editRange([](CTessalineAssignment& a, float) { std::swap(a.min, a.max); });
}

CTessalineMidiLearn::CTessalineMidiLearn(zel::INode* parent, zelPlugin::IDSPInterface* target,
                                         InstanceAssignments* assignments, int32_t parameter)
    : CTessalineController(parent, nullptr, nullptr, assignments, false), target(target), parameter(parameter)
{
    // The actions are created in menu order. Each is kept in list for fillMenu and registered with
    // addAction under its name, which for Forget already includes the controller number.
    for (MidiLearnAction* a : std::initializer_list<MidiLearnAction*>{
             new StartMidiLearnAction(assignments, target, parameter),
             new ForgetMidiCCAction(assignments, target, parameter), new SetMinAction(assignments, target, parameter),
             new SetMaxAction(assignments, target, parameter), new InvertAction(assignments, target, parameter)}) {
        list.push_back(a);
        addAction(a->name(), a);
    }
}

void CTessalineMidiLearn::fillMenu(QMenu* menu)
{
    const qxParameterDescriptor* d = target ? target->getParameterDescriptor(parameter) : nullptr;
    if (!d || d->flags == 1 || d->flags == 3)
        return;
    // A null label becomes an empty, disabled header item.
    menu->addAction(QString::fromUtf8(d->label ? d->label : ""))->setEnabled(false);
    menu->addSeparator();
    for (MidiLearnAction* a : list) {
        // Items are parented to menu, so they go when the menu goes. The action objects stay in
        // list and are reused for the next menu.
        auto* item = new QAction(a->name(), menu);
        item->setEnabled(a->isEnabled());
        // An item whose connection fails is deleted instead of being shown.
        if (connect(item, &QAction::triggered, a, &MidiLearnAction::trigger))
            menu->addAction(item);
        else
            delete item;
    }
}
