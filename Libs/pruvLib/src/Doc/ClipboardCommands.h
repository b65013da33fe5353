#pragma once
#include <cstdint>

#include "Doc/AddClipCommands.h"
#include "Doc/ClipboardDoc.h"

// Commands that edit the clipboard's list of clips. None is ever merged:
// each one makes the manager write the pending commands at once.

// A clip on the clipboard at an index ("cbdoc", "idx"); the count
// appends, a greater index is refused (-971).
struct ClipboardPlace {
    static constexpr const char* typeName = "AddClipboardClipCommand";
    static constexpr const char* holderArgument = "cbdoc";
    static constexpr const char* placeArgument = "idx";
    static ErrorCode add(ClipBoardDoc& clipboard, ref_ptr<ClipDoc> clip, uint32_t index)
    {
        return clipboard._addClip(int32_t(index), std::move(clip));
    }
    static ref_ptr<ClipDoc> take(ClipBoardDoc& clipboard, const ClipDoc* clip)
    {
        return clipboard._removeClip(clipboard.indexOf(clip));
    }
    static XML::Handler placeHandler(uint32_t* index) { return XML::Handler::uint32(placeArgument, index); }
};
using AddClipboardClipCommand = AddClipToCommand<ClipBoardDoc, ClipboardPlace>;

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

    struct Placement {
        ref_ptr<ClipBoardDoc> clipboard;
        ref_ptr<ClipDoc> clip;
    };
    Placement _request;
    Placement _undoInfo;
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
