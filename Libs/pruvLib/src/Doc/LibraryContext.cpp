#include "Doc/LibraryContext.h"

#include "Doc/CommandManager.h"
#include "Doc/CommandRegistry.h"

LibraryContext& LibraryContext::instance()
{
    static LibraryContext context;
    return context;
}

LibraryContext::LibraryContext()
{
    // Made first so that it is destroyed last: documents and commands hold
    // audio files of its registry.
    FileContext::instance();
    // The registry is made before the manager.
    xfadeDefaults = std::make_unique<XFadeDefaults>();
    commandRegistry = createCommandRegistry();
    commandManager = std::make_unique<CommandManager>();
}

LibraryContext::~LibraryContext()
{
    xfadeDefaults.reset();
    commandManager.reset();
    commandRegistry.reset();
}
