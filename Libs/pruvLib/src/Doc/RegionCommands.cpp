/*
 * Implements the region commands of a clip. The crossfade setter reads and applies a region's five
 * crossfade values. The add and file-name commands share a clip, an index and a file range, and
 * the remove command copies everything needed to rebuild a region. Each execute records what undo
 * needs before calling the clip's underscore mutators. Each command writes its fields to the
 * command log and reads them back through handler tables; a read command holds only _clipUid until
 * resolveUids sets _clip, which execute and undo check.
 */
#include "Doc/RegionCommands.h"

#include "Doc/ClipXml.h"
#include "File/ErrorLog.h"

namespace {

// A logged file name goes through the clip's own name rules, both ways.
void readFileName(const Zel::Q2::XmlNode* element, void* target)
{
    // Handler callback: target is a QString field, and the logged text goes through
    // clipRegionFileNameFromXml, the counterpart of clipRegionFileNameToWrite in writeXml.
    QString stored;
    readTextValue(element, &stored);
    *static_cast<QString*>(target) = clipRegionFileNameFromXml(stored);
}

RegionSource sourceOf(const Region& region)
{
    // The region's name is converted from UTF-8; this snapshot is what both undo paths feed back
    // into the clip.
    return RegionSource{QString::fromUtf8(region.fileName()), region.Firstsample, region.Length};
}

RegionXFade xfadeOf(const Region& r)
{
    // The region's right length becomes inLength and its left length outLength; the double
    // equal-power field becomes a flag, so any non-zero value reads as true and is later set back
    // as 1.0.
    return RegionXFade{r.XFade_rightLength, r.XFade_leftLength, r.XFade_EqualPower != 0.0, r.XFade_Steep,
                       r.XFade_OffCenter};
}

// The clip takes the left (out) length first; equal power as 1.0 or 0.0.
ErrorCode applyXFade(ClipDoc& clip, int32_t index, const RegionXFade& x)
{
    // Reverses xfadeOf exactly: a region with left 100 and right 200 gives outLength 100 and
    // inLength 200, and is set back with 100, then 200.
    return clip._setRegionXFade(index, x.outLength, x.inLength, x.equalPower ? 1.0 : 0.0, x.steep, x.offCenter);
}

} // namespace

// ---------------------------------------------------------------- crossfade

RegionXFade SetRegionXFadeCommand::currentValue(int32_t index) { return xfadeOf(*_target->Region(index)); }

ErrorCode SetRegionXFadeCommand::applyValue(int32_t index, const RegionXFade& value)
{
    return applyXFade(*_target, index, value);
}

ErrorCode SetRegionXFadeCommand::readXml(const Zel::Q2::XmlNode* element)
{
    // The document arrives as a uid in _targetUid, not as the object itself.
    const XML::Handler table[] = {
        logUidHandler("doc", &_targetUid),
        XML::Handler::int32("idx", &_index),
        XML::Handler::int32("inlen", &_value.inLength),
        XML::Handler::int32("outlen", &_value.outLength),
        XML::Handler::boolean("equalpower", &_value.equalPower),
        XML::Handler::float64("steep", &_value.steep),
        XML::Handler::float64("offcenter", &_value.offCenter),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    // Returns 0 whatever readHandlers found.
    return 0;
}

ErrorCode SetRegionXFadeCommand::writeXml(CommandLogFile& log)
{
    // Written under the attribute names readXml expects, so a logged command reads back into the
    // same fields.
    log.writeUid("doc", _target.get());
    log.writeInt("idx", _index);
    log.writeInt("inlen", _value.inLength);
    log.writeInt("outlen", _value.outLength);
    log.writeFlag("equalpower", _value.equalPower);
    log.writeFloat("steep", _value.steep);
    log.writeFloat("offcenter", _value.offCenter);
    return 0;
}

// ---------------------------------------------------------------- add, file name

RegionSourceCommand::RegionSourceCommand(ref_ptr<ClipDoc> clip, int32_t idx, const QString& filename,
                                         int32_t firstsample, int32_t length)
    : _clip(std::move(clip)),
      _idx(idx),
      _execInfo{filename, firstsample, length}
{
}

ErrorCode RegionSourceCommand::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {
        logUidHandler("clip", &_clipUid),
        XML::Handler::int32("idx", &_idx),
        XML::Handler::call("filename", &readFileName, &_execInfo.filename),
        XML::Handler::int32("firstsample", &_execInfo.firstsample),
        XML::Handler::int32("length", &_execInfo.length),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    return 0;
}

ErrorCode RegionSourceCommand::writeXml(CommandLogFile& log)
{
    log.writeUid("clip", _clip.get());
    log.writeInt("idx", _idx);
    log.writeAttribute("filename", clipRegionFileNameToWrite(_execInfo.filename));
    log.writeInt("firstsample", _execInfo.firstsample);
    log.writeInt("length", _execInfo.length);
    return 0;
}

// Only here is _clip set from _clipUid; until this succeeds a command read from the log has a null
// _clip.
ErrorCode RegionSourceCommand::resolveUids() { return resolveTarget(_manager, _clipUid, _clip); }

void RegionSourceCommand::keepActualLength()
{
    // Only the -1 length is replaced, and only after the clip has made the region: if the clip
    // gives the new region Length 48000, _execInfo.length becomes 48000 for redo and the log.
    if (_execInfo.length == -1)
        _execInfo.length = _clip->Region(_idx)->Length;
}

ErrorCode AddRegionCommand::execute()
{
    if (!_clip)
        return Err::InvalidArgument;
    // The clip decides whether the region is valid; on failure the given length is kept unchanged.
    const ErrorCode rc = _clip->_insertRegion(_idx, _execInfo.filename, _execInfo.firstsample, _execInfo.length);
    if (rc != 0) {
        logError("Libs/pruvLib/src/Doc/AddRegionCommand(47):AddRegionCommand::execute(): _clip->_insertRegion( _idx, "
                 "_execInfo.filename, _execInfo.firstsample, _execInfo.length ) fails with rc=%d",
                 int(rc));
        return rc;
    }
    keepActualLength();
    return 0;
}

// Removes whatever region is at _idx, so it relies on the region list being as execute left it.
ErrorCode AddRegionCommand::undo() { return _clip ? _clip->_removeRegion(_idx) : Err::InvalidArgument; }

ErrorCode SetRegionFilenameCommand::execute()
{
    if (!_clip || !_clip->Region(_idx))
        return Err::InvalidArgument;
    // The old source is captured before the change, with the region's stored Length, so undo
    // replays a concrete range.
    _previous = sourceOf(*_clip->Region(_idx));
    const ErrorCode rc =
        _clip->_setRegionFilename(_idx, _execInfo.filename, _execInfo.firstsample, _execInfo.length);
    if (rc != 0) {
        logError("Libs/pruvLib/src/Doc/SetRegionFilenameCommand(56):SetRegionFilenameCommand::execute(): "
                 "_clip->_setRegionFilename( _idx, _execInfo.filename, _execInfo.firstsample, _execInfo.length ) "
                 "fails with rc=%d",
                 int(rc));
        return rc;
    }
    keepActualLength();
    return 0;
}

ErrorCode SetRegionFilenameCommand::undo()
{
    if (!_clip)
        return Err::InvalidArgument;
    return _clip->_setRegionFilename(_idx, _previous.filename, _previous.firstsample, _previous.length);
}

// ---------------------------------------------------------------- remove

ErrorCode RemoveRegionCommand::execute()
{
    // A missing clip and an index without a region both give InvalidArgument before anything is
    // recorded.
    const Region* region = _clip ? _clip->Region(_index) : nullptr;
    if (!region)
        return Err::InvalidArgument;
    // Undo rebuilds the region from these copies alone.
    _removed.source = sourceOf(*region);
    _removed.xfade = xfadeOf(*region);
    _removed.gain = region->Gain;
    _removed.pitch = region->Pitch;
    _removed.reverse = region->Reverse;
    return _clip->_removeRegion(_index);
}

ErrorCode RemoveRegionCommand::undo()
{
    if (!_clip)
        return Err::InvalidArgument;
    const RegionSource& s = _removed.source;
    // Reinserted at the same index with the stored range; the other values follow one by one, each
    // only if the step before succeeded.
    ErrorCode rc = _clip->_insertRegion(_index, s.filename, s.firstsample, s.length);
    if (rc != 0)
        return rc;
    rc = applyXFade(*_clip, _index, _removed.xfade);
    if (rc == 0)
        rc = _clip->_setRegionGain(_index, _removed.gain);
    if (rc == 0)
        rc = _clip->_setRegionPitch(_index, _removed.pitch);
    if (rc == 0)
        rc = _clip->_setRegionReverse(_index, _removed.reverse);
    // A region restored only in part would stay in the clip as another one.
    if (rc != 0)
        _clip->_removeRegion(_index);
    return rc;
}

ErrorCode RemoveRegionCommand::readXml(const Zel::Q2::XmlNode* element)
{
    // Only clip and index are logged; the removed values are captured again when the command
    // executes.
    const XML::Handler table[] = {logUidHandler("clip", &_clipUid), XML::Handler::int32("idx", &_index),
                                  XML::Handler::end()};
    XML::readHandlers(element, table, this);
    return 0;
}

ErrorCode RemoveRegionCommand::writeXml(CommandLogFile& log)
{
    log.writeUid("clip", _clip.get());
    log.writeInt("idx", _index);
    return 0;
}

ErrorCode RemoveRegionCommand::resolveUids() { return resolveTarget(_manager, _clipUid, _clip); }
