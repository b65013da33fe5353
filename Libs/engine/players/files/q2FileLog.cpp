/*
 * Formats file-layer log lines and passes them to the installed function or, without one, sends
 * level-0 lines to the debugger output.
 */
#include "q2FileLog.h"

#include "DebugOutput.h"
#include "zelNumberText.h"

#include <atomic>
#include <cstdarg>
#include <string>

namespace Zel::Q2 {
namespace {
// Atomic so that a function can be installed while other threads are logging.
std::atomic<FileLayerLogFunction> g_log{nullptr};
} // namespace

void setFileLayerLog(FileLayerLogFunction function) { g_log.store(function); }

void fileLayerLog(int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = zel::vformatC(format, args);
    va_end(args);
    if (FileLayerLogFunction f = g_log.load()) {
        f(level, text.c_str());
        return;
    }
    if (level == 0)
        zel::platform::debugOutput(("[Q2] " + text + "\n").c_str());
}

} // namespace Zel::Q2
