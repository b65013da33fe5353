#pragma once
#include <string>

namespace zel::platform {

// Names the calling thread for debuggers and tools (cut to 15 characters).
void setCurrentThreadName(const char* name);
std::string currentThreadName();

} // namespace zel::platform
