/*
 * Exercises the document layer: uid text forms and parsing, saving a DocumentObject subclass as
 * line-per-value XML and loading it back through handler tables, the error codes load and save
 * return, the creator registry, and uid registration with a CommandManager. TestDoc is the shared
 * subject. Its writeAttributes decides what save emits, while readXml and loadFile map a file back
 * onto its fields, so the round-trip tests rely on the two staying in step. DashedUids changes a
 * process-wide switch for one scope, so any test comparing uid text must create it before saving.
 * Each fixture test writes its files into its own QTemporaryDir.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "Doc/CommandManager.h"
#include "Doc/DocumentObject.h"
#include "Doc/LibraryContext.h"
#include "File/LibraryHelpers.h"

namespace document_test {

namespace {

using Zel::Q2::XmlNode;

// A small document with one value of each common kind.
class TestDoc : public DocumentObject {
public:
    // save writes this element name at the top level, and loadFile's table matches the same
    // "TestDoc" string, so the two must change together.
    const char* elementName() const override { return "TestDoc"; }
    // The order of these calls is the order of the child lines in the saved file, and the
    // byte-exact test below depends on it; the base call writes the uid line first.
    void writeAttributes(XmlWriter& writer) override
    {
        DocumentObject::writeAttributes(writer);
        // The saved-file test expects <, & and " to be escaped here while > stays as it is.
        writer.writeAttribute("Name", xmlEscapedUtf8(name));
        writer.writeAttribute("Gain", gain);
        writer.writeAttribute("Count", count);
        // The words True/False are what the boolean table entry reads back as true and false.
        writer.writeAttribute("Flag", flag ? "True" : "False");
    }
    // Each entry binds a child element name to a field; there is no catch-all entry, so child
    // elements with other names are passed over.
    void readXml(const XmlNode* element) override
    {
        // readUidAttribute makes the whole load fail with Err::XmlParse when the uid text does not
        // parse (see FailuresComeBackAsCodes).
        const XML::Handler table[] = {
            XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
            XML::Handler::call("Name", &readTextValue, &name),
            XML::Handler::float64("Gain", &gain),
            XML::Handler::int32("Count", &count),
            XML::Handler::boolean("Flag", &flag),
            XML::Handler::end(),
        };
        XML::readHandlers(element, table, this);
    }
    // Passes load a one-entry table, so only a top-level TestDoc element is read into this object
    // and other top-level elements are skipped. It returns 0 on success, else an Err code.
    ErrorCode loadFile(const QString& file)
    {
        const XML::Handler table[] = {XML::Handler::call("TestDoc", &DocumentObject::readObjectXml, this),
                                      XML::Handler::end()};
        return load(file, table);
    }

    QString name;
    double gain = 0.0;
    int32_t count = 0;
    bool flag = false;
};

// Sets the dashedUids switch for one scope.
struct DashedUids {
    // The old value is saved first and restored by the destructor, so the switch is reset even
    // when an ASSERT returns early from the test.
    explicit DashedUids(bool on) : saved(LibrarySwitches::dashedUids.load()) { LibrarySwitches::dashedUids = on; }
    ~DashedUids() { LibrarySwitches::dashedUids = saved; }
    bool saved;
};

// An unopenable file yields an empty array, so a later comparison fails instead of crashing.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE in a void helper returns only from this helper; the calling test carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The words are chosen so the dashed and colon forms below can be checked digit by digit.
const Uid kUid{0x01234567u, 0x89abcdefu, 0x00112233u, 0x44556677u};

// The dashed form pads every group with zeros, while the colon form writes each word as unpadded
// hex, so the zero uid becomes "0:0:0:0".
TEST(Uid, TextFormsAreByteExact)
{
    EXPECT_EQ(uidText(kUid, true), QByteArray("01234567-89ab-cdef-0011-223344556677"));
    EXPECT_EQ(uidText(kUid, false), QByteArray("1234567:89abcdef:112233:44556677"));
    EXPECT_EQ(uidText(Uid{}, true), QByteArray("00000000-0000-0000-0000-000000000000"));
    EXPECT_EQ(uidText(Uid{}, false), QByteArray("0:0:0:0"));
}

TEST(Uid, DashedFormShowsTheThirdFieldBeforeTheSecond)
{
    // The platform id's second field is the low half of w1, its third the
    // high half: the dashed text writes the high half first.
    Uid uid = Uid::create();
    // With w1 = 0x22221111, the nine characters from index 9 (just after the first group and its
    // dash) must read "2222-1111".
    uid.w1 = 0x2222u << 16 | 0x1111u;
    const QByteArray text = uidText(uid, true);
    EXPECT_EQ(text.mid(9, 9), QByteArray("2222-1111"));
}

TEST(Uid, ParseTableOfCases)
{
    // Each case gives the input, whether parsing succeeds, and the uid expected on success. For
    // "1-2-3-4-500000006", w1 = 0x20003 from groups 2 and 3, and the 64-bit last group 0x500000006
    // splits into 5 and 6, so w2 = 4<<16|5 = 0x40005 and w3 = 6. "1-2-3-4" has only four groups
    // and fails.
    struct Case {
        const char* text;
        bool ok;
        Uid uid;
    } cases[] = {
        {"01234567-89ab-cdef-0011-223344556677", true, kUid},
        {"01234567-89AB-CDEF-0011-223344556677", true, kUid},
        {"1234567:89abcdef:112233:44556677", true, kUid},
        {"1:2:3:4", true, {1, 2, 3, 4}},
        {" 1: 2: 3: 4", true, {1, 2, 3, 4}},                     // "%x" skips leading blanks
        {"0x1:0x2:0x3:0x4", true, {1, 2, 3, 4}},
        {"1-2-3-4-500000006", true, {1, 0x20003u, 0x40005u, 6}}, // the last group up to 64 bits
        {"1:2:3:4 trailing", true, {1, 2, 3, 4}},
        {"1-2-3-4", false, {}},
        {"1:2:3", false, {}},
        {"", false, {}},
        {"zz", false, {}},
        {"1:2:3:x", false, {}},
    };
    for (const Case& c : cases) {
        // Starting from 9,9,9,9 shows that a successful parse overwrites all four words.
        Uid uid{9, 9, 9, 9};
        EXPECT_EQ(parseUid(c.text, uid), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(uid, c.uid) << c.text;
        }
    }
    // A random uid must survive uidText then parseUid in both forms.
    Uid random = Uid::create();
    for (bool dashed : {true, false}) {
        Uid back;
        ASSERT_TRUE(parseUid(uidText(random, dashed).constData(), back));
        EXPECT_EQ(back, random);
    }
}

// Each test gets a fresh temporary directory, and path() resolves file names inside it.
class Document : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(Document, SavedFileHasTheHeaderAndOneLinePerValueWithCrLf)
{
    DashedUids dashed(true);
    ref_ptr<TestDoc> doc(new TestDoc);
    doc->uid = kUid;
    doc->name = QString::fromUtf8("Flügel <A> & \"B\"");
    doc->gain = 0.25;
    doc->count = -7;
    doc->flag = true;
    ASSERT_EQ(doc->save(path("doc.xml")), 0);
    // Expected bytes: the declaration, one child line per value indented by one space, and CR LF
    // after every line.
    EXPECT_EQ(fileBytes(path("doc.xml")), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
                                                     "<TestDoc>\r\n"
                                                     " <uid>01234567-89ab-cdef-0011-223344556677</uid>\r\n"
                                                     " <Name>Fl\xc3\xbcgel &lt;A> &amp; &quot;B&quot;</Name>\r\n"
                                                     " <Gain>0.25</Gain>\r\n"
                                                     " <Count>-7</Count>\r\n"
                                                     " <Flag>True</Flag>\r\n"
                                                     "</TestDoc>\r\n"));
}

TEST_F(Document, SaveAndReloadThroughBothUidForms)
{
    for (bool dashedOn : {true, false}) {
        SCOPED_TRACE(dashedOn);
        DashedUids dashed(dashedOn);
        ref_ptr<TestDoc> doc(new TestDoc);
        // A newline plus markup characters in the name check that escaping and unescaping are
        // exact inverses.
        doc->name = QString::fromUtf8("a|b <c>\nzweite Zeile");
        doc->gain = 0.1;
        doc->count = 123456;
        doc->flag = true;
        ASSERT_EQ(doc->save(path("round.xml")), 0);
        EXPECT_TRUE(fileBytes(path("round.xml")).contains("<uid>" + uidText(doc->uid, dashedOn) + "</uid>"));

        ref_ptr<TestDoc> back(new TestDoc);
        // A new TestDoc gets its own uid, so equal uids after loading prove the uid came from the
        // file.
        ASSERT_NE(back->uid, doc->uid);
        ASSERT_EQ(back->loadFile(path("round.xml")), 0);
        EXPECT_EQ(back->uid, doc->uid);
        EXPECT_EQ(back->name, doc->name);
        // Exact equality for 0.1 relies on the writer emitting enough digits to read back the same
        // double.
        EXPECT_EQ(back->gain, 0.1);
        EXPECT_EQ(back->count, 123456);
        EXPECT_TRUE(back->flag);
    }
}

TEST_F(Document, LoadReadsFilesOfOtherShapes)
{
    // Several top-level elements; the document's own one is found.
    writeFile(path("several.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Other><Count>1</Count></Other>\n"
                                   "<TestDoc>\n <uid>1:2:3:4</uid>\n <Count>5</Count>\n</TestDoc>\n");
    // Only the TestDoc element's values are applied; the Count of 1 inside Other is not.
    ref_ptr<TestDoc> doc(new TestDoc);
    ASSERT_EQ(doc->loadFile(path("several.xml")), 0);
    EXPECT_EQ(doc->count, 5);
    EXPECT_EQ(doc->uid, (Uid{1, 2, 3, 4}));

    // No header, CR LF line ends inside a text value.
    writeFile(path("plain.xml"), "<TestDoc>\r\n <Name>one\r\ntwo</Name>\r\n <Gain>2,5</Gain>\r\n</TestDoc>\r\n");
    ASSERT_EQ(doc->loadFile(path("plain.xml")), 0);
    EXPECT_EQ(doc->name, "one\ntwo");
    EXPECT_EQ(doc->gain, 2.5);
}

TEST_F(Document, FailuresComeBackAsCodes)
{
    ref_ptr<TestDoc> doc(new TestDoc);
    // An empty path or a missing folder gives CannotCreate on save. On load, an empty path, a
    // missing file or a folder gives CannotOpen.
    EXPECT_EQ(doc->save(QString()), Err::CannotCreate);
    EXPECT_EQ(doc->save(path("no/such/folder/doc.xml")), Err::CannotCreate);
    EXPECT_EQ(doc->loadFile(QString()), Err::CannotOpen);
    EXPECT_EQ(doc->loadFile(path("missing.xml")), Err::CannotOpen);
    EXPECT_EQ(doc->loadFile(dir.path()), Err::CannotOpen); // a folder

    writeFile(path("empty.xml"), QByteArray());
    // Parse errors are also printed to stderr with a position, and the message is compared in
    // full.
    testing::internal::CaptureStderr();
    EXPECT_EQ(doc->loadFile(path("empty.xml")), Err::XmlParse);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: no content (line 1, column 1)\n");

    writeFile(path("baduid.xml"), "<TestDoc><uid>not an id</uid><Count>4</Count></TestDoc>");
    testing::internal::CaptureStderr();
    EXPECT_EQ(doc->loadFile(path("baduid.xml")), Err::XmlParse);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: uid (line 0, column 0)\n");

    // Each "<TestDoc>" is 9 characters, all on one line: the first 255 tags take columns 1 to
    // 2295, so the 256th starts at column 2296.
    std::string deep;
    for (int i = 0; i < 1000; ++i)
        deep += "<TestDoc>";
    writeFile(path("deep.xml"), QByteArray::fromStdString(deep));
    testing::internal::CaptureStderr();
    EXPECT_EQ(doc->loadFile(path("deep.xml")), Err::XmlParse);
    // The 256th element is the first beyond the limit (the wrapping one counts).
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: elements nested too deeply (line 1, column 2296)\n");
}

// Throws from inside a handler; load catches the ErrorException and returns its code.
void stopWith971(const XmlNode*, void*) { throw ErrorException(Err::InvalidArgument); }

class ThrowingDoc : public TestDoc {
public:
    // Throwing here makes save fail partway through writing the elements.
    void writeAttributes(XmlWriter&) override { throw ErrorException(Err::OutOfRange); }
};

TEST_F(Document, ErrorExceptionsStopLoadAndSaveWithTheirCode)
{
    writeFile(path("doc.xml"), "<TestDoc><Count>4</Count></TestDoc>");
    ref_ptr<TestDoc> doc(new TestDoc);
    const XML::Handler table[] = {XML::Handler::call("TestDoc", &stopWith971), XML::Handler::end()};
    // With a caller-supplied table, load returns the thrown code rather than passing the exception
    // on.
    EXPECT_EQ(doc->load(path("doc.xml"), table), Err::InvalidArgument);

    ref_ptr<ThrowingDoc> throwing(new ThrowingDoc);
    EXPECT_EQ(throwing->save(path("out.xml")), Err::OutOfRange);
}

TEST_F(Document, LoadFromFileRefReadsOneUnwrappedElement)
{
    ref_ptr<TestDoc> doc(new TestDoc);
    writeFile(path("ref.xml"), "<?xml version=\"1.0\" ?>\n<TestDoc><Count>11</Count></TestDoc>\n");
    EXPECT_EQ(loadXMLfromFileRef(doc, "TestDoc", path("ref.xml")), 0);
    EXPECT_EQ(doc->count, 11);
    EXPECT_EQ(doc->refCount(), 1); // the passed reference is released

    // A root element with a different name reads nothing, yet the call still returns 0.
    EXPECT_EQ(loadXMLfromFileRef(doc, "Other", path("ref.xml")), 0); // nothing read
    // An empty path gives NoFileName here, whereas loadFile gives CannotOpen for the same input.
    EXPECT_EQ(loadXMLfromFileRef(doc, "TestDoc", QString()), Err::NoFileName);
    EXPECT_EQ(loadXMLfromFileRef(doc, "TestDoc", path("missing.xml")), Err::CannotOpen);
    writeFile(path("text.xml"), "just text");
    EXPECT_EQ(loadXMLfromFileRef(doc, "TestDoc", path("text.xml")), Err::XmlParse);
    writeFile(path("empty.xml"), QByteArray());
    EXPECT_EQ(loadXMLfromFileRef(doc, "TestDoc", path("empty.xml")), Err::XmlParse);
}

// A creator for the registry test: it builds a TestDoc, fills it from the element, and returns it
// as the base pointer type.
ref_ptr<DocumentObject> makeTestDoc(const XmlNode* element)
{
    ref_ptr<TestDoc> doc(new TestDoc);
    doc->readXml(element);
    return doc;
}

// Registered first so the test can show that a second registration replaces it.
ref_ptr<DocumentObject> makeNothing(const XmlNode*) { return nullptr; }

TEST(DocumentTypeRegistry, RegisterFindAndReplace)
{
    EXPECT_EQ(findDocumentCreator("NoSuchDoc"), nullptr);
    registerDocumentType("TestDoc", &makeNothing);
    // The later registration for the same name wins.
    registerDocumentType("TestDoc", &makeTestDoc);
    DocumentCreator creator = findDocumentCreator("TestDoc");
    ASSERT_EQ(creator, &makeTestDoc);
    EXPECT_EQ(findDocumentCreator("testdoc"), nullptr); // names are case-sensitive

    XmlNode* element = Zel::Q2::parseXmlText("<TestDoc><Count>3</Count></TestDoc>");
    ASSERT_TRUE(element);
    ref_ptr<TestDoc> made = ref_dynamic_cast<TestDoc>(creator(element));
    // The tree is deleted only after the creator has copied its values into the document.
    delete element;
    ASSERT_TRUE(made);
    EXPECT_EQ(made->count, 3);
    EXPECT_EQ(made->refCount(), 1);
}

TEST(DocumentObject, BaseOperations)
{
    ref_ptr<TestDoc> doc(new TestDoc);
    ref_ptr<TestDoc> other(new TestDoc);
    EXPECT_NE(doc->uid, other->uid);
    // copy returns the object it is given, and null for null.
    EXPECT_EQ(doc->copy(other), other);
    EXPECT_EQ(doc->copy(nullptr), nullptr);
    EXPECT_EQ(doc->childCount(), 0);
    EXPECT_FALSE(doc->child(0));

    CommandManager manager;
    doc->registerUids(&manager); // no uid map: nothing kept
    EXPECT_EQ(doc->refCount(), 1);
    // Once the manager has a uid map, registerUids stores a counted reference under the document's
    // uid, so the count rises to 2; resetting the map drops it again.
    manager._uidMap = std::make_unique<CommandManager::UidMap>();
    doc->registerUids(&manager);
    EXPECT_EQ(doc->refCount(), 2);
    EXPECT_EQ((*manager._uidMap)[doc->uid], doc);
    manager._uidMap.reset();
    EXPECT_EQ(doc->refCount(), 1);
}

// A document that no counted pointer holds (count 0) survives registering
// while no command log is replayed.
TEST(DocumentObject, RegisteringWithoutAUidMapKeepsAnUnheldDocument)
{
    // The destructor sets a flag owned by the test, so the test can tell whether registerUids
    // freed the object.
    struct Watched : TestDoc {
        explicit Watched(bool& gone) : gone(gone) {}
        ~Watched() override { gone = true; }
        bool& gone;
    };
    bool gone = false;
    // Created without any ref_ptr, so its reference count is 0.
    auto* doc = new Watched(gone);
    CommandManager manager;
    doc->registerUids(&manager);
    EXPECT_FALSE(gone);
    EXPECT_EQ(doc->refCount(), 0);
    // Deleted by hand only if it is still alive, so it is never deleted twice.
    if (!gone)
        delete doc;
}

} // namespace

} // namespace document_test
