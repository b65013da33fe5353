/*
 * Reads logged add commands into a list uid and a marker, and runs the command that moves one text
 * marker to another locator. Execute records where the marker started and the index it ends at,
 * and undo moves it from that index back. supersedes folds an earlier move of the same marker into
 * a later one, so the pair undoes to the first locator.
 */
#include "Doc/MarkerCommands.h"

void TextMarkerKind::readValues(const Zel::Q2::XmlNode* element, Command* command, Uid& listUid, Marker& m)
{
    const XML::Handler table[] = {logUidHandler(listArgument, &listUid), XML::Handler::int32("pos", &m.Locator),
                                  logValueHandler("text", &m.Text), XML::Handler::end()};
    XML::readHandlers(element, table, command);
}

void VolumeMarkerKind::readValues(const Zel::Q2::XmlNode* element, Command* command, Uid& listUid, Marker& m)
{
    const XML::Handler table[] = {logUidHandler(listArgument, &listUid), XML::Handler::int32("pos", &m.Locator),
                                  XML::Handler::float32("gain", &m.Gain), XML::Handler::int32("type", &m.Type),
                                  XML::Handler::end()};
    XML::readHandlers(element, table, command);
}

ErrorCode SetMarkerLocatorCommand::execute()
{
    if (!_list || _index < 0 || _index >= _list->MarkerCount())
        return Err::InvalidArgument;
    _previousLocator = _list->Marker(_index).Locator;
    // The list answers the marker's new index, which changes when the marker passes a neighbour:
    // with markers at 10, 20 and 30, index 0 moved to 25 ends at index 1, and undo moves index 1
    // back to 10.
    const int32_t r = _list->_setMarkerLocator(_index, _locator);
    if (r < 0)
        return Err::InvalidArgument;
    _resultingIndex = r;
    return 0;
}

ErrorCode SetMarkerLocatorCommand::undo()
{
    if (!_list)
        return Err::InvalidArgument;
    const int32_t r = _list->_setMarkerLocator(_resultingIndex, _previousLocator);
    // Undo counts as failed unless the marker lands again at the index it started from.
    return r < 0 || r != _index ? Err::InvalidArgument : 0;
}

ErrorCode SetMarkerLocatorCommand::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {logUidHandler("tmlist", &_listUid), XML::Handler::int32("idx", &_index),
                                  XML::Handler::int32("loc", &_locator), XML::Handler::end()};
    XML::readHandlers(element, table, this);
    return 0;
}

ErrorCode SetMarkerLocatorCommand::writeXml(CommandLogFile& log)
{
    log.writeUid("tmlist", _list.get());
    log.writeInt("idx", _index);
    log.writeInt("loc", _locator);
    return 0;
}

bool SetMarkerLocatorCommand::supersedes(const Command* earlier)
{
    const auto* move = dynamic_cast<const SetMarkerLocatorCommand*>(earlier);
    if (!move || move->_list.get() != _list.get() || move->_resultingIndex != _index)
        return false;
    // The merged command takes over the earlier start, so its undo restores the first locator and
    // index.
    _index = move->_index;
    _previousLocator = move->_previousLocator;
    return true;
}
