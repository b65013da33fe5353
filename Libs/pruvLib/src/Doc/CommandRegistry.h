#pragma once
#include <QByteArray>
#include <memory>
#include <vector>

struct CommandRegistryEntry;

// The table of command classes by log element name, owned by the library
// context. Filled once before any other use, then only read (from any
// thread, without a lock). Lookups scan in registry order; the first match
// wins.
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

    // The entry whose type name equals the given one byte for byte; null
    // when none does (also for null).
    const CommandRegistryEntry* findByType(const char* typeName) const;
    // The entry whose log element name equals the given one (letter case
    // counts); null when none does.
    const CommandRegistryEntry* findByElement(const QByteArray& elementName) const;

private:
    std::vector<CommandRegistryEntry*> _entries;
};

// The library's registry: the library's command classes in table order.
std::unique_ptr<CommandRegistry> createCommandRegistry();
