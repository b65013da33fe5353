/*
 * Adds and removes tracks on an arranger as undoable, logged commands. AddTrackCommand inserts its
 * track, stamps its held uids onto the track and its volume and text marker lists, and captures
 * the track's content for the log; undo takes the track out again and keeps it for the next
 * execute. RemoveTrackCommand keeps the track it removes and undo reinserts it at the same index.
 * Both read the arranger from the log as a uid that resolveUids turns into the object execute
 * needs.
 */
#include "Doc/TrackCommands.h"

#include "File/ErrorLog.h"

AddTrackCommand::AddTrackCommand() : _track(new TrackDoc) {}

AddTrackCommand::AddTrackCommand(ref_ptr<ArrangerDoc> arranger, int32_t index, ref_ptr<TrackDoc> track)
    : _track(std::move(track))
{
    _info.arr = std::move(arranger);
    _info.trackIdx = index;
    // The uids are captured here so every later execute, redo included, gives the track and both
    // lists the same uids.
    if (_track) {
        _trackUid = _track->uid;
        _volumeListUid = _track->VolMarkers()->uid;
        _textListUid = _track->TextMarkers()->uid;
    }
}

namespace {
void stampUid(CommandManager* manager, DocumentObject* object, const Uid& uid)
{
    // With a manager the object is registered under the uid; without one only its uid field is
    // set.
    if (!object)
        return;
    if (manager)
        manager->setUidAndRegister(ref_ptr<DocumentObject>(object), uid);
    else
        object->uid = uid;
}
} // namespace

ErrorCode AddTrackCommand::execute()
{
    if (!_info.arr)
        return Err::InvalidArgument;
    // The arranger decides whether the index is acceptable; on refusal nothing is stamped.
    const ErrorCode rc = _info.arr->_addTrack(_track, _info.trackIdx);
    if (rc != 0) {
        logError("Libs/pruvLib/src/Doc/AddtrackCommand(67):AddTrackCommand::execute(): _info.arr->_addTrack( "
                 "_track, _info.trackIdx ) fails with rc=%d",
                 int(rc));
        return rc;
    }
    // The pan list gets no uid of its own from the command.
    stampUid(_manager, _track.get(), _trackUid);
    stampUid(_manager, _track->VolMarkers().get(), _volumeListUid);
    stampUid(_manager, _track->TextMarkers().get(), _textListUid);
    // Captured after the uids are stamped, so the log shows the track with its final uids.
    _trackContent = CommandLogFile::contentText(_track.get());
    return 0;
}

ErrorCode AddTrackCommand::undo()
{
    // The track stays with the command when nothing was removed.
    ref_ptr<TrackDoc> removed = _info.arr ? _info.arr->_removeTrack(_info.trackIdx) : nullptr;
    if (!removed)
        return Err::NoSuchTrack;
    // The removed track replaces the held one, so the next execute reinserts that same object.
    _track = removed;
    return 0;
}

void AddTrackCommand::readTrack(const Zel::Q2::XmlNode* element, void* argument)
{
    auto* command = static_cast<AddTrackCommand*>(argument);
    // A track read from the log is built fresh and its uids are registered with the command's
    // manager.
    ref_ptr<TrackDoc> track(new TrackDoc);
    track->readXml(element);
    command->_track = track;
    track->registerUids(command->_manager);
}

ErrorCode AddTrackCommand::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {
        XML::Handler::call("arranger", &DocumentObject::readUidAttribute, &_arrangerUid),
        XML::Handler::int32("idx", &_info.trackIdx),
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &_trackUid),
        XML::Handler::call("vmlist", &DocumentObject::readUidAttribute, &_volumeListUid),
        XML::Handler::call("tmlist", &DocumentObject::readUidAttribute, &_textListUid),
        XML::Handler::call("track", &readTrack, this),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    return 0;
}

ErrorCode AddTrackCommand::writeXml(CommandLogFile& log)
{
    log.writeUid("arranger", _info.arr.get());
    log.writeInt("idx", _info.trackIdx);
    log.writeUid("uid", _trackUid);
    log.writeUid("vmlist", _volumeListUid);
    log.writeUid("tmlist", _textListUid);
    // Before any execute the content is empty, so the track is written directly.
    if (_trackContent.isEmpty())
        log.writeTrack(_track.get(), "track");
    else
        log.writeContent("track", _trackContent);
    return 0;
}

// Only the arranger is looked up; the track comes from the log's own content.
ErrorCode AddTrackCommand::resolveUids() { return resolveTarget(_manager, _arrangerUid, _info.arr); }

RemoveTrackCommand::RemoveTrackCommand(ref_ptr<ArrangerDoc> arranger, int32_t index)
    : _arranger(std::move(arranger)), _index(index)
{
}

ErrorCode RemoveTrackCommand::execute()
{
    if (!_arranger)
        return Err::InvalidArgument;
    _removed = _arranger->_removeTrack(_index);
    return _removed ? 0 : Err::NoSuchTrack;
}

ErrorCode RemoveTrackCommand::undo()
{
    // Reinserts at the recorded index, restoring the arranger's order from before execute.
    const ErrorCode rc = _arranger->_addTrack(_removed, _index);
    if (rc != 0)
        return rc;
    // The track is released only on success, so a failed undo still holds it.
    _removed.reset();
    return 0;
}

ErrorCode RemoveTrackCommand::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {
        XML::Handler::call("arranger", &DocumentObject::readUidAttribute, &_arrangerUid),
        XML::Handler::int32("idx", &_index),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    return 0;
}

ErrorCode RemoveTrackCommand::writeXml(CommandLogFile& log)
{
    log.writeUid("arranger", _arranger.get());
    log.writeInt("idx", _index);
    return 0;
}

ErrorCode RemoveTrackCommand::resolveUids() { return resolveTarget(_manager, _arrangerUid, _arranger); }
