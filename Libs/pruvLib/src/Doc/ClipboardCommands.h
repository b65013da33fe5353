#pragma once
#include <cstdint>

#include "Doc/ClipPlacementCommands.h"
#include "Doc/ClipboardDoc.h"

// Commands that edit the clipboard's list of clips. None is ever merged:
// each one makes the manager write the pending commands at once.

// Inserts a clip at an index (the count appends). Undo takes it out again
// and keeps it. Logged with the clip's whole element, "cbdoc", "idx".
class AddClipboardClipCommand : public Command {
public:
    static constexpr const char* TypeName = "AddClipboardClipCommand";
    AddClipboardClipCommand() = default;
    AddClipboardClipCommand(ref_ptr<ClipBoardDoc> clipboard, ref_ptr<ClipDoc> clip, uint32_t index);

    // -971 without a clipboard or clip, or for an index beyond the count.
    ErrorCode execute() override;
    // -967 when the clip is no longer on the clipboard.
    ErrorCode undo() override;
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
    ErrorCode resolveUids() override;
    bool isMergeable() const override { return false; }
    const char* typeName() const override { return TypeName; }

    struct Placement {
        ref_ptr<ClipBoardDoc> clipboard;
        ref_ptr<ClipDoc> clip;
    };
    Placement _request; // holds the clip before execute and after undo
    uint32_t _index = 0;
    Placement _undoInfo;
    Uid _clipboardUid;
    LoggedClip _logged;

private:
    static void readClip(const Zel::Q2::XmlNode* element, void* command);
};

// Takes a clip off the clipboard and keeps it and its index for undo.
// Logged as "clip", "cbdoc".
class RemoveClipboardClipCommand : public Command {
public:
    static constexpr const char* TypeName = "RemoveClipboardClipCommand";
    RemoveClipboardClipCommand() = default;
    RemoveClipboardClipCommand(ref_ptr<ClipBoardDoc> clipboard, ref_ptr<ClipDoc> clip);

    // -971 without a clipboard or clip, or for a clip not on it.
    ErrorCode execute() override;
    ErrorCode undo() override;
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
    ErrorCode resolveUids() override;
    bool isMergeable() const override { return false; }
    const char* typeName() const override { return TypeName; }

    AddClipboardClipCommand::Placement _request;
    AddClipboardClipCommand::Placement _undoInfo;
    int32_t _index = 0; // where the clip was
    Uid _clipboardUid;
    Uid _clipUid;
};

// Moves the clip at one index before the clip at another (the count moves
// it to the end). Logged as "cbdoc", "nidx", "oidx".
class MoveClipboardClipCommand : public Command {
public:
    static constexpr const char* TypeName = "MoveClipboardClipCommand";
    MoveClipboardClipCommand() = default;
    MoveClipboardClipCommand(ref_ptr<ClipBoardDoc> clipboard, int32_t oldIndex, int32_t newIndex);

    // -971 without a clipboard or for indices the clipboard refuses.
    ErrorCode execute() override;
    ErrorCode undo() override;
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
    ErrorCode resolveUids() override;
    bool isMergeable() const override { return false; }
    const char* typeName() const override { return TypeName; }

    ref_ptr<ClipBoardDoc> _clipboard;
    int32_t _oldIndex = 0;
    int32_t _newIndex = 0;
    ref_ptr<ClipBoardDoc> _undoClipboard;
    int32_t _executedOld = 0;
    int32_t _executedNew = 0;
    Uid _clipboardUid;
};
