/*
 * Reads and writes the one-line object strings. fromString picks a mode from the prefix and cuts
 * the rest at each ";". In command mode each piece goes to runCommand unchanged; otherwise a piece
 * shaped key[type]=value is split, its value unescaped and handed to setInfo or setEntry. The base
 * versions of those three accept nothing, so only overriding subclasses take keys. toString writes
 * only the header that subclasses extend.
 */
#include "StringifyData.h"

#include "qxHelpers.h"

#include <QTextStream>

namespace {
enum class Mode { Entry, Info, Command };

bool startsWith(const QString& text, int position, const char* literal)
{
    // The length is checked first, so the comparison only runs where the text has that many
    // characters left.
    const int length = int(qstrlen(literal));
    return text.size() - position >= length && compareTextAt(text, position, literal, length) == 0;
}
} // namespace

QString StringifyData::toString() const
{
    return QStringLiteral("#OBJECT#") + QLatin1String(getClassName()) + QLatin1Char(':');
}

int StringifyData::fromString(const QString& text, bool withPrefix)
{
    Mode mode = Mode::Entry;
    int start = 0;
    if (withPrefix) {
        const char* name = getClassName();
        if (startsWith(text, 0, "#INFO:")) {
            mode = Mode::Info;
            start = 6;
        } else if (startsWith(text, 0, "#COMMAND:")) {
            mode = Mode::Command;
            start = 9;
        } else if (startsWith(text, 0, "#OBJECT#") && name && startsWith(text, 8, name)
                   && startsWith(text, 8 + int(qstrlen(name)), ":")) {
            // The piece list starts after "#OBJECT#", the name and ":". Example: "RenderData" has
            // 10 characters, so start is 19, like 8 + 10 + 1.
            start = 9 + int(qstrlen(name));
        } else {
            return -1;
        }
    }

    // Text after the last ";" is never read. Example: "#INFO:a[i]=1;b" applies a and returns 13.
    while (start < text.size()) {
        const int end = text.indexOf(QLatin1Char(';'), start);
        if (end < 0)
            break;
        const QString piece = text.mid(start, end - start);
        start = end + 1;
        if (mode == Mode::Command) {
            runCommand(piece);
            continue;
        }
        // A piece with no "[", no "]" after it, or nothing but spaces before an "=" after the "]"
        // is skipped silently. The value is everything after "=", untrimmed, and the setters'
        // results are ignored.
        const int b = piece.indexOf(QLatin1Char('['));
        const int e = b < 0 ? -1 : piece.indexOf(QLatin1Char(']'), b + 1);
        if (e < 0)
            continue;
        int i = e + 1;
        while (i < piece.size() && piece.at(i).isSpace())
            ++i;
        if (i >= piece.size() || piece.at(i) != QLatin1Char('='))
            continue;
        const QString key = piece.left(b).trimmed();
        const QString type = piece.mid(b + 1, e - b - 1).trimmed();
        QString value = unescapeStringifyValue(piece.mid(i + 1));
        QTextStream stream(&value, QIODevice::ReadOnly);
        if (mode == Mode::Info)
            setInfo(key, type, stream);
        else
            setEntry(key, type, stream);
    }
    return start;
}

bool StringifyData::setEntry(const QString&, const QString&, QTextStream&) { return false; }
bool StringifyData::setInfo(const QString&, const QString&, QTextStream&) { return false; }
bool StringifyData::runCommand(const QString&) { return false; }

QString escapeStringifyValue(const QString& value)
{
    QString escaped = value;
    // "|" is doubled first so that the "|c" written for ";" is not doubled in turn. Example: "a;|"
    // becomes "a|c||", which unescapes back to "a;|".
    escaped.replace(QLatin1String("|"), QLatin1String("||"));
    escaped.replace(QLatin1String(";"), QLatin1String("|c"));
    return escaped;
}

QString unescapeStringifyValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A "|" at the end, or one before any character other than "c" or "|", is copied as it is.
        if (c == QLatin1Char('|') && i + 1 < value.size()) {
            const QChar next = value.at(i + 1);
            if (next == QLatin1Char('c')) {
                out += QLatin1Char(';');
                ++i;
                continue;
            }
            if (next == QLatin1Char('|')) {
                out += QLatin1Char('|');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}
