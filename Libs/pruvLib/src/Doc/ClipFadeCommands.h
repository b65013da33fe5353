#pragma once
#include <cstring>

#include "Doc/ClipDoc.h"
#include "Doc/ValueSetterCommand.h"

// Commands that set the fade-in and fade-out of a clip. The clip announces
// every call; position and length are refused with -962 where the fade
// would not fit the clip.

// "<element>" ("<uid argument>", "<value argument>"): a fade-in command and
// its fade-out twin use the same argument names.
inline constexpr SetterNames kFadeinPositionNames{"SetFadeinPositionCommand", "doc", "position"};
inline constexpr SetterNames kFadeinLengthNames{"SetFadeinLengthCommand", "clip", "length"};
inline constexpr SetterNames kFadeinTypeNames{"SetFadeinTypeCommand", "clip", "type"};
inline constexpr SetterNames kFadeinStretchHorNames{"SetFadeinStretchHorCommand", "doc", "stretch"};
inline constexpr SetterNames kFadeinStretchVerNames{"SetFadeinStretchVerCommand", "doc", "stretch"};
inline constexpr SetterNames kFadeoutPositionNames{"SetFadeoutPositionCommand", "doc", "position"};
inline constexpr SetterNames kFadeoutLengthNames{"SetFadeoutLengthCommand", "clip", "length"};
inline constexpr SetterNames kFadeoutTypeNames{"SetFadeoutTypeCommand", "clip", "type"};
inline constexpr SetterNames kFadeoutStretchHorNames{"SetFadeoutStretchHorCommand", "doc", "stretch"};
inline constexpr SetterNames kFadeoutStretchVerNames{"SetFadeoutStretchVerCommand", "doc", "stretch"};

// A stretch setter: the optimiser may look past a stretch of the same
// direction on another clip and past the other direction of the same fade
// (on any clip), so alternating edits of one curve collapse.
template <auto Get, auto Set, const SetterNames& Names, const SetterNames& Other>
class FadeStretchCommand : public MemberSetterCommand<ClipDoc, Get, Set, Names> {
public:
    using MemberSetterCommand<ClipDoc, Get, Set, Names>::MemberSetterCommand;
    bool isIndependentOf(const Command* earlier) const override
    {
        if (!earlier)
            return false;
        if (std::strcmp(earlier->typeName(), Other.typeName) == 0)
            return true;
        const auto* same = dynamic_cast<const FadeStretchCommand*>(earlier);
        return same && same->_target.get() != this->_target.get();
    }
};

using SetFadeinPositionCommand =
    MemberSetterCommand<ClipDoc, &ClipDoc::FadeinPosition, &ClipDoc::_setFadeinPosition, kFadeinPositionNames>;
using SetFadeinLengthCommand =
    MemberSetterCommand<ClipDoc, &ClipDoc::FadeinLength, &ClipDoc::_setFadeinLength, kFadeinLengthNames>;
using SetFadeinTypeCommand =
    MemberSetterCommand<ClipDoc, &ClipDoc::FadeinType, &ClipDoc::_setFadeinType, kFadeinTypeNames>;
using SetFadeinStretchHorCommand = FadeStretchCommand<&ClipDoc::FadeinStretchHor, &ClipDoc::_setFadeinStretchHor,
                                                      kFadeinStretchHorNames, kFadeinStretchVerNames>;
using SetFadeinStretchVerCommand = FadeStretchCommand<&ClipDoc::FadeinStretchVer, &ClipDoc::_setFadeinStretchVer,
                                                      kFadeinStretchVerNames, kFadeinStretchHorNames>;
using SetFadeoutPositionCommand =
    MemberSetterCommand<ClipDoc, &ClipDoc::FadeoutPosition, &ClipDoc::_setFadeoutPosition, kFadeoutPositionNames>;
using SetFadeoutLengthCommand =
    MemberSetterCommand<ClipDoc, &ClipDoc::FadeoutLength, &ClipDoc::_setFadeoutLength, kFadeoutLengthNames>;
using SetFadeoutTypeCommand =
    MemberSetterCommand<ClipDoc, &ClipDoc::FadeoutType, &ClipDoc::_setFadeoutType, kFadeoutTypeNames>;
using SetFadeoutStretchHorCommand = FadeStretchCommand<&ClipDoc::FadeoutStretchHor, &ClipDoc::_setFadeoutStretchHor,
                                                       kFadeoutStretchHorNames, kFadeoutStretchVerNames>;
using SetFadeoutStretchVerCommand = FadeStretchCommand<&ClipDoc::FadeoutStretchVer, &ClipDoc::_setFadeoutStretchVer,
                                                       kFadeoutStretchVerNames, kFadeoutStretchHorNames>;
