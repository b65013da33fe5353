#pragma once
#include <vector>

struct CommandRegistryEntry;

// The table of command classes by log element name, owned by the library
// context. Filled once before any other use, then only read.
class CommandRegistry {
public:
    CommandRegistry();
    // Deletes the entries.
    ~CommandRegistry();
    CommandRegistry(const CommandRegistry&) = delete;
    CommandRegistry& operator=(const CommandRegistry&) = delete;

    // Appends an entry and takes it over.
    void add(CommandRegistryEntry* entry);
    // In registry order.
    const std::vector<CommandRegistryEntry*>& entries() const { return _entries; }

private:
    std::vector<CommandRegistryEntry*> _entries;
};
