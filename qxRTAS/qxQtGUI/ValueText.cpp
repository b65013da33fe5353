/*
 * Turns a value into text by scanning the format for "%" and copying the text between directives.
 * Each directive's options fill a Directive, and convert turns its conversion into a number or,
 * for named ones, into "%" plus the letter, which is then handed to the requester. A directive
 * that fails to parse is copied back from its "%", and scanning resumes after the failing
 * character.
 */
#include "ValueStringRequester.h"

#include "zelNumberText.h"

#include <cmath>

namespace {

struct Directive {
    bool plus = false;
    int decimals = 2;
    double scale = 1.0;
    bool hasUpper = false, hasLower = false;
    double upper = 0.0, lower = 0.0;
};

QString number(double x, int decimals) { return QString::number(x, 'f', decimals); }

QString convert(char c, const Directive& d, double value)
{
    switch (c) {
    case '%':
        return QStringLiteral("%");
    case 'd': {
        const double lower = d.hasLower ? d.lower : -144.0;
        const double upper = d.hasUpper ? d.upper : 0.0;
        // The value is an amplitude ratio. Above 10^(upper/20) it is held at upper, otherwise it
        // becomes 20·log10. Scale stretches the distance above lower. Example: 0.5 gives -6.02
        // with the defaults.
        const double db = value <= std::pow(10.0, upper * 0.05) ? 20.0 * std::log10(value) : upper;
        return number((db - lower) * d.scale + lower, d.decimals);
    }
    case 'f': {
        // Exponential map from lo to hi. Example: with the defaults, 0 gives 20.00, 0.5 gives
        // 632.46 and 1 gives 20000.00. Limits given explicitly are raised to at least 1e-10 so the
        // ratio stays positive.
        double lo = d.hasLower ? d.lower : 20.0;
        double hi = d.hasUpper ? d.upper : 20000.0;
        if (d.hasLower && lo <= 1e-10)
            lo = 1e-10;
        if (d.hasUpper && hi <= 1e-10)
            hi = 1e-10;
        return number((lo * std::pow(hi / lo, value) - lo) * d.scale + lo, d.decimals);
    }
    case 'l': {
        const double lower = d.hasLower ? d.lower : 0.0;
        const double upper = d.hasUpper ? d.upper : 1.0;
        // Example: "%<10l" with 0.25 gives 2.50.
        return number((upper - lower) * d.scale * value + lower, d.decimals);
    }
    default: // a named text
        // The options are dropped here. A "+" option still applies afterwards, so "%+n" becomes
        // "+%n", which is the text the requester gets.
        return QStringLiteral("%") + QLatin1Char(c);
    }
}

bool isNamed(char c) { return c == 'n' || c == 'N' || c == 't' || c == 'u' || c == 'v'; }

} // namespace

QString formatValueText(const QString& format, double value, ValueStringRequester* requester)
{
    // The 8-bit form keeps the positions: one byte per character.
    const QByteArray bytes = format.toLatin1();
    const char* const text = bytes.constData();
    const int size = format.size();
    QString result;
    int copyFrom = 0, searchFrom = 0;
    for (;;) {
        const int percent = format.indexOf(QLatin1Char('%'), searchFrom);
        if (percent < 0)
            return result + format.mid(copyFrom);
        result += format.mid(copyFrom, percent - copyFrom);
        Directive d;
        int i = percent + 1;
        bool failed = false;
        for (;;) {
            // A character outside Latin-1 has no matching byte in text, so it ends the directive
            // as malformed.
            if (i >= size || format[i].unicode() > 0xff) {
                failed = true;
                searchFrom = i >= size ? size : i + 1;
                break;
            }
            const char c = text[i];
            if (c == '+') {
                d.plus = true;
                ++i;
                continue;
            }
            if (c == '.' || c == '*' || c == '<' || c == '>') {
                // The number is read from just after the option letter: an integer for ".", a
                // double for the rest. No digits read means malformed. Since there is one byte per
                // character, end maps straight back to an index.
                const char* start = text + i + 1;
                char* end = nullptr;
                double x = 0.0;
                if (c == '.')
                    x = double(zel::strtolC(start, &end, 10));
                else
                    x = zel::strtodC(start, &end);
                if (end == start) {
                    failed = true;
                    searchFrom = i + 1;
                    break;
                }
                if (c == '.')
                    d.decimals = int(x);
                else if (c == '*')
                    d.scale = x;
                else if (c == '<')
                    d.hasUpper = true, d.upper = x;
                else
                    d.hasLower = true, d.lower = x;
                i = int(end - text);
                continue;
            }
            if (c == '%' || c == 'd' || c == 'f' || c == 'l' || isNamed(c)) {
                QString piece = convert(c, d, value);
                if (d.plus && !piece.startsWith(QLatin1Char('-')) && !piece.startsWith(QLatin1Char('+')))
                    piece.prepend(QLatin1Char('+'));
                if (isNamed(c) && requester)
                    piece = requester->requestValueString(piece, value);
                result += piece;
                // Both marks move past the conversion character. On failure only searchFrom moves
                // and copyFrom goes back to the "%". Example: "%q5" fails at "q", the next search
                // finds no "%", and the whole "%q5" is copied.
                copyFrom = searchFrom = i + 1;
                break;
            }
            failed = true;
            searchFrom = i + 1;
            break;
        }
        if (failed)
            copyFrom = percent;
    }
}
