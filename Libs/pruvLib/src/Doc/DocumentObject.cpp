/*
 * Gives every document object a unique id and a minimal XML form, and supplies the file and memory
 * entry points that write documents through XmlWriter and read them through XmlReader. The base
 * class writes one element carrying only the uid attribute and reads that attribute back;
 * subclasses extend writeAttributes, readXml and the child accessors. Uids are written in a dashed
 * or a colon form, chosen by a library switch, and parseUid accepts both. A process-wide map
 * guarded by a mutex finds the creator of a document type by its element name.
 */
#include "Doc/DocumentObject.h"

#include <QBuffer>
#include <functional>
#include <memory>

#include <QDebug>
#include <cstdio>
#include <map>
#include <mutex>

#include "Doc/CommandManager.h"
#include "Doc/LibraryContext.h"
#include "zelNumberText.h"

using Zel::Q2::XmlNode;

// Each new object gets a fresh id; readXml may later overwrite it from the "uid" attribute.
DocumentObject::DocumentObject() : uid(Uid::create()) {}

DocumentObject::~DocumentObject() = default;

void DocumentObject::registerUids(CommandManager* manager)
{
    // Without a uid map nothing is kept; a counted pointer made anyway would
    // delete an object that no counted pointer holds yet.
    if (manager && manager->_uidMap)
        manager->registerUid(ref_ptr<DocumentObject>(this), uid);
}

void DocumentObject::writeAttributes(XmlWriter& writer) { writeUidAttribute(uid, "uid", writer); }

void DocumentObject::writeXml(XmlWriter& writer)
{
    // The element gets no children at this level, and its attributes come from writeAttributes.
    writer.startElement(elementName());
    writeAttributes(writer);
    writer.endElement();
}

ref_ptr<DocumentObject> DocumentObject::copy(ref_ptr<DocumentObject> target) { return target; }

void DocumentObject::readXml(const XmlNode* element)
{
    // The "uid" attribute is parsed straight into the uid field; a malformed value throws from
    // readUidAttribute.
    const XML::Handler table[] = {XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
                                  XML::Handler::end()};
    XML::readHandlers(element, table, this);
}

ref_ptr<DocumentObject> DocumentObject::child(int) { return nullptr; }

int DocumentObject::childCount() { return 0; }

namespace {
void reportParseError(const XML::ParseException& e)
{
    const QByteArray message = e.message.toUtf8();
    const std::string line =
        zel::formatC("ERROR: %s (line %d, column %d)\n", message.constData(), e.line, e.column);
    std::fputs(line.c_str(), stderr);
}
} // namespace

ErrorCode DocumentObject::save(const QString& fileName)
{
    // An empty name fails before any file is touched. close runs inside the try, so an exception
    // it throws goes to the same handlers as one thrown while writing.
    if (fileName.isEmpty())
        return Err::CannotCreate;
    try {
        XML::FileOutputStream file(fileName);
        XmlWriter writer(&file);
        writer.writeHeader();
        writeXml(writer);
        file.close();
        return 0;
    } catch (const XML::FileException&) {
        return Err::CannotCreate;
    } catch (const XML::ParseException& e) {
        reportParseError(e);
        return Err::XmlParse;
    } catch (const ErrorException& e) {
        return e.code;
    }
}

ErrorCode DocumentObject::load(const QString& fileName, const XML::Handler* table)
{
    // The caller's table decides which elements are read, with this object as their context.
    if (fileName.isEmpty())
        return Err::CannotOpen;
    try {
        XML::FileInputStream file(fileName);
        XmlReader reader(&file, true);
        reader.read(table, this);
        return 0;
    } catch (const XML::ParseException& e) {
        reportParseError(e);
        return Err::XmlParse;
    } catch (const XML::FileException&) {
        return Err::CannotOpen;
    } catch (const ErrorException& e) {
        return e.code;
    }
}

// ---------------------------------------------------------------- uids

QByteArray uidText(const Uid& uid, bool dashed)
{
    // The dashed form prints 8-4-4-4-12 hex digits: w1 and w2 are split into 16-bit halves, and
    // the low half of w2 joins w3 in the last group. The colon form prints each word without
    // padding. For w0=1, w1=0x20003, w2=0x40005 and w3=6 this gives
    // 00000001-0002-0003-0004-000500000006 or 1:20003:40005:6.
    std::string text =
        dashed ? zel::formatC("%08x-%04x-%04x-%04x-%04x%08x", uid.w0, uid.w1 >> 16, uid.w1 & 0xffffu, uid.w2 >> 16,
                              uid.w2 & 0xffffu, uid.w3)
               : zel::formatC("%x:%x:%x:%x", uid.w0, uid.w1, uid.w2, uid.w3);
    return QByteArray::fromStdString(text);
}

namespace {
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One "%x" conversion as sscanf does it: leading white space, a sign, an
// optional "0x", then hexadecimal digits (the value keeps its low 64 bits).
bool scanHex(const char*& p, uint64_t& value)
{
    const char* s = p;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    // The "0x" prefix is skipped only when a hex digit follows, so "0xg" reads 0 and stops at the
    // x.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && hexDigit(s[2]) >= 0)
        s += 2;
    if (hexDigit(*s) < 0)
        return false;
    uint64_t v = 0;
    while (hexDigit(*s) >= 0)
        v = (v << 4) | uint64_t(hexDigit(*s++));
    // A minus sign negates modulo 2^64, and the caller's 32-bit casts then keep the low bits.
    value = negative ? uint64_t(0) - v : v;
    p = s;
    return true;
}

// Reads count hexadecimal fields separated by sep; true when all are read.
bool scanGroups(const char* text, char sep, uint64_t* out, int count)
{
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            // A field after the first needs the separator directly before it. Blanks are allowed
            // only after the separator, and text after the last field is not examined.
            if (*p != sep)
                return false;
            ++p;
        }
        if (!scanHex(p, out[i]))
            return false;
    }
    return true;
}
} // namespace

bool parseUid(const char* text, Uid& uid)
{
    if (!text)
        return false;
    uint64_t g[5];
    // The dashed form is tried first; a colon text fails it at the first ':' and is then read as
    // four words. In the dashed form the bits of the fifth field above its low 32 become the low
    // half of w2, and its low 32 bits become w3, the reverse of uidText.
    if (scanGroups(text, '-', g, 5)) {
        uid.w0 = uint32_t(g[0]);
        uid.w1 = (uint32_t(g[1]) << 16) | uint32_t(g[2]);
        uid.w2 = (uint32_t(g[3]) << 16) | uint32_t(g[4] >> 32);
        uid.w3 = uint32_t(g[4]);
        return true;
    }
    if (scanGroups(text, ':', g, 4)) {
        uid.w0 = uint32_t(g[0]);
        uid.w1 = uint32_t(g[1]);
        uid.w2 = uint32_t(g[2]);
        uid.w3 = uint32_t(g[3]);
        return true;
    }
    return false;
}

void DocumentObject::writeUidAttribute(const Uid& uid, const char* name, XmlWriter& writer)
{
    writer.writeAttribute(name, uidText(uid, LibrarySwitches::dashedUids.load(std::memory_order_relaxed)));
}

void DocumentObject::readUidAttribute(const XmlNode* element, void* target)
{
    Uid parsed;
    // A null element or target, or an unreadable value, throws a parse error named after the
    // element, with line and column 0. The target changes only on success.
    if (!element || !target || !parseUid(element->text ? element->text : "", parsed))
        throw XML::ParseException(QString::fromUtf8(element && element->name ? element->name : ""), 0, 0);
    *static_cast<Uid*>(target) = parsed;
}

void DocumentObject::readObjectXml(const XmlNode* element, void* object)
{
    if (object)
        static_cast<DocumentObject*>(object)->readXml(element);
}

// ---------------------------------------------------------------- type registry

namespace {
struct TypeRegistry {
    std::mutex mutex;
    std::map<QByteArray, DocumentCreator> creators;
};

TypeRegistry& typeRegistry()
{
    static TypeRegistry* registry = new TypeRegistry; // lives until the process ends
    return *registry;
}
} // namespace

void registerDocumentType(const QByteArray& elementName, DocumentCreator creator)
{
    TypeRegistry& r = typeRegistry();
    // The mutex guards the map for callers on any thread. Registering a name again replaces its
    // earlier creator.
    std::lock_guard<std::mutex> lock(r.mutex);
    r.creators[elementName] = creator;
}

DocumentCreator findDocumentCreator(const QByteArray& elementName)
{
    TypeRegistry& r = typeRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.creators.find(elementName);
    return it == r.creators.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- whole-file load

namespace {

// Reads the device's element of that name into the document; the codes of
// the file and memory loaders.
ErrorCode readXmlInto(DocumentObject* document, const char* elementName, const std::function<QIODevice*()>& open)
{
    if (!document || !elementName)
        return Err::InvalidArgument;
    try {
        // The device is owned here and deleted on return or on any exception. A FileException
        // thrown while opening maps to CannotOpen, the same as one thrown by the reader.
        std::unique_ptr<QIODevice> device(open());
        XmlReader reader(device.get(), false);
        // Only the element of the given name has a handler, and it reads into the document.
        const XML::Handler table[] = {XML::Handler::call(elementName, &DocumentObject::readObjectXml, document),
                                      XML::Handler::end()};
        reader.read(table, document);
        return 0;
    } catch (const XML::ParseException& e) {
        qDebug("ERROR: %s (line %d, column %d)\n", e.message.toUtf8().constData(), e.line, e.column);
        return Err::XmlParse;
    } catch (const XML::FileException&) {
        return Err::CannotOpen;
    } catch (const ErrorException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return Err::OutOfMemory;
    }
}

} // namespace

ErrorCode loadXmlFileInto(DocumentObject* document, const char* elementName, const QString& fileName)
{
    // An empty name answers NoFileName here, while load answers CannotOpen for it.
    if (fileName.isEmpty())
        return Err::NoFileName;
    return readXmlInto(document, elementName, [&fileName] { return new XML::FileInputStream(fileName); });
}

ErrorCode loadXmlMemoryInto(DocumentObject* document, const char* elementName, const QByteArray& text)
{
    return readXmlInto(document, elementName, [&text] {
        // The buffer holds the text and is opened for reading before readXmlInto takes ownership
        // of it.
        auto* buffer = new QBuffer;
        buffer->setData(text);
        buffer->open(QIODevice::ReadOnly);
        return buffer;
    });
}

QByteArray saveXmlToMemory(DocumentObject* document)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    XmlWriter writer(&buffer);
    writer.writeHeader();
    // The element is built here from writeAttributes, not through writeXml, so only the element
    // and its attributes end up in the buffer, after the header.
    writer.startElement(document->elementName());
    document->writeAttributes(writer);
    writer.endElement();
    return buffer.data();
}
