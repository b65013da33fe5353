#pragma once
#include <QRect>
#include <QString>
#include <Qt>

class QWidget;
class qxParameterType;
struct qxParameterDescriptor;

// Free functions of the toolkit that the plug-in's editors share. GUI
// thread, except qxAssertFailed and qxTrace, which any thread may call.

// A parameter text from a template: "%n" label, "%N" identifier, "%v" value
// text, "%u" unit text. Without a descriptor "--", "---", "-" and "".
QString formatValueText(const qxParameterDescriptor* descriptor, QString text, double value);
// The "%u" and "%v" part of formatValueText; without a type "%v" is the
// value as a percentage ("%g %%" of value * 100).
QString appendValueAndUnitText(QString text, const qxParameterType* type, double value);

// Reports "file(line): assertion expression" to the debugger output and the
// standard error stream; execution goes on.
void qxAssertFailed(const char* file, int line, const char* expression);
// A formatted line to the debugger output, cut at 511 characters.
void qxTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Compares up to length characters of text from position with latin1: the
// first difference (character code minus byte), or minus the next byte of
// latin1 when text ends first, or 0 when text continues with the literal.
int compareTextAt(const QString& text, int position, const char* latin1, int length);

// Shift, Control and Alt as the keys are now, whatever events said.
Qt::KeyboardModifiers currentKeyboardModifiers();
// Where currentKeyboardModifiers reads the keys; null restores the system's.
using KeyStateProvider = Qt::KeyboardModifiers (*)();
void setKeyStateProvider(KeyStateProvider provider);

// Schedules a repaint of widget and of every visible descendant whose
// rectangle, in root's coordinates, intersects rect.
void updateIntersectingWidgets(QWidget* root, QWidget* widget, const QRect& rect);

// a and b joined by "/"; only one of them when the other is empty.
QString joinPath(const QString& a, const QString& b);

// Folder kinds of findFolder.
enum FolderKind {
    kFolderProgram = 0,          // a below program files and the data folders
    kFolderDocuments = 1,        // a below the documents folders
    kFolderProgramSub = 2,       // a/b, as kind 0
    kFolderDocumentsSub = 3,     // a/b, as kind 1
    kFolderCommonData = 4,       // a/b/c below the common data folder
    kFolderLocalData = 5,        // a/b/c below the local data folder
    kFolderProgramFiles = 6,     // a/b/c below program files
};

// The first folder of kind's system folders that holds the relative path as
// a directory; when none does, the first candidate, or "" with mustExist.
QString findFolder(int kind, const QString& a, const QString& b, const QString& c, bool mustExist);
// findFolder below the maker's folder.
QString makerFolder(const QString& sub1, const QString& sub2, int kind, bool mustExist);
