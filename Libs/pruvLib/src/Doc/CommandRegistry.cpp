#include "CommandRegistry.h"

CommandRegistry::CommandRegistry() = default;

CommandRegistry::~CommandRegistry() = default;
