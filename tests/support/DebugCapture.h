#pragma once
#include <string>
#include <vector>

namespace zel::test {

// Captures everything written to the platform's debug output while alive.
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    const std::vector<std::string>& lines() const { return _lines; }
    std::string all() const;
    void clear() { _lines.clear(); }

private:
    static void sink(const char* text, void* self);
    std::vector<std::string> _lines;
};

} // namespace zel::test
