/*
 * Keeps one process-wide logger registry reachable through an atomic pointer; one is created
 * during static initialisation if none exists yet. Each new registry takes over the stream map of
 * the registry it replaces and deletes that registry. Streams are console streams that write a
 * prefixed line to the debugger output and, unless muted, to standard error. The Q2 functions drop
 * a message whose nonzero level shares no bit with a global mask; otherwise they format it into a
 * fixed stack buffer and send it with a "[Q2] " prefix to the debugger output.
 */
#include "zelLogging.h"

#include "DebugOutput.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <iostream>

namespace zel {
namespace {
// Constant-initialised, so usable from any static initialiser.
std::atomic<LoggerRegistry*> g_global{nullptr};

// The first registry, made during static initialisation.
struct FirstRegistry {
    FirstRegistry()
    {
        // A registry is made only when none has been installed, for instance by an earlier
        // initialiser. The constructor installs it, so the pointer is not kept here.
        if (!LoggerRegistry::global())
            new LoggerRegistry;
    }
} g_firstRegistry;
} // namespace

ConsoleOutputStream::ConsoleOutputStream(std::string prefix) : _prefix(std::move(prefix)) {}

void ConsoleOutputStream::write(const char* message)
{
    const char* text = message ? message : "";
    if (!_muted)
        std::cerr << _prefix << text << std::endl;
    const std::string line = _prefix + text + "\n";
    zel::platform::debugOutput(line.c_str());
}

LoggerRegistry::LoggerRegistry()
{
    // The exchange takes the old registry out before its destructor runs. That destructor then
    // finds itself not global and deletes none of the streams this one now shares.
    if (LoggerRegistry* previous = g_global.exchange(nullptr)) {
        streams = previous->streams;
        delete previous;
    }
    g_global.store(this);
}

LoggerRegistry::~LoggerRegistry()
{
    LoggerRegistry* self = this;
    // Only the registry still installed as global deletes streams and slots, and it unregisters
    // itself in the same atomic step.
    if (g_global.compare_exchange_strong(self, nullptr)) {
        for (auto& entry : streams) {
            delete entry.second->stream;
            delete entry.second;
        }
    }
    streams.clear();
}

IDebugStream* LoggerRegistry::createStream(int64_t key)
{
    return new ConsoleOutputStream("[" + keyName(key) + "] ");
}

DebugStreamSlot* LoggerRegistry::getStreamSlot(int64_t key)
{
    auto it = streams.find(key);
    if (it == streams.end())
        it = streams.emplace(key, new DebugStreamSlot).first;
    return it->second;
}

LoggerRegistry* LoggerRegistry::global() { return g_global.load(); }

// Example: makeKey("Q2") is 0x5132. The loop takes 0x32 ('2') first, then inserts 0x51 ('Q') in
// front, and stops at the zero byte above.
std::string LoggerRegistry::keyName(int64_t key)
{
    std::string name;
    auto bits = uint64_t(key);
    for (int i = 0; i < 8; ++i) {
        const char c = char(bits & 0xff);
        if (c == 0)
            break;
        name.insert(name.begin(), c);
        bits >>= 8;
    }
    return name;
}

} // namespace zel

namespace Zel::Q2 {
namespace {
std::atomic<int32_t> g_levelMask{0};

constexpr size_t kMessageSize = 1024;
// "[Q2] " + message + "\n" + NUL: a message of full length keeps its line end.
constexpr size_t kOutputSize = kMessageSize + 6;
} // namespace

int32_t getQ2DebugLevelMask() { return g_levelMask.load(std::memory_order_relaxed); }
void setQ2DebugLevelMask(int32_t mask) { g_levelMask.store(mask, std::memory_order_relaxed); }

void q2DebugOutput(const char* message)
{
    // Buffers on the caller's stack: prints from different threads never share one.
    char out[kOutputSize];
    // snprintf cuts the text to fit the buffer and always ends it with a NUL.
    std::snprintf(out, sizeof out, "[Q2] %s\n", message ? message : "");
    zel::platform::debugOutput(out);
}

void q2Print(int32_t level, const char* format, ...)
{
    // A nonzero level passes only when it shares a bit with the mask: level 4 with mask 6 prints,
    // level 1 with mask 6 does not.
    if (level != 0 && (level & getQ2DebugLevelMask()) == 0)
        return;
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(message, sizeof message, format ? format : "", args);
    va_end(args);
    // The buffer's contents are unspecified after a formatting error, so an empty message is sent
    // instead.
    if (n < 0)
        message[0] = '\0';
    q2DebugOutput(message);
}

} // namespace Zel::Q2
