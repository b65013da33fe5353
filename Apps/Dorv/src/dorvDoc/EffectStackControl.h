#pragma once
#include <cstdint>

#include "Doc/Uid.h"
#include "File/ObservedSubject.h"
#include "File/RefCount.h"

class CommandManager;
class EffectDoc;
class EffectStackDoc;
class setEffectParamCommand;

// Turns an editor's stream of parameter values into undoable commands of
// the document's command manager: the values of one parameter of one
// effect run inside one command group (they merge there), so one undo
// takes back the whole gesture. Used on the editing thread; no locks.
class EffectControl {
public:
    virtual ~EffectControl() = default;

    // The manager that records the changes; null when there is none.
    virtual CommandManager* CmdMgr() { return _cmdMgr; }
    // Sets the parameter through a setEffectParamCommand. A value for
    // another parameter or effect than the open group's ends that group
    // first and, with group, opens one for this parameter; a value for the
    // open group's parameter runs inside it. Without a manager nothing
    // happens (0); -971 without an effect; otherwise the codes of the
    // group calls (logged) and of executeCommand.
    virtual ErrorCode setEffectParam(ref_ptr<EffectDoc> effect, int32_t index, float value, bool group);
    // Ends the group that this control opened, on the manager that opened
    // it; 0 when none is open (the manager is not called).
    virtual ErrorCode closeEffectParamGroup();
    // Opens the group "setting parameter <effect> <parameter>" for the
    // command's effect and parameter; -971 when one is open already.
    virtual ErrorCode _openEffectParamGroup(setEffectParamCommand* ecmd);

    bool hasOpenGroup() const { return _openIndex >= 0; }

protected:
    int32_t _openIndex = -1; // parameter of the open group; -1 none
    Uid _openEffect;         // effect of the open group
    CommandManager* _cmdMgr = nullptr;
    // The manager the open group was started on: the group is ended there,
    // also after the control lost its manager.
    CommandManager* _groupManager = nullptr;
};

// The control that every effect stack owns and hands to its effects. It
// holds a counted reference to the stack while bound, so a stack's owner
// unbinds it (EffectStackDoc::setCommandManager(nullptr)) before letting
// the stack go. A group still open when the control is unbound, or when
// the stack changes its manager, is ended first.
class EffectStackControl : public EffectControl, public Observer {
public:
    ~EffectStackControl() override;

    // The bound stack's manager; null when unbound.
    CommandManager* CmdMgr() override;
    // Ends an open group, leaves the stack bound so far and binds stack
    // (null unbinds); takes the stack's command manager.
    void setStack(ref_ptr<EffectStackDoc> stack);
    const ref_ptr<EffectStackDoc>& stack() const { return _stack; }

    // A stack that goes away unbinds the control; other events are ignored.
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

private:
    ref_ptr<EffectStackDoc> _stack;
};
