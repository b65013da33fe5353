#include "Doc/CommandRegistry.h"

#include "Doc/Command.h"

CommandRegistry::CommandRegistry() = default;

CommandRegistry::~CommandRegistry()
{
    for (CommandRegistryEntry* entry : _entries)
        delete entry;
}

void CommandRegistry::add(CommandRegistryEntry* entry)
{
    if (entry)
        _entries.push_back(entry);
}
