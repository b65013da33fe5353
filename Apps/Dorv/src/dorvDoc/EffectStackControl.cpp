#include "dorvDoc/EffectStackControl.h"

#include "dorvDoc/EffectStackDoc.h"

ErrorCode EffectControl::closeEffectParamGroup()
{
    // Groups are opened by the parameter commands' path, which is not built
    // yet: none is ever open here.
    _openIndex = -1;
    _openEffect = Uid();
    return 0;
}

EffectStackControl::~EffectStackControl()
{
    if (_stack)
        _stack->detach(this);
}

CommandManager* EffectStackControl::CmdMgr() { return _stack ? _stack->commandManager() : nullptr; }

void EffectStackControl::setStack(ref_ptr<EffectStackDoc> stack)
{
    if (_stack) {
        _stack->detach(this);
        _cmdMgr = nullptr;
    }
    // The old stack may go with this assignment; nothing of it is used after.
    _stack = stack;
    if (_stack) {
        _stack->attach(this);
        _cmdMgr = _stack->commandManager();
    }
}

ErrorCode EffectStackControl::handle(ObservedSubject* subject, Event* event)
{
    if (dynamic_cast<RemoveObservedSubjectEvent*>(event) && subject == _stack.get())
        setStack(nullptr);
    return 0;
}
