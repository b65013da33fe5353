#pragma once
#include <cstddef>
#include <deque>
#include <memory>

#include "Doc/Command.h"
#include "Doc/DocumentObject.h"
#include "File/RefCount.h"

class CommandManager;

// The commands of a command log while it is replayed. The caller sets the
// manager and the document whose snapshot heads the log; what is left in
// commands after the replay is deleted with this object.
class ReplayData {
public:
    CommandManager* manager = nullptr;
    std::deque<std::unique_ptr<Command>> commands; // in file order
    size_t position = 0;                           // set by _findGroupStart
    ref_ptr<DocumentObject> document;

    // The number of groups open at the end of the list; the outermost of
    // them is dropped with everything after its start.
    int32_t openGroupCount();
    // Applies the "redo" markers (each cancels the "undo" just before it),
    // removes cancelled groups, then applies the "undo" markers (each
    // removes the command or visible group before it, with the invisible
    // groups directly before that). -953 for a marker or group end without
    // what it refers to.
    ErrorCode resolveUndoRedo();
    // Walks back from index (included) to the start of the group whose end
    // lies after it; true with position on that start, false when there is
    // none.
    bool _findGroupStart(ptrdiff_t index);

    // Snapshot handler callback (argument: the ReplayData): document reads
    // the element, then registers itself and its parts with the manager.
    static void readSnapshot(const Zel::Q2::XmlNode* element, void* replayData);

private:
    void erase(size_t first, size_t last); // both included
};
