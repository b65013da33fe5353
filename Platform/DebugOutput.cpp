/*
 * Sends debug text to one installed sink, or to stderr when none is installed; a single mutex
 * serialises output with sink changes.
 */
#include "DebugOutput.h"

#include <cstdio>
#include <mutex>

namespace zel::platform {
namespace {
std::mutex g_sinkMutex;
DebugSink g_sink = nullptr;
void* g_context = nullptr;
} // namespace

void debugOutput(const char* text)
{
    if (!text)
        return;
    // The lock is held across the sink call, so setDebugOutputSink waits for a running call and
    // the old context stays valid for it.
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink) {
        g_sink(text, g_context);
        return;
    }
    std::fputs(text, stderr);
}

void setDebugOutputSink(DebugSink sink, void* context)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink;
    g_context = context;
}

} // namespace zel::platform
