#pragma once
#include <cstddef>
#include <cstdint>

// The engine's small XML tree: nodes, a parser from bytes, a writer to text
// and helpers for booleans, floats and hexadecimal data.
//
// Memory: every text the tree owns or that a function here answers as "new
// text" (node names and texts, writeXml, bytesToHex, decodeXmlText) is
// allocated with new[] and released with delete[]. Nodes are allocated with
// new; deleting a node destroys its children and its following siblings.

namespace Zel::Q2 {

struct XmlNode {
    char* name = nullptr;         // element or attribute name
    char* text = nullptr;         // element text or attribute value, or null
    XmlNode* firstChild = nullptr; // attributes first, then child elements
    XmlNode* next = nullptr;      // next sibling
    uint8_t isAttribute = 0;

    XmlNode() = default;
    ~XmlNode() { destroy(); }
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    // Copies name and text (either may be null); clears firstChild and next
    // without releasing them.
    void init(const char* name, const char* text, bool isAttribute);
    // Frees name and text, then destroys and frees the children and the
    // following siblings. The node itself stays allocated and empty.
    void destroy();

    // Flags for addChild.
    static constexpr int32_t kAttribute = 1;
    static constexpr int32_t kAsLastChild = 2;

    // Makes a node named name whose text is the printf formatting of format
    // (C locale, at most 1023 characters) when format has at most 128
    // characters; a longer format is the text itself; a null format gives a
    // null text. With kAsLastChild the node becomes this node's last child,
    // otherwise this node's next sibling. Null name: answers null.
    XmlNode* addChild(int32_t flags, const char* name, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // "1...", "T...", "t...", "On..."/"on..." (any case of the n) are true.
    bool getBool() const;

    // Written as an attribute: flagged so, no children and a text.
    bool isWrittenAttribute() const { return isAttribute == 1 && !firstChild && text; }
};

// Element and attribute names compare ignoring ASCII letter case; a null
// name equals nothing.
bool xmlNameEquals(const char* a, const char* b);

// Parses a decimal number with "." or "," as separator and an optional
// exponent. False, with out unchanged, when the text holds no figure or a
// number beyond the float range (infinite when read).
bool parseXmlFloat(const char* text, float& out);

// Two upper-case hex characters per byte; null for null bytes.
char* bytesToHex(const void* bytes, int32_t length);

// Reads one token from source (at most length bytes) and decodes entities.
// out is a new text, or null for an empty token. Answers the source
// characters consumed.
int32_t decodeXmlText(char*& out, const char* source, int32_t length, bool spacesAllowed,
                      bool quotesAllowed);

enum class XmlParseError {
    None,
    NotXml,          // input does not begin with "<"
    ClosingTagFirst, // "</" before any element
    NoElement,       // no element before the end
    TooDeep,         // nesting beyond kMaxXmlDepth
};

// Deepest element nesting the parser accepts.
constexpr int kMaxXmlDepth = 256;
// Longest text read when no length is given.
constexpr int32_t kMaxUnsizedXml = 999999;

// Parses exactly length bytes; answers the root (caller deletes it) or null.
// Nothing (length <= 0) is no XML: no byte is read. On failure errorOffset
// gets the offset in bytes where the error was found (0 when none).
XmlNode* parseXml(const char* bytes, int32_t length, XmlParseError* error = nullptr,
                  int32_t* errorOffset = nullptr);

// For callers that hold a NUL-terminated text: parses up to the NUL (at most
// kMaxUnsizedXml bytes).
XmlNode* parseXmlText(const char* text, XmlParseError* error = nullptr);

// Reads sibling elements up to a closing tag ("</...>") or the end; stores
// the offset after that tag's ">" in outPosition. With outPosition null,
// answers after the first element. Answers the first node of the chain;
// null with TooDeep when the content nests too deeply.
XmlNode* parseXmlElement(const char* bytes, int32_t length, int32_t* outPosition,
                         XmlParseError* error = nullptr);

// Growable text for the writer; starts at 1024 bytes and grows by half.
class XmlTextBuffer {
public:
    XmlTextBuffer();
    ~XmlTextBuffer();
    XmlTextBuffer(const XmlTextBuffer&) = delete;
    XmlTextBuffer& operator=(const XmlTextBuffer&) = delete;

    void append(const char* text, size_t length);
    void append(const char* text);
    void append(char c);
    void appendRepeated(char c, int count);

    const char* data() const { return _data; }
    size_t size() const { return _size; }
    // Hands the NUL-terminated text to the caller (delete[]); the buffer is empty after.
    char* release();

private:
    void reserve(size_t needed);
    char* _data;
    size_t _size = 0;
    size_t _capacity;
};

// Writes the declaration (encoding null or empty: none named), CR LF and the
// tree. Answers a new text; outLength (when given) excludes the NUL.
char* writeXml(const XmlNode* root, int32_t* outLength, const char* encoding);
void writeXmlElement(const XmlNode* node, XmlTextBuffer& text, int32_t depth);
void appendXmlEscaped(XmlTextBuffer& text, const char* source);

} // namespace Zel::Q2
