#pragma once
#include <cstdint>

#include "Doc/Uid.h"
#include "File/ObservedSubject.h"
#include "File/RefCount.h"

class CommandManager;
class EffectStackDoc;

// Turns an editor's stream of parameter values into undoable commands of
// the document's command manager. Used on the editing thread; no locks.
class EffectControl {
public:
    virtual ~EffectControl() = default;

    // The manager that records the changes; null when there is none.
    virtual CommandManager* CmdMgr() { return _cmdMgr; }
    // Ends the group of parameter changes that this control opened; 0 when
    // none is open.
    virtual ErrorCode closeEffectParamGroup();

protected:
    int32_t _openIndex = -1; // parameter of the open group; -1 none
    Uid _openEffect;         // effect of the open group
    CommandManager* _cmdMgr = nullptr;
};

// The control that every effect stack owns and hands to its effects. It
// holds a counted reference to the stack while bound, so a stack's owner
// unbinds it (EffectStackDoc::setCommandManager(nullptr)) before letting
// the stack go.
class EffectStackControl : public EffectControl, public Observer {
public:
    ~EffectStackControl() override;

    // The bound stack's manager; null when unbound.
    CommandManager* CmdMgr() override;
    // Leaves the stack bound so far and binds stack (null unbinds); takes
    // the stack's command manager.
    void setStack(ref_ptr<EffectStackDoc> stack);
    const ref_ptr<EffectStackDoc>& stack() const { return _stack; }

    // A stack that goes away unbinds the control; other events are ignored.
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

private:
    ref_ptr<EffectStackDoc> _stack;
};
