/*
 * Replays a command log. The reader turns each top-level element other than the snapshot into a
 * command in ReplayData, with the "undo" and "redo" markers becoming UndoCommand and RedoCommand.
 * The list is then trimmed in order: openGroupCount drops a group left open at the end,
 * resolveUndoRedo removes what was undone or cancelled, and _executeCommandList runs the rest
 * through executeCommand. replayLogfile creates the uid map for the whole replay, so the snapshot
 * and the commands can register and find objects, and removes it on every outcome.
 */
#include "Doc/CommandReplay.h"

#include <QDebug>

#include "Doc/CommandManager.h"
#include "Doc/CommandRegistry.h"
#include "Doc/GroupCommands.h"
#include "Doc/LibraryContext.h"
#include "File/ErrorLog.h"

namespace {
// Null when the command is not of class C.
template <class C>
C* as(const std::unique_ptr<Command>& command)
{
    return dynamic_cast<C*>(command.get());
}
} // namespace

// ---------------------------------------------------------------- command list

void ReplayData::erase(size_t first, size_t last)
{
    commands.erase(commands.begin() + ptrdiff_t(first), commands.begin() + ptrdiff_t(last) + 1);
}

// Starts count up and ends count down, and outermost tracks the latest start seen at depth 0. For
// [S, a, E, S, b, S, c] the count ends at 2 and outermost is 3, so [S, b, S, c] is erased, [S, a,
// E] remains, and 2 is answered.
int32_t ReplayData::openGroupCount()
{
    int32_t counter = 0;
    size_t outermost = commands.size();
    for (size_t i = 0; i < commands.size(); ++i) {
        if (as<StartGroupCommand>(commands[i])) {
            if (counter == 0)
                outermost = i;
            ++counter;
        } else if (as<EndGroupCommand>(commands[i])) {
            --counter;
        }
    }
    if (counter > 0 && outermost < commands.size())
        commands.erase(commands.begin() + ptrdiff_t(outermost), commands.end());
    return counter;
}

// counter begins at 1 for the end after index; each earlier end raises it, each start lowers it,
// and the start that brings it to 0 is the match. For [S, S, x, E, y] with index 4, the S at 0 is
// the match.
bool ReplayData::_findGroupStart(ptrdiff_t index)
{
    int32_t counter = 1;
    for (ptrdiff_t i = index; i >= 0; --i) {
        if (as<EndGroupCommand>(commands[size_t(i)])) {
            ++counter;
        } else if (as<StartGroupCommand>(commands[size_t(i)]) && --counter == 0) {
            position = size_t(i);
            return true;
        }
    }
    return false;
}

// The passes must run in this order. Redo markers go first, so an undo that was redone removes
// nothing. Cancelled groups go before undos, so a cancelled group is never taken as the step an
// undo removes.
ErrorCode ReplayData::resolveUndoRedo()
{
    // An undo that was redone cancels out.
    for (size_t i = 0; i < commands.size();) {
        if (!as<RedoCommand>(commands[i])) {
            ++i;
            continue;
        }
        // A redo is valid only directly after an undo. The pair is erased and i steps back to
        // recheck what now sits there, so [a, U, U, R, R] becomes [a, U, R] and then [a].
        if (i == 0 || !as<UndoCommand>(commands[i - 1]))
            return Err::BrokenCommandList;
        erase(i - 1, i);
        --i;
    }
    // Cancelled groups go whole.
    for (size_t i = 0; i < commands.size();) {
        EndGroupCommand* end = as<EndGroupCommand>(commands[i]);
        if (!end) {
            ++i;
            continue;
        }
        if (i == 0)
            return Err::BrokenCommandList;
        if (!end->_cancel) {
            ++i;
            continue;
        }
        // The search starts just before the end. The group from its start to its end is erased,
        // and scanning resumes at the element that followed it.
        if (!_findGroupStart(ptrdiff_t(i) - 1))
            return Err::BrokenCommandList;
        erase(position, i);
        i = position;
    }
    // Each undo removes one visible step, with the invisible groups
    // directly before it.
    for (size_t i = 0; i < commands.size();) {
        if (!as<UndoCommand>(commands[i])) {
            ++i;
            continue;
        }
        // unit becomes the first index of the step to remove; an invisible group directly before
        // the undo is erased first, and the loop looks further back. For [a, S, b, E(invisible),
        // U] the group at 1..3 goes, leaving [a, U]. Then a is the step, and erasing it together
        // with the marker leaves an empty list.
        size_t unit = 0;
        for (;;) {
            if (i == 0)
                return Err::BrokenCommandList;
            EndGroupCommand* end = as<EndGroupCommand>(commands[i - 1]);
            if (!end) {
                unit = i - 1;
                break;
            }
            if (!_findGroupStart(ptrdiff_t(i) - 2))
                return Err::BrokenCommandList;
            if (!end->_invisible) {
                unit = position;
                break;
            }
            erase(position, i - 1);
            i = position;
        }
        erase(unit, i);
        i = unit;
    }
    return 0;
}

void ReplayData::readSnapshot(const Zel::Q2::XmlNode* element, void* replayData)
{
    auto* data = static_cast<ReplayData*>(replayData);
    // registerUids keeps the objects only because replayLogfile created the uid map before
    // reading.
    if (!data || !data->document)
        return;
    data->document->readXml(element);
    data->document->registerUids(data->manager);
}

// ---------------------------------------------------------------- replay

void CommandManager::_readLogElement(const Zel::Q2::XmlNode* element, void* replayData)
{
    auto* data = static_cast<ReplayData*>(replayData);
    // A missing element or name counts as an empty name, and no registry row matches it.
    const QByteArray name(element && element->name ? element->name : "");
    if (name == "undo") {
        data->commands.push_back(std::make_unique<UndoCommand>());
        return;
    }
    if (name == "redo") {
        data->commands.push_back(std::make_unique<RedoCommand>());
        return;
    }
    const CommandRegistry* registry = LibraryContext::instance().commandRegistry.get();
    const CommandRegistryEntry* entry = registry ? registry->findByElement(name) : nullptr;
    // The exception stops the whole read and readLog returns its code; the commands read so far
    // stay in data.commands.
    if (!entry)
        throw ErrorException(Err::UnknownCommand);
    std::unique_ptr<Command> command(entry->creator());
    // The manager is set before readXml, so the command already refers to it while reading.
    command->_manager = data->manager;
    const ErrorCode rc = command->readXml(element);
    if (rc != 0)
        throw ErrorException(rc);
    data->commands.push_back(std::move(command));
}

ErrorCode CommandManager::_executeCommandList(ReplayData& data)
{
    while (!data.commands.empty()) {
        // Each command resolves its ids only after every earlier command has run. A command that
        // fails here stays in the list and is deleted with ReplayData; one that fails in
        // executeCommand is deleted there. Commands that already ran stay either way.
        ErrorCode rc = data.commands.front()->resolveUids();
        if (rc != 0) {
            logError("Libs/pruvLib/src/Doc/CommandManager(1015):CommandManager::_executeCommandList(): "
                     "cmd->resolveUids() fails with rc=%d",
                     int(rc));
            return rc;
        }
        std::unique_ptr<Command> command = std::move(data.commands.front());
        data.commands.pop_front();
        rc = executeCommand(std::move(command));
        if (rc != 0) {
            logError("Libs/pruvLib/src/Doc/CommandManager(1017):CommandManager::_executeCommandList(): "
                     "executeCommand( cmd ) fails with rc=%d",
                     int(rc));
            return rc;
        }
    }
    return 0;
}

namespace {
ErrorCode readLog(const QString& fileName, ReplayData& data, const XML::Handler* snapshotHandlers)
{
    try {
        XML::FileInputStream file(fileName);
        XmlReader reader(&file, true);
        // The snapshot handlers take the document element, and any other top-level element goes to
        // _readLogElement; both get data as their context.
        const XML::Handler table[] = {XML::Handler::nested(snapshotHandlers),
                                      XML::Handler::any(&CommandManager::_readLogElement), XML::Handler::end()};
        reader.read(table, &data);
        return 0;
    } catch (const XML::FileException&) {
        return Err::CannotOpen;
    } catch (const XML::ParseException& e) {
        qDebug("ERROR: %s (line %d, column %d)\n", e.message.toUtf8().constData(), e.line, e.column);
        return Err::XmlParse;
    } catch (const ErrorException& e) {
        return e.code;
    }
}
} // namespace

ErrorCode CommandManager::replayLogfile(const QString& fileName, ReplayData& data,
                                        const XML::Handler* snapshotHandlers)
{
    if (!_uidMap)
        _uidMap = std::make_unique<UidMap>();
    if (!data.manager)
        data.manager = this;
    ErrorCode rc = readLog(fileName, data, snapshotHandlers);
    if (rc == 0) {
        // The trailing open group is cut before undos are resolved. Its count is kept to restore
        // the group depth.
        const int32_t openGroups = data.openGroupCount();
        rc = data.resolveUndoRedo();
        if (rc == 0)
            rc = _executeCommandList(data);
        if (rc == 0) {
            // Everything replayed counts as written, so none of it is logged again. The open
            // groups count as groups whose start is already written.
            _loggedCount = undoSize();
            _groupDepth = openGroups;
            _depthAtFlush = openGroups;
        }
    }
    // The map is removed on success and on failure alike; afterwards findUid answers null and
    // registerUid does nothing.
    _uidMap.reset();
    return rc;
}
