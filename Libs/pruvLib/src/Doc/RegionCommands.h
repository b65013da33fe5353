#pragma once
#include <QString>
#include <cstdint>

#include "Doc/ClipDoc.h"
#include "Doc/ValueSetterCommand.h"

// Commands that change the regions of a clip (a segment included), each
// region addressed by its index in the clip.

// The clip's regions, for the indexed setters.
inline int32_t indexedCount(const ClipDoc& clip) { return clip.RegionCount(); }

// A region value, read at an index the setter has checked.
template <auto Field>
auto regionValue(ClipDoc& clip, int32_t index)
{
    return clip.Region(index)->*Field;
}

// The setters as "<element>" ("<uid argument>", "<value argument>"); the
// pitch is kept within 0.5 .. 2.0 by the clip.
inline constexpr SetterNames kRegionStartNames{"SetRegionStartCommand", "clip", "firstsample"};
inline constexpr SetterNames kRegionLengthNames{"SetRegionLengthCommand", "clip", "length"};
inline constexpr SetterNames kRegionGainNames{"SetRegionGainCommand", "doc", "gain"};
inline constexpr SetterNames kRegionPitchNames{"SetRegionPitchCommand", "doc", "Pitch"};
inline constexpr SetterNames kRegionReverseNames{"SetRegionReverseCommand", "doc", "Reverse"};

using SetRegionStartCommand = MemberIndexedSetterCommand<ClipDoc, &regionValue<&Region::Firstsample>,
                                                         &ClipDoc::_setRegionStart, kRegionStartNames>;
using SetRegionLengthCommand = MemberIndexedSetterCommand<ClipDoc, &regionValue<&Region::Length>,
                                                          &ClipDoc::_setRegionLength, kRegionLengthNames>;
using SetRegionGainCommand =
    MemberIndexedSetterCommand<ClipDoc, &regionValue<&Region::Gain>, &ClipDoc::_setRegionGain, kRegionGainNames>;
using SetRegionPitchCommand =
    MemberIndexedSetterCommand<ClipDoc, &regionValue<&Region::Pitch>, &ClipDoc::_setRegionPitch, kRegionPitchNames>;
using SetRegionReverseCommand = MemberIndexedSetterCommand<ClipDoc, &regionValue<&Region::Reverse>,
                                                           &ClipDoc::_setRegionReverse, kRegionReverseNames>;

// A region's crossfade towards the next one. The in-length is the region's
// XFade_rightLength, the out-length its XFade_leftLength.
struct RegionXFade {
    int32_t inLength = 0;
    int32_t outLength = 0;
    bool equalPower = false;
    double steep = 0.0;
    double offCenter = 0.0;
};

// Sets a region's crossfade; equal power is applied as 1.0 or 0.0. Logged
// as "doc", "idx", "inlen", "outlen", "equalpower" (a flag), "steep",
// "offcenter".
class SetRegionXFadeCommand : public IndexedSetterCommand<ClipDoc, RegionXFade> {
public:
    static constexpr const char* TypeName = "SetRegionXFadeCommand";
    using IndexedSetterCommand::IndexedSetterCommand;

    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
    const char* typeName() const override { return TypeName; }

protected:
    RegionXFade currentValue(int32_t index) override;
    ErrorCode applyValue(int32_t index, const RegionXFade& value) override;
    const char* uidArgument() const override { return "doc"; }
    const char* valueArgument() const override { return "inlen"; }
};

// A region's file and range as the region commands log them; length -1
// runs to the file's end.
struct RegionSource {
    QString filename;
    int32_t firstsample = 0;
    int32_t length = 0;
};

// The clip, the region index and the file range of the add and file-name
// commands. Logged as "clip", "idx", "filename", "firstsample", "length";
// file names follow the clip's own name rules both ways.
class RegionSourceCommand : public Command {
public:
    RegionSourceCommand() = default;
    RegionSourceCommand(ref_ptr<ClipDoc> clip, int32_t idx, const QString& filename, int32_t firstsample,
                        int32_t length);

    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
    ErrorCode resolveUids() override;
    bool isMergeable() const override { return false; }

    ref_ptr<ClipDoc> _clip;
    int32_t _idx = 0;
    RegionSource _execInfo;
    Uid _clipUid;

protected:
    // A length of -1 becomes the length of the region now at the index, so
    // that redo and the log make the same region.
    void keepActualLength();
};

// Inserts a region at an index (the region count appends). Undo removes
// the region at the index.
class AddRegionCommand : public RegionSourceCommand {
public:
    static constexpr const char* TypeName = "AddRegionCommand";
    using RegionSourceCommand::RegionSourceCommand;

    // -971 without a clip; the clip's code for a region it refuses (logged).
    ErrorCode execute() override;
    ErrorCode undo() override;
    const char* typeName() const override { return TypeName; }
};

// Gives the region at an index another file and range, keeping the old
// ones for undo.
class SetRegionFilenameCommand : public RegionSourceCommand {
public:
    static constexpr const char* TypeName = "SetRegionFilenameCommand";
    using RegionSourceCommand::RegionSourceCommand;

    // -971 without a clip or region; the clip's code (logged).
    ErrorCode execute() override;
    ErrorCode undo() override;
    const char* typeName() const override { return TypeName; }

    RegionSource _previous;
};

// Removes the region at an index and keeps its values: undo inserts it
// again with its range, crossfade, gain, pitch and reverse flag, or, when
// one of them cannot be restored, removes it again and answers that code.
// Logged as "clip", "idx".
class RemoveRegionCommand : public Command {
public:
    static constexpr const char* TypeName = "RemoveRegionCommand";
    RemoveRegionCommand() = default;
    RemoveRegionCommand(ref_ptr<ClipDoc> clip, int32_t index) : _clip(std::move(clip)), _index(index) {}

    // -971 without a clip or region; the clip's code.
    ErrorCode execute() override;
    ErrorCode undo() override;
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
    ErrorCode resolveUids() override;
    const char* typeName() const override { return TypeName; }

    struct Removed {
        RegionSource source;
        RegionXFade xfade;
        float gain = 1.0f;
        float pitch = 1.0f;
        bool reverse = false;
    };
    ref_ptr<ClipDoc> _clip;
    int32_t _index = 0;
    Removed _removed;
    Uid _clipUid;
};
