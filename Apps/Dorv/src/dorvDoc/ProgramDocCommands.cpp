/*
 * Carries a segment's loop crossfade through the command log and onto the segment. applyValue
 * passes the five stored fields to SegmentDoc::setLoopXFade and returns its result, and readXml
 * and writeXml use the same attribute names, so a written entry reads back into the same value.
 */
#include "dorvDoc/ProgramDocCommands.h"

ErrorCode setLoopXFadeCommand::applyValue(const SegmentDoc::LoopXFade& value)
{
    return _target->setLoopXFade(value.leftLength, value.rightLength, value.equalPower, value.steep, value.offCenter);
}

ErrorCode setLoopXFadeCommand::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {
        logUidHandler("doc", &_targetUid),
        XML::Handler::int32("inlen", &_value.rightLength),
        XML::Handler::int32("outlen", &_value.leftLength),
        XML::Handler::float64("equalpower", &_value.equalPower),
        XML::Handler::float64("steep", &_value.steep),
        XML::Handler::float64("offcenter", &_value.offCenter),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    return 0;
}

ErrorCode setLoopXFadeCommand::writeXml(CommandLogFile& log)
{
    log.writeUid("doc", _target.get());
    // "inlen" holds the right length and "outlen" the left one, matching the constructor and
    // readXml.
    log.writeInt("inlen", _value.rightLength);
    log.writeInt("outlen", _value.leftLength);
    log.writeFloat("equalpower", _value.equalPower);
    log.writeFloat("steep", _value.steep);
    log.writeFloat("offcenter", _value.offCenter);
    return 0;
}
