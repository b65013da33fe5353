#pragma once
#include <QString>
#include <cstdint>

#include "Doc/ValueSetterCommand.h"
#include "dorvDoc/EffectDoc.h"
#include "dorvDoc/SegmentDoc.h"
#include "dorvDoc/TagInfo.h"

// Commands that edit program documents: a segment's ranges and loop
// crossfade, its tags, an effect's parameters. None is in the command
// registry, so command logs never hold them; their display text is the
// registry's fallback for their type name. Their log arguments exist only
// to complete the command interface.

// The ranges a range command addresses: 0 sample .. 4 loop.
inline int32_t indexedCount(const SegmentDoc&) { return SegmentDoc::RangeCount; }
// The parameters of an effect.
inline int32_t indexedCount(const EffectDoc& effect) { return effect.ParamCount(); }

inline double segmentRangeStart(SegmentDoc& segment, int32_t index) { return segment.range(index).start; }
inline double segmentRangeEnd(SegmentDoc& segment, int32_t index)
{
    return segment.range(index).start + segment.range(index).length;
}
inline float effectParamValue(EffectDoc& effect, int32_t index) { return effect.params[size_t(index)].value; }

// The setters as "<type name>" ("<uid argument>", "<value argument>"). The
// start of a range keeps its end and the end keeps its start.
inline constexpr SetterNames kSegmentRangeStartNames{"SetSegmentRangeStartCommand", "doc", "locator"};
inline constexpr SetterNames kSegmentRangeEndNames{"SetSegmentRangeEndCommand", "doc", "locator"};
inline constexpr SetterNames kEffectParamNames{"setEffectParamCommand", "doc", "value"};
inline constexpr SetterNames kTagInfoBasekeyNames{"SetTagInfoBasekeyCommand", "doc", "basekey"};
inline constexpr SetterNames kTagInfoDynamicLevelNames{"SetTagInfoDynamicLevelCommand", "doc", "dynamicLevel"};
inline constexpr SetterNames kTagInfoPlaystyleNames{"SetTagInfoPlaystyleCommand", "doc", "playstyle"};
inline constexpr SetterNames kTagInfoInstrumentNames{"SetTagInfoInstrumentCommand", "doc", "instrument"};

using SetSegmentRangeStartCommand =
    MemberIndexedSetterCommand<SegmentDoc, &segmentRangeStart, &SegmentDoc::_setRangeStart, kSegmentRangeStartNames>;
using SetSegmentRangeEndCommand =
    MemberIndexedSetterCommand<SegmentDoc, &segmentRangeEnd, &SegmentDoc::_setRangeEnd, kSegmentRangeEndNames>;

// Sets one parameter value of an effect: -971 outside its parameters; the
// current value again stores nothing and posts no event.
class setEffectParamCommand
    : public MemberIndexedSetterCommand<EffectDoc, &effectParamValue, &EffectDoc::setParam, kEffectParamNames> {
public:
    using MemberIndexedSetterCommand::MemberIndexedSetterCommand;
    const ref_ptr<EffectDoc>& Doc() const { return _target; }
    int32_t Idx() const { return _index; }
};

// The tag texts post their TagInfoChangedEvent only when they change.
template <void (TagInfo::*Set)(const QString&)>
ErrorCode setTagText(TagInfo& tags, const QString& text)
{
    (tags.*Set)(text);
    return 0;
}

using SetTagInfoBasekeyCommand =
    MemberSetterCommand<TagInfo, &TagInfo::baseKey, &TagInfo::setBaseKey, kTagInfoBasekeyNames>;
using SetTagInfoDynamicLevelCommand = MemberSetterCommand<TagInfo, &TagInfo::dynamicLevel,
                                                          &setTagText<&TagInfo::setDynamicLevel>,
                                                          kTagInfoDynamicLevelNames>;
using SetTagInfoPlaystyleCommand = MemberSetterCommand<TagInfo, &TagInfo::playstyle,
                                                       &setTagText<&TagInfo::setPlaystyle>, kTagInfoPlaystyleNames>;
using SetTagInfoInstrumentCommand =
    MemberSetterCommand<TagInfo, &TagInfo::instrument, &setTagText<&TagInfo::setInstrument>,
                        kTagInfoInstrumentNames>;

// Sets a segment's loop crossfade (SegmentDoc::setLoopXFade's refusals:
// lengths that do not fit, steep outside 0..1, off-centre outside -1..1).
// The in-length is the right length, the out-length the left one. Logged
// as "doc", "inlen", "outlen", then "equalpower", "steep", "offcenter" as
// floating-point numbers.
class setLoopXFadeCommand : public ValueSetterCommand<SegmentDoc, SegmentDoc::LoopXFade> {
public:
    static constexpr const char* TypeName = "setLoopXFadeCommand";
    setLoopXFadeCommand() = default;
    setLoopXFadeCommand(ref_ptr<SegmentDoc> segment, int32_t leftLength, int32_t rightLength, double equalPower,
                        double steep, double offCenter)
        : ValueSetterCommand(std::move(segment),
                             SegmentDoc::LoopXFade{rightLength, leftLength, equalPower, steep, offCenter})
    {
    }

    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
    const char* typeName() const override { return TypeName; }

protected:
    SegmentDoc::LoopXFade currentValue() override { return _target->loopXFade(); }
    ErrorCode applyValue(const SegmentDoc::LoopXFade& value) override;
    const char* valueArgument() const override { return "inlen"; }
};
