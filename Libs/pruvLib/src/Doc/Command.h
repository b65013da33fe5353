#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "File/ErrorCode.h"

class CommandManager;
class CommandRegistry;

// Base of every undoable command: one change to documents that it can make
// and reverse through the documents' mutators.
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
    // The display text of the registry entry of this command's type name;
    // "unknown command " and the type name when no entry has it.
    virtual QString text() const;
    // The class's run-time type name, as registry entries hold it: an
    // explicit text per class, the same on every platform.
    virtual const char* typeName() const = 0;

    // The display text of the first entry whose type name equals typeName;
    // "unknown command " followed by typeName when none does.
    static QString textForType(const CommandRegistry& registry, const char* typeName);

    // The manager that executed the command; not owned.
    CommandManager* _manager = nullptr;
    // Local date and time of the last successful execution by a manager.
    QDateTime _time;
};

// Makes a new command of one class; the caller owns it.
using CommandCreator = Command* (*)();

// One command type of the registry: how to make it, its name in command
// logs, its display text and its run-time type name.
struct CommandRegistryEntry {
    CommandRegistryEntry(CommandCreator creator, const char* name, const QString& text, const char* typeName);

    CommandCreator creator;
    QByteArray name;      // log element name, for example "AddTrack"
    QString text;         // display text, for example "Add Track"
    const char* typeName; // not owned
};
