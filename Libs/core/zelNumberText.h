#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace zel {

// Number text in the C locale, whatever the process locale is. Every number
// that goes into a file, an XML text or a display string goes through here.

// printf-style formatting; returns the text.
std::string formatC(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatC(const char* format, va_list args);
// snprintf-style into a caller's buffer; never writes past size, always
// terminates when size > 0. Returns what snprintf returns.
int snprintfC(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// strtod / strtol semantics (leading space, partial parse, end pointer).
double strtodC(const char* text, char** end = nullptr);
float strtofC(const char* text, char** end = nullptr);
long strtolC(const char* text, char** end, int base);

// Whole-text parse: true only when all of text (no surrounding space) is a number.
bool parseDouble(std::string_view text, double& out);
bool parseFloat(std::string_view text, float& out);
bool parseInt(std::string_view text, long long& out);

// sscanf in the C locale.
int sscanfC(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));

} // namespace zel
