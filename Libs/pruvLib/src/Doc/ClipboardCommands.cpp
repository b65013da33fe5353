/*
 * Holds undoable commands that remove a clip from a clipboard document or move one within it, each
 * written to and read back from a command log. execute records what undo needs: the removed clip
 * and its index, or the indices actually used. undo reverses the change through the clipboard's
 * _addClip or _moveClip. A command read from the log holds only uids until resolveUids turns them
 * back into objects; until then execute finds null targets and returns InvalidArgument.
 */
#include "Doc/ClipboardCommands.h"

// ---------------------------------------------------------------- remove

RemoveClipboardClipCommand::RemoveClipboardClipCommand(ref_ptr<ClipBoardDoc> clipboard, ref_ptr<ClipDoc> clip)
    : _request{std::move(clipboard), std::move(clip)}
{
}

ErrorCode RemoveClipboardClipCommand::execute()
{
    if (!_request.clipboard || !_request.clip)
        return Err::InvalidArgument;
    // The index is looked up at execute time, so it reflects the clipboard's current order.
    const int32_t index = _request.clipboard->indexOf(_request.clip.get());
    if (index < 0)
        return Err::InvalidArgument;
    _index = index;
    _undoInfo.clip = _request.clipboard->_removeClip(index);
    if (!_undoInfo.clip)
        return Err::NoSuchClip;
    // The clipboard is kept for undo only on success, so undo after a failed or missing execute
    // returns NoSuchClip.
    _undoInfo.clipboard = _request.clipboard;
    return 0;
}

ErrorCode RemoveClipboardClipCommand::undo()
{
    if (!_undoInfo.clipboard)
        return Err::NoSuchClip;
    // The clip goes back at the index it was removed from.
    const ErrorCode rc = _undoInfo.clipboard->_addClip(_index, _undoInfo.clip);
    if (rc != 0)
        return rc;
    // After a successful undo the command no longer holds the clip.
    _undoInfo.clip.reset();
    return 0;
}

ErrorCode RemoveClipboardClipCommand::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {
        logUidHandler("cbdoc", &_clipboardUid),
        logUidHandler("clip", &_clipUid),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    return 0;
}

ErrorCode RemoveClipboardClipCommand::writeXml(CommandLogFile& log)
{
    // readXml picks the two uids by attribute name, so their order here does not matter.
    log.writeUid("clip", _request.clip.get());
    log.writeUid("cbdoc", _request.clipboard.get());
    return 0;
}

ErrorCode RemoveClipboardClipCommand::resolveUids()
{
    // Both uids are resolved even when the first fails, and the clip's error takes precedence.
    const ErrorCode clip = resolveTarget(_manager, _clipUid, _request.clip);
    const ErrorCode clipboard = resolveTarget(_manager, _clipboardUid, _request.clipboard);
    return clip != 0 ? clip : clipboard;
}

// ---------------------------------------------------------------- move

MoveClipboardClipCommand::MoveClipboardClipCommand(ref_ptr<ClipBoardDoc> clipboard, int32_t oldIndex, int32_t newIndex)
    : _clipboard(std::move(clipboard)),
      _oldIndex(oldIndex),
      _newIndex(newIndex)
{
}

ErrorCode MoveClipboardClipCommand::execute()
{
    if (!_clipboard)
        return Err::InvalidArgument;
    const ErrorCode rc = _clipboard->_moveClip(_oldIndex, _newIndex);
    if (rc != 0)
        return rc;
    // The undo state is set only after a successful move.
    _undoClipboard = _clipboard;
    _executedOld = _oldIndex;
    _executedNew = _newIndex;
    return 0;
}

ErrorCode MoveClipboardClipCommand::undo()
{
    if (!_undoClipboard)
        return Err::InvalidArgument;
    // The clipboard inserts before the entry that was at the target, so a
    // move up landed one below it. Compared as unsigned numbers.
    const bool movedUp = uint32_t(_executedOld) < uint32_t(_executedNew);
    // Example: a move 2→5 is a move up, so the entry sits at 4 and undo moves 4→2. A move 5→2
    // leaves it at 2, and undo moves 2→6, which inserts before the entry at 6 and lands it at 5.
    const int32_t from = movedUp ? _executedNew - 1 : _executedNew;
    const int32_t to = movedUp ? _executedOld : _executedOld + 1;
    return _undoClipboard->_moveClip(from, to);
}

ErrorCode MoveClipboardClipCommand::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {
        logUidHandler("cbdoc", &_clipboardUid),
        XML::Handler::int32("nidx", &_newIndex),
        XML::Handler::int32("oidx", &_oldIndex),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    return 0;
}

ErrorCode MoveClipboardClipCommand::writeXml(CommandLogFile& log)
{
    log.writeUid("cbdoc", _clipboard.get());
    // The requested indices are logged, and readXml reads them back into the same fields.
    log.writeInt("nidx", _newIndex);
    log.writeInt("oidx", _oldIndex);
    return 0;
}

ErrorCode MoveClipboardClipCommand::resolveUids() { return resolveTarget(_manager, _clipboardUid, _clipboard); }
