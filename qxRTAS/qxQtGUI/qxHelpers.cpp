/*
 * Implements the shared toolkit helpers: template substitution for parameter texts, assertion and
 * trace output, Latin-1 prefix comparison, keyboard modifier queries, recursive repaint scheduling
 * and folder lookup. The only shared state is keyStateProvider, an atomic function pointer that
 * setKeyStateProvider stores and currentKeyboardModifiers loads. Folder lookup runs findFolder
 * over the ordered list that systemFolders builds from the platform folder functions.
 */
#include "qxHelpers.h"

#include "DebugOutput.h"
#include "Folders.h"
#include "qxDSP.h"
#include "zelNumberText.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
// Size of the buffer handed to the parameter type's text functions and to snprintfC.
constexpr size_t kTextBuffer = 64;
constexpr size_t kTraceBuffer = 512;

// queryKeyboardModifiers needs a QGuiApplication; until one exists, no modifiers are reported.
Qt::KeyboardModifiers systemKeyStates()
{
    if (!QGuiApplication::instance())
        return Qt::NoModifier;
    return QGuiApplication::queryKeyboardModifiers();
}

std::atomic<KeyStateProvider> keyStateProvider{nullptr};

QString fromLocal(const std::string& path) { return QString::fromStdString(path); }

// XDG_DATA_DIRS' first entry: the machine-wide data folder.
QString commonDataFolder()
{
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    // An unset or empty variable falls back to /usr/local/share:/usr/share. For example,
    // "/opt/share::/usr/share" gives "/opt/share", and a value made only of colons gives an empty
    // path, which findFolder skips.
    QString list = dirs && *dirs ? QString::fromUtf8(dirs) : QStringLiteral("/usr/local/share:/usr/share");
    return list.split(QLatin1Char(':'), Qt::SkipEmptyParts).value(0);
}

// The system folders tried for a kind, in order; empty paths are skipped.
QStringList systemFolders(int kind)
{
    const QString programFiles = fromLocal(zel::platform::programFilesFolder());
    const QString roaming = fromLocal(zel::platform::userConfigFolder());
    const QString local = fromLocal(zel::platform::userDataFolder());
    const QString documents = fromLocal(zel::platform::homeFolder()) + QStringLiteral("/Documents");
    switch (kind) {
    case kFolderProgram:
    case kFolderProgramSub:
        // program files (x86) and program files are one folder here
        return {programFiles, programFiles, commonDataFolder(), roaming, local};
    case kFolderDocuments:
    case kFolderDocumentsSub:
        return {documents, commonDataFolder()};
    case kFolderCommonData:
        return {commonDataFolder()};
    case kFolderLocalData:
        return {local};
    case kFolderProgramFiles:
        return {programFiles, programFiles};
    default:
        // Unknown kinds give no folders, so findFolder returns an empty string.
        return {};
    }
}
} // namespace

QString formatValueText(const qxParameterDescriptor* descriptor, QString text, double value)
{
    if (!descriptor) {
        text.replace(QLatin1String("%n"), QLatin1String("--"));
        text.replace(QLatin1String("%N"), QLatin1String("---"));
        text.replace(QLatin1String("%v"), QLatin1String("-"));
        text.replace(QLatin1String("%u"), QString());
        return text;
    }
    // Placeholders are replaced in the order %n, %N, then %u and %v, so a label or identifier that
    // itself contains "%v" or "%u" is expanded as well. A null label or id counts as empty.
    text.replace(QLatin1String("%n"), QString::fromUtf8(descriptor->label ? descriptor->label : ""));
    text.replace(QLatin1String("%N"), QString::fromUtf8(descriptor->id ? descriptor->id : ""));
    return appendValueAndUnitText(text, descriptor->type, value);
}

QString appendValueAndUnitText(QString text, const qxParameterType* type, double value)
{
    // The type's text functions take a float, while the percentage fallback uses the full double,
    // so 0.25 gives "25 %".
    const float x = float(value);
    // The buffer is zeroed so that a unit function that writes nothing leaves an empty unit.
    char buffer[kTextBuffer] = {};
    if (text.contains(QLatin1String("%u"))) {
        QString unit;
        if (type) {
            type->getUnitText(buffer, sizeof buffer, x);
            unit = QString::fromUtf8(buffer);
        }
        text.replace(QLatin1String("%u"), unit);
    }
    if (text.contains(QLatin1String("%v"))) {
        if (type)
            type->getValueText(buffer, sizeof buffer, x);
        else
            zel::snprintfC(buffer, sizeof buffer, "%g %%", value * 100.0);
        text.replace(QLatin1String("%v"), QString::fromUtf8(buffer));
    }
    return text;
}

void qxAssertFailed(const char* file, int line, const char* expression)
{
    char buffer[kTraceBuffer];
    zel::snprintfC(buffer, sizeof buffer, "%s(%d): assertion %s\n", file ? file : "", line,
                   expression ? expression : "");
    zel::platform::debugOutput(buffer);
    // The standard error copy is preceded by a newline; a null file or expression prints as empty.
    std::fprintf(stderr, "\n%s(%d): assertion %s\n", file ? file : "", line, expression ? expression : "");
}

void qxTrace(const char* format, ...)
{
    if (!format)
        return;
    char buffer[kTraceBuffer];
    va_list args;
    va_start(args, format);
    // The text is formatted without a length limit first; snprintf then cuts the copy to 511
    // characters plus the terminator.
    const std::string text = zel::vformatC(format, args);
    va_end(args);
    std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
    zel::platform::debugOutput(buffer);
}

int compareTextAt(const QString& text, int position, const char* latin1, int length)
{
    if (!latin1 || length <= 0)
        return 0;
    if (position < 0)
        position = 0;
    const int available = text.size() > position ? text.size() - position : 0;
    // Only the characters both sides have are compared. With text "abc", position 1, latin1 "bcd"
    // and length 3, n is 2 and "bc" matches, so the result is minus 'd', -100. With latin1 "bc"
    // and length 2 the result is 0.
    const int n = length < available ? length : available;
    for (int i = 0; i < n; ++i) {
        const int code = text.at(position + i).unicode();
        // Each byte is read unsigned, as a Latin-1 code, and compared with the UTF-16 code unit.
        const int byte = uint8_t(latin1[i]);
        if (code != byte)
            return code - byte;
    }
    return n < length ? -int(uint8_t(latin1[n])) : 0;
}

Qt::KeyboardModifiers currentKeyboardModifiers()
{
    KeyStateProvider provider = keyStateProvider.load();
    const Qt::KeyboardModifiers keys = provider ? provider() : systemKeyStates();
    // Meta and keypad flags are dropped, whichever source answered.
    return keys & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
}

void setKeyStateProvider(KeyStateProvider provider) { keyStateProvider.store(provider); }

void updateIntersectingWidgets(QWidget* root, QWidget* widget, const QRect& rect)
{
    if (!root || !widget || !widget->isVisible())
        return;
    // mapTo needs root to be widget itself or one of its ancestors.
    const QRect inRoot(widget->mapTo(root, QPoint(0, 0)), widget->size());
    if (!inRoot.intersects(rect))
        return;
    widget->update();
    // A widget that is hidden or misses rect is not descended into, so its children are skipped as
    // well.
    for (QObject* child : widget->children()) {
        if (child->isWidgetType())
            updateIntersectingWidgets(root, static_cast<QWidget*>(child), rect);
    }
}

QString joinPath(const QString& a, const QString& b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    // Separators are not merged: "a/" and "b" give "a//b".
    return QStringLiteral("%1%2%3").arg(a, QStringLiteral("/"), b);
}

QString findFolder(int kind, const QString& a, const QString& b, const QString& c, bool mustExist)
{
    QString relative;
    if (kind == kFolderProgram || kind == kFolderDocuments)
        relative = a;
    else if (kind == kFolderProgramSub || kind == kFolderDocumentsSub)
        relative = joinPath(a, b);
    else
        relative = joinPath(joinPath(a, b), c);

    QString fallback;
    bool haveFallback = false;
    for (const QString& folder : systemFolders(kind)) {
        if (folder.isEmpty())
            continue;
        const QString candidate = QStringLiteral("%1%2%3").arg(folder, QStringLiteral("/"), relative);
        const bool exists = QFileInfo(candidate).isDir();
        // Without mustExist, the first non-empty candidate is kept as the answer in case none
        // exists. With mustExist, the fallback is set only by an existing folder, which returns at
        // once, so a miss gives an empty string.
        if (!haveFallback && (!mustExist || exists)) {
            fallback = candidate;
            haveFallback = true;
        }
        if (exists)
            return candidate;
    }
    return fallback;
}

QString makerFolder(const QString& sub1, const QString& sub2, int kind, bool mustExist)
{
    // The first path element is fixed. For kinds 0 and 1, sub1 and sub2 are not used; for kinds 2
    // and 3, sub2 is not used.
    return findFolder(kind, QStringLiteral("Brisvale"), sub1, sub2, mustExist);
}
