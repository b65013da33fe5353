#pragma once
#include <cstdint>

#include "Doc/AddClipCommands.h"
#include "Doc/ClipDoc.h"
#include "Doc/TrackDoc.h"
#include "Doc/ValueSetterCommand.h"

// Commands that put clips on tracks, move them and take them off.

// A clip on a track at a locator ("track", "loc"). Locators from 2^31 on
// are negative on the track, which refuses them (-988) as it refuses an
// end beyond 2147483646. Each add makes an entry with default settings.
struct TrackPlace {
    static constexpr const char* typeName = "AddClipCommand";
    static constexpr const char* holderArgument = "track";
    static constexpr const char* placeArgument = "loc";
    static ErrorCode add(TrackDoc& track, ref_ptr<ClipDoc> clip, uint32_t locator)
    {
        return track._addClip(std::move(clip), int32_t(locator));
    }
    static ref_ptr<ClipDoc> take(TrackDoc& track, const ClipDoc* clip)
    {
        return track._removeClip(track.indexOfClip(clip));
    }
    // Signed text; stored as the same bits.
    static XML::Handler placeHandler(uint32_t* locator)
    {
        return XML::Handler::int32(placeArgument, reinterpret_cast<int32_t*>(locator));
    }
};
using AddClipCommand = AddClipToCommand<TrackDoc, TrackPlace>;

// Moves a clip to a locator on its track or onto another track, where its
// entry keeps its flags and fade and duck values. A later move of the same
// clip from where this one took it supersedes it. Logged as "track",
// "clip", "pos", "toTrack"; without "toTrack" the move stays on "track".
class MoveClipCommand : public Command {
public:
    static constexpr const char* TypeName = "MoveClipCommand";
    MoveClipCommand() = default;
    MoveClipCommand(ref_ptr<TrackDoc> track, ref_ptr<TrackDoc> toTrack, ref_ptr<ClipDoc> clip, uint32_t pos);

    // -971 for a missing document or a clip not on _track; the codes of
    // the track's _moveClip and _addClip (a failing add is logged).
    ErrorCode execute() override;
    // The mirror image, from _toTrack back to _track.
    ErrorCode undo() override;
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
    ErrorCode resolveUids() override;
    bool supersedes(const Command* earlier) override;
    // Moves of other clips.
    bool isIndependentOf(const Command* earlier) const override;
    const char* typeName() const override { return TypeName; }

    struct Info {
        uint32_t pos = 0;
    };
    ref_ptr<TrackDoc> _track;
    ref_ptr<TrackDoc> _toTrack;
    ref_ptr<ClipDoc> _clip;
    Info _execInfo; // where execute puts the clip
    Info _undoInfo; // where it was before
    Uid _trackUid;
    Uid _toTrackUid;
    Uid _clipUid;

private:
    // Moves the clip from its entry on from to pos on to (the same track, or
    // another where its entry keeps the settings). previous, when given,
    // gets the locator it had; failure names a failing add in the log.
    ErrorCode place(TrackDoc& from, TrackDoc& to, uint32_t pos, uint32_t* previous, const char* failure);
};

// Takes a clip off its track and keeps it with its locator and entry
// settings for undo. Logged as "clip", "track".
class RemoveClipCommand : public Command {
public:
    static constexpr const char* TypeName = "RemoveClipCommand";
    RemoveClipCommand() = default;
    RemoveClipCommand(ref_ptr<TrackDoc> track, ref_ptr<ClipDoc> clip);

    // -971 without a track or clip, -967 when the clip is not on the track.
    ErrorCode execute() override;
    // Adds the clip at its locator again with its settings.
    ErrorCode undo() override;
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
    ErrorCode resolveUids() override;
    bool isMergeable() const override { return false; }
    const char* typeName() const override { return TypeName; }

    struct Removed {
        ref_ptr<TrackDoc> track;
        ref_ptr<ClipDoc> clip;
        int32_t locator = 0;
        ClipData settings; // its clip and Locator stay empty
    };
    struct Request {
        ref_ptr<TrackDoc> track;
        ref_ptr<ClipDoc> clip;
    };
    Request _request;
    Removed _undoInfo;
    Uid _trackUid;
    Uid _clipUid;
};
