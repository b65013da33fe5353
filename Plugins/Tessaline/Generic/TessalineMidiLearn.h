#pragma once
#include "Action.h"
#include "TessalineController.h"

#include <vector>

class CTessalineAssignment;
class QMenu;

// One command of a parameter's MIDI-learn menu. Enabled while target and
// assignments exist (the concrete actions narrow it at construction).
class MidiLearnAction : public Action {
    Q_OBJECT
public:
    MidiLearnAction(QString name, InstanceAssignments* assignments, zelPlugin::IDSPInterface* target,
                    int32_t parameter);
    const QString& name() const { return actionName; }
    bool isEnabled() const { return enabled; }

protected:
    // True when the pair has an assignment; *slot its controller.
    bool assigned(int* slot = nullptr) const;
    // Publishes the first assignment of the pair changed by edit, then
    // dspStateChanged and the changed flag; true also without an assignment.
    bool editRange(void (*edit)(CTessalineAssignment&, float value));

    QString actionName;
    InstanceAssignments* assignments;
    zelPlugin::IDSPInterface* target;
    int32_t parameter;
    bool enabled;
};

class StartMidiLearnAction : public MidiLearnAction {
    Q_OBJECT
public:
    StartMidiLearnAction(InstanceAssignments* a, zelPlugin::IDSPInterface* t, int32_t p);
    bool trigger() override;
};

class ForgetMidiCCAction : public MidiLearnAction {
    Q_OBJECT
public:
    ForgetMidiCCAction(InstanceAssignments* a, zelPlugin::IDSPInterface* t, int32_t p);
    bool trigger() override;
};

class SetMinAction : public MidiLearnAction {
    Q_OBJECT
public:
    SetMinAction(InstanceAssignments* a, zelPlugin::IDSPInterface* t, int32_t p);
    bool trigger() override;
};

class SetMaxAction : public MidiLearnAction {
    Q_OBJECT
public:
    SetMaxAction(InstanceAssignments* a, zelPlugin::IDSPInterface* t, int32_t p);
    bool trigger() override;
};

class InvertAction : public MidiLearnAction {
    Q_OBJECT
public:
    InvertAction(InstanceAssignments* a, zelPlugin::IDSPInterface* t, int32_t p);
    bool trigger() override;
};

// The controller behind one parameter's MIDI-learn menu: learn, forget,
// set min, set max, invert. A child node of the editor's page controller;
// its actions change the assignments through their publish path. GUI thread.
class CTessalineMidiLearn : public CTessalineController {
    Q_OBJECT
public:
    CTessalineMidiLearn(zel::INode* parent, zelPlugin::IDSPInterface* target, InstanceAssignments* assignments,
                        int32_t parameter);
    // The label (disabled), a separator, then the five actions; nothing for
    // a parameter without descriptor or with flags 1 or 3.
    void fillMenu(QMenu* menu);
    const std::vector<MidiLearnAction*>& menuActions() const { return list; }

private:
    zelPlugin::IDSPInterface* target;
    int32_t parameter;
    std::vector<MidiLearnAction*> list;
};
