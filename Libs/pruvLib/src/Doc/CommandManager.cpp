#include "Doc/CommandManager.h"

#include <QFile>

#include "Doc/Command.h"
#include "Doc/CommandLogFile.h"
#include "Doc/DocumentObject.h"
#include "Doc/GroupCommands.h"
#include "File/ErrorLog.h"

namespace {
bool isStart(const Command* command) { return dynamic_cast<const StartGroupCommand*>(command) != nullptr; }
bool isEnd(const Command* command) { return dynamic_cast<const EndGroupCommand*>(command) != nullptr; }
} // namespace

CommandManager::CommandManager() = default;

CommandManager::~CommandManager() = default;

// ---------------------------------------------------------------- execute, undo, redo

ErrorCode CommandManager::executeCommand(std::unique_ptr<Command> command)
{
    if (!command)
        return Err::InvalidArgument;
    command->_manager = this;
    const ErrorCode rc = command->execute();
    if (rc != 0)
        return rc;
    command->_time = QDateTime::currentDateTime();
    deleteRedoStack();

    // Only the newest command is compared, and only while it is pending.
    const bool mergeable = command->isMergeable();
    if (mergeable && _groupDepth > 0 && (!_logFile || _loggedCount < undoSize()) && !_undoStack.empty() &&
        command->supersedes(_undoStack.back().get()))
        _undoStack.pop_back();
    _undoStack.push_back(std::move(command));

    if (!mergeable || _groupDepth <= 0)
        _flushCommands();
    return 0;
}

ErrorCode CommandManager::_undoSingle()
{
    if (_undoStack.empty())
        return Err::NothingToUndo;
    const ErrorCode rc = _undoStack.back()->undo();
    if (rc != 0)
        return rc;
    const int32_t index = undoSize() - 1;
    _redoStack.push_front(std::move(_undoStack.back()));
    _undoStack.pop_back();
    if (undoSize() < _loggedCount) {
        _depthAtFlush = _groupDepth;
        _loggedCount = undoSize();
        if (_logFile && _recordUndos)
            recordUndoOfWritten(index);
    }
    return 0;
}

void CommandManager::recordUndoOfWritten(int32_t index)
{
    Command* undone = _redoStack.front().get();
    if (isStart(undone)) {
        // A replay drops a group left open with everything after it; a
        // cancelled end removes just the group.
        writeMarker(LogMarker::CancelledEnd);
        return;
    }
    writeMarker(LogMarker::Undo);
    if (!_pendingMarkers.empty())
        logError("Libs/pruvLib/src/Doc/CommandManager(560):CommandManager::_undoSingle(): _logFile->writer() fails "
                 "with rc=%d",
                 int(Err::CannotCreate));
    if (!isEnd(undone))
        return;
    // A replay removes the whole group for this marker: the group's
    // remaining commands go back to the pending part and are written again.
    int32_t counter = 1;
    for (int32_t i = index - 1; i >= 0; --i) {
        const Command* command = _undoStack[size_t(i)].get();
        if (isEnd(command))
            ++counter;
        else if (isStart(command) && --counter == 0) {
            _loggedCount = i;
            _depthAtFlush = _groupDepth - 1;
            return;
        }
    }
}

ErrorCode CommandManager::_redoSingle()
{
    _flushCommands();
    if (_redoStack.empty())
        return Err::NothingToRedo;
    const ErrorCode rc = _redoStack.front()->execute();
    if (rc != 0)
        return rc;
    _undoStack.push_back(std::move(_redoStack.front()));
    _redoStack.pop_front();
    // Written again, so that a replay runs it after the undo it follows.
    // When the log cannot take it, it stays pending for the next flush.
    if (_logFile && (_loggedCount != undoSize() - 1 || !writeNow(*_undoStack.back())))
        return 0;
    _depthAtFlush = _groupDepth;
    _loggedCount = undoSize();
    return 0;
}

// ---------------------------------------------------------------- groups

ErrorCode CommandManager::startGroup(const QString& title)
{
    return executeCommand(std::make_unique<StartGroupCommand>(title));
}

ErrorCode CommandManager::endGroup()
{
    if (_groupDepth <= 0)
        return Err::NoOpenGroup;
    _optimizeCommandsToFlush();
    if (_loggedCount < undoSize() && isStart(_undoStack.back().get())) {
        // An empty group leaves nothing.
        const ErrorCode rc = _undoSingle();
        deleteRedoStack();
        return rc;
    }
    return executeCommand(std::make_unique<EndGroupCommand>(false));
}

ErrorCode CommandManager::cancelGroup()
{
    if (_groupDepth <= 0)
        return Err::NoOpenGroup;
    const int32_t target = _groupDepth - 1;
    ErrorCode rc = 0;
    // Group starts of the cancelled range that the log holds without their
    // end: one cancelled end each takes them out of the log again (and
    // stands for the undos of the written commands). A depth remembered at
    // the last flush would also count a closed subgroup whose end is still
    // pending, and cancel the wrong group.
    int32_t openInLog = 0;
    _recordUndos = false;
    while (_groupDepth != target) {
        const bool written = !_undoStack.empty() && undoSize() <= _loggedCount;
        const Command* top = written ? _undoStack.back().get() : nullptr;
        const int32_t opens = isStart(top) ? 1 : isEnd(top) ? -1 : 0;
        rc = _undoSingle();
        if (rc != 0)
            break;
        openInLog += opens;
    }
    _recordUndos = true;
    for (int32_t level = 0; rc == 0 && level < openInLog; ++level)
        writeMarker(LogMarker::CancelledEnd);
    deleteRedoStack();
    return rc;
}

ErrorCode CommandManager::clear()
{
    _logFile.reset();
    _uidMap.reset();
    _undoStack.clear();
    _redoStack.clear();
    _groupDepth = 0;
    _loggedCount = 0;
    _depthAtFlush = 0;
    _pendingMarkers.clear();
    return 0;
}

// ---------------------------------------------------------------- uids

void CommandManager::registerUid(ref_ptr<DocumentObject> object, const Uid& uid)
{
    if (_uidMap)
        (*_uidMap)[uid] = std::move(object);
}

void CommandManager::setUidAndRegister(ref_ptr<DocumentObject> object, const Uid& uid)
{
    if (!object)
        return;
    object->uid = uid;
    registerUid(std::move(object), uid);
}

ref_ptr<DocumentObject> CommandManager::findUid(const Uid& uid) const
{
    if (!_uidMap)
        return nullptr;
    auto it = _uidMap->find(uid);
    return it == _uidMap->end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- log

bool CommandManager::writeNow(Command& command)
{
    if (!_logFile || !_logFile->isOpen() || !writePendingMarkers())
        return false;
    _logFile->writeCommand(command);
    _logFile->flush();
    return true;
}

bool CommandManager::writePendingMarkers()
{
    if (_pendingMarkers.empty())
        return true;
    if (!_logFile || !_logFile->isOpen())
        return false;
    for (LogMarker marker : _pendingMarkers) {
        if (marker == LogMarker::Undo) {
            _logFile->writeEmptyElement("undo");
        } else {
            EndGroupCommand cancel(true);
            cancel._manager = this;
            _logFile->writeCommand(cancel);
        }
    }
    _pendingMarkers.clear();
    return true;
}

void CommandManager::writeMarker(LogMarker marker)
{
    if (!_logFile)
        return;
    _pendingMarkers.push_back(marker);
    if (writePendingMarkers())
        _logFile->flush();
}

ErrorCode CommandManager::startLogging(const QString& fileName, ref_ptr<DocumentObject> document, bool append)
{
    if (fileName.isEmpty())
        return Err::CannotCreate;
    const bool appending = append && QFile::exists(fileName);
    auto log = std::make_unique<CommandLogFile>(fileName);
    const ErrorCode rc = log->create(std::move(document), appending);
    if (rc != 0) {
        logError("Libs/pruvLib/src/Doc/CommandManager(652):CommandManager::startLogging(): logFile->create( obj, "
                 "append ) fails with rc=%d",
                 int(rc));
        return rc;
    }
    if (!appending)
        clear();
    log->flush();
    _logFile = std::move(log);
    // The groups open now are cancelled in the log.
    while (_groupDepth > 0) {
        writeMarker(LogMarker::CancelledEnd);
        --_groupDepth;
    }
    _depthAtFlush = _groupDepth;
    return 0;
}

ErrorCode CommandManager::_flushCommands()
{
    _optimizeCommandsToFlush();
    if (!_logFile)
        return 0;
    if ((_loggedCount < undoSize() || !_pendingMarkers.empty()) && !_logFile->isOpen()) {
        logError("Libs/pruvLib/src/Doc/CommandManager(700):CommandManager::_flushCommands(): _logFile->writer() "
                 "fails with rc=%d",
                 int(Err::CannotCreate));
        return 0;
    }
    writePendingMarkers();
    while (_loggedCount < undoSize()) {
        ++_loggedCount;
        _logFile->writeCommand(*_undoStack[size_t(_loggedCount - 1)]);
    }
    _depthAtFlush = _groupDepth;
    _logFile->flush();
    return 0;
}

ErrorCode CommandManager::_optimizeCommandsToFlush()
{
    const int32_t first = _loggedCount;
    if (first >= undoSize() || _groupDepth <= 0)
        return 0;
    auto erase = [this](int32_t i) { _undoStack.erase(_undoStack.begin() + i); };

    // Groups closed inside the open group lose their markers. Only the
    // latest end since the last removal is remembered.
    int32_t depth = _groupDepth;
    int32_t start = -1;
    int32_t end = -1;
    for (int32_t i = undoSize() - 1; i >= first; --i) {
        const Command* command = _undoStack[size_t(i)].get();
        if (isEnd(command)) {
            end = i;
            ++depth;
        } else if (isStart(command)) {
            --depth;
            if (depth <= 0) { // the start of a group still open
                start = -1;
                end = -1;
                continue;
            }
            start = i;
        }
        if (start >= 0 && end >= 0 && start < end) {
            erase(end);
            erase(start);
            start = -1;
            end = -1;
        }
    }

    // Pending commands that a later one supersedes are dropped. The first
    // pending command is never examined as the earlier one here.
    for (int32_t i = undoSize() - 1; i > first; --i) {
        Command* later = _undoStack[size_t(i)].get();
        for (int32_t j = i - 1; j > first; --j) {
            Command* earlier = _undoStack[size_t(j)].get();
            if (later->supersedes(earlier)) {
                erase(j);
                --i;
            } else if (!later->isIndependentOf(earlier)) {
                break;
            }
        }
    }
    return 0;
}

// ---------------------------------------------------------------- scoped group

CommandGroup::CommandGroup(CommandManager* manager, const QString& text) : _manager(manager), _text(text) {}

CommandGroup::~CommandGroup()
{
    if (_started && _manager)
        _manager->cancelGroup();
}

ErrorCode CommandGroup::execute(std::unique_ptr<Command> command)
{
    if (!_manager || !command)
        return Err::InvalidArgument;
    if (!_started) {
        if (_text.isEmpty())
            _text = Command::textForType(command->typeName());
        _manager->startGroup(_text);
        _started = true;
    }
    return _manager->executeCommand(std::move(command));
}

ErrorCode CommandGroup::end()
{
    if (!_started || !_manager)
        return 0;
    const ErrorCode rc = _manager->endGroup();
    _started = rc != 0;
    return rc;
}
