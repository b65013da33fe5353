/*
 * Gives the Command base its default answers and looks up a command's display text in the command
 * registry.
 */
#include "Doc/Command.h"

#include <cstring>

#include "Doc/CommandRegistry.h"
#include "Doc/LibraryContext.h"

Command::Command() = default;

Command::~Command() = default;

ErrorCode Command::resolveUids() { return 0; }

// By default a command supersedes nothing, may stay pending in a group, and stops the optimiser's
// backward scan.
bool Command::supersedes(const Command*) { return false; }

bool Command::isMergeable() const { return true; }

bool Command::isIndependentOf(const Command*) const { return false; }

QString Command::text() const { return textForType(typeName()); }

QString Command::textForType(const char* typeName)
{
    const CommandRegistry* registry = LibraryContext::instance().commandRegistry.get();
    // With no registry in the library context, the text is the same fallback the registry overload
    // uses.
    if (!registry)
        return QStringLiteral("unknown command ") + QString::fromLatin1(typeName ? typeName : "");
    return textForType(*registry, typeName);
}

QString Command::textForType(const CommandRegistry& registry, const char* typeName)
{
    // The first entry whose type name matches supplies the text.
    if (const CommandRegistryEntry* entry = registry.findByType(typeName))
        return entry->text;
    return QStringLiteral("unknown command ") + QString::fromLatin1(typeName ? typeName : "");
}

CommandRegistryEntry::CommandRegistryEntry(CommandCreator creator, const char* name, const QString& text,
                                           const char* typeName)
    : creator(creator), name(name), text(text), typeName(typeName)
{
}
