#pragma once
// An environment variable set (or removed) for one test and put back as it
// was when the scope ends. Header only; the test's thread.

#include <cstdlib>
#include <optional>
#include <string>

namespace zeltest {

class EnvironmentScope {
public:
    // No value: the variable is removed.
    EnvironmentScope(const char* name, const std::optional<std::string>& value) : _name(name)
    {
        if (const char* old = std::getenv(name))
            _saved = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvironmentScope()
    {
        if (_saved)
            setenv(_name, _saved->c_str(), 1);
        else
            unsetenv(_name);
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    const char* _name;
    std::optional<std::string> _saved;
};

} // namespace zeltest
