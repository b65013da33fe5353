/*
 * Wraps each parameter change in a setEffectParamCommand run by the command manager, and gathers
 * consecutive values for the same effect and parameter into one command group. The open group is
 * tracked by parameter index, effect uid and the manager it was started on. setEffectParam closes
 * or opens a group before executing, and closeEffectParamGroup ends it on that same manager.
 * EffectStackControl takes its manager from the bound stack, observes the stack, and unbinds
 * itself when the stack reports its removal.
 */
#include "dorvDoc/EffectStackControl.h"

#include <QObject>

#include "Doc/CommandManager.h"
#include "File/ErrorLog.h"
#include "dorvDoc/EffectStackDoc.h"
#include "dorvDoc/ProgramDocCommands.h"

namespace {
// Prefix of every log line written here.
constexpr const char* kSource = "Apps/Dorv/src/dorvDoc/EffectStackControl";
} // namespace

ErrorCode EffectControl::setEffectParam(ref_ptr<EffectDoc> effect, int32_t index, float value, bool group)
{
    // Without a manager nothing is recorded, so the value is dropped with 0, even for a null
    // effect.
    if (!CmdMgr())
        return 0;
    if (!effect)
        return Err::InvalidArgument;
    // The uid is taken before the effect moves into the command.
    const Uid effectUid = effect->uid;
    auto ecmd = std::make_unique<setEffectParamCommand>(std::move(effect), index, value);
    // E.g. values 0.1 and 0.2 for parameter 3 of effect A open one group and run inside it; a
    // following value for parameter 4 ends that group and, with group set, opens another.
    if (_openIndex < 0 || index != _openIndex || effectUid != _openEffect) {
        ErrorCode rc = closeEffectParamGroup();
        if (rc != 0) {
            logError("%s(48):EffectControl::setEffectParam(): closeEffectParamGroup() fails with rc=%d", kSource,
                     int(rc));
            return rc;
        }
        if (group) {
            // ecmd still owns the command here; the group only reads its effect and index.
            rc = _openEffectParamGroup(ecmd.get());
            if (rc != 0) {
                logError("%s(50):EffectControl::setEffectParam(): _openEffectParamGroup( ecmd ) fails with rc=%d",
                         kSource, int(rc));
                return rc;
            }
        }
    }
    // The manager takes ownership of the command.
    return CmdMgr()->executeCommand(std::move(ecmd));
}

ErrorCode EffectControl::_openEffectParamGroup(setEffectParamCommand* ecmd)
{
    // A control keeps at most one group open.
    if (_openIndex >= 0)
        return Err::InvalidArgument;
    CommandManager* manager = CmdMgr();
    if (!ecmd || !ecmd->Doc() || !manager)
        return Err::InvalidArgument;
    const ErrorCode rc = manager->startGroup(QObject::tr("setting parameter %1 %2")
                                                 .arg(ecmd->Doc()->Name())
                                                 .arg(ecmd->Doc()->GetParamName(ecmd->Idx())));
    if (rc != 0) {
        logError("%s(62):EffectControl::_openEffectParamGroup(): %s fails with rc=%d", kSource,
                 "CmdMgr()->startGroup( QObject::tr(\"setting parameter %1 %2\") .arg( ecmd->Doc()->Name() ) .arg( "
                 "ecmd->Doc()->GetParamName( ecmd->Idx() ) ) )",
                 int(rc));
        return rc;
    }
    // The manager is kept so the group is ended there, even if CmdMgr later answers another
    // manager or none.
    _openIndex = ecmd->Idx();
    _openEffect = ecmd->Doc()->uid;
    _groupManager = manager;
    return 0;
}

ErrorCode EffectControl::closeEffectParamGroup()
{
    if (_openIndex < 0)
        return 0;
    // The state is cleared before endGroup, so even a failing end leaves no open group and the
    // next value can open a new one.
    _openIndex = -1;
    _openEffect = Uid();
    CommandManager* manager = _groupManager;
    _groupManager = nullptr;
    // Without a recorded manager the answer is Err::NoOpenGroup.
    const ErrorCode rc = manager ? manager->endGroup() : Err::NoOpenGroup;
    if (rc != 0) {
        logError("%s(76):EffectControl::closeEffectParamGroup(): CmdMgr()->endGroup() fails with rc=%d", kSource,
                 int(rc));
        return rc;
    }
    return 0;
}

EffectStackControl::~EffectStackControl()
{
    // The stack still lists this control as an observer; detaching stops it from notifying a
    // destroyed object.
    if (_stack)
        _stack->detach(this);
}

// Reads the manager through the stack on each call rather than using the copy kept by setStack.
CommandManager* EffectStackControl::CmdMgr() { return _stack ? _stack->commandManager() : nullptr; }

void EffectStackControl::setStack(ref_ptr<EffectStackDoc> stack)
{
    // A group started under the old stack's manager is ended before the binding changes.
    closeEffectParamGroup();
    if (_stack) {
        _stack->detach(this);
        _cmdMgr = nullptr;
    }
    // The old stack may go with this assignment; nothing of it is used after.
    _stack = stack;
    if (_stack) {
        // Observing the stack lets handle unbind the control when the stack goes away.
        _stack->attach(this);
        _cmdMgr = _stack->commandManager();
    }
}

ErrorCode EffectStackControl::handle(ObservedSubject* subject, Event* event)
{
    // Unbinding drops the counted reference to the stack.
    if (dynamic_cast<RemoveObservedSubjectEvent*>(event) && subject == _stack.get())
        setStack(nullptr);
    return 0;
}
