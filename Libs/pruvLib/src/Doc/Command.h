#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "File/ErrorCode.h"

class CommandLogFile;
class CommandManager;
class CommandRegistry;
namespace Zel::Q2 {
struct XmlNode;
}

// Base of every undoable command: one change to documents that it can make
// and reverse through the documents' mutators, and write to and read from a
// command log. Runs on the thread that edits the documents.
//
// A concrete command has a constructor without arguments (the registry makes
// it so when a log is read); execute answers -971 when a target is missing,
// captures what undo needs each time it runs (redo and replay run it again)
// and applies the change.
class Command {
public:
    Command();
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // Makes the change; captures what undo needs each time it runs.
    virtual ErrorCode execute() = 0;
    // Reverses it.
    virtual ErrorCode undo() = 0;
    // Reads the arguments from the command's log element.
    virtual ErrorCode readXml(const Zel::Q2::XmlNode* element) = 0;
    // Writes the arguments, in a fixed order, as children of the element the
    // log has opened.
    virtual ErrorCode writeXml(CommandLogFile& log) = 0;
    // Turns the uids read from a log into targets, through the manager's
    // uid map; -955 when a target is missing. The base has none: 0.
    virtual ErrorCode resolveUids();
    // True when this command makes the given earlier, pending command
    // unnecessary (it then takes over what undo needs from it).
    virtual bool supersedes(const Command* earlier);
    // The command may stay pending inside an open group.
    virtual bool isMergeable() const;
    // The optimiser may look past the given earlier command for commands
    // this one supersedes.
    virtual bool isIndependentOf(const Command* earlier) const;
    // The display text of the registry entry of this command's type name;
    // "unknown command " and the type name when no entry has it.
    virtual QString text() const;
    // The class's run-time type name, as registry entries hold it: an
    // explicit text per class, the same on every platform.
    virtual const char* typeName() const = 0;

    // The display text of the first entry whose type name equals typeName;
    // "unknown command " followed by typeName when none does.
    static QString textForType(const CommandRegistry& registry, const char* typeName);
    // The same, looked up in the library's registry.
    static QString textForType(const char* typeName);

    // The manager that executed (or reads) the command; not owned.
    CommandManager* _manager = nullptr;
    // Local date and time of the last successful execution by a manager; a
    // redo leaves it.
    QDateTime _time;
};

// Makes a new command of one class; the caller owns it.
using CommandCreator = Command* (*)();

template <class C>
Command* createCommand()
{
    return new C;
}

// One command type of the registry: how to make it, its name in command
// logs, its display text and its run-time type name.
struct CommandRegistryEntry {
    CommandRegistryEntry(CommandCreator creator, const char* name, const QString& text, const char* typeName);

    CommandCreator creator;
    QByteArray name;      // log element name, for example "AddTrack"
    QString text;         // display text, for example "Add Track"
    const char* typeName; // not owned
};
