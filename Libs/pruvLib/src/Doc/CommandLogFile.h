#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>

#include "Doc/DocumentObject.h"
#include "Doc/DocumentXml.h"
#include "File/ErrorCode.h"
#include "File/RefCount.h"

class Command;

// A command log: a text file holding the XML declaration, a document's
// element (the snapshot) and then one top-level element per written
// command, named by the command's registry entry, with one child element
// per argument. Written as text: lines end with the platform's line end.
//
// With closeAfterFlush on (the commandLogReopen library switch), every flush
// closes the file and the next write opens it again for appending. When
// that reopening fails, nothing is written: the write operations do nothing
// and isOpen answers false.
//
// Used on the thread that edits the documents; no locks.
class CommandLogFile {
public:
    explicit CommandLogFile(const QString& fileName);
    ~CommandLogFile();
    CommandLogFile(const CommandLogFile&) = delete;
    CommandLogFile& operator=(const CommandLogFile&) = delete;

    // Opens the file as text, appending or replacing its content. When not
    // appending, writes the declaration and then, when given, the document's
    // element. -984 when the file cannot be opened for writing.
    ErrorCode create(ref_ptr<DocumentObject> document, bool append);
    // Flushes the file; closes it when closeAfterFlush is on.
    void flush();
    void close();

    // The writer, after opening a closed file again for appending when
    // closeAfterFlush is on; null when no file is open.
    XmlWriter* writer();
    // Opens the file again when needed; false when it stays closed.
    bool isOpen() { return writer() != nullptr; }

    // The command as an element named by its registry entry; nothing for a
    // command the registry does not list.
    void writeCommand(Command& command);
    // An element without content: its start and end tag lines (the
    // reader's "undo" marker).
    void writeEmptyElement(const char* name);
    // The string as a child element, XML-escaped, in UTF-8.
    void writeAttribute(const char* name, const QString& text);
    // The document's uid in uid text.
    void writeUid(const char* name, const DocumentObject* document);
    void writeUid(const char* name, const Uid& uid);
    void writeInt(const char* name, int32_t value);
    void writeFloat(const char* name, double value);
    // "True" or "False".
    void writeFlag(const char* name, bool value);
    // The document's whole element.
    void writeObject(DocumentObject* document);
    // An element of the given name holding the document's content.
    void writeTrack(DocumentObject* document, const char* name);
    // An element of the given name holding content made by contentText.
    void writeContent(const char* name, const QByteArray& content);
    // The document's content as writeTrack writes it inside a command, kept
    // by commands whose log entry must show the document as it was when
    // they ran, however late the entry is written.
    static QByteArray contentText(DocumentObject* document);
    // The document's whole element as writeObject writes it inside a
    // command, kept in the same way.
    static QByteArray objectText(DocumentObject* document);
    // Text made by objectText.
    void writeObjectText(const QByteArray& text);

    const QString& fileName() const { return _fileName; }

    // Process-wide: close the file after every flush.
    static bool closeAfterFlush();

private:
    QString _fileName;
    std::unique_ptr<QFile> _stream;
    std::unique_ptr<XmlWriter> _writer;
};
