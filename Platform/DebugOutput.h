#pragma once

namespace zel::platform {

// Text for an attached debugger; goes to stderr unless a sink is installed.
void debugOutput(const char* text);

using DebugSink = void (*)(const char* text, void* context);
// Installs a sink (tests capture output with it); nullptr restores stderr.
void setDebugOutputSink(DebugSink sink, void* context);

} // namespace zel::platform
