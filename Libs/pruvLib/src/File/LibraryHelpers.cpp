/*
 * Small library helpers: XML escaping of text and bytes through one template, a lenient base64
 * decoder, recursive folder creation, a direct-folder test, unique file names with a counter,
 * setting a file's modification time and naming the current thread. They share no state; only
 * isInFolder falls back to FileContext's project folder.
 */
#include "File/LibraryHelpers.h"

#include <QDir>
#include <QFileInfo>

#include "File/FileContext.h"
#include "FileTime.h"
#include "ThreadName.h"

namespace {
// Builds the escaped copy in a new buffer with an eighth spare, then replaces the text. The '>'
// test looks at the unescaped input, so "]]>" becomes "]]&gt;" while a lone '>' and single quotes
// stay.
template <class Text, class Char>
void escapeInPlace(Text& text, Char (*at)(const Text&, int))
{
    Text out;
    out.reserve(text.size() + text.size() / 8);
    const int n = int(text.size());
    for (int i = 0; i < n; ++i) {
        const Char c = at(text, i);
        if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '>' && i >= 2 && at(text, i - 1) == ']' && at(text, i - 2) == ']')
            out += "&gt;";
        else
            out += c;
    }
    text = out;
}

// Adapters that give the template one way to read a character from either type.
QChar charAt(const QString& s, int i) { return s.at(i); }
char byteAt(const QByteArray& s, int i) { return s.at(i); }

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}
} // namespace

void xmlEscape(QString& text) { escapeInPlace<QString, QChar>(text, charAt); }

void xmlEscapeBytes(QByteArray& text) { escapeInPlace<QByteArray, char>(text, byteAt); }

QByteArray xmlEscapedUtf8(const QString& text)
{
    QString copy = text;
    xmlEscape(copy);
    return copy.toUtf8();
}

QByteArray base64Decode(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() * 3 / 4);
    int group[4];
    int used = 0;
    for (char c : text) {
        // '=' marks padding as -2. Characters that give -1 are skipped, so line breaks anywhere
        // are ignored.
        int v = (c == '=') ? -2 : base64Value(c);
        if (v == -1)
            continue; // line breaks and other characters outside the alphabet
        group[used++] = v;
        if (used < 4)
            continue;
        used = 0;
        // valid counts the leading data characters: "TQ==" gives 19 and 16, valid 2, and one byte,
        // 77. A group with padding writes its bytes and ends the decoding; an unfinished last
        // group is dropped.
        int valid = 0;
        while (valid < 4 && group[valid] >= 0)
            ++valid;
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits = (bits << 6) | uint32_t(i < valid ? group[i] : 0);
        if (valid >= 2)
            out += char(bits >> 16);
        if (valid >= 3)
            out += char(bits >> 8);
        if (valid == 4)
            out += char(bits);
        else
            break; // padding ends the data
    }
    return out;
}

bool makePath(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString absolute = QFileInfo(folder).absoluteFilePath();
    if (QDir(absolute).isRoot() || folder.endsWith('/') || folder.endsWith('\\'))
        return false;
    // mkdir fails when the parent is missing, so the parent is made first, recursing up to an
    // existing folder. A folder that already exists answers false, because both mkdir calls fail.
    if (QDir().mkdir(absolute))
        return true;
    const QString parent = QFileInfo(absolute).absolutePath();
    if (parent == absolute)
        return false;
    if (QFileInfo::exists(parent) || makePath(parent))
        return QDir().mkdir(absolute);
    return false;
}

bool isInFolder(const QString& filePath, const QString& folder)
{
    QString dir = folder;
    if (dir.isEmpty())
        dir = FileContext::instance().projectFolder;
    if (dir.isEmpty())
        return false;
    dir = QDir::cleanPath(dir);
    const QString holder = QFileInfo(filePath).absolutePath();
    // Only the file's direct folder counts, compared without case. cleanPath removes a trailing
    // slash, so "a/b/" matches a file in a/b.
    return holder.compare(dir, Qt::CaseInsensitive) == 0;
}

namespace {
// Drops a trailing counter: "[12]" or "(3)" with one space before it, or "_7".
QString stripCounter(const QString& stem, const QString& pattern)
{
    int end = int(stem.size());
    // With " (%1)", "Take (3)" loses the digits, the bracket and the one space before it, becoming
    // "Take"; at least one digit must lie inside the brackets.
    if (pattern.endsWith(')') || pattern.endsWith(']')) {
        const QChar close = pattern.back();
        const QChar open = close == ')' ? QChar('(') : QChar('[');
        if (end < 3 || stem.at(end - 1) != close)
            return stem;
        int i = end - 2;
        while (i >= 0 && stem.at(i).isDigit())
            --i;
        if (i == end - 2 || i < 0 || stem.at(i) != open)
            return stem;
        if (i > 0 && stem.at(i - 1) == ' ')
            --i;
        return stem.left(i);
    }
    // Any other pattern strips "_" followed by digits: "Take_7" becomes "Take", while "Take_"
    // stays as it is.
    int i = end - 1;
    while (i >= 0 && stem.at(i).isDigit())
        --i;
    if (i == end - 1 || i < 0 || stem.at(i) != '_')
        return stem;
    return stem.left(i);
}
} // namespace

QString uniqueFileName(const QString& name, const QString& folder, const QString& counterPattern)
{
    const QDir dir(folder);
    const QString base = dir.absolutePath();
    if (!dir.exists(name))
        return base + "/" + name;

    // The last dot splits off the extension, so "a.tar.gz" keeps ".gz" and the counter goes before
    // it.
    const int dot = int(name.lastIndexOf('.'));
    QString stem = dot >= 0 ? name.left(dot) : name;
    const QString extension = dot >= 0 ? name.mid(dot) : QString();
    stem = stripCounter(stem, counterPattern);
    // A pattern without the placeholder would name the same file forever.
    const QString pattern = counterPattern.contains("%1") ? counterPattern : counterPattern + "%1";

    // Counting restarts at 1 after the old counter is stripped: if "Take (3).wav" exists, "Take
    // (1).wav" is tried first.
    for (qint64 n = 1;; ++n) {
        QString counter = pattern;
        counter.replace("%1", QString::number(n));
        const QString candidate = stem + counter + extension;
        if (!dir.exists(candidate))
            return base + "/" + candidate;
    }
}

bool setFileTime(const QString& path, const QDateTime& time)
{
    const QByteArray local = QFile::encodeName(path);
    if (local.isEmpty() || !QFileInfo::exists(path))
        return false;
    // Adds a fixed offset to the Unix seconds, then scales to 100-nanosecond units (10,000,000 per
    // second); any sub-second part of time is dropped.
    const int64_t fileTime = (time.toSecsSinceEpoch() + 11644473600LL) * 10000000LL;
    return zel::platform::setFileModificationTime(local.toStdString(), fileTime);
}

void setCurrentThreadName(const char* name) { zel::platform::setCurrentThreadName(name); }
