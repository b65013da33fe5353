/*
 * Tests the XML node tree, its writer, the parser entry points and the text helpers. A tree is
 * made of XmlNode records linked by firstChild and next, with attributes kept in the child list
 * and marked by isAttribute. addChild builds trees, writeXml turns one into CRLF lines with tab
 * indentation, and parseXml, parseXmlText and parseXmlElement rebuild them. Round trips compare
 * both the dump picture and the written bytes. Comma-locale tests need de_DE.UTF-8 installed.
 */
#include "zelXml.h"

#include <clocale>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace xml_test {

using namespace Zel::Q2;

namespace {

struct NodeDeleter {
    void operator()(XmlNode* n) const { delete n; }
};
using NodePtr = std::unique_ptr<XmlNode, NodeDeleter>;

struct TextDeleter {
    // writeXml, decodeXmlText and bytesToHex hand back new[] arrays, released here with delete[].
    void operator()(char* t) const { delete[] t; }
};
using TextPtr = std::unique_ptr<char[], TextDeleter>;

NodePtr parse(const std::string& text, XmlParseError* error = nullptr)
{
    // The string's byte count is passed, so the parser sees exactly text.size() bytes and does not
    // rely on a terminator.
    return NodePtr(parseXml(text.data(), int32_t(text.size()), error));
}

std::string write(const XmlNode* root, const char* encoding = "UTF-8")
{
    int32_t length = -1;
    TextPtr text(writeXml(root, &length, encoding));
    // The reported length must equal the text up to its first zero, so the written text holds no
    // embedded zero.
    EXPECT_EQ(size_t(length), std::strlen(text.get()));
    return std::string(text.get(), size_t(length));
}

// Compact picture of a tree: element name, ="text" when it has one, its
// children in parentheses; attributes as @name or @name="value".
std::string dump(const XmlNode* node)
{
    std::string out;
    // Walks the sibling chain in a loop and recurses only into children, so recursion depth
    // follows nesting and not list length.
    for (; node; node = node->next) {
        if (!out.empty())
            out += ' ';
        if (node->isAttribute)
            out += '@';
        out += node->name ? node->name : "?";
        if (node->text)
            out += "=\"" + std::string(node->text) + "\"";
        if (node->firstChild)
            out += "(" + dump(node->firstChild) + ")";
    }
    return out;
}

NodePtr element(const char* name, const char* text = nullptr)
{
    NodePtr n(new XmlNode);
    n->init(name, text, false);
    return n;
}

// Switches the process to a locale with a decimal comma for one test.
class CommaLocale {
public:
    CommaLocale()
    {
        // A null locale argument only queries the current one. The name is copied at once because
        // a later setlocale call may overwrite the returned string.
        const char* old = std::setlocale(LC_ALL, nullptr);
        _old = old ? old : "C";
        _active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    // The old locale is restored on destruction, so the comma locale does not leak into later
    // tests.
    ~CommaLocale() { std::setlocale(LC_ALL, _old.c_str()); }
    bool active() const { return _active; }

private:
    std::string _old;
    bool _active;
};

const char* const kSixLines = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                              "<Q2Patch Version=\"1.0\">\r\n"
                              "\t<Q2Part Type=\"Q2Part\">\r\n"
                              "\t\t<Level>0.5</Level>\r\n"
                              "\t</Q2Part>\r\n"
                              "</Q2Patch>\r\n";

} // namespace

// ---------------------------------------------------------------- writer

TEST(XmlWriter, PatchExampleIsWrittenByteExactUnderACommaLocale)
{
    CommaLocale locale;
    ASSERT_TRUE(locale.active()) << "de_DE.UTF-8 is not installed";

    NodePtr root = element("Q2Patch");
    // Version goes at the end of root's children as an attribute; %.1f must give 1.0 with a point
    // despite the comma locale.
    XmlNode* version = root->addChild(XmlNode::kAttribute | XmlNode::kAsLastChild, "Version", "%.1f", 1.0);
    // Flag 0 inserts the new node right after version, making Q2Part root's next child.
    XmlNode* part = version->addChild(0, "Q2Part", nullptr); // next sibling: an element child
    // Type becomes part's last child as an attribute, and Level is inserted after Type as an
    // element with text 0.5.
    part->addChild(3, "Type", "%s", "Q2Part")->addChild(0, "Level", "%g", 0.5);

    EXPECT_EQ(write(root.get()), kSixLines);

    // Parse and write again: the same bytes.
    NodePtr back = parse(kSixLines);
    ASSERT_TRUE(back);
    EXPECT_EQ(dump(back.get()), "Q2Patch(@Version=\"1.0\" Q2Part(@Type=\"Q2Part\" Level=\"0.5\"))");
    EXPECT_EQ(write(back.get()), kSixLines);
}

TEST(XmlWriter, LayoutOfEveryNodeShape)
{
    NodePtr root = element("r");
    root->addChild(3, "q", "%s", "a\"b&c'd<e>f");
    root->addChild(2, "text", "%s", "only text");
    root->addChild(2, "empty", nullptr);
    // The expected <x/> below shows that an attribute added without a value is written as an empty
    // child element.
    root->addChild(2, "nullAttr", nullptr)->addChild(3, "x", nullptr); // attribute without value
    XmlNode* mixed = root->addChild(2, "mixed", "%s", "t");
    mixed->addChild(2, "c", nullptr);
    XmlNode* nameless = root->addChild(2, "gone", nullptr);
    // The name array is released with delete[] and the pointer nulled, so the node no longer
    // refers to freed memory.
    delete[] nameless->name;
    nameless->name = nullptr; // nodes without a name are not written

    // A null encoding drops it from the declaration. Text-only elements fit on one line, childless
    // ones without text self-close, and mixed content puts its text on its own line before the
    // children.
    EXPECT_EQ(write(root.get(), nullptr),
              "<?xml version=\"1.0\"?>\r\n"
              "<r q=\"a&quot;b&amp;c&apos;d&lt;e&gt;f\">\r\n"
              "\t<text>only text</text>\r\n"
              "\t<empty/>\r\n"
              "\t<nullAttr>\r\n"
              "\t\t<x/>\r\n"
              "\t</nullAttr>\r\n"
              "\t<mixed>\r\n"
              "\t\tt\r\n"
              "\t\t<c/>\r\n"
              "\t</mixed>\r\n"
              "</r>\r\n");
    // A null root still yields the declaration, and an empty encoding is left out just like a null
    // one.
    EXPECT_EQ(write(nullptr, ""), "<?xml version=\"1.0\"?>\r\n");
}

TEST(XmlWriter, EscapedTextsReadBackUnchanged)
{
    // Each text is written both as an attribute value and as element text; &amp; must come back as
    // those five characters, not as &.
    const char* texts[] = {"say \"hi\"", "a->b", "<", "x < y && y > z", "it's", "&amp;", "a&b", "tail&"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        NodePtr root = element("r");
        root->addChild(3, "v", "%s", t)->addChild(0, "e", "%s", t);
        NodePtr back = parse(write(root.get()));
        ASSERT_TRUE(back && back->firstChild && back->firstChild->next);
        EXPECT_STREQ(back->firstChild->text, t);
        EXPECT_STREQ(back->firstChild->next->text, t);
    }
}

TEST(XmlWriter, RoundTripOfAWiderTree)
{
    NodePtr root = element("Q2Instance");
    root->addChild(3, "Version", "%d", 3)->addChild(1, "Name", "%s", "Grand <A>");
    for (int i = 0; i < 4; ++i) {
        XmlNode* patch = root->addChild(2, "Q2Patch", nullptr);
        patch->addChild(3, "Index", "%d", i);
        patch->addChild(2, "Level", "%.4f", 0.25 * i);
        XmlNode* part = patch->addChild(2, "Q2Part", nullptr);
        part->addChild(3, "Type", "%s", "ProSampler");
        part->addChild(2, "Mute", "%s", i % 2 ? "On" : "Off");
        part->addChild(2, "Nothing", nullptr);
    }
    // Writing, parsing and writing again must give the same bytes, and the parsed tree must give
    // the same dump as the built one.
    const std::string once = write(root.get());
    NodePtr back = parse(once);
    ASSERT_TRUE(back);
    EXPECT_EQ(dump(back.get()), dump(root.get()));
    EXPECT_EQ(write(back.get()), once);
}

// ---------------------------------------------------------------- addChild

TEST(XmlAddChild, PlacementTextsAndLimits)
{
    NodePtr root = element("r");
    XmlNode* a = root->addChild(2, "a", nullptr);
    XmlNode* c = a->addChild(0, "c", nullptr);
    // Flag 0 links the new node directly after a, ahead of the c that was already there.
    XmlNode* b = a->addChild(0, "b", nullptr); // inserted between a and c
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(root->addChild(2, nullptr, "x"), nullptr);
    EXPECT_EQ(dump(root.get()), "r(a b c)");

    // A format up to 128 characters is formatted; a longer one is the text as it stands.
    std::string percent128 = "%d" + std::string(126, 'x');
    XmlNode* formatted = root->addChild(2, "f", percent128.c_str(), 5);
    EXPECT_EQ(std::string(formatted->text), "5" + std::string(126, 'x'));
    // 5 + 124 = 129 characters is over the limit, so the text keeps %d as written and the 5 is not
    // used.
    std::string long129 = "100%d" + std::string(124, 'y');
    XmlNode* literal = root->addChild(2, "l", long129.c_str(), 5);
    EXPECT_EQ(std::string(literal->text), long129);

    // Formatted text stops at 1023 characters.
    std::string big(3000, 'z');
    XmlNode* cut = root->addChild(2, "big", "%s", big.c_str());
    EXPECT_EQ(std::strlen(cut->text), 1023u);

    XmlNode* attr = root->addChild(1, "at", nullptr);
    EXPECT_EQ(attr->isAttribute, 1);
    EXPECT_EQ(attr->text, nullptr);
}

TEST(XmlAddChild, NumbersUseThePointUnderACommaLocale)
{
    CommaLocale locale;
    ASSERT_TRUE(locale.active());
    NodePtr root = element("r");
    XmlNode* n = root->addChild(2, "n", "%.4f %g %e", 0.5, -1.25, 1500.0);
    EXPECT_STREQ(n->text, "0.5000 -1.25 1.500000e+03");
}

// ---------------------------------------------------------------- parser

TEST(XmlParser, AcceptedSyntax)
{
    struct Case {
        const char* input;
        const char* tree;
    };
    const Case cases[] = {
        {"<?xml version=\"1.0\"?>\r\n<a x=\"1\"/>", "a(@x=\"1\")"},
        {"  \r\n\t<a x='1' y=\"2\"></a>", "a(@x=\"1\" @y=\"2\")"},
        // entities; numeric references stay
        {"<a>&lt;&gt;&amp;&quot;</a>", "a=\"<>&\"\""},
        {"<a>&apos;&#65;</a>", "a=\"'&#65;\""},
        {"<a>x&lt;</a>", "a=\"x<\""},
        {"<a>x&am</a>", "a=\"x&am\""},
        {"<a>&bogus;</a>", "a=\"&bogus;\""},
        // line breaks after the start tag go, spaces and trailing characters stay
        {"<a>\n  word  </a>", "a=\"  word  \""},
        {"<a>\r\n\thi\r\n</a>", "a=\"hi\r\n\""},
        // attribute value ends at "=": the rest is a further attribute without value
        {"<a x=\"b=c\"/>", "a(@x=\"b\" @c)"},
        {"<a x=\"\"/>", "a(@x)"},
        {"<a x = \"1\"/>", "a(@x @1)"},
        {"<a x/>", "a(@x)"},
        {"<a x=\"a b/c\"/>", "a(@x=\"a b/c\")"},
        // children
        {"<a><b/><c>1</c></a>", "a(b c=\"1\")"},
        {"<a>t<b/>between<c/></a>", "a=\"t\"(b c)"},
        {"<a><!-- note --><?pi x?><b/></a>", "a(b)"},
        {"<a><b></a>", "a(b)"},
        {"<a><b></c></a>", "a(b)"},
        {"<a q=\"1\"><b r=\"2\"><c/></b></a>", "a(@q=\"1\" b(@r=\"2\" c))"},
        // root: text after it is ignored; an unfinished input keeps what it read
        {"<a/><b/>", "a"},
        {"<!DOCTYPE a><a/>", "a"},
        {"<a x=\"1\"", "a(@x=\"1\")"},
        {"<a>text", "a=\"text\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Preset to an error, so the test sees the parser store None on success.
        XmlParseError error = XmlParseError::NotXml;
        NodePtr root = parse(c.input, &error);
        ASSERT_TRUE(root);
        EXPECT_EQ(error, XmlParseError::None);
        EXPECT_EQ(dump(root.get()), c.tree);
    }
}

TEST(XmlParser, RejectedInput)
{
    struct Case {
        const char* input;
        XmlParseError error;
    };
    const Case cases[] = {
        {"x<a/>", XmlParseError::NotXml},
        {"\r\n {\"a\":1}", XmlParseError::NotXml},
        {"</a><b/>", XmlParseError::ClosingTagFirst},
        {"<?xml version=\"1.0\"?></a>", XmlParseError::ClosingTagFirst},
        {"   ", XmlParseError::NoElement},
        {"<!-- only a comment -->", XmlParseError::NoElement},
        {"< a/>", XmlParseError::NoElement},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Preset to None, so each case proves the parser stores its own error.
        XmlParseError error = XmlParseError::None;
        EXPECT_EQ(parse(c.input, &error), nullptr);
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(parseXml(nullptr, 10), nullptr);
}

TEST(XmlParser, WithoutLengthStopsAtTheTerminator)
{
    // Bytes after the NUL belong to nobody: they must not become content.
    const char buffer[] = "<a><b/>\0<c/><d/></a>";
    // parseXmlText stops at the first zero, so only <a><b/> is seen, and the unfinished a keeps
    // child b.
    NodePtr root(parseXmlText(buffer));
    ASSERT_TRUE(root);
    EXPECT_EQ(dump(root.get()), "a(b)");

    // With the full byte count the parser reads past the zero and picks up c and d as well.
    NodePtr sized(parseXml(buffer, int32_t(sizeof buffer - 1)));
    ASSERT_TRUE(sized);
    EXPECT_EQ(dump(sized->firstChild), "b c d");

    // Exactly as many bytes as the text: nothing is read beyond it.
    const std::string text = "<a>tail";
    std::vector<char> exact(text.begin(), text.end());
    exact.push_back('\0');
    NodePtr tail(parseXmlText(exact.data()));
    ASSERT_TRUE(tail);
    EXPECT_STREQ(tail->text, "tail");
}

// A byte count is the whole input: nothing, one byte, or a count that turned
// negative in a 32-bit cast reads no byte beyond the caller's buffer.
TEST(XmlParser, SizedInputNeverReadsPastItsBytes)
{
    for (int32_t length : {0, 1, -1, INT32_MIN}) {
        SCOPED_TRACE(length);
        // One byte in its own allocation, so any read beyond it leaves the buffer.
        const std::unique_ptr<char[]> one(new char[1]{'<'});
        XmlParseError error = XmlParseError::None;
        // Every count must fail with some error: 0 gives no bytes, 1 gives a lone <, and the
        // negative counts must be turned down.
        EXPECT_EQ(parseXml(one.get(), length, &error), nullptr);
        EXPECT_NE(error, XmlParseError::None);
    }
    EXPECT_EQ(parseXmlText(nullptr), nullptr);
}

TEST(XmlParser, NestingIsBounded)
{
    auto nested = [](int levels) {
        std::string s;
        for (int i = 0; i < levels; ++i)
            s += "<e>";
        for (int i = 0; i < levels; ++i)
            s += "</e>";
        return s;
    };
    XmlParseError error = XmlParseError::None;
    // Exactly kMaxXmlDepth nested elements are accepted, counted along the firstChild chain.
    NodePtr deepest = parse(nested(kMaxXmlDepth), &error);
    ASSERT_TRUE(deepest);
    EXPECT_EQ(error, XmlParseError::None);
    int depth = 0;
    for (const XmlNode* n = deepest.get(); n; n = n->firstChild)
        ++depth;
    EXPECT_EQ(depth, kMaxXmlDepth);

    EXPECT_EQ(parse(nested(kMaxXmlDepth + 1), &error), nullptr);
    EXPECT_EQ(error, XmlParseError::TooDeep);

    // Far deeper, unclosed, and without a length: an error, not a crash.
    std::string hostile;
    for (int i = 0; i < 200000; ++i)
        hostile += "<e a=\"1\">";
    // 200000 unclosed starts without a length must end at the depth limit with TooDeep.
    EXPECT_EQ(parseXmlText(hostile.c_str(), &error), nullptr);
    EXPECT_EQ(error, XmlParseError::TooDeep);

    int32_t position = -1;
    std::string content = "<x>" + nested(kMaxXmlDepth) + "</x></outer>";
    // parseXmlElement counts depth from where it starts: x adds one level on top of the
    // kMaxXmlDepth inside it.
    EXPECT_EQ(parseXmlElement(content.data(), int32_t(content.size()), &position, &error), nullptr);
    EXPECT_EQ(error, XmlParseError::TooDeep);
}

TEST(XmlParser, LongSiblingListsParseWriteAndFree)
{
    // Sibling chains are walked, not recursed: a wide document is no risk.
    std::string text = "<r>";
    for (int i = 0; i < 200000; ++i)
        text += "<i/>";
    text += "</r>";
    NodePtr root = parse(text);
    ASSERT_TRUE(root);
    size_t count = 0;
    for (const XmlNode* n = root->firstChild; n; n = n->next)
        ++count;
    EXPECT_EQ(count, 200000u);
    // 40 bytes for the declaration with encoding, 5 for <r> and CRLF, 7 for each tab, <i/> and
    // CRLF, and 6 for </r> and CRLF.
    EXPECT_EQ(write(root.get()).size(), 40u + 5 + 200000u * 7 + 6);
}

TEST(XmlParser, ElementChainAndPosition)
{
    const std::string content = "<b/>text<c x=\"1\">2</c></a>rest";
    int32_t position = -1;
    // Parses sibling elements up to the closing tag that ends their parent, keeps no text found
    // between them, and sets position just past that tag.
    NodePtr chain(parseXmlElement(content.data(), int32_t(content.size()), &position));
    EXPECT_EQ(dump(chain.get()), "b c=\"2\"(@x=\"1\")");
    EXPECT_EQ(content.substr(size_t(position)), "rest");

    // Without a position pointer, only the first element is parsed.
    NodePtr first(parseXmlElement(content.data(), int32_t(content.size()), nullptr));
    EXPECT_EQ(dump(first.get()), "b");
}

TEST(XmlParser, TokenReader)
{
    struct Case {
        const char* source;
        bool spaces, quotes;
        int32_t consumed;
        const char* text; // null: no token
    };
    // Without spaces a token ends at a space or /. With spaces it runs on to " or =, and with
    // quotes as well it ends only at <. A final &quot decodes without its semicolon; &quo does
    // not.
    const Case cases[] = {
        {"ab cd", false, false, 2, "ab"},
        {"ab/cd", false, false, 2, "ab"},
        {"ab cd/e\"", true, false, 7, "ab cd/e"},
        {"a=b", true, false, 1, "a"},
        {"a\"b'c=d>e<f", true, true, 9, "a\"b'c=d>e"},
        {"<x", true, true, 0, nullptr},
        {"a&amp;b c", true, false, 9, "a&b c"},
        {"&quot", true, true, 5, "\""},
        {"&quo", true, true, 4, "&quo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // A non-null dummy value lets the test see the function store null when there is no token.
        char* out = reinterpret_cast<char*>(1);
        // The return value is the count of source bytes read, which can exceed the decoded length
        // when entities are decoded.
        EXPECT_EQ(decodeXmlText(out, c.source, int32_t(std::strlen(c.source)), c.spaces, c.quotes), c.consumed);
        TextPtr owned(out);
        if (c.text)
            EXPECT_STREQ(out, c.text);
        else
            EXPECT_EQ(out, nullptr);
    }
}

// ---------------------------------------------------------------- helpers

TEST(XmlHelpers, ParseFloatInBothLocales)
{
    struct Case {
        const char* text;
        float expected; // 7.25 = left unchanged
    };
    // Comma and point both work as decimal separators in either locale. Parsing stops at trailing
    // characters, an exponent without digits is dropped, and input without digits leaves the
    // output alone.
    const Case cases[] = {
        {" -1,5", -1.5f}, {"2.5e2", 250.0f}, {"abc", 7.25f}, {".25", 0.25f},  {"7.", 7.0f},
        {"+3", 3.0f},     {"\t4", 4.0f},     {"1.5E-1", 0.15f}, {"12px", 12.0f}, {"-", 7.25f},
        {"e5", 7.25f},    {"1e", 1.0f},      {",", 7.25f},    {"", 7.25f},     {"0.1", 0.1f},
        {"-0,125e+1", -1.25f},
    };
    for (int pass = 0; pass < 2; ++pass) {
        std::unique_ptr<CommaLocale> locale;
        if (pass == 1) {
            locale = std::make_unique<CommaLocale>();
            ASSERT_TRUE(locale->active());
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + (pass ? " (comma locale)" : ""));
            float out = 7.25f;
            parseXmlFloat(c.text, out);
            EXPECT_EQ(out, c.expected);
        }
    }
    float untouched = 3.0f;
    parseXmlFloat(nullptr, untouched);
    EXPECT_EQ(untouched, 3.0f);
}

TEST(XmlHelpers, GetBool)
{
    struct Case {
        const char* text;
        bool expected;
    };
    // On matches in any letter case; true, True, 1 and 10 count as true; anything else, including
    // yes and null, is false.
    const Case cases[] = {{"On", true},   {"on", true},  {"oN", true},   {"Off", false}, {"true", true},
                          {"True", true}, {"1", true},   {"10", true},   {"0", false},   {"yes", false},
                          {"O", false},   {"", false},   {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        XmlNode n;
        n.init("b", c.text, false);
        EXPECT_EQ(n.getBool(), c.expected);
    }
}

TEST(XmlHelpers, BytesToHex)
{
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    TextPtr hex(bytesToHex(bytes, 3));
    EXPECT_STREQ(hex.get(), "00AB7F");
    TextPtr empty(bytesToHex(bytes, 0));
    EXPECT_STREQ(empty.get(), "");
    // Null bytes give null, while a count of zero gives an empty string.
    EXPECT_EQ(bytesToHex(nullptr, 3), nullptr);
}

TEST(XmlNodeLifetime, DestroyLeavesAnEmptyReusableNode)
{
    XmlNode n;
    n.init("a", "t", true);
    // c becomes a child with its own sibling d, and s becomes n's sibling, so destroy has both
    // children and a next link to clear.
    n.addChild(2, "c", "%d", 1)->addChild(0, "d", nullptr);
    n.addChild(0, "s", nullptr);
    // destroy clears the name, text, child and next pointers but leaves the node itself, which
    // lives on the stack and can be initialised again.
    n.destroy();
    EXPECT_EQ(n.name, nullptr);
    EXPECT_EQ(n.text, nullptr);
    EXPECT_EQ(n.firstChild, nullptr);
    EXPECT_EQ(n.next, nullptr);
    n.init("b", nullptr, false);
    EXPECT_STREQ(n.name, "b");
}

} // namespace xml_test
