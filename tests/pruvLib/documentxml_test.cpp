/*
 * Checks the XML layer beneath documents: XmlWriter's line layout and number formatting, XmlReader
 * parsing with optional wrapping of several top-level elements, the table kinds readHandlers
 * dispatches, parse errors with positions, and the file streams that convert line ends. Writer
 * tests use written() to capture output into an in-memory QBuffer. Reader tests load a QBuffer
 * into an XmlReader, then run a table over root() or through read(). Values and the record helpers
 * collect what the tables store, so one document can check every entry kind at once.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Doc/DocumentXml.h"

namespace documentxml_test {

namespace {

// Runs the steps on a writer over an in-memory buffer and returns its bytes, which keep LF line
// ends because no file stream is involved.
QByteArray written(const std::function<void(XmlWriter&)>& steps)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    XmlWriter writer(&buffer);
    steps(writer);
    return buffer.data();
}

// writeAttribute writes a one-line child element. openElement followed by writeTagAttribute puts
// real attributes in the start tag, and such an element closed with no children becomes
// self-closing.
TEST(XmlWriter, WritesIndentedLinesAndValueElements)
{
    const QByteArray text = written([](XmlWriter& w) {
        w.writeHeader();
        w.startElement("Doc");
        w.writeAttribute("uid", "1:2:3:4");
        w.writeAttribute("Count", int32_t(-3));
        w.writeAttribute("Mask", uint32_t(4000000000u));
        w.writeAttribute("Gain", 0.5);
        w.writeAttribute("Two", 2.0);
        // 0.1 is written as 0.10000000000000000555 while 0.5 and 2.0 stay short, so each double
        // reads back to the same value.
        w.writeAttribute("Tenth", 0.1);
        w.writeAttribute("Flag", "True");
        w.openElement("Tagged");
        w.writeTagAttribute("a", "1");
        w.endElement();
        // Holder has an attribute and then children, so its start tag ends with > and the children
        // are indented one more space.
        w.openElement("Holder");
        w.writeTagAttribute("b", "2");
        w.startElement("Inner");
        w.endElement();
        w.writeAttribute("Last", int32_t(0));
        w.endElement();
        // Only Doc is still open at this point, so the depth is 1.
        EXPECT_EQ(w.depth(), 1);
        w.endElement();
        w.endElement(); // unbalanced: ignored
        EXPECT_EQ(w.depth(), 0);
    });
    EXPECT_EQ(std::string(text.constData()), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                                             "<Doc>\n"
                                             " <uid>1:2:3:4</uid>\n"
                                             " <Count>-3</Count>\n"
                                             " <Mask>4000000000</Mask>\n"
                                             " <Gain>0.5</Gain>\n"
                                             " <Two>2</Two>\n"
                                             " <Tenth>0.10000000000000000555</Tenth>\n"
                                             " <Flag>True</Flag>\n"
                                             " <Tagged a=\"1\"/>\n"
                                             " <Holder b=\"2\">\n"
                                             "  <Inner>\n"
                                             "  </Inner>\n"
                                             "  <Last>0</Last>\n"
                                             " </Holder>\n"
                                             "</Doc>\n");
}

TEST(XmlWriter, InlineEndPutsTheEndTagOnTheSameLine)
{
    const QByteArray text = written([](XmlWriter& w) {
        w.startElement("A");
        w.setInlineEnd(true);
        w.endElement();
    });
    EXPECT_EQ(text, QByteArray("<A>\n</A>\n"));
}

// Values filled by one reader table with every kind of entry.
struct Values {
    int32_t i = 99, big = 0, negBig = 0, dup1 = 0, dup2 = 0, nested = 0;
    uint32_t u = 0, uBig = 0;
    double d = -1, nan = -1;
    float f = -1;
    // Each flag starts as the opposite of its expected result, so every boolean entry must
    // actually store a value.
    bool b[6] = {false, true, false, false, true, true};
    // Eight bytes, but the entry allows 4, so bytes 4 to 7 show whether the reader wrote past its
    // limit.
    char name[8];
    // Both start at 5 and must still be 5 afterwards.
    int32_t caseMismatch = 5, attr = 5;
    std::vector<std::string> anyNames;
    std::vector<std::string> calledWith;
};

// The catch-all callback records the name of each element it is handed.
void recordAny(const Zel::Q2::XmlNode* e, void* arg) { static_cast<Values*>(arg)->anyNames.push_back(e->name); }
void recordCall(const Zel::Q2::XmlNode* e, void* arg)
{
    // Records "name=text", using empty text when the element has none.
    static_cast<Values*>(arg)->calledWith.push_back(std::string(e->name) + "=" + (e->text ? e->text : ""));
}

void readValues(const Zel::Q2::XmlNode* element, void* arg)
{
    Values& v = *static_cast<Values*>(arg);
    // The nested entry makes "Nested" match as a direct child of Values, at that entry's place in
    // the table.
    const XML::Handler nestedTable[] = {XML::Handler::int32("Nested", &v.nested), XML::Handler::end()};
    const XML::Handler table[] = {
        XML::Handler::int32("I", &v.i),
        XML::Handler::int32("Big", &v.big),
        XML::Handler::int32("NegBig", &v.negBig),
        XML::Handler::uint32("U", &v.u),
        XML::Handler::uint32("UBig", &v.uBig),
        XML::Handler::float64("D", &v.d),
        XML::Handler::float64("NaN", &v.nan),
        XML::Handler::float32("F", &v.f),
        XML::Handler::boolean("B0", &v.b[0]),
        XML::Handler::boolean("B1", &v.b[1]),
        XML::Handler::boolean("B2", &v.b[2]),
        XML::Handler::boolean("B3", &v.b[3]),
        XML::Handler::boolean("B4", &v.b[4]),
        XML::Handler::boolean("B5", &v.b[5]),
        XML::Handler::chars("Name", v.name, 4),
        XML::Handler::int32("CASE", &v.caseMismatch),
        XML::Handler::int32("attr", &v.attr),
        XML::Handler::int32("Dup", &v.dup1),
        XML::Handler::int32("Dup", &v.dup2),
        XML::Handler::nested(nestedTable),
        XML::Handler::call("Called", &recordCall), // no argument: the context
        XML::Handler::any(&recordAny),
        XML::Handler::int32("Never", &v.i), // behind the catch-all
        XML::Handler::end(),
    };
    // Entries are tried in table order and the first match is used. So the second "Dup" entry and
    // "Never", which sits behind the catch-all, get nothing. "case" does not match "CASE" and
    // falls through to the catch-all.
    XML::readHandlers(element, table, &v);
}

const char kValues[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                       "<Values attr=\"7\">\n"
                       " <I>  -42xyz</I>\n"
                       " <Big>3000000000</Big>\n"
                       " <NegBig>-3000000000</NegBig>\n"
                       " <U>-1</U>\n"
                       " <UBig>5000000000</UBig>\n"
                       " <D>1,5</D>\n"
                       " <NaN>abc</NaN>\n"
                       " <F>2.5e2</F>\n"
                       " <B0>True</B0><B1>False</B1><B2>yes</B2><B3>1</B3><B4>0</B4><B5></B5>\n"
                       " <Name>abcdefghij</Name>\n"
                       " <case>1</case>\n"
                       " <Dup>3</Dup>\n"
                       " <Nested>8</Nested>\n"
                       " <Called>c</Called>\n"
                       " <Other>x</Other>\n"
                       " <Never>1</Never>\n"
                       "</Values>\n";

TEST(XmlReader, TableKindsReadTheirValues)
{
    QBuffer buffer;
    buffer.setData(kValues);
    buffer.open(QIODevice::ReadOnly);
    // Wrapping is on, and the Values entry carries its own &v, so the null context passed to read
    // is never used by it.
    XmlReader reader(&buffer, true);
    Values v;
    // Filling the buffer with 'Z' makes any byte the reader leaves untouched visible.
    std::memset(v.name, 'Z', sizeof v.name);
    const XML::Handler top[] = {XML::Handler::call("Values", &readValues, &v), XML::Handler::end()};
    reader.read(top, nullptr);

    EXPECT_EQ(v.i, -42);
    EXPECT_EQ(v.big, INT32_MAX); // 32-bit strtol saturates
    EXPECT_EQ(v.negBig, INT32_MIN);
    // "-1" into a uint32 gives 4294967295, and "5000000000" saturates to the same value.
    EXPECT_EQ(v.u, 4294967295u);
    EXPECT_EQ(v.uBig, 4294967295u);
    // "1,5" reads as 1.5, while "abc" reads as 0 and overwrites the -1.
    EXPECT_EQ(v.d, 1.5);
    EXPECT_EQ(v.nan, 0.0);
    EXPECT_EQ(v.f, 250.0f);
    // "True", "yes" and "1" read as true; "False", "0" and empty text read as false.
    const bool expectedBools[6] = {true, false, true, true, false, false};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(v.b[i], expectedBools[i]) << "B" << i;
    // The buffer is always terminated and nothing past it is touched.
    EXPECT_STREQ(v.name, "abc");
    EXPECT_EQ(std::string(v.name + 4, 4), "ZZZZ");
    EXPECT_EQ(v.caseMismatch, 5);
    EXPECT_EQ(v.attr, 5); // attribute nodes are never handed to a table
    EXPECT_EQ(v.dup1, 3);
    EXPECT_EQ(v.dup2, 0);
    EXPECT_EQ(v.nested, 8);
    EXPECT_EQ(v.calledWith, std::vector<std::string>{"Called=c"});
    EXPECT_EQ(v.anyNames, (std::vector<std::string>{"case", "Other", "Never"}));
}

TEST(XmlReader, BufferEntriesOfSizeOneAndZero)
{
    QBuffer buffer;
    buffer.setData("<A><S>xyz</S><T>xyz</T></A>");
    buffer.open(QIODevice::ReadOnly);
    // Without wrapping, root() is the A element itself.
    XmlReader reader(&buffer, false);
    char one[2] = {'Z', 'Z'};
    char none[1] = {'Z'};
    const XML::Handler inner[] = {XML::Handler::chars("S", one, 1), XML::Handler::chars("T", none, 0),
                                  XML::Handler::end()};
    XML::readHandlers(reader.root(), inner, nullptr);
    // With size 1, only the terminator is stored; with size 0, nothing is written at all.
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(one[1], 'Z');
    EXPECT_EQ(none[0], 'Z');
}

// Stored numbers beyond the range of their variable (infinite when read)
// leave the variable as it was.
TEST(XmlReader, NumbersBeyondTheRangeLeaveTheValue)
{
    QBuffer buffer;
    buffer.setData("<A><D>1e999</D><E>-1e999</E><F>1e300</F><G>-1e39</G><H>2.5e38</H></A>");
    buffer.open(QIODevice::ReadOnly);
    XmlReader reader(&buffer, false);
    double d = 1.5, e = 1.5;
    float f = 0.5f, g = 0.5f, h = 0.5f;
    const XML::Handler table[] = {XML::Handler::float64("D", &d), XML::Handler::float64("E", &e),
                                  XML::Handler::float32("F", &f), XML::Handler::float32("G", &g),
                                  XML::Handler::float32("H", &h), XML::Handler::end()};
    // 1e300 and -1e39 are out of range for float and are skipped, but 2.5e38 is in range and is
    // stored.
    XML::readHandlers(reader.root(), table, nullptr);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(e, 1.5);
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(g, 0.5f);
    EXPECT_EQ(h, 2.5e38f);
}

// Returns the names of the top-level elements that read hands to a catch-all table.
std::vector<std::string> topLevelNames(const QByteArray& text, bool wrap)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    XmlReader reader(&buffer, wrap);
    const XML::Handler table[] = {XML::Handler::any(&recordAny), XML::Handler::end()};
    Values v;
    reader.read(table, &v);
    return v.anyNames;
}

TEST(XmlReader, WrappingAllowsSeveralTopLevelElements)
{
    using Names = std::vector<std::string>;
    EXPECT_EQ(topLevelNames("<?xml version=\"1.0\" ?>\n<A/>\n", true), Names{"A"});
    EXPECT_EQ(topLevelNames("<?xml version=\"1.0\" ?>\n<A/>\n<B>1</B>\n<C></C>\n", true), (Names{"A", "B", "C"}));
    EXPECT_EQ(topLevelNames("<A/><B/>", true), (Names{"A", "B"})); // no header: wrapped at the start
    // Unwrapped input is parsed as one tree, so only A is reported.
    EXPECT_EQ(topLevelNames("<A/><B/>", false), Names{"A"});        // unwrapped: one tree
}

TEST(XmlReader, UnparsableInputThrowsParseExceptionWithItsPosition)
{
    // One start tag a line: the first beyond the nesting limit is on line
    // 256 when wrapped (the wrapping element takes a level), else on 257.
    QByteArray deep;
    for (int i = 0; i < 400; ++i)
        deep += "<a>\n";
    const QByteArray declaration = "<?xml version=\"1.0\" ?>\n";
    const char* const tooDeep = "elements nested too deeply";
    struct Case {
        QByteArray text;
        bool wrap;
        const char* message;
        int line, column;
    } cases[] = {
        {QByteArray(), true, "no content", 1, 1},
        {QByteArray(), false, "no content", 1, 1},
        {"\n  not xml", false, "not XML: text before the first element", 2, 3},
        {"</x>", false, "closing tag before any element", 1, 1},
        {declaration + "<!-- c -->\n  </x>", false, "closing tag before any element", 3, 3},
        {"<!-- only a comment -->", false, "no element", 1, 24},
        {deep, true, tooDeep, 256, 1},
        {declaration + deep, true, tooDeep, 257, 1},
        {"  " + deep, true, tooDeep, 256, 1},
        {deep, false, tooDeep, 257, 1},
    };
    for (const Case& c : cases) {
        QBuffer buffer;
        buffer.setData(c.text);
        buffer.open(QIODevice::ReadOnly);
        try {
            // Parsing happens in the constructor, so the exception comes from constructing the
            // reader.
            XmlReader reader(&buffer, c.wrap);
            ADD_FAILURE() << "no exception for " << c.text.left(20).constData();
        } catch (const XML::ParseException& e) {
            SCOPED_TRACE(c.text.left(30).constData());
            EXPECT_EQ(e.message.toStdString(), c.message);
            EXPECT_EQ(e.line, c.line);
            EXPECT_EQ(e.column, c.column);
        }
    }
}

} // namespace

namespace {

TEST(XmlFileStreams, CrLfOnDiskAndAppendMode)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("log.xml");
    {
        // Each stream lives in its own block and is destroyed before the next one opens or the
        // file is read.
        XML::FileOutputStream out(file);
        XmlWriter writer(&out);
        writer.startElement("A");
        writer.endElement();
    }
    {
        XML::FileOutputStream out(file, true); // appends
        XmlWriter writer(&out);
        writer.writeAttribute("B", int32_t(1));
    }
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // LF from the writer becomes CR LF on disk, and the append keeps the first write.
    EXPECT_EQ(raw.readAll(), QByteArray("<A>\r\n</A>\r\n<B>1</B>\r\n"));
    raw.close();

    XML::FileInputStream in(file);
    // The input stream turns CR LF back into LF.
    EXPECT_EQ(in.readAll(), QByteArray("<A>\n</A>\n<B>1</B>\n"));
    {
        // Opening without append empties the file even though nothing is written.
        XML::FileOutputStream replace(file); // without append: replaced
    }
    EXPECT_EQ(QFileInfo(file).size(), 0);

    // An unopenable path makes each stream's constructor throw FileException.
    EXPECT_THROW(XML::FileOutputStream(dir.filePath("no/folder.xml")), XML::FileException);
    EXPECT_THROW(XML::FileInputStream(dir.filePath("missing.xml")), XML::FileException);
    EXPECT_THROW(XML::FileInputStream{QString()}, XML::FileException);
}

} // namespace

} // namespace documentxml_test
