#pragma once

namespace zel {

// Reports a violated internal condition without stopping: the text
// "<file>(<line>): assertion <expression>" goes to the debugger output and,
// after a line end, to the standard error stream. Execution goes on.
void assertionReport(const char* file, int line, const char* expression);

} // namespace zel

// True when the condition holds; otherwise reports it and yields false.
#define ZEL_CHECK(condition) \
    ((condition) ? true : (zel::assertionReport(__FILE__, __LINE__, #condition), false))
