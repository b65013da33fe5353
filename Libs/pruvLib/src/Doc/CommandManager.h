#pragma once
#include <QString>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "Doc/Command.h"
#include "Doc/DocumentXml.h"
#include "Doc/Uid.h"
#include "File/ErrorCode.h"
#include "File/RefCount.h"

class CommandLogFile;
class DocumentObject;
class ReplayData;

// Executes commands and keeps their history: an undo stack (oldest first)
// and a redo stack (most recently undone first), both owning their commands.
// Groups of commands are opened and closed with marker commands; inside an
// open group a new command may replace the newest pending one it supersedes.
//
// With a command log (startLogging), the undo stack is split into a written
// part (the first _loggedCount commands) and a pending part. Commands are
// written once they can no longer change: outside groups right after they
// run, inside a group when a command that is not mergeable runs or the
// outermost group closes. An undo of a written command is recorded with the
// reader's "undo" element (a written group start with a cancelled group
// end), and a redone command is written again, so that a replay of the log
// always reaches the state in memory.
//
// One thread at a time (the thread that edits the documents); no locks. A
// subclass may override executeCommand and _undoSingle: it receives the
// command's ownership, and when it refuses before delegating it answers its
// code (the command is deleted); otherwise it answers the base's result.
// startGroup, endGroup, cancelGroup and replayLogfile go through these
// overrides; _redoSingle calls no virtual operation.
class CommandManager {
public:
    CommandManager();
    // Deletes the commands of both stacks unwritten, the log object and the
    // uid map.
    virtual ~CommandManager();
    CommandManager(const CommandManager&) = delete;
    CommandManager& operator=(const CommandManager&) = delete;

    // Executes a new command and keeps it; a command that fails, or that a
    // later one supersedes, is deleted. Sets the command's time.
    virtual ErrorCode executeCommand(std::unique_ptr<Command> command);
    // Hooks for documents that are managers of their own; empty here.
    virtual void beforeChange() {}
    virtual void afterChange() {}
    // Undoes the newest command; -966 when there is none, or the command's
    // code (both stacks unchanged).
    virtual ErrorCode _undoSingle();
    // Executes the most recently undone command again, after writing every
    // pending command; -965 when there is none, or the command's code.
    virtual ErrorCode _redoSingle();

    ErrorCode startGroup(const QString& title);
    // Closes the innermost group; an empty group is undone and leaves
    // nothing. -958 when no group is open.
    ErrorCode endGroup();
    // Undoes and discards the innermost group; a group whose start was
    // written gets cancelled group ends in the log. -958 when none is open.
    ErrorCode cancelGroup();
    // Forgets all history, unwritten, and closes the log.
    ErrorCode clear();

    // While the uid map exists, records the object under the id (replacing an
    // earlier entry) and keeps a counted reference; otherwise does nothing.
    void registerUid(ref_ptr<DocumentObject> object, const Uid& uid);
    // Gives the object the id, then registerUid.
    void setUidAndRegister(ref_ptr<DocumentObject> object, const Uid& uid);
    // The object registered under the id; null without a uid map.
    ref_ptr<DocumentObject> findUid(const Uid& uid) const;

    // Opens a log: a new file starts with the declaration and the document's
    // element and clears the history; appending to an existing file keeps
    // the history and writes a cancelled group end for every open group
    // (the depth is 0 afterwards). -984 for an empty name or a file that
    // cannot be opened; the manager is then unchanged.
    ErrorCode startLogging(const QString& fileName, ref_ptr<DocumentObject> document, bool append);
    // Reads a log and executes its commands through executeCommand. The
    // snapshot handlers take the log's document element (their context is
    // the ReplayData); every other top-level element is a command. Answers
    // -982 (cannot open), -948 (not XML), -953, -954, or the code of a
    // command's readXml, resolveUids or execute; what was executed stays.
    ErrorCode replayLogfile(const QString& fileName, ReplayData& data, const XML::Handler* snapshotHandlers);

    // Drops the markers of groups closed inside an open group and the
    // pending commands that later ones supersede. Always 0.
    ErrorCode _optimizeCommandsToFlush();
    // Optimises, then writes the pending markers and every pending command
    // and flushes the log. When the log cannot be opened again, logs -984
    // and keeps them pending.
    ErrorCode _flushCommands();
    // Replay: resolves and executes the commands of the list in order.
    ErrorCode _executeCommandList(ReplayData& data);
    // Replay's reader callback for every element that is not the snapshot
    // (argument: the ReplayData): "undo" and "redo" markers, or a command
    // made by its registry entry that has read its arguments.
    static void _readLogElement(const Zel::Q2::XmlNode* element, void* replayData);

    std::vector<std::unique_ptr<Command>> _undoStack; // oldest first
    std::deque<std::unique_ptr<Command>> _redoStack;  // most recently undone first
    int32_t _groupDepth = 0;
    int32_t _loggedCount = 0;  // the written part of the undo stack
    int32_t _depthAtFlush = 0; // open groups whose start is written
    std::unique_ptr<CommandLogFile> _logFile;
    using UidMap = std::map<Uid, ref_ptr<DocumentObject>>;
    // Exists only while a command log is replayed.
    std::unique_ptr<UidMap> _uidMap;

private:
    int32_t undoSize() const { return int32_t(_undoStack.size()); }
    // Writes the pending markers and the command to the log and flushes it;
    // false when the log cannot be opened.
    bool writeNow(Command& command);
    // Entries that stand for undos of written commands: the reader's "undo"
    // element and a cancelled group end.
    enum class LogMarker { Undo, CancelledEnd };
    // Adds the marker to the pending ones and writes them when the log can
    // be opened; otherwise they wait, in order, for the next write.
    void writeMarker(LogMarker marker);
    // Writes the pending markers (not flushed); false when some are pending
    // and the log cannot be opened.
    bool writePendingMarkers();
    // Records in the log that the written command now on the redo stack's
    // front was undone.
    void recordUndoOfWritten(int32_t index);
    void deleteRedoStack() { _redoStack.clear(); }

    bool _recordUndos = true; // off while cancelGroup discards a group
    // Markers not yet written; they go before every later entry.
    std::vector<LogMarker> _pendingMarkers;
};

// A scoped group for code that makes several edits in one go: the first
// executed command opens the group (titled with that command's display text
// when no title was given); end closes it, and a group not ended is
// cancelled when the object goes.
class CommandGroup {
public:
    CommandGroup(CommandManager* manager, const QString& text = QString());
    ~CommandGroup();
    CommandGroup(const CommandGroup&) = delete;
    CommandGroup& operator=(const CommandGroup&) = delete;

    ErrorCode execute(std::unique_ptr<Command> command);
    // endGroup when a group was started (0 otherwise); the group stays
    // started only when that fails.
    ErrorCode end();

    CommandManager* _manager;
    bool _started = false;
    QString _text;
};
