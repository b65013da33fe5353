#pragma once
#include <QByteArray>
#include <cstdint>

#include "Doc/ClipDoc.h"
#include "Doc/TrackDoc.h"
#include "Doc/ValueSetterCommand.h"

// Commands that put clips on tracks, move them and take them off.

// A clip that a command logs whole, as its own element. Read back through
// the document-type registry; only a clip (of any clip class) is taken.
class LoggedClip {
public:
    // The clip as it is now; the log shows it so however late the entry is
    // written.
    void capture(ClipDoc* clip) { _text = CommandLogFile::objectText(clip); }
    // The captured element, or the clip's element when none was captured.
    void write(CommandLogFile& log, ClipDoc* clip) const;
    // A clip built from a logged element (null for anything else); it
    // registers its uids and those of its marker lists with the manager at
    // once, so that later logged commands can name them.
    static ref_ptr<ClipDoc> read(const Zel::Q2::XmlNode* element, CommandManager* manager);

private:
    QByteArray _text;
};

// Puts a clip on a track at a locator. Undo takes it off again and keeps
// it, so a redo adds the same clip (with default entry settings). Logged
// with the clip's whole element.
class AddClipCommand : public Command {
public:
    static constexpr const char* TypeName = "AddClipCommand";
    AddClipCommand();
    AddClipCommand(ref_ptr<TrackDoc> track, ref_ptr<ClipDoc> clip, uint32_t locator);

    // -971 without a track or clip; the track's -988 for a locator that
    // does not fit (2147483648 and above are negative locators).
    ErrorCode execute() override;
    // -967 when the clip is no longer on the track.
    ErrorCode undo() override;
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
    ErrorCode resolveUids() override;
    bool isMergeable() const override { return false; }
    const char* typeName() const override { return TypeName; }

    struct Placement {
        ref_ptr<TrackDoc> track;
        ref_ptr<ClipDoc> clip;
    };
    Placement _request; // holds the clip before execute and after undo
    uint32_t _locator = 0;
    Placement _undoInfo;
    Uid _trackUid;
    LoggedClip _logged;

private:
    static void readClip(const Zel::Q2::XmlNode* element, void* command);
};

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
    // Adds the clip to to at pos with the settings of its entry at index on
    // from, then removes it from from; nothing changes when the add fails.
    ErrorCode moveAcross(TrackDoc& from, int32_t index, TrackDoc& to, uint32_t pos);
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
    AddClipCommand::Placement _request;
    Removed _undoInfo;
    Uid _trackUid;
    Uid _clipUid;
};
