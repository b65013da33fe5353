/*
 * Writes one assertion line to the debugger output, then the same line, preceded by a line end, to
 * standard error.
 */
#include "zelAssertReport.h"

#include "DebugOutput.h"

#include <cstdio>

namespace zel {

void assertionReport(const char* file, int line, const char* expression)
{
    char text[512];
    std::snprintf(text, sizeof text, "%s(%d): assertion %s\n", file, line, expression);
    platform::debugOutput(text);
    std::fprintf(stderr, "\n%s(%d): assertion %s\n", file, line, expression);
}

} // namespace zel
