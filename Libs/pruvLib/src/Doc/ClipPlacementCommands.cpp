/*
 * Executes, undoes, merges and logs clip moves and removals on tracks. A move finds the clip's
 * entry on the source track, then either repositions it on the same track or adds it to the target
 * before removing it from the source. Before any change it records the old locator, so undo can
 * run the same path in reverse. A removal keeps the clip, its locator and its entry settings, so
 * undo can add it back. A command read from the log gets its references through resolveUids, and
 * until then execute refuses with an invalid-argument code.
 */
#include "Doc/ClipPlacementCommands.h"

#include "File/ErrorLog.h"

// ---------------------------------------------------------------- move

MoveClipCommand::MoveClipCommand(ref_ptr<TrackDoc> track, ref_ptr<TrackDoc> toTrack, ref_ptr<ClipDoc> clip,
                                 uint32_t pos)
    : _track(std::move(track)),
      _toTrack(std::move(toTrack)),
      _clip(std::move(clip)),
      _execInfo{pos}
{
}

ErrorCode MoveClipCommand::place(TrackDoc& from, TrackDoc& to, uint32_t pos, uint32_t* previous, const char* failure)
{
    const int32_t index = from.indexOfClip(_clip.get());
    if (index < 0)
        return Err::InvalidArgument;
    // The old locator is recorded before anything changes, so it is kept even when the move then
    // fails.
    if (previous)
        *previous = uint32_t(from.Clip(index)->Locator);
    // A same-track move keeps its entry and only repositions it; pos is cast to signed, so values
    // from 2^31 on arrive negative.
    if (&to == &from)
        return from._moveClip(index, int32_t(pos));
    // Added before it is removed, with the entry's settings: nothing changes
    // when the add fails.
    const ClipData settings = *from.Clip(index);
    const ErrorCode rc = to._addClip(_clip, int32_t(pos));
    if (rc != 0) {
        logError("%s fails with rc=%d", failure, int(rc));
        return rc;
    }
    // The index is looked up again because the add decides where the new entry sits on the target
    // track.
    to._setClipSettings(to.indexOfClip(_clip.get()), settings);
    from._removeClip(index);
    return 0;
}

ErrorCode MoveClipCommand::execute()
{
    if (!_track || !_clip || !_toTrack)
        return Err::InvalidArgument;
    // Moves from _track to _toTrack and stores the locator it had in _undoInfo.pos.
    return place(*_track, *_toTrack, _execInfo.pos, &_undoInfo.pos,
                 "Libs/pruvLib/src/Doc/MoveClipCommand(60):MoveClipCommand::execute(): _toTrack->_addClip( _clip, "
                 "_execInfo.pos )");
}

ErrorCode MoveClipCommand::undo()
{
    if (!_track || !_clip || !_toTrack)
        return Err::InvalidArgument;
    // No previous pointer is passed, so _undoInfo.pos keeps what execute recorded.
    return place(*_toTrack, *_track, _undoInfo.pos, nullptr,
                 "Libs/pruvLib/src/Doc/MoveClipCommand(103):MoveClipCommand::undo(): _track->_addClip( _clip, "
                 "_undoInfo.pos )");
}

// Merges a chain when the earlier move took the same clip onto this move's source track. Example:
// A to B at 100, then B to C at 200, becomes A to C at 200, with the earlier move's undo locator
// on A. One undo then returns the clip to where the chain started.
bool MoveClipCommand::supersedes(const Command* earlier)
{
    const auto* move = dynamic_cast<const MoveClipCommand*>(earlier);
    if (!move || move->_clip != _clip || move->_toTrack != _track)
        return false;
    _track = move->_track;
    _undoInfo.pos = move->_undoInfo.pos;
    return true;
}

bool MoveClipCommand::isIndependentOf(const Command* earlier) const
{
    // A null or non-move earlier command gives a null cast, so only an earlier move of a different
    // clip counts as independent.
    const auto* move = dynamic_cast<const MoveClipCommand*>(earlier);
    return move && move->_clip != _clip;
}

ErrorCode MoveClipCommand::readXml(const Zel::Q2::XmlNode* element)
{
    // The uid is reset to its default so an absent "toTrack" can be detected after reading.
    _toTrackUid = Uid();
    // pos is read as signed text and kept with the same bits, so a logged -1 becomes 4294967295.
    int32_t pos = int32_t(_execInfo.pos);
    const XML::Handler table[] = {
        logUidHandler("track", &_trackUid),
        logUidHandler("toTrack", &_toTrackUid),
        logUidHandler("clip", &_clipUid),
        XML::Handler::int32("pos", &pos),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    _execInfo.pos = uint32_t(pos);
    if (_toTrackUid == Uid())
        _toTrackUid = _trackUid;
    return 0;
}

ErrorCode MoveClipCommand::writeXml(CommandLogFile& log)
{
    log.writeUid("track", _track.get());
    log.writeUid("clip", _clip.get());
    log.writeInt("pos", int32_t(_execInfo.pos));
    log.writeUid("toTrack", _toTrack.get());
    return 0;
}

ErrorCode MoveClipCommand::resolveUids()
{
    // All three lookups run before any code is checked, and the first failure in clip, track,
    // toTrack order is returned.
    const ErrorCode results[] = {
        resolveTarget(_manager, _clipUid, _clip),
        resolveTarget(_manager, _trackUid, _track),
        resolveTarget(_manager, _toTrackUid, _toTrack),
    };
    for (ErrorCode rc : results)
        if (rc != 0)
            return rc;
    return 0;
}

// ---------------------------------------------------------------- remove

RemoveClipCommand::RemoveClipCommand(ref_ptr<TrackDoc> track, ref_ptr<ClipDoc> clip)
    : _request{std::move(track), std::move(clip)}
{
}

ErrorCode RemoveClipCommand::execute()
{
    if (!_request.track || !_request.clip)
        return Err::InvalidArgument;
    const int32_t index = _request.track->indexOfClip(_request.clip.get());
    if (index < 0)
        return Err::NoSuchClip;
    // The entry is copied before removal, and its Locator is moved to _undoInfo.locator so undo
    // can pass it to _addClip separately.
    _undoInfo.settings = *_request.track->Clip(index);
    _undoInfo.settings.clip.reset();
    _undoInfo.locator = _undoInfo.settings.Locator;
    _undoInfo.settings.Locator = 0;
    _undoInfo.clip = _request.track->_removeClip(index);
    if (!_undoInfo.clip)
        return Err::NoSuchClip;
    // Set only after a successful removal, so undo without it reports no clip to restore.
    _undoInfo.track = _request.track;
    return 0;
}

ErrorCode RemoveClipCommand::undo()
{
    if (!_undoInfo.track)
        return Err::NoSuchClip;
    const ErrorCode rc = _undoInfo.track->_addClip(_undoInfo.clip, _undoInfo.locator);
    if (rc != 0)
        return rc;
    _undoInfo.track->_setClipSettings(_undoInfo.track->indexOfClip(_undoInfo.clip.get()), _undoInfo.settings);
    // Releases the command's hold on the clip once the track has it again.
    _undoInfo.clip.reset();
    return 0;
}

ErrorCode RemoveClipCommand::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {
        logUidHandler("track", &_trackUid),
        logUidHandler("clip", &_clipUid),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    return 0;
}

ErrorCode RemoveClipCommand::writeXml(CommandLogFile& log)
{
    log.writeUid("clip", _request.clip.get());
    log.writeUid("track", _request.track.get());
    return 0;
}

ErrorCode RemoveClipCommand::resolveUids()
{
    // Both lookups run, and a clip failure is reported ahead of a track failure.
    const ErrorCode clip = resolveTarget(_manager, _clipUid, _request.clip);
    const ErrorCode track = resolveTarget(_manager, _trackUid, _request.track);
    return clip != 0 ? clip : track;
}
