#pragma once
#include <QString>

#include "Doc/ArrangerDoc.h"
#include "Doc/TrackDoc.h"
#include "Doc/ValueSetterCommand.h"

// Commands on the arranger's list of tracks and on a track's own settings.

// The track setters, as "<element>" ("<uid argument>", "<value argument>"):
// "MuteTrack" ("track", "mute"), "SetTrackSolo" ("doc", "solo"),
// "SetTrackGain" ("doc", "gain"), "SetTrackPan" ("doc", "pan"),
// "SetTrackName" ("doc", "name").
inline constexpr SetterNames kMuteTrackNames{"MuteTrackCommand", "track", "mute"};
inline constexpr SetterNames kTrackSoloNames{"SetTrackSoloCommand", "doc", "solo"};
inline constexpr SetterNames kTrackGainNames{"SetTrackGainCommand", "doc", "gain"};
inline constexpr SetterNames kTrackPanNames{"SetTrackPanCommand", "doc", "pan"};
inline constexpr SetterNames kTrackNameNames{"SetTrackNameCommand", "doc", "name"};

using MuteTrackCommand = MemberSetterCommand<TrackDoc, &TrackDoc::Muted, &TrackDoc::_setMuted, kMuteTrackNames>;
using SetTrackSoloCommand = MemberSetterCommand<TrackDoc, &TrackDoc::Solo, &TrackDoc::_setSolo, kTrackSoloNames>;
using SetTrackGainCommand = MemberSetterCommand<TrackDoc, &TrackDoc::Gain, &TrackDoc::_setGain, kTrackGainNames>;
using SetTrackPanCommand = MemberSetterCommand<TrackDoc, &TrackDoc::Pan, &TrackDoc::_setPan, kTrackPanNames>;
using SetTrackNameCommand = MemberSetterCommand<TrackDoc, &TrackDoc::Name, &TrackDoc::_setName, kTrackNameNames>;

// Inserts a track into an arranger and gives the track and its volume and
// text marker lists the three uids the command holds, so that redo and
// replay reproduce them. Logged with the track's whole content.
class AddTrackCommand : public Command {
public:
    static constexpr const char* TypeName = "AddTrackCommand";
    // An empty command with a new, empty track (for the registry).
    AddTrackCommand();
    // A new edit: the track keeps the uids it has.
    AddTrackCommand(ref_ptr<ArrangerDoc> arranger, int32_t index, ref_ptr<TrackDoc> track);

    // -971 without an arranger or for an index the arranger refuses.
    ErrorCode execute() override;
    // Removes the track again and keeps it; -969 when none was there.
    ErrorCode undo() override;
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
    ErrorCode resolveUids() override;
    bool isMergeable() const override { return false; }
    const char* typeName() const override { return TypeName; }

    struct Info {
        ref_ptr<ArrangerDoc> arr;
        int32_t trackIdx = 0;
    };

    Uid _trackUid;
    Uid _volumeListUid;
    Uid _textListUid;
    ref_ptr<TrackDoc> _track;
    Info _info;
    Uid _arrangerUid;
    // The track's content as it was when the command last ran: the log
    // shows it so even when the entry is written later.
    QByteArray _trackContent;

private:
    static void readTrack(const Zel::Q2::XmlNode* element, void* command);
};

// Removes the track at an index and keeps it for undo. Logged as the
// arranger's uid and the index.
class RemoveTrackCommand : public Command {
public:
    static constexpr const char* TypeName = "RemoveTrackCommand";
    RemoveTrackCommand() = default;
    RemoveTrackCommand(ref_ptr<ArrangerDoc> arranger, int32_t index);

    // -971 without an arranger, -969 when no track is at the index.
    ErrorCode execute() override;
    ErrorCode undo() override;
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
    ErrorCode resolveUids() override;
    bool isMergeable() const override { return false; }
    const char* typeName() const override { return TypeName; }

    ref_ptr<ArrangerDoc> _arranger;
    int32_t _index = 0;
    ref_ptr<TrackDoc> _removed;
    Uid _arrangerUid;
};
