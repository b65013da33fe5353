#pragma once
#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <vector>

#include "File/ErrorCode.h"
#include "zelXml.h"

// Document XML: a streaming writer, a table-driven reader over the engine's
// XML tree, the file streams and the exceptions that connect them to files.
//
// Document files use CR LF line ends on disk, whatever the platform: the
// output stream turns every "\n" into "\r\n", and the input stream turns
// "\r\n" back into "\n".

// Thrown by reader callbacks to stop a load with a code.
class ErrorException {
public:
    explicit ErrorException(ErrorCode code) : code(code) {}
    ErrorCode code;
};

namespace XML {

// A stream's file cannot be opened.
class FileException {};

class ParseException {
public:
    ParseException(const QString& message, int line, int column) : message(message), line(line), column(column) {}
    QString message;
    int line;
    int column;
};

// A file opened for writing at construction (replacing its contents unless
// append is set). Throws FileException when it cannot be opened.
class FileOutputStream : public QFile {
public:
    explicit FileOutputStream(const QString& fileName, bool append = false);
    ~FileOutputStream() override;

protected:
    qint64 writeData(const char* data, qint64 length) override;
};

// A file read whole at construction, with "\r\n" turned into "\n". Throws
// FileException when it cannot be opened.
class FileInputStream : public QBuffer {
public:
    explicit FileInputStream(const QString& fileName);
    ~FileInputStream() override;

private:
    QByteArray _text;
};

// Reader callback: the element and the entry's argument (its extra, or the
// reader's context when the entry has none).
using Callback = void (*)(const Zel::Q2::XmlNode* element, void* argument);

// One entry of a reader table; a table ends with an entry of kind 0.
//   0 end; 1 named callback; 2 callback for any element no earlier entry
//   took; 3 nested table (extra: its context); 4, 6 int32; 5, 7 uint32;
//   8 double; 9 float; 10 bool; 11 character buffer of extra bytes.
struct Handler {
    int32_t kind;
    const char* name;
    void* target;
    intptr_t extra;

    static Handler end() { return {0, nullptr, nullptr, 0}; }
    static Handler call(const char* name, Callback callback, void* argument = nullptr);
    static Handler any(Callback callback, void* argument = nullptr);
    static Handler nested(const Handler* table, void* context = nullptr);
    static Handler int32(const char* name, int32_t* variable) { return {4, name, variable, 0}; }
    static Handler uint32(const char* name, uint32_t* variable) { return {5, name, variable, 0}; }
    static Handler float64(const char* name, double* variable) { return {8, name, variable, 0}; }
    static Handler float32(const char* name, float* variable) { return {9, name, variable, 0}; }
    static Handler boolean(const char* name, bool* variable) { return {10, name, variable, 0}; }
    static Handler chars(const char* name, char* buffer, intptr_t size) { return {11, name, buffer, size}; }
};

// Hands every child element (attribute nodes excluded) of node to the table.
void readHandlers(const Zel::Q2::XmlNode* node, const Handler* table, void* context);
// Hands one element to the table; true when an entry took it.
bool handleElement(const Zel::Q2::XmlNode* element, const Handler* table, void* context);

} // namespace XML

// Writes document XML to a device, each operation written through at once.
// Values are written as given: callers escape texts (xmlEscape) first.
class XmlWriter {
public:
    explicit XmlWriter(QIODevice* device);

    // <?xml version="1.0" encoding="UTF-8" ?> and a line break.
    void writeHeader();
    // Start tag on a line of its own, one blank of indentation per open element.
    void startElement(const char* name);
    // Begins a start tag that attributes may follow.
    void openElement(const char* name);
    void writeTagAttribute(const char* name, const QByteArray& value);
    // A value as a child element holding it as text, on one line.
    void writeAttribute(const char* name, const QByteArray& text);
    void writeAttribute(const char* name, const char* text);
    void writeAttribute(const char* name, int32_t value);
    void writeAttribute(const char* name, uint32_t value);
    void writeAttribute(const char* name, double value); // "%.20g"
    void writeAttribute(const char* name, bool value) = delete; // write "True" / "False"
    void endElement();
    // Ends the start tag of an element begun with openElement: the line
    // ends, content may follow.
    void closeStartTag()
    {
        closeOpenTag();
        flush();
    }
    // Ends an element begun with openElement right after its start tag, on
    // the same line: <name ...></name>.
    void endOpenElementInline();

    // The current element's end tag follows on the same line.
    void setInlineEnd(bool inlineEnd) { _inlineEnd = inlineEnd; }
    int depth() const { return int(_names.size()); }

private:
    void closeOpenTag();
    void indent(size_t depth);
    void flush();

    QIODevice* _device;
    QByteArray _scratch;
    bool _tagOpen = false;
    bool _inlineEnd = false;
    std::vector<QByteArray> _names;
};

// The parsed tree of one XML input. With wrap on, the input is enclosed in a
// <fakeRoot> element (after a leading declaration), so that it may hold
// several top-level elements.
class XmlReader {
public:
    // Reads the whole device. Throws XML::ParseException for empty input or
    // when nothing can be parsed: what is wrong, and the line and column
    // (from 1) in the input where the parser found it.
    XmlReader(QIODevice* device, bool wrap);
    ~XmlReader();
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    // Hands the top-level elements to the table.
    void read(const XML::Handler* table, void* context);
    const Zel::Q2::XmlNode* root() const { return _root; }

private:
    Zel::Q2::XmlNode* _root = nullptr;
    bool _wrapped;
};

// Decimal text as the int32 handlers read it (C locale, saturated at the
// int32 limits, 0 when not a number).
int32_t readInt32(const char* text);

// Reader callback for text values: the element's text, decoded from UTF-8,
// into the QString the argument points to.
void readTextValue(const Zel::Q2::XmlNode* element, void* target);
