#include "Doc/Command.h"

#include <cstring>

#include "Doc/CommandRegistry.h"
#include "Doc/LibraryContext.h"

Command::Command() = default;

Command::~Command() = default;

QString Command::text() const
{
    const CommandRegistry* registry = LibraryContext::instance().commandRegistry.get();
    if (!registry)
        return QStringLiteral("unknown command ") + QString::fromLatin1(typeName());
    return textForType(*registry, typeName());
}

QString Command::textForType(const CommandRegistry& registry, const char* typeName)
{
    const char* name = typeName ? typeName : "";
    for (const CommandRegistryEntry* entry : registry.entries())
        if (entry && entry->typeName && std::strcmp(entry->typeName, name) == 0)
            return entry->text;
    return QStringLiteral("unknown command ") + QString::fromLatin1(name);
}

CommandRegistryEntry::CommandRegistryEntry(CommandCreator creator, const char* name, const QString& text,
                                           const char* typeName)
    : creator(creator), name(name), text(text), typeName(typeName)
{
}
