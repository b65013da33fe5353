/*
 * Formats and parses number text in the C locale whatever the process locale is. The printf and
 * scanf wrappers switch the calling thread to one shared C locale through a scoped uselocale
 * guard. The strto* wrappers pass that locale to the _l variants. The parse* functions use
 * std::from_chars, which ignores locales, and accept only fully consumed text.
 */
#include "zelNumberText.h"

#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace zel {
namespace {
locale_t cLocale()
{
    // Created once on first use and never freed; all the wrappers share it.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

// Switches the calling thread to the C locale for its lifetime.
class CLocaleScope {
public:
    // uselocale returns the thread's previous locale, which the destructor restores on every
    // return path.
    CLocaleScope() : _old(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(_old); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t _old;
};
} // namespace

std::string vformatC(const char* format, va_list args)
{
    CLocaleScope scope;
    char small[256];
    va_list copy;
    // vsnprintf consumes its va_list, so the measuring pass uses a copy and args stays usable for
    // the second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return {};
    // n excludes the terminator: n = 300 takes the heap path, allocating 301 bytes and trimming
    // the string back to 300.
    if (size_t(n) < sizeof small)
        return std::string(small, size_t(n));
    std::string big(size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    big.resize(size_t(n));
    return big;
}

std::string formatC(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string s = vformatC(format, args);
    va_end(args);
    return s;
}

int snprintfC(char* out, size_t size, const char* format, ...)
{
    CLocaleScope scope;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    if (n < 0 && out && size)
        out[0] = '\0';
    return n;
}

double strtodC(const char* text, char** end) { return strtod_l(text, end, cLocale()); }
float strtofC(const char* text, char** end) { return strtof_l(text, end, cLocale()); }
long strtolC(const char* text, char** end, int base) { return strtol_l(text, end, base, cLocale()); }

bool parseDouble(std::string_view text, double& out)
{
    // from_chars rejects a leading '+', so one is dropped here: "+1.5" gives 1.5, while a lone "+"
    // becomes empty and fails.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
}

bool parseFloat(std::string_view text, float& out)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
}

bool parseInt(std::string_view text, long long& out)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
}

int sscanfC(const char* text, const char* format, ...)
{
    CLocaleScope scope;
    va_list args;
    va_start(args, format);
    int n = std::vsscanf(text, format, args);
    va_end(args);
    return n;
}

} // namespace zel
