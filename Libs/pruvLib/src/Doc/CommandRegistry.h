#pragma once

// The table of command classes by log element name, owned by the library
// context. Empty until the commands register themselves.
class CommandRegistry {
public:
    CommandRegistry();
    ~CommandRegistry();
    CommandRegistry(const CommandRegistry&) = delete;
    CommandRegistry& operator=(const CommandRegistry&) = delete;
};
