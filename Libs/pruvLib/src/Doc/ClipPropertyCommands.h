#pragma once
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "Doc/ClipDoc.h"
#include "Doc/SequenceClipDoc.h"
#include "Doc/SequenceDoc.h"
#include "Doc/ValueSetterCommand.h"

// Commands that set one property of a clip or a sequence.

// A clip colour 0xAARRGGBB as a command holds it; a new command's 0 stands
// for no colour. Logged without alpha, as the clip's own element keeps it
// (an invalid or transparent colour is logged as opaque).
struct ClipColor {
    uint32_t argb = 0;
};
void writeLogValue(CommandLogFile& log, const char* name, const ClipColor& value);
XML::Handler logValueHandler(const char* name, ClipColor* value);
// A date and time travels as its ISO text; an empty or absent text leaves
// the value as it is (null for a new command).
void writeLogValue(CommandLogFile& log, const char* name, const QDateTime& value);
XML::Handler logValueHandler(const char* name, QDateTime* value);

// Stores a value the clip keeps as a plain field and announces it with
// ChangedEvent every time, changed or not.
template <auto Field, class ChangedEvent>
ErrorCode storeAndAnnounce(ClipDoc& clip, const std::remove_cvref_t<decltype(std::declval<ClipDoc&>().*Field)>& value)
{
    clip.*Field = value;
    clip.notify(new ChangedEvent);
    return 0;
}
inline ClipColor clipColorOf(ClipDoc& clip) { return ClipColor{clip.Color}; }
inline ErrorCode setClipColor(ClipDoc& clip, const ClipColor& color)
{
    return storeAndAnnounce<&ClipDoc::Color, ClipColorChangedEvent>(clip, color.argb);
}

// The setters as "<element>" ("<uid argument>", "<value argument>"). Gain,
// pan and the microphone flag announce only a change, the others every
// execute and undo.
inline constexpr SetterNames kClipGainNames{"SetClipGainCommand", "clip", "gain"};
inline constexpr SetterNames kClipPanNames{"SetClipPanCommand", "doc", "pan"};
inline constexpr SetterNames kClipTitleNames{"SetClipTitleCommand", "clip", "title"};
inline constexpr SetterNames kClipColorNames{"SetClipColorCommand", "clip", "Color"};
inline constexpr SetterNames kClipTextNames{"SetClipTextCommand", "clip", "text"};
inline constexpr SetterNames kClipTextBeforeAudioNames{"SetClipTextBeforeAudioCommand", "clip", "tba"};
inline constexpr SetterNames kClipIsTakeNames{"SetClipIsTakeCommand", "clip", "isTake"};
inline constexpr SetterNames kClipCreationTimeNames{"SetClipCreationTimeCommand", "clip", "creationTime"};
inline constexpr SetterNames kSequenceFirstTextNames{"SetSequenceFirstTextCommand", "seq", "text"};
inline constexpr SetterNames kSequenceClipMicOnNames{"SetSequenceClipMicOnCommand", "clip", "micOn"};

using SetClipGainCommand = MemberSetterCommand<ClipDoc, &ClipDoc::Gain, &ClipDoc::_setGain, kClipGainNames>;
using SetClipPanCommand = MemberSetterCommand<ClipDoc, &ClipDoc::Pan, &ClipDoc::_setPan, kClipPanNames>;
using SetClipTitleCommand = MemberSetterCommand<ClipDoc, &ClipDoc::Title, &ClipDoc::_setTitle, kClipTitleNames>;
using SetClipTextCommand = MemberSetterCommand<ClipDoc, &ClipDoc::Text,
                                               &storeAndAnnounce<&ClipDoc::Text, ClipTextChangedEvent>, kClipTextNames>;
using SetClipTextBeforeAudioCommand =
    MemberSetterCommand<ClipDoc, &ClipDoc::TextBeforeAudio,
                        &storeAndAnnounce<&ClipDoc::TextBeforeAudio, ClipTextBeforeAudioChangedEvent>,
                        kClipTextBeforeAudioNames>;
using SetClipIsTakeCommand =
    MemberSetterCommand<ClipDoc, &ClipDoc::isTake, &storeAndAnnounce<&ClipDoc::isTake, ClipIsTakeChangedEvent>,
                        kClipIsTakeNames>;
using SetClipCreationTimeCommand =
    MemberSetterCommand<ClipDoc, &ClipDoc::Creation,
                        &storeAndAnnounce<&ClipDoc::Creation, ClipCreationTimeChangedEvent>, kClipCreationTimeNames>;
using SetSequenceFirstTextCommand =
    MemberSetterCommand<SequenceDoc, &SequenceDoc::FirstText, &SequenceDoc::_setFirstText, kSequenceFirstTextNames>;
using SetSequenceClipMicOnCommand =
    MemberSetterCommand<SequenceClipDoc, &SequenceClipDoc::micOn, &SequenceClipDoc::_setMicOn, kSequenceClipMicOnNames>;

// Reads a missing "Color" as opaque black, as the log writes no colour.
class SetClipColorCommand : public MemberSetterCommand<ClipDoc, &clipColorOf, &setClipColor, kClipColorNames> {
public:
    using MemberSetterCommand::MemberSetterCommand;
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override
    {
        _value = ClipColor{0xff000000u};
        return MemberSetterCommand::readXml(element);
    }
};
