/*
 * Writes a command log through a QFile and an XmlWriter that create makes together and close drops
 * together. Every write helper goes through writer(), which in reopen mode opens a file closed by
 * flush again for appending; when no writer results, the helper writes nothing. contentText and
 * objectText render a document into bytes ahead of time, indented for where the bytes will later
 * go inside a command.
 */
#include "Doc/CommandLogFile.h"

#include <QBuffer>
#include <initializer_list>

#include "Doc/Command.h"
#include "Doc/CommandRegistry.h"
#include "Doc/LibraryContext.h"
#include "File/LibraryHelpers.h"

CommandLogFile::CommandLogFile(const QString& fileName) : _fileName(fileName) {}

CommandLogFile::~CommandLogFile() { close(); }

bool CommandLogFile::closeAfterFlush() { return LibrarySwitches::commandLogReopen.load(std::memory_order_relaxed); }

ErrorCode CommandLogFile::create(ref_ptr<DocumentObject> document, bool append)
{
    // Releases any earlier file first; if opening then fails, the log stays closed.
    close();
    auto stream = std::make_unique<QFile>(_fileName);
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | QIODevice::Text | (append ? QIODevice::Append : QIODevice::Truncate);
    if (_fileName.isEmpty() || !stream->open(mode))
        return Err::CannotCreate;
    // The stream is kept only after a successful open, so a failed create leaves writer() null.
    _stream = std::move(stream);
    _writer = std::make_unique<XmlWriter>(_stream.get());
    // When appending, the file already holds the declaration and the snapshot.
    if (!append) {
        _writer->writeHeader();
        if (document)
            document->writeXml(*_writer);
    }
    return 0;
}

void CommandLogFile::flush()
{
    if (!_stream)
        return;
    _stream->flush();
    // In reopen mode each flush leaves the file closed until the next writer() call.
    if (closeAfterFlush())
        close();
}

void CommandLogFile::close()
{
    _writer.reset();
    _stream.reset();
}

XmlWriter* CommandLogFile::writer()
{
    // The result of create is not checked; a failed reopen just leaves _writer null.
    if (!_writer && closeAfterFlush())
        create(nullptr, true);
    return _writer.get();
}

void CommandLogFile::writeCommand(Command& command)
{
    const CommandRegistry* registry = LibraryContext::instance().commandRegistry.get();
    const CommandRegistryEntry* entry = registry ? registry->findByType(command.typeName()) : nullptr;
    // A command type the registry does not list writes nothing, not even an empty element.
    if (!entry)
        return;
    XmlWriter* w = writer();
    if (!w)
        return;
    // The command writes its arguments as children between these start and end tags.
    w->startElement(entry->name.constData());
    command.writeXml(*this);
    w->endElement();
}

void CommandLogFile::writeEmptyElement(const char* name)
{
    if (XmlWriter* w = writer()) {
        w->startElement(name);
        w->endElement();
    }
}

void CommandLogFile::writeAttribute(const char* name, const QString& text)
{
    if (XmlWriter* w = writer())
        w->writeAttribute(name, xmlEscapedUtf8(text));
}

void CommandLogFile::writeUid(const char* name, const DocumentObject* document)
{
    // A null document is written as a default Uid.
    writeUid(name, document ? document->uid : Uid());
}

void CommandLogFile::writeUid(const char* name, const Uid& uid)
{
    if (XmlWriter* w = writer())
        DocumentObject::writeUidAttribute(uid, name, *w);
}

void CommandLogFile::writeInt(const char* name, int32_t value)
{
    if (XmlWriter* w = writer())
        w->writeAttribute(name, value);
}

void CommandLogFile::writeFloat(const char* name, double value)
{
    if (XmlWriter* w = writer())
        w->writeAttribute(name, value);
}

void CommandLogFile::writeFlag(const char* name, bool value)
{
    if (XmlWriter* w = writer())
        w->writeAttribute(name, value ? "True" : "False");
}

void CommandLogFile::writeObject(DocumentObject* document)
{
    XmlWriter* w = writer();
    if (w && document)
        document->writeXml(*w);
}

void CommandLogFile::writeTrack(DocumentObject* document, const char* name)
{
    XmlWriter* w = writer();
    if (!w || !document)
        return;
    w->startElement(name);
    document->writeAttributes(*w);
    w->endElement();
}

void CommandLogFile::writeContent(const char* name, const QByteArray& content)
{
    XmlWriter* w = writer();
    if (!w)
        return;
    w->startElement(name);
    // The bytes go straight into the file between the writer's tags, so they must already carry
    // the right indentation, as contentText gives them.
    _stream->write(content); // the writer has written everything it was given
    w->endElement();
}

namespace {
// What write puts out inside the given open elements, indented as there.
template <class Write>
QByteArray textInside(std::initializer_list<const char*> elements, Write write)
{
    // Opens the given elements on a throwaway writer to reach their depth, then returns only what
    // write adds after them. The opening tags are cut off, and the elements are never closed.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    XmlWriter writer(&buffer);
    for (const char* name : elements)
        writer.startElement(name);
    const qint64 start = buffer.pos();
    write(writer);
    return buffer.data().mid(int(start));
}
} // namespace

QByteArray CommandLogFile::contentText(DocumentObject* document)
{
    // A null document gives empty bytes, so writeContent then writes an empty element.
    if (!document)
        return QByteArray();
    // Indented as inside a command's argument element.
    return textInside({"command", "argument"}, [document](XmlWriter& writer) { document->writeAttributes(writer); });
}

QByteArray CommandLogFile::objectText(DocumentObject* document)
{
    if (!document)
        return QByteArray();
    return textInside({"command"}, [document](XmlWriter& writer) { document->writeXml(writer); });
}

void CommandLogFile::writeObjectText(const QByteArray& text)
{
    // writer() is called to reopen the file if needed and to check that it is open; the text then
    // goes straight to the stream.
    if (writer())
        _stream->write(text); // the writer has written everything it was given
}
