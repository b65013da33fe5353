/*
 * Moves document XML between files, memory and the parsed tree. FileOutputStream rewrites each
 * line break as CR LF on its way to disk, and FileInputStream reads the whole file and undoes
 * that. XmlWriter builds each piece of markup in a scratch buffer and writes it to its device at
 * once; a stack of open element names sets the indentation and supplies the end tags. XmlReader
 * parses a whole device into a node tree, under a wrapping root when asked, and hands the
 * top-level elements to a Handler table. handleElement tries one element against a table's entries
 * in order, and readHandlers does this for every child of a node.
 */
#include "Doc/DocumentXml.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "zelNumberText.h"

using Zel::Q2::XmlNode;

// ---------------------------------------------------------------- streams

namespace XML {

FileOutputStream::FileOutputStream(const QString& fileName, bool append) : QFile(fileName)
{
    const OpenMode mode = QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate);
    if (fileName.isEmpty() || !open(mode))
        throw FileException();
}

FileOutputStream::~FileOutputStream() { close(); }

qint64 FileOutputStream::writeData(const char* data, qint64 length)
{
    QByteArray text;
    // The reserve is only a size estimate; the loop grows the buffer if there are more line breaks
    // than it allows for.
    text.reserve(int(length + length / 16 + 2));
    for (qint64 i = 0; i < length; ++i) {
        if (data[i] == '\n')
            text += '\r';
        text += data[i];
    }
    const qint64 written = QFile::writeData(text.constData(), text.size());
    // Answers the caller's count, not the expanded size: "a\nb" is 3 bytes in and 4 on disk, and a
    // full write returns 3.
    return written == text.size() ? length : -1;
}

FileInputStream::FileInputStream(const QString& fileName)
{
    QFile file(fileName);
    if (fileName.isEmpty() || !file.open(QIODevice::ReadOnly))
        throw FileException();
    _text = file.readAll();
    _text.replace("\r\n", "\n");
    // The buffer points at the member _text, so the data lives exactly as long as the stream; it
    // must be set before open.
    setBuffer(&_text);
    open(QIODevice::ReadOnly);
}

FileInputStream::~FileInputStream() { close(); }

// ---------------------------------------------------------------- reader tables

Handler Handler::call(const char* name, Callback callback, void* argument)
{
    // The argument is stored as an integer in extra; a null argument gives 0, which makes callBack
    // use the reader's context instead.
    return {1, name, reinterpret_cast<void*>(callback), reinterpret_cast<intptr_t>(argument)};
}

Handler Handler::any(Callback callback, void* argument)
{
    return {2, nullptr, reinterpret_cast<void*>(callback), reinterpret_cast<intptr_t>(argument)};
}

Handler Handler::nested(const Handler* table, void* context)
{
    return {3, nullptr, const_cast<Handler*>(table), reinterpret_cast<intptr_t>(context)};
}

namespace {

bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }


// strtoul with a 32-bit unsigned long: a sign negates modulo 2^32, a
// magnitude beyond 32 bits gives the maximum.
uint32_t readUInt32(const char* text)
{
    while (isCSpace(*text))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    if (*text < '0' || *text > '9')
        return 0;
    errno = 0;
    unsigned long long magnitude = std::strtoull(text, nullptr, 10);
    if (errno == ERANGE || magnitude > UINT32_MAX)
        return UINT32_MAX;
    // Example: "-5" gives 4294967291, "7" gives 7, and "x" gives 0 because no digit follows.
    return negative ? uint32_t(0u - uint32_t(magnitude)) : uint32_t(magnitude);
}

double readDouble(const char* text)
{
    QByteArray copy(text);
    // Accepts a comma as the decimal separator, so "1,5" reads as 1.5.
    copy.replace(',', '.');
    return zel::strtodC(copy.constData());
}

void callBack(const Handler& h, const XmlNode* element, void* context)
{
    Callback callback = reinterpret_cast<Callback>(h.target);
    void* argument = h.extra ? reinterpret_cast<void*>(h.extra) : context;
    if (callback)
        callback(element, argument);
}

} // namespace

bool handleElement(const XmlNode* element, const Handler* table, void* context)
{
    if (!element || !table)
        return false;
    const char* elementName = element->name ? element->name : "";
    const char* text = element->text ? element->text : "";
    // The first entry that takes the element wins. An "any" entry (kind 2) takes everything that
    // reaches it, so named entries after it are never tried. A nested table (kind 3) that does not
    // take the element lets the search go on with the next entries. Unnamed entries of other kinds
    // are skipped.
    for (const Handler* h = table; h->kind != 0; ++h) {
        if (!h->name) {
            if (h->kind == 2) {
                callBack(*h, element, context);
                return true;
            }
            if (h->kind == 3) {
                void* nestedContext = h->extra ? reinterpret_cast<void*>(h->extra) : context;
                if (handleElement(element, static_cast<const Handler*>(h->target), nestedContext))
                    return true;
            }
            continue;
        }
        if (std::strcmp(h->name, elementName) != 0)
            continue;
        switch (h->kind) {
        case 1:
            callBack(*h, element, context);
            break;
        case 4:
        case 6:
            *static_cast<int32_t*>(h->target) = readInt32(text);
            break;
        case 5:
        case 7:
            *static_cast<uint32_t*>(h->target) = readUInt32(text);
            break;
        case 8: {
            // A number beyond the range (infinite when read) leaves the value.
            const double v = readDouble(text);
            if (std::isfinite(v))
                *static_cast<double*>(h->target) = v;
            break;
        }
        case 9: {
            const double v = readDouble(text);
            // NaN and out-of-range values both fail this test and leave the float as it was.
            if (std::fabs(v) <= double(std::numeric_limits<float>::max()))
                *static_cast<float*>(h->target) = float(v);
            break;
        }
        case 10:
            *static_cast<bool*>(h->target) = text[0] != '\0' && text[0] != '0' && text[0] != 'f' && text[0] != 'F';
            break;
        case 11:
            if (h->extra > 0) {
                // Always terminated: at most extra - 1 bytes of text.
                char* buffer = static_cast<char*>(h->target);
                const size_t size = size_t(h->extra);
                // Example: extra 4 and text "hello" give n = 3, so "hel" is copied and the last
                // byte is zeroed. When extra is 0 or less, nothing is written but the entry still
                // counts as having taken the element.
                const size_t n = std::min(std::strlen(text), size - 1);
                std::memcpy(buffer, text, n);
                std::memset(buffer + n, 0, size - n);
            }
            break;
        default:
            break; // taken, nothing done
        }
        // A matched name counts as taken even for an unknown kind, so later entries with the same
        // name never run.
        return true;
    }
    return false;
}

void readHandlers(const XmlNode* node, const Handler* table, void* context)
{
    if (!node)
        return;
    for (const XmlNode* child = node->firstChild; child; child = child->next)
        if (!child->isAttribute)
            handleElement(child, table, context);
}

} // namespace XML

// ---------------------------------------------------------------- writer

XmlWriter::XmlWriter(QIODevice* device) : _device(device) {}

void XmlWriter::flush()
{
    // Without a device the text is thrown away, yet the scratch is still cleared, so it never
    // builds up.
    if (_device && !_scratch.isEmpty())
        _device->write(_scratch);
    _scratch.clear();
}

void XmlWriter::closeOpenTag()
{
    if (_tagOpen) {
        _scratch += ">\n";
        _tagOpen = false;
    }
}

// One blank per level: at depth 2 a value line reads "  <gain>3</gain>".
void XmlWriter::indent(size_t depth) { _scratch.append(int(depth), ' '); }

void XmlWriter::writeHeader()
{
    _scratch += "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    flush();
}

void XmlWriter::startElement(const char* name)
{
    closeOpenTag();
    indent(_names.size());
    _scratch += '<';
    _scratch += name;
    _scratch += ">\n";
    _names.emplace_back(name);
    // A new element starts with an indented end tag unless setInlineEnd is called after this.
    _inlineEnd = false;
    flush();
}

void XmlWriter::openElement(const char* name)
{
    closeOpenTag();
    indent(_names.size());
    _scratch += '<';
    _scratch += name;
    _names.emplace_back(name);
    _tagOpen = true;
    flush();
}

void XmlWriter::writeTagAttribute(const char* name, const QByteArray& value)
{
    // Appends to the start tag left open by openElement, so it must come before any other writer
    // call ends that tag.
    _scratch += ' ';
    _scratch += name;
    _scratch += "=\"";
    _scratch += value;
    _scratch += '"';
    flush();
}

void XmlWriter::writeAttribute(const char* name, const QByteArray& text)
{
    // Ends any pending start tag first so that the value becomes a child of that element.
    closeOpenTag();
    indent(_names.size());
    _scratch += '<';
    _scratch += name;
    _scratch += '>';
    _scratch += text;
    _scratch += "</";
    _scratch += name;
    _scratch += ">\n";
    flush();
}

void XmlWriter::writeAttribute(const char* name, const char* text) { writeAttribute(name, QByteArray(text)); }

void XmlWriter::writeAttribute(const char* name, int32_t value)
{
    writeAttribute(name, QByteArray::fromStdString(zel::formatC("%d", value)));
}

void XmlWriter::writeAttribute(const char* name, uint32_t value)
{
    writeAttribute(name, QByteArray::fromStdString(zel::formatC("%u", value)));
}

void XmlWriter::writeAttribute(const char* name, double value)
{
    // Twenty significant digits are more than a double needs, so the text reads back to the same
    // value.
    writeAttribute(name, QByteArray::fromStdString(zel::formatC("%.20g", value)));
}

void XmlWriter::endElement()
{
    if (_names.empty())
        return;
    const QByteArray name = _names.back();
    _names.pop_back();
    // An element with no content collapses to "<name .../>".
    if (_tagOpen) {
        _scratch += "/>\n";
        _tagOpen = false;
    } else {
        // With inline end set, the end tag gets no indentation and continues the current line.
        if (!_inlineEnd)
            indent(_names.size());
        _scratch += "</";
        _scratch += name;
        _scratch += ">\n";
        _inlineEnd = false;
    }
    flush();
}

void XmlWriter::endOpenElementInline()
{
    // Without a pending start tag there is no line to continue, so this behaves as endElement.
    if (!_tagOpen || _names.empty()) {
        endElement();
        return;
    }
    _scratch += "></";
    _scratch += _names.back();
    _scratch += ">\n";
    _names.pop_back();
    _tagOpen = false;
    flush();
}

// ---------------------------------------------------------------- reader

namespace {

const char kWrapStart[] = "<fakeRoot>";
const char kWrapEnd[] = "</fakeRoot>";

const char* parseErrorText(Zel::Q2::XmlParseError error)
{
    switch (error) {
    case Zel::Q2::XmlParseError::NotXml: return "not XML: text before the first element";
    case Zel::Q2::XmlParseError::ClosingTagFirst: return "closing tag before any element";
    case Zel::Q2::XmlParseError::TooDeep: return "elements nested too deeply";
    default: return "no element";
    }
}

// Line and column (both from 1) of a byte offset in text.
XML::ParseException parseErrorAt(const QByteArray& text, int offset, const char* message)
{
    offset = std::clamp(offset, 0, int(text.size()));
    const int lineStart = offset > 0 ? text.lastIndexOf('\n', offset - 1) + 1 : 0;
    return XML::ParseException(QString::fromLatin1(message), int(text.left(offset).count('\n')) + 1,
                               offset - lineStart + 1);
}

} // namespace

XmlReader::XmlReader(QIODevice* device, bool wrap) : _wrapped(wrap)
{
    const QByteArray input = device ? device->readAll() : QByteArray();
    if (input.isEmpty())
        throw XML::ParseException(QStringLiteral("no content"), 1, 1);
    QByteArray text = input;
    int at = 0; // where the wrapping start tag goes
    if (wrap) {
        // A leading declaration has to stay first, so the wrapping start tag goes right after it.
        if (text.startsWith("<?")) {
            const int close = text.indexOf("?>");
            if (close >= 0)
                at = close + 2;
        }
        text.insert(at, kWrapStart);
        text.append(kWrapEnd);
    }
    // The parser takes an int32_t length, so longer text is refused before the cast.
    if (text.size() > std::numeric_limits<int32_t>::max() - 1)
        throw XML::ParseException(QStringLiteral("too long"), 1, 1);
    Zel::Q2::XmlParseError error = Zel::Q2::XmlParseError::None;
    int32_t offset = 0;
    _root = Zel::Q2::parseXml(text.constData(), int32_t(text.size()), &error, &offset);
    if (_root)
        return;
    // The position in the input as read, without the wrapping tags.
    if (wrap) {
        const int wrapLength = int(sizeof kWrapStart) - 1;
        // Maps the parser's offset back to the unwrapped input: with at 0, offset 15 becomes 5,
        // and offsets inside the inserted tag become at.
        if (offset >= at + wrapLength)
            offset -= wrapLength;
        else if (offset > at)
            offset = at;
    }
    throw parseErrorAt(input, offset, parseErrorText(error));
}

// The reader owns the parsed tree and frees it here.
XmlReader::~XmlReader() { delete _root; }

void XmlReader::read(const XML::Handler* table, void* context)
{
    if (!_root)
        return;
    // When the input is wrapped, the top-level elements are the children of the wrapping root;
    // otherwise they are the root and the nodes that follow it.
    if (_wrapped) {
        XML::readHandlers(_root, table, context);
        return;
    }
    for (const XmlNode* n = _root; n; n = n->next)
        if (!n->isAttribute)
            XML::handleElement(n, table, context);
}

void readTextValue(const XmlNode* element, void* target)
{
    // A missing text reads as an empty string.
    if (element && target)
        *static_cast<QString*>(target) = QString::fromUtf8(element->text ? element->text : "");
}

int32_t readInt32(const char* text)
{
    long value = zel::strtolC(text, nullptr, 10);
    // Values outside the int32 range are clamped, so "-3000000000" gives INT32_MIN.
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return int32_t(value);
}
