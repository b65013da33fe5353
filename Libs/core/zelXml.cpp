/*
 * Turns XML bytes into a tree of XmlNode and writes such a tree back as CR LF text. A Parser over
 * a byte range goes from parseRoot or parseContent into readElement, which reads a tag's name, its
 * attributes as attribute-flagged children, any text right after the tag, and then recurses
 * through parseContent for child elements. decodeXmlText cuts every name, value and text token and
 * decodes its entities. A TooDeep error is kept in Parser::error and errorAt and moves p to the
 * end, so the enclosing loops stop and partial chains are freed. The writer goes the other way:
 * writeXml puts the declaration into an XmlTextBuffer, and writeXmlElement recurses over siblings
 * and children, escaping values through appendXmlEscaped.
 */
#include "zelXml.h"

#include "zelNumberText.h"
#include "zelOwnedText.h"

#include <cstdarg>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace Zel::Q2 {
namespace {

using zel::copyText;

// Deletes a sibling chain without recursing along it.
void deleteChain(XmlNode* node)
{
    // Each node's next is cleared before its delete, so its destructor frees only its own
    // children. The loop, not recursion, walks the siblings, so a long sibling list costs no stack
    // depth.
    while (node) {
        XmlNode* following = node->next;
        node->next = nullptr;
        delete node;
        node = following;
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// A space is not line space, so leading spaces after ">" stay in the element text.
bool isLineSpace(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Appends to a node's child list, remembering the tail.
struct ChildList {
    XmlNode* head = nullptr;
    XmlNode* tail = nullptr;
    // append takes a whole chain, such as the one parseContent answers, so tail walks on to that
    // chain's last node; a null node leaves the list unchanged.
    void append(XmlNode* node)
    {
        if (!node)
            return;
        if (tail)
            tail->next = node;
        else
            head = node;
        tail = node;
        while (tail->next)
            tail = tail->next;
    }
};

// Holds the byte range [_begin, _end) and the first error; every read stays below _end.
class Parser {
public:
    Parser(const char* begin, const char* end) : _begin(begin), _end(end) {}

    XmlNode* parseRoot();
    // Reads siblings from p up to a closing tag or the end; p ends after
    // the closing tag's ">". firstOnly: stop after one element.
    XmlNode* parseContent(const char*& p, int depth, bool firstOnly, bool* closed);

    XmlParseError error = XmlParseError::None;
    const char* errorAt = nullptr; // where the error was found

private:
    // p at "<" followed by a name character. Answers the element (or null
    // when no name follows) and moves p past it.
    XmlNode* readElement(const char*& p, int depth);
    void skipTag(const char*& p)
    {
        while (p < _end && *p != '>')
            ++p;
    }
    int32_t remaining(const char* p) const { return int32_t(_end - p); }

    const char* _begin;
    const char* _end;
};

XmlNode* Parser::readElement(const char*& p, int depth)
{
    // Depth counts from 1 at the root, so with kMaxXmlDepth 256 an element nested 257 deep fails;
    // p jumps to _end so every caller's loop stops too.
    if (depth > kMaxXmlDepth) {
        error = XmlParseError::TooDeep;
        errorAt = p;
        p = _end;
        return nullptr;
    }
    ++p; // "<"
    char* name = nullptr;
    // With spaces and quotes not allowed, the name ends at whitespace, "/", a quote, "=", ">" or
    // "<", so "<a/>" gives "a". When no name follows (as in "< x>"), the answer is null with p
    // just past the "<".
    p += decodeXmlText(name, p, remaining(p), false, false);
    if (!name)
        return nullptr;
    XmlNode* element = new XmlNode;
    element->name = name;
    ChildList children;

    // Each pass reads one attribute name, or skips one character the token reader stops on, such
    // as a space, "/" or a closing quote.
    while (p < _end && *p != '>') {
        char* token = nullptr;
        int32_t n = decodeXmlText(token, p, remaining(p), false, false);
        if (n == 0) {
            ++p;
            continue;
        }
        p += n;
        XmlNode* attribute = new XmlNode;
        attribute->name = token;
        attribute->isAttribute = 1;
        if (p < _end && *p == '=') {
            // The value is then read with spaces allowed but quotes not, so it ends at the closing
            // quote, which the next pass skips. For x="1 2": token "x", p skips the = and the
            // opening quote, the value is "1 2", then the closing quote is skipped.
            p += 2; // "=" and the opening quote
            if (p > _end)
                p = _end;
            p += decodeXmlText(attribute->text, p, remaining(p), true, false);
        }
        children.append(attribute);
    }
    // Input ended inside the tag: the element keeps its attributes and has no text.
    if (p >= _end) {
        element->firstChild = children.head;
        return element;
    }
    // p at ">"
    if (p > _begin && p[-1] == '/') {
        // The tag ended in "/>": the attribute loop skipped the "/", so the element gets no text
        // and no child elements.
        ++p;
        element->firstChild = children.head;
        return element;
    }
    ++p;
    while (p < _end && isLineSpace(*p))
        ++p;
    // Text is read only when it follows ">" directly, after tabs, newlines and CRs. With spaces
    // and quotes allowed, it runs up to the next "<". Text after a child element is passed over in
    // parseContent.
    if (p < _end && *p != '<')
        p += decodeXmlText(element->text, p, remaining(p), true, true);
    if (p < _end) {
        bool closed = false;
        // Children are parsed one level deeper, and their chain goes after the attributes, so
        // firstChild lists the attributes first. The first "</" at that level ends this element
        // and is consumed there.
        children.append(parseContent(p, depth + 1, false, &closed));
    }
    element->firstChild = children.head;
    return element;
}

XmlNode* Parser::parseContent(const char*& p, int depth, bool firstOnly, bool* closed)
{
    ChildList chain;
    // The loop ends at the end of input, at a closing tag, on an error, or after one element when
    // firstOnly is set.
    while (p < _end && error == XmlParseError::None) {
        if (*p != '<') {
            ++p; // text between elements
            continue;
        }
        // next is '\0' when "<" is the last byte; that case goes on to readElement.
        const char next = p + 1 < _end ? p[1] : '\0';
        if (next == '/') {
            // skipTag stops at ">" or _end; the step past ">" leaves p after the closing tag,
            // where callers expect it.
            skipTag(p);
            if (p < _end)
                ++p;
            if (closed)
                *closed = true;
            break;
        }
        // Comments, declarations and processing instructions are skipped up to their first ">".
        if (next == '!' || next == '?') {
            skipTag(p);
            if (p < _end)
                ++p;
            continue;
        }
        const char* start = p;
        XmlNode* element = readElement(p, depth);
        // A null element with no error means no name followed "<". The extra step keeps the loop
        // moving if p did not advance. After an error, the loop condition ends the walk.
        if (!element) {
            if (p == start)
                ++p;
            continue;
        }
        chain.append(element);
        if (firstOnly)
            break;
    }
    // On error, the partial chain of this level is freed here, and the caller's element gets null
    // appended.
    if (error != XmlParseError::None) {
        deleteChain(chain.head);
        return nullptr;
    }
    return chain.head;
}

XmlNode* Parser::parseRoot()
{
    const char* p = _begin;
    XmlNode* root = nullptr;
    // Only the first element is read; anything after it is ignored.
    while (p < _end && !root) {
        if (*p != '<') {
            ++p;
            continue;
        }
        const char next = p + 1 < _end ? p[1] : '\0';
        // skipTag leaves p at ">", and the step at the loop's end moves past it.
        if (next == '!' || next == '?') {
            skipTag(p);
        } else if (next == '/') {
            error = XmlParseError::ClosingTagFirst;
            errorAt = p;
            return nullptr;
        } else {
            const char* start = p;
            root = readElement(p, 1);
            // Deeper levels have already freed their chains; deleting root frees what is left of
            // the partial tree.
            if (error != XmlParseError::None) {
                delete root;
                return nullptr;
            }
            if (root || p != start)
                continue;
        }
        ++p;
    }
    // Also reached for input that holds only whitespace; errorAt is the end, so parseXml reports
    // the input length as the offset.
    if (!root) {
        error = XmlParseError::NoElement;
        errorAt = _end;
    }
    return root;
}

void setError(XmlParseError* out, XmlParseError value)
{
    if (out)
        *out = value;
}

} // namespace

// ---------------------------------------------------------------- nodes

void XmlNode::init(const char* newName, const char* newText, bool attribute)
{
    name = copyText(newName);
    text = copyText(newText);
    firstChild = nullptr;
    next = nullptr;
    isAttribute = attribute ? 1 : 0;
}

void XmlNode::destroy()
{
    delete[] name;
    name = nullptr;
    delete[] text;
    text = nullptr;
    // Links are cleared before the chains are freed, so a second destroy (the destructor after an
    // explicit call) finds nothing left to free.
    XmlNode* children = firstChild;
    XmlNode* following = next;
    firstChild = nullptr;
    next = nullptr;
    deleteChain(children);
    deleteChain(following);
}

XmlNode* XmlNode::addChild(int32_t flags, const char* childName, const char* format, ...)
{
    if (!childName)
        return nullptr;
    XmlNode* node = new XmlNode;
    node->name = copyText(childName);
    node->isAttribute = (flags & kAttribute) ? 1 : 0;
    if (format) {
        if (std::strlen(format) <= 128) {
            va_list args;
            va_start(args, format);
            std::string formatted = zel::vformatC(format, args);
            va_end(args);
            node->text = copyText(formatted.data(), formatted.size() > 1023 ? 1023 : formatted.size());
        } else {
            node->text = copyText(format);
        }
    }
    if (flags & kAsLastChild) {
        // slot walks from pointer to pointer, so an empty child list and a full one end the same
        // way: at the null link that receives node.
        XmlNode** slot = &firstChild;
        while (*slot)
            slot = &(*slot)->next;
        *slot = node;
    } else {
        // Without kAsLastChild, node goes directly after this node, ahead of the old next sibling.
        node->next = next;
        next = node;
    }
    return node;
}

bool XmlNode::getBool() const
{
    if (!text)
        return false;
    // Only the first one or two characters decide: "True", "1" and "on" give true; "off", "yes"
    // and an empty text give false.
    switch (text[0]) {
    case '1':
    case 'T':
    case 't':
        return true;
    case 'O':
    case 'o':
        return text[1] == 'N' || text[1] == 'n';
    default:
        return false;
    }
}

// ---------------------------------------------------------------- helpers

bool parseXmlFloat(const char* text, float& out)
{
    if (!text)
        return false;
    const char* p = text;
    while (*p == ' ' || *p == '\t')
        ++p;
    // Rebuilt in the C locale's form and converted there.
    std::string number;
    if (*p == '+' || *p == '-')
        number += *p++;
    // figures needs at least one digit before or after the separator: ".5" and "5." parse, while
    // "." or "-" alone fails.
    bool figures = false;
    while (isDigit(*p)) {
        number += *p++;
        figures = true;
    }
    // A comma becomes ".", so "1,5" reads as 1.5.
    if (*p == '.' || *p == ',') {
        ++p;
        number += '.';
        while (isDigit(*p)) {
            number += *p++;
            figures = true;
        }
    }
    if (!figures)
        return false;
    // An exponent with no digits is dropped, so "2e" reads as 2. Text after the number is ignored,
    // so "3.5px" gives 3.5.
    if (*p == 'E' || *p == 'e') {
        ++p;
        std::string exponent;
        if (*p == '+' || *p == '-')
            exponent += *p++;
        bool expFigures = false;
        while (isDigit(*p)) {
            exponent += *p++;
            expFigures = true;
        }
        if (expFigures) {
            number += 'e';
            number += exponent;
        }
    }
    const double value = zel::strtodC(number.c_str());
    // The negated <= also rejects NaN, along with values beyond the float maximum such as "1e39";
    // out keeps its value then.
    if (!(std::fabs(value) <= double(std::numeric_limits<float>::max())))
        return false;
    out = float(value);
    return true;
}

char* bytesToHex(const void* bytes, int32_t length)
{
    if (!bytes)
        return nullptr;
    static const char digits[] = "0123456789ABCDEF";
    // A zero or negative length gives an empty, NUL-terminated text.
    const size_t count = length > 0 ? size_t(length) : 0;
    char* out = new char[count * 2 + 1];
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i) {
        // The high nibble comes first: the byte 0xA5 gives "A5".
        out[2 * i] = digits[b[i] >> 4];
        out[2 * i + 1] = digits[b[i] & 15];
    }
    out[count * 2] = '\0';
    return out;
}

int32_t decodeXmlText(char*& out, const char* source, int32_t length, bool spacesAllowed,
                      bool quotesAllowed)
{
    // out is null on every early return, which marks an empty token.
    out = nullptr;
    if (!source || length <= 0)
        return 0;
    int32_t n = 0;
    // "<" always ends the token. Without spacesAllowed, whitespace and "/" end it too; without
    // quotesAllowed, so do quotes, "=" and ">". The count answered is n source characters, even
    // when entities make the text shorter.
    for (; n < length; ++n) {
        const char c = source[n];
        if (c == '<')
            break;
        if (!spacesAllowed && (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/'))
            break;
        if (!quotesAllowed && (c == '"' || c == '\'' || c == '=' || c == '>'))
            break;
    }
    if (n == 0)
        return 0;
    // Decoding never lengthens the text, so n + 1 bytes hold the result.
    if (!std::memchr(source, '&', size_t(n))) {
        out = copyText(source, size_t(n));
        return n;
    }
    char* text = new char[size_t(n) + 1];
    int32_t w = 0;
    for (int32_t i = 0; i < n;) {
        const char c = source[i];
        const int32_t after = n - i - 1;
        // "&lt;" and "&gt;" need only three characters after the "&", so a
        // token ending in one of them is decoded as well.
        const bool shortEntity = after >= 3 && (source[i + 1] == 'l' || source[i + 1] == 'g');
        // An "&" with fewer than four characters after it in the token stays literal, unless "l"
        // or "g" follows it with three characters after the "&".
        if (c != '&' || (after < 4 && !shortEntity)) {
            text[w++] = c;
            ++i;
            continue;
        }
        int32_t consumed;
        // Only the letter after "&" (and for "a" the next one) picks the entity; the rest is
        // skipped by length. For "a&amp;b" (n 7): at i 1, "a" then "m" gives "&" and consumes 5, i
        // moves to 6, and the text is "a&b".
        switch (source[i + 1]) {
        case 'a':
            if (source[i + 2] == 'p') {
                text[w++] = '\'';
                consumed = 6;
            } else {
                text[w++] = '&';
                consumed = 5;
            }
            break;
        case 'g':
            text[w++] = '>';
            consumed = 4;
            break;
        case 'l':
            text[w++] = '<';
            consumed = 4;
            break;
        case 'q':
            text[w++] = '"';
            consumed = 6;
            break;
        // Any other letter keeps the "&" and goes on with the next character.
        default:
            text[w++] = '&';
            consumed = 1;
            break;
        }
        // consumed is clamped so that i never passes n.
        i = consumed > n - i ? n : i + consumed;
    }
    text[w] = '\0';
    out = text;
    return n;
}

XmlNode* parseXml(const char* bytes, int32_t length, XmlParseError* error, int32_t* errorOffset)
{
    // This default stands when parsing never runs: null or empty input reports NoElement at offset
    // 0.
    setError(error, XmlParseError::NoElement);
    if (errorOffset)
        *errorOffset = 0;
    if (!bytes || length <= 0)
        return nullptr;
    const char* start = bytes;
    const char* end = bytes + length;
    // Only whitespace may come before "<". Offsets count from bytes, not from start.
    while (start < end && (*start == '\t' || *start == '\n' || *start == '\r' || *start == ' '))
        ++start;
    if (start < end && *start != '<') {
        setError(error, XmlParseError::NotXml);
        if (errorOffset)
            *errorOffset = int32_t(start - bytes);
        return nullptr;
    }
    Parser parser(start, end);
    XmlNode* root = parser.parseRoot();
    setError(error, parser.error);
    // errorAt stays null on success, so the offset stays 0.
    if (errorOffset && parser.errorAt)
        *errorOffset = int32_t(parser.errorAt - bytes);
    return root;
}

XmlNode* parseXmlText(const char* text, XmlParseError* error)
{
    setError(error, XmlParseError::NoElement);
    if (!text)
        return nullptr;
    // strnlen caps the range at kMaxUnsizedXml bytes, even when no NUL falls within them.
    Parser parser(text, text + strnlen(text, size_t(kMaxUnsizedXml)));
    XmlNode* root = parser.parseRoot();
    setError(error, parser.error);
    return root;
}

XmlNode* parseXmlElement(const char* bytes, int32_t length, int32_t* outPosition, XmlParseError* error)
{
    setError(error, XmlParseError::None);
    if (!bytes || length <= 0) {
        if (outPosition)
            *outPosition = 0;
        return nullptr;
    }
    Parser parser(bytes, bytes + length);
    const char* p = bytes;
    // A null outPosition selects firstOnly. The offset counts from bytes: it falls after the
    // consumed closing tag, or at length when the input ends first.
    XmlNode* chain = parser.parseContent(p, 1, outPosition == nullptr, nullptr);
    if (outPosition)
        *outPosition = int32_t(p - bytes);
    setError(error, parser.error);
    return chain;
}

// ---------------------------------------------------------------- writer

XmlTextBuffer::XmlTextBuffer() : _data(new char[1024]), _capacity(1024) { _data[0] = '\0'; }

XmlTextBuffer::~XmlTextBuffer() { delete[] _data; }

void XmlTextBuffer::reserve(size_t needed)
{
    if (needed <= _capacity)
        return;
    // The capacity grows by half until needed fits: 1024, 1536, 2304. The copy takes _size + 1
    // bytes so the NUL comes along.
    size_t capacity = _capacity;
    while (capacity < needed)
        capacity += capacity / 2;
    char* grown = new char[capacity];
    std::memcpy(grown, _data, _size + 1);
    delete[] _data;
    _data = grown;
    _capacity = capacity;
}

void XmlTextBuffer::append(const char* text, size_t length)
{
    // The +1 keeps room for the NUL written after every append, so data() is always a C string.
    reserve(_size + length + 1);
    std::memcpy(_data + _size, text, length);
    _size += length;
    _data[_size] = '\0';
}

void XmlTextBuffer::append(const char* text)
{
    if (text)
        append(text, std::strlen(text));
}

void XmlTextBuffer::append(char c) { append(&c, 1); }

void XmlTextBuffer::appendRepeated(char c, int count)
{
    if (count <= 0)
        return;
    reserve(_size + size_t(count) + 1);
    std::memset(_data + _size, c, size_t(count));
    _size += size_t(count);
    _data[_size] = '\0';
}

char* XmlTextBuffer::release()
{
    char* out = _data;
    // A fresh 1024-byte buffer keeps the object usable and leaves the destructor a buffer other
    // than the released text.
    _data = new char[1024];
    _data[0] = '\0';
    _size = 0;
    _capacity = 1024;
    return out;
}

void appendXmlEscaped(XmlTextBuffer& text, const char* source)
{
    if (!source)
        return;
    // run marks where unescaped characters begin; each run is copied in one append up to the next
    // special character. "a<b" gives "a", "&lt;" and "b".
    const char* run = source;
    for (const char* p = source; *p; ++p) {
        const char* entity;
        switch (*p) {
        case '"': entity = "&quot;"; break;
        case '&': entity = "&amp;"; break;
        case '\'': entity = "&apos;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        default: continue;
        }
        text.append(run, size_t(p - run));
        text.append(entity);
        run = p + 1;
    }
    text.append(run);
}

void writeXmlElement(const XmlNode* node, XmlTextBuffer& text, int32_t depth)
{
    for (; node; node = node->next) {
        if (!node->name)
            continue;
        // Attributes are written in their parent's loop below. At depth 0 the siblings are top
        // level, so an attribute there is written as an element.
        if (depth > 0 && node->isWrittenAttribute())
            continue;
        text.appendRepeated('\t', depth);
        text.append('<');
        text.append(node->name);
        bool parent = false;
        for (const XmlNode* child = node->firstChild; child; child = child->next) {
            // An attribute-flagged child with children or without text is not a written attribute,
            // so it counts as an element child.
            if (child->isWrittenAttribute()) {
                text.append(' ');
                text.append(child->name);
                text.append("=\"", 2);
                appendXmlEscaped(text, child->text);
                text.append('"');
            } else {
                parent = true;
            }
        }
        // A node with no text and no element children self-closes, as in <a x="1"/>.
        if (!node->text && !parent) {
            text.append("/>\r\n");
            continue;
        }
        text.append('>');
        // Text alone stays inline: at depth 1, a node b with text x gives a tab, <b>x</b> and CR
        // LF.
        if (!parent) {
            appendXmlEscaped(text, node->text);
        } else {
            // With element children, the text goes on its own line one tab deeper. The children
            // follow at depth + 1, and the closing tag is indented to depth.
            if (node->text) {
                text.append("\r\n");
                text.appendRepeated('\t', depth + 1);
                appendXmlEscaped(text, node->text);
            }
            text.append("\r\n");
            writeXmlElement(node->firstChild, text, depth + 1);
            text.appendRepeated('\t', depth);
        }
        text.append("</");
        text.append(node->name);
        text.append(">\r\n");
    }
}

char* writeXml(const XmlNode* root, int32_t* outLength, const char* encoding)
{
    XmlTextBuffer text;
    text.append("<?xml version=\"1.0\"");
    if (encoding && *encoding) {
        text.append(" encoding=\"");
        text.append(encoding);
        text.append('"');
    }
    text.append("?>\r\n");
    writeXmlElement(root, text, 0);
    if (outLength)
        *outLength = int32_t(text.size());
    return text.release();
}

bool xmlNameEquals(const char* a, const char* b)
{
    if (!a || !b)
        return false;
    for (;; ++a, ++b) {
        // Setting bit 0x20 on both bytes maps "A".."Z" onto "a".."z", so "Name" matches "name".
        // The answer is true on reaching the NUL of a.
        if ((uint8_t(*a) | 0x20) != (uint8_t(*b) | 0x20))
            return false;
        if (!*a)
            return true;
    }
}

} // namespace Zel::Q2
