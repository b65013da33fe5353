#pragma once
#include <QString>

#include "Doc/Command.h"

// Commands that only mark places in a command list: never executed, never
// written. The log reader makes them for its "undo" and "redo" elements.
// execute, undo, readXml and writeXml answer -996.
class PseudoCommand : public Command {
public:
    ErrorCode execute() override;
    ErrorCode undo() override;
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
};

class UndoCommand : public PseudoCommand {
public:
    static constexpr const char* TypeName = "UndoCommand";
    const char* typeName() const override { return TypeName; }
};

class RedoCommand : public PseudoCommand {
public:
    static constexpr const char* TypeName = "RedoCommand";
    const char* typeName() const override { return TypeName; }
};

// Opens a group on its manager (raises the group depth); its undo closes it
// again (-958 when no group is open). Written with its title ("name").
class StartGroupCommand : public Command {
public:
    static constexpr const char* TypeName = "StartGroupCommand";
    explicit StartGroupCommand(const QString& name = QString()) : _name(name) {}

    ErrorCode execute() override;
    ErrorCode undo() override;
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    ErrorCode writeXml(CommandLogFile& log) override;
    // The group's title itself, not the registry's text.
    QString text() const override { return _name; }
    const char* typeName() const override { return TypeName; }

    QString _name;
};

// Closes the innermost group of its manager (-958 when none is open); its
// undo opens it again. A cancelled end ("cancel") removes its group when a
// log is replayed; an invisible one ("invisible") makes an undo marker
// after it skip the group.
class EndGroupCommand : public Command {
public:
    static constexpr const char* TypeName = "EndGroupCommand";
    explicit EndGroupCommand(bool cancel = false) : _cancel(cancel) {}

    ErrorCode execute() override;
    ErrorCode undo() override;
    ErrorCode readXml(const Zel::Q2::XmlNode* element) override;
    // Each flag only when set, as "True".
    ErrorCode writeXml(CommandLogFile& log) override;
    const char* typeName() const override { return TypeName; }

    bool _cancel;
    bool _invisible = false;
};
