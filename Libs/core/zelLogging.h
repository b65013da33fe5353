#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace zel {

// A named debug stream.
class IDebugStream {
public:
    virtual ~IDebugStream() = default;
    virtual void write(const char* message) = 0;
};

// Writes prefix + message as one line to the debugger output and, unless
// muted, to the standard error stream.
class ConsoleOutputStream : public IDebugStream {
public:
    explicit ConsoleOutputStream(std::string prefix);
    void write(const char* message) override;

    int32_t getMuted() const { return _muted; }
    void setMuted(int32_t muted) { _muted = muted; }
    const std::string& getPrefix() const { return _prefix; }

private:
    int32_t _muted = 0;
    std::string _prefix;
};

// A separately allocated cell holding one stream or null.
struct DebugStreamSlot {
    IDebugStream* stream = nullptr;
};

// The process-wide registry of debug streams by 64-bit key. A new registry
// takes over the map of the current global one, deletes it and becomes the
// global registry itself. UI thread only; no lock.
class LoggerRegistry {
public:
    using StreamMap = std::map<int64_t, DebugStreamSlot*>;

    LoggerRegistry();
    // The global registry deletes every stream and slot it holds; one whose
    // map was taken over deletes none.
    virtual ~LoggerRegistry();
    LoggerRegistry(const LoggerRegistry&) = delete;
    LoggerRegistry& operator=(const LoggerRegistry&) = delete;

    // A new stream with the prefix "[" + name + "] "; the caller owns it
    // until it puts it into a slot.
    virtual IDebugStream* createStream(int64_t key);
    // The slot for key, inserted holding null when missing.
    virtual DebugStreamSlot* getStreamSlot(int64_t key);

    const StreamMap& getStreams() const { return streams; }

    // The current global registry, or null.
    static LoggerRegistry* global();

    // A key's name: its bytes from the least significant one up to the first
    // zero byte, reversed; so the key of the characters "Q2" is named "Q2".
    static std::string keyName(int64_t key);
    // The key whose name is text (its first eight characters).
    static constexpr int64_t makeKey(const char* text)
    {
        uint64_t key = 0;
        for (int i = 0; i < 8 && text[i]; ++i)
            key = key << 8 | uint8_t(text[i]);
        return int64_t(key);
    }

protected:
    StreamMap streams;
};

} // namespace zel

namespace Zel::Q2 {

// The engine's debug print: level 0 always, other levels only when they
// meet the level mask. Messages longer than 1023 characters are cut.
void q2Print(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Sends "[Q2] " + message + "\n" to the debugger output.
void q2DebugOutput(const char* message);

int32_t getQ2DebugLevelMask();
// Set when a patch document enables debug output.
void setQ2DebugLevelMask(int32_t mask);

} // namespace Zel::Q2
