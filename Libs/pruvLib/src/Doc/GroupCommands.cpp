/*
 * Replays grouping of the command list on a CommandManager by moving its _groupDepth counter: a
 * start command raises it and an end command lowers it, and each command's undo does the opposite,
 * so running a group forward and then back leaves the depth as it was. The marker pseudo-commands
 * refuse every operation. Each group command saves only what it needs to rebuild itself: the start
 * keeps its title and the end keeps its two flags.
 */
#include "Doc/GroupCommands.h"

#include "Doc/CommandLogFile.h"
#include "Doc/CommandManager.h"
#include "Doc/DocumentXml.h"

ErrorCode PseudoCommand::execute() { return Err::NotSupported; }

ErrorCode PseudoCommand::undo() { return Err::NotSupported; }

ErrorCode PseudoCommand::readXml(const Zel::Q2::XmlNode*) { return Err::NotSupported; }

ErrorCode PseudoCommand::writeXml(CommandLogFile&) { return Err::NotSupported; }

namespace {
ErrorCode openGroup(CommandManager* manager)
{
    // A null manager is refused before the depth is touched, so neither helper ever dereferences
    // it.
    if (!manager)
        return Err::InvalidArgument;
    ++manager->_groupDepth;
    return 0;
}

ErrorCode closeGroup(CommandManager* manager)
{
    if (!manager)
        return Err::InvalidArgument;
    // Refusing at zero keeps the depth from going below zero, so an unmatched end (or undoing a
    // start twice) reports an error and leaves the counter unchanged.
    if (manager->_groupDepth <= 0)
        return Err::NoOpenGroup;
    --manager->_groupDepth;
    return 0;
}
} // namespace

ErrorCode StartGroupCommand::execute() { return openGroup(_manager); }

ErrorCode StartGroupCommand::undo() { return closeGroup(_manager); }

ErrorCode StartGroupCommand::readXml(const Zel::Q2::XmlNode* element)
{
    // The entry passes &_name as its own argument, so readTextValue fills _name and the context
    // this is not used; without a "name" element, _name keeps its value.
    const XML::Handler table[] = {XML::Handler::call("name", &readTextValue, &_name), XML::Handler::end()};
    XML::readHandlers(element, table, this);
    return 0;
}

ErrorCode StartGroupCommand::writeXml(CommandLogFile& log)
{
    log.writeAttribute("name", _name);
    return 0;
}

ErrorCode EndGroupCommand::execute() { return closeGroup(_manager); }

ErrorCode EndGroupCommand::undo() { return openGroup(_manager); }

ErrorCode EndGroupCommand::readXml(const Zel::Q2::XmlNode* element)
{
    // Both flags are cleared first because writeXml leaves out any flag that is false, so a
    // missing element has to read back as false.
    _cancel = false;
    _invisible = false;
    const XML::Handler table[] = {XML::Handler::boolean("cancel", &_cancel),
                                  XML::Handler::boolean("invisible", &_invisible), XML::Handler::end()};
    XML::readHandlers(element, table, this);
    return 0;
}

ErrorCode EndGroupCommand::writeXml(CommandLogFile& log)
{
    if (_cancel)
        log.writeFlag("cancel", true);
    if (_invisible)
        log.writeFlag("invisible", true);
    return 0;
}
