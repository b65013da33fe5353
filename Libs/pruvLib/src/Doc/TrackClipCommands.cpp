/*
 * Stores, logs and applies the arranger's ducking switch, level and length as one unit: readXml
 * and writeXml use the same four argument names, currentValue captures the arranger's present
 * values, and applyValue writes all three back.
 */
#include "Doc/TrackClipCommands.h"

ErrorCode DuckingCommand::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {
        logUidHandler("arranger", &_targetUid),
        XML::Handler::boolean("duckingOn", &_value.on),
        XML::Handler::float32("duckingLevel", &_value.level),
        XML::Handler::float32("duckingLength", &_value.length),
        XML::Handler::end(),
    };
    XML::readHandlers(element, table, this);
    return 0;
}

ErrorCode DuckingCommand::writeXml(CommandLogFile& log)
{
    // The arranger is written as its uid, which readXml reads back into _targetUid.
    log.writeUid("arranger", _target.get());
    writeLogValue(log, "duckingOn", _value.on);
    writeLogValue(log, "duckingLevel", _value.level);
    writeLogValue(log, "duckingLength", _value.length);
    return 0;
}

DuckingSettings DuckingCommand::currentValue()
{
    return DuckingSettings{_target->duckingOn, _target->duckingLevel, _target->duckingLength};
}

ErrorCode DuckingCommand::applyValue(const DuckingSettings& value)
{
    _target->duckingOn = value.on;
    _target->duckingLevel = value.level;
    _target->duckingLength = value.length;
    // Posted even when all three values are unchanged.
    _target->notify(new DuckingChangedEvent);
    return 0;
}
