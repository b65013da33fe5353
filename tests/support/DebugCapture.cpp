/*
 * Routes the platform's debug output to a sink that appends each text to _lines while the object
 * lives. Destruction unregisters the sink, and all() joins the pieces without separators.
 */
#include "DebugCapture.h"

#include "DebugOutput.h"

namespace zel::test {

DebugCapture::DebugCapture() { platform::setDebugOutputSink(&DebugCapture::sink, this); }
DebugCapture::~DebugCapture() { platform::setDebugOutputSink(nullptr, nullptr); }

void DebugCapture::sink(const char* text, void* self) { static_cast<DebugCapture*>(self)->_lines.emplace_back(text); }

std::string DebugCapture::all() const
{
    std::string s;
    for (const auto& l : _lines)
        s += l;
    return s;
}

} // namespace zel::test
