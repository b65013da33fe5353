#pragma once
// The engine's module registry for one test: the scope takes the registry
// and its registered flag as it finds them, leaves the test an empty,
// unregistered one as in a fresh process, and puts them back when it ends
// (entries keep their addresses). Creators handed in through provideCreator
// stay: the factory keeps them for the process. Header only: include it
// from a test that links the engine.

#include "Q2ModuleFactory.h"

#include <utility>
#include <vector>

namespace zeltest {

class ModuleFactoryScope {
public:
    ModuleFactoryScope()
        : _registry(std::exchange(Zel::Q2::Q2Factory::getRegistry(), {})),
          _registered(std::exchange(Zel::Q2::Q2Factory::registered, false))
    {
    }
    ~ModuleFactoryScope()
    {
        Zel::Q2::Q2Factory::getRegistry() = std::move(_registry);
        Zel::Q2::Q2Factory::registered = _registered;
    }
    ModuleFactoryScope(const ModuleFactoryScope&) = delete;
    ModuleFactoryScope& operator=(const ModuleFactoryScope&) = delete;

private:
    std::vector<Zel::Q2::Q2Factory::ClassEntry> _registry;
    bool _registered;
};

} // namespace zeltest
