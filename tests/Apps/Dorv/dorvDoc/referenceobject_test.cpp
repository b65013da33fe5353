// Reference objects on a small test document with one dependent: identity,
// names and labels, the registry, editing, saving, reverting, loading and
// the command log beside the reference file.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <ctime>

#include "Doc/CommandRegistry.h"
#include "Doc/LibraryContext.h"
#include "Doc/SampleBaseObject.h"
#include "Doc/ValueSetterCommand.h"
#include "File/ErrorLog.h"
#include "dorvDoc/ReferenceObject.h"
#include "doctestsupport.h"

namespace referenceobject_test {

namespace {

// The edited part of the test document: commands target it, so that the
// history does not hold the document itself.
class TestPart : public DocumentObject {
public:
    const char* elementName() const override { return "TestPart"; }
    ErrorCode _setValue(int32_t v)
    {
        value = v;
        return 0;
    }
    int32_t Value() const { return value; }
    int32_t value = 0;
};

class TestRefDoc : public SampleBaseObject, public ReferenceObject {
public:
    TestRefDoc() { _document = this; }

    ref_ptr<DocumentObject> Object() override { return ref_ptr<DocumentObject>(this); }
    void reset() override { part->value = 0; }
    const char* elementName() const override { return "TestRef"; }
    void registerUids(CommandManager* manager) override
    {
        DocumentObject::registerUids(manager);
        part->registerUids(manager);
    }
    void writeAttributes(XmlWriter& writer) override
    {
        DocumentObject::writeAttributes(writer);
        DocumentObject::writeUidAttribute(part->uid, "partUid", writer);
        writer.writeAttribute("value", part->value);
    }
    void readXml(const Zel::Q2::XmlNode* element) override
    {
        const XML::Handler table[] = {
            XML::Handler::call("uid", &DocumentObject::readUidAttribute, &this->DocumentObject::uid),
            XML::Handler::call("partUid", &DocumentObject::readUidAttribute, &part->uid),
            XML::Handler::int32("value", &part->value), XML::Handler::end()};
        XML::readHandlers(element, table, this);
    }
    void writeXml(XmlWriter& writer) override { ReferenceObject::writeXml(writer); }
    ref_ptr<DocumentObject> copy(ref_ptr<DocumentObject> target) override
    {
        ref_ptr<TestRefDoc> t = target ? ref_dynamic_cast<TestRefDoc>(target) : ref_ptr<TestRefDoc>(new TestRefDoc);
        if (t)
            t->part->value = part->value;
        return t;
    }
    ErrorCode saveDependentObjects(const QString& path, bool modifiedOnly) override
    {
        return dependent ? dependent->saveReference(path, modifiedOnly) : 0;
    }
    int32_t value() const { return part->value; }

    ref_ptr<TestPart> part{new TestPart};
    ref_ptr<TestRefDoc> dependent;
};

inline constexpr SetterNames kValueNames{"SetTestValueCommand", "doc", "value"};
using SetTestValueCommand = MemberSetterCommand<TestPart, &TestPart::Value, &TestPart::_setValue, kValueNames>;

class ReferenceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        LibraryContext::instance().commandRegistry->add(new CommandRegistryEntry(
            &createCommand<SetTestValueCommand>, "SetTestValue", "Set Test Value", SetTestValueCommand::TypeName));
    }
    void SetUp() override
    {
        saved = FileContext::instance().contentFolder;
        savedLogging = LibrarySwitches::referenceCommandLogs.load();
        FileContext::instance().setContentPath(dir.path());
    }
    void TearDown() override
    {
        FileContext::instance().contentFolder = saved;
        LibrarySwitches::referenceCommandLogs = savedLogging;
        ReferenceObject::_pLockByDB = nullptr;
    }
    QString folder() const { return FileContext::instance().contentFolder; }
    ErrorCode setValue(TestRefDoc& doc, int32_t v)
    {
        return doc.executeCommand(std::make_unique<SetTestValueCommand>(doc.part, v));
    }

    QTemporaryDir dir;
    QString saved;
    bool savedLogging = true;
};

// The sixteen bytes 0 to 15 go straight into the uid, and the expectations read each group of four
// as one 32-bit word, so bytes 00 01 02 03 print as 03020100 on a little-endian host. The dashed
// form pads every word to full width, while the colon form drops leading zeros (3020100). A
// version, when set, is appended after ".dorv", and filePath simply prefixes the folder.
TEST_F(ReferenceTest, FileNamesFollowTheUidWordsAndTheVersion)
{
    ReferenceData data;
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = uint8_t(i);
    std::memcpy(&data.uid, bytes, 16);
    LibrarySwitches::dashedUids = true;
    EXPECT_EQ(data.fileName(), "03020100-0706-0504-0b0a-09080f0e0d0c.dorv");
    data.version = "632342592000000000";
    EXPECT_EQ(data.fileName(), "03020100-0706-0504-0b0a-09080f0e0d0c.dorv.632342592000000000");
    EXPECT_EQ(data.filePath("/content/"), "/content/03020100-0706-0504-0b0a-09080f0e0d0c.dorv.632342592000000000");
    LibrarySwitches::dashedUids = false;
    EXPECT_EQ(data.fileName(), "3020100:7060504:b0a0908:f0e0d0c.dorv.632342592000000000");
}

TEST_F(ReferenceTest, VersionLabelsAndModifiedMarks)
{
    // TZ is forced to UTC so that the label's clock time is the same on every host, and the
    // caller's TZ is restored at the end. The label is empty with no version, "*" alone when only
    // modified, and " (Version date)" with a version. The version counts in 100 ns units:
    // 610000000 more shows as 61 seconds later.
    const char* savedTz = std::getenv("TZ");
    setenv("TZ", "UTC", 1);
    tzset();
    ref_ptr<TestRefDoc> doc(new TestRefDoc);
    EXPECT_EQ(doc->versionLabel(), "");
    doc->modified = true;
    EXPECT_EQ(doc->versionLabel(), "*");
    doc->modified = false;
    doc->version = "632342592000000000";
    EXPECT_EQ(doc->versionLabel(), " (Version Mon Oct 25 00:00:00 2004)");
    doc->version = "632342592610000000"; // 61 s later
    doc->modified = true;
    EXPECT_EQ(doc->versionLabel(), " (Version Mon Oct 25 00:01:01 2004)*");
    if (savedTz)
        setenv("TZ", savedTz, 1);
    else
        unsetenv("TZ");
    tzset();
}

// With closeAtOnce the element is written complete, so the helper ends it only otherwise. In both
// cases the buffer then holds one whole element that can be compared as text.
QByteArray elementText(const ReferenceData& data, bool closeAtOnce)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    XmlWriter writer(&buffer);
    data.writeElement(writer, "Segment", closeAtOnce);
    if (!closeAtOnce)
        writer.endElement();
    return buffer.data();
}

TEST_F(ReferenceTest, IdentityElementsWriteAndReadBack)
{
    // On write, an empty version and a false local are left out, and local is written as "True".
    ReferenceData data;
    data.uid = Uid{0xa, 0xb, 0xc, 0xd};
    data.version = "5";
    data.local = true;
    EXPECT_EQ(elementText(data, true), "<Segment uid=\"a:b:c:d\" version=\"5\" local=\"True\"></Segment>\n");
    data.version.clear();
    data.local = false;
    EXPECT_EQ(elementText(data, false), "<Segment uid=\"a:b:c:d\">\n</Segment>\n");

    struct Case {
        const char* attributes;
        bool ok;
        const char* version;
        bool local;
    } cases[] = {
        {"uid=\"a:b:c:d\"", true, "", false},
        {"uid=\"a:b:c:d\" local=\"\"", true, "", false},
        {"uid=\"a:b:c:d\" local=\"0\"", true, "", false},
        {"uid=\"a:b:c:d\" local=\"false\"", true, "", false},
        {"uid=\"a:b:c:d\" local=\"Fine\"", true, "", false},
        {"uid=\"a:b:c:d\" local=\"True\" version=\"77\"", true, "77", true},
        {"uid=\"a:b:c:d\" local=\"yes\"", true, "", true},
        {"uid=\"not a uid\"", false, "", false},
        {"version=\"1\"", false, "1", false},
    };
    for (const Case& c : cases) {
        const QByteArray text = QByteArray("<Segment ") + c.attributes + "/>";
        Zel::Q2::XmlNode* node = Zel::Q2::parseXml(text.constData(), int32_t(text.size()));
        ASSERT_TRUE(node) << c.attributes;
        ReferenceData read;
        read.local = true;
        EXPECT_EQ(read.readAttributes(node), c.ok) << c.attributes;
        if (c.ok) {
            EXPECT_EQ(read.uid, (Uid{0xa, 0xb, 0xc, 0xd}));
        }
        EXPECT_EQ(read.version, c.version) << c.attributes;
        EXPECT_EQ(read.local, c.local) << c.attributes;
        delete node;
    }
}

TEST_F(ReferenceTest, TheRegistryHoldsTheLaterOfOneIdentity)
{
    // A new object is found under its own identity at once. setReferenceData moves the entry to
    // the later object holding that identity. The version is part of the lookup key, local is not,
    // and destroying either holder removes the entry.
    ref_ptr<TestRefDoc> first(new TestRefDoc);
    EXPECT_EQ(ReferenceObject::findReference(*first), first.get());
    EXPECT_EQ(ReferenceObject::findDocument(*first), first.get());
    ref_ptr<TestRefDoc> second(new TestRefDoc);
    second->setReferenceData(*first);
    EXPECT_EQ(ReferenceObject::findReference(*first), second.get());
    ReferenceData other = *first;
    other.version = "1";
    EXPECT_EQ(ReferenceObject::findReference(other), nullptr); // the version is part of the key
    other.version.clear();
    other.local = !other.local;
    EXPECT_EQ(ReferenceObject::findReference(other), second.get()); // local is not
    const ReferenceData key = *first;
    first.reset();
    EXPECT_EQ(ReferenceObject::findReference(key), nullptr); // either one leaving removes the entry
    EXPECT_FALSE(ReferenceObject::findDocument(key));
}

class OtherRefDoc : public TestRefDoc {};

TEST_F(ReferenceTest, ReferenceElementsResolveToOneLiveDocument)
{
    LibrarySwitches::referenceCommandLogs = false;
    // Logging is off so the save writes only the reference file. The element written here carries
    // the identity that resolveReference looks up.
    ref_ptr<TestRefDoc> doc(new TestRefDoc);
    doc->part->value = 12;
    ASSERT_EQ(doc->saveReference(folder(), false), 0);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    XmlWriter writer(&buffer);
    doc->writeElement(writer, "SegmentRef", true);
    const QByteArray text = buffer.data();
    Zel::Q2::XmlNode* element = Zel::Q2::parseXml(text.constData(), int32_t(text.size()));
    ASSERT_TRUE(element);

    // While the document is live, resolving returns that same object, but only for the class it
    // really has. Once it is dropped, resolving loads a new object from the file, and a second
    // call returns that loaded object. With the object dropped and the folder gone, there is
    // nothing left to find or load.
    EXPECT_EQ(resolveReference<TestRefDoc>(element), doc);
    EXPECT_FALSE(resolveReference<OtherRefDoc>(element)); // live, but of another class
    doc.reset();
    ref_ptr<TestRefDoc> loaded = resolveReference<TestRefDoc>(element);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->value(), 12);
    EXPECT_EQ(resolveReference<TestRefDoc>(element), loaded);
    loaded.reset();
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    EXPECT_FALSE(resolveReference<TestRefDoc>(element)); // no file any more
    delete element;
}

// A loader thread makes and drops references while another looks them up.
TEST_F(ReferenceTest, TheRegistryServesTwoThreads)
{
    ref_ptr<TestRefDoc> kept(new TestRefDoc);
    const ReferenceData key = *kept;
    // Each iteration registers a new object under the shared identity and destroys it at the end
    // of the loop body. The main thread's lookups therefore race with entries being added and
    // removed.
    std::thread loader([key] {
        for (int i = 0; i < 2000; ++i) {
            ref_ptr<TestRefDoc> made(new TestRefDoc);
            made->setReferenceData(key);
        }
    });
    int found = 0;
    for (int i = 0; i < 2000; ++i)
        if (ref_ptr<DocumentObject> document = ReferenceObject::findDocument(key))
            ++found;
    loader.join();
    // How many lookups succeed depends only on timing. The firm check is that no entry remains
    // once the last made object has gone.
    EXPECT_GE(found, 0);
    EXPECT_EQ(ReferenceObject::findReference(key), nullptr); // the last one made left
}

TEST_F(ReferenceTest, EditsLockAndMarkModifiedButFixedVersionsRefuse)
{
    // An empty undo stack reports NothingToUndo. An edit both marks the document modified and
    // locks it, and a full save clears both marks. Undo marks the document modified again, while
    // redo leaves modified as it finds it.
    LibrarySwitches::referenceCommandLogs = false;
    ref_ptr<TestRefDoc> doc(new TestRefDoc);
    EXPECT_EQ(doc->_undoSingle(), Err::NothingToUndo);
    ASSERT_EQ(setValue(*doc, 5), 0);
    EXPECT_TRUE(doc->modified);
    EXPECT_TRUE(doc->locked);
    EXPECT_EQ(doc->saveReference(folder(), false), 0);
    EXPECT_FALSE(doc->modified);
    EXPECT_FALSE(doc->locked);
    ASSERT_EQ(doc->_undoSingle(), 0);
    EXPECT_TRUE(doc->modified);
    doc->modified = false;
    ASSERT_EQ(doc->_redoSingle(), 0);
    EXPECT_FALSE(doc->modified); // a redo leaves it
    EXPECT_EQ(doc->value(), 5);

    ref_ptr<TestRefDoc> fixed(new TestRefDoc);
    // A document with a version is a fixed one: executeCommand refuses the edit with
    // ReadOnlyVersion before it changes the value, the undo stack, modified or locked.
    fixed->version = "632342592000000000";
    EXPECT_EQ(setValue(*fixed, 3), Err::ReadOnlyVersion);
    EXPECT_EQ(fixed->value(), 0);
    EXPECT_TRUE(fixed->_undoStack.empty());
    EXPECT_FALSE(fixed->modified || fixed->locked);
}

TEST_F(ReferenceTest, SavingOnlyModifiedStillSavesTheDependent)
{
    // With modifiedOnly, the unmodified parent writes no file of its own, yet saveDependentObjects
    // still passes the save on to the dependent. The dependent is modified, so it is written and
    // its mark cleared.
    ref_ptr<TestRefDoc> doc(new TestRefDoc);
    doc->dependent = new TestRefDoc;
    doc->dependent->modified = true;
    doc->dependent->part->value = 9;
    EXPECT_EQ(doc->saveReference(folder(), true), 0);
    EXPECT_FALSE(QFile::exists(doc->filePath(folder())));
    EXPECT_TRUE(QFile::exists(doc->dependent->filePath(folder())));
    EXPECT_FALSE(doc->dependent->modified);

    // The saved file carries the identity on its root and loads back.
    ref_ptr<TestRefDoc> loaded(new TestRefDoc);
    loaded->setReferenceData(*doc->dependent);
    EXPECT_EQ(loaded->loadReference(), 0);
    EXPECT_EQ(loaded->value(), 9);
    ref_ptr<TestRefDoc> missing(new TestRefDoc);
    // A fresh object has an identity with no file in the folder, so loading fails with CannotOpen.
    EXPECT_EQ(missing->loadReference(), Err::CannotOpen);
}

TEST_F(ReferenceTest, AFailedRevertKeepsTheContent)
{
    ref_ptr<TestRefDoc> doc(new TestRefDoc);
    doc->part->value = 4;
    doc->modified = true;
    // Reverting with no file fails with CannotOpen and leaves both the value and the modified mark
    // as they were. After a save, revert reloads the saved value 4 over the unsaved 8 and clears
    // modified.
    EXPECT_EQ(doc->revertReference(), Err::CannotOpen); // no file yet
    EXPECT_EQ(doc->value(), 4);
    EXPECT_TRUE(doc->modified);

    LibrarySwitches::referenceCommandLogs = false;
    ASSERT_EQ(doc->saveReference(folder(), false), 0);
    doc->part->value = 8;
    EXPECT_EQ(doc->revertReference(), 0);
    EXPECT_EQ(doc->value(), 4);
    EXPECT_FALSE(doc->modified);
}

TEST_F(ReferenceTest, TheLogBesideTheFileIsReplayedWhateverTheSwitch)
{
    // Logging on: edits are logged beside the reference file.
    LibrarySwitches::referenceCommandLogs = true;
    ref_ptr<TestRefDoc> doc(new TestRefDoc);
    ASSERT_EQ(doc->saveReference(folder(), false), 0);
    ASSERT_EQ(setValue(*doc, 7), 0);
    const QString log = doc->filePath(folder()) + ".log";
    EXPECT_TRUE(QFile::exists(log));

    // Another object of that identity opens the file and replays the log,
    // with logging off.
    LibrarySwitches::referenceCommandLogs = false;
    // The log is read into memory first, because destroying doc normally deletes it. Writing it
    // back afterwards leaves a log that the reopened object finds.
    const QByteArray logText = [&] {
        QFile f(log);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    ref_ptr<TestRefDoc> reopened(new TestRefDoc);
    reopened->setReferenceData(*doc);
    doc.reset();
    EXPECT_FALSE(QFile::exists(log)); // a document destroyed normally leaves no log
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(logText);
    f.close();
    // openReference replays the logged edit even with logging off. The result is the value 7 and a
    // modified mark, and replaying is false once the replay has succeeded.
    EXPECT_EQ(reopened->openReference(), 0);
    EXPECT_EQ(reopened->value(), 7);
    EXPECT_TRUE(reopened->modified);
    EXPECT_FALSE(reopened->replaying);

    // No log appears while logging is off.
    ref_ptr<TestRefDoc> quiet(new TestRefDoc);
    // Neither an edit nor markModified creates a log while the switch is off.
    ASSERT_EQ(setValue(*quiet, 1), 0);
    EXPECT_EQ(quiet->markModified(), 0);
    EXPECT_FALSE(QFile::exists(quiet->filePath(folder()) + ".log"));
}

// Without a content or base folder, reference files and their logs go to
// the user data folder, never to the current folder.
TEST_F(ReferenceTest, WithoutFoldersFilesGoToTheUserDataFolder)
{
    // Clearing the content path with no project folder makes baseFolder the Quillon/Documents
    // folder under the temporary user data folder. That folder is not created until the first file
    // is written there.
    dorvtest::TempDataFolder data;
    FileContext::instance().setContentPath(QString());
    ASSERT_TRUE(FileContext::instance().projectFolder.isEmpty());
    const QString base = data.path() + "/Quillon/Documents/";
    EXPECT_EQ(FileContext::instance().baseFolder(), base);
    EXPECT_FALSE(QDir(base).exists()); // made by the first file written there

    LibrarySwitches::referenceCommandLogs = true;
    ref_ptr<TestRefDoc> doc(new TestRefDoc);
    EXPECT_EQ(doc->contentFile(), base + doc->fileName());
    // With logging on, the first edit creates both the folder and the log. The log goes there,
    // never to the current folder, and a save with an empty path also goes there.
    ASSERT_EQ(setValue(*doc, 4), 0);
    const QString log = base + doc->fileName() + ".log";
    EXPECT_TRUE(QFile::exists(log));
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(doc->fileName() + ".log")));
    ASSERT_EQ(doc->saveReference(QString(), false), 0);
    EXPECT_TRUE(QFile::exists(base + doc->fileName()));

    // A base folder of the application's holds them instead.
    doc.reset();
    EXPECT_FALSE(QFile::exists(log));
    // Once a project folder is set, it becomes the base folder for new objects. It is cleared
    // afterwards so that later tests start without one.
    FileContext::instance().projectFolder = dir.path() + "/";
    EXPECT_EQ(FileContext::instance().baseFolder(), dir.path() + "/");
    ref_ptr<TestRefDoc> other(new TestRefDoc);
    EXPECT_EQ(other->contentFile(), dir.path() + "/" + other->fileName());
    FileContext::instance().projectFolder.clear();
}

TEST_F(ReferenceTest, AFailedReplayFallsBackToTheFileAndStartsNoLog)
{
    LibrarySwitches::referenceCommandLogs = false;
    ref_ptr<TestRefDoc> doc(new TestRefDoc);
    doc->part->value = 3;
    ASSERT_EQ(doc->saveReference(folder(), false), 0);
    const QString log = doc->filePath(folder()) + ".log";
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The log starts with a document element and then holds a command with no registry entry, so
    // replaying it fails.
    f.write("<TestRef uid=\"1:2:3:4\"><value>1</value></TestRef>\n<NoSuchCommand>\n</NoSuchCommand>\n");
    f.close();

    ref_ptr<TestRefDoc> reopened(new TestRefDoc);
    reopened->setReferenceData(*doc);
    // openReference still succeeds and keeps the value 3 from the file. replaying stays true, so a
    // later edit opens no log file even once logging is switched back on, and the failed log is
    // left on disk.
    EXPECT_EQ(reopened->openReference(), 0);
    EXPECT_EQ(reopened->value(), 3);
    EXPECT_TRUE(reopened->replaying);
    LibrarySwitches::referenceCommandLogs = true;
    ASSERT_EQ(setValue(*reopened, 6), 0);
    EXPECT_FALSE(reopened->_logFile); // replaying stays true: no new log
    EXPECT_TRUE(QFile::exists(log));  // the failed log stays
}

TEST_F(ReferenceTest, AFailingLockHookIsLoggedWithItsCaller)
{
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath("failures.log");
    setErrorLogPath(QFile::encodeName(logPath));
    // The lock hook always fails with CannotCreate, and the object is made non-local so that an
    // edit calls the hook. TearDown clears the hook again.
    ReferenceObject::_pLockByDB = [](ReferenceObject&, bool) -> ErrorCode { return Err::CannotCreate; };
    ref_ptr<TestRefDoc> doc(new TestRefDoc);
    doc->local = false;
    // The failed lock stops the edit, so the value stays 0 and the object stays unlocked.
    // Resetting the error log path closes the log before it is read.
    EXPECT_EQ(setValue(*doc, 2), Err::CannotCreate);
    EXPECT_EQ(doc->value(), 0);
    EXPECT_FALSE(doc->locked);
    setErrorLogPath(QByteArray());
    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Two entries are expected, each naming its caller and the code it got: setLocked's report of
    // the hook failure first, then executeCommand's report of setLocked failing, written after it.
    const int first = text.indexOf("Apps/Dorv/src/dorvDoc/ReferenceObject(108):ReferenceObject::setLocked(): "
                                   "_pLockByDB( *this, lock ) fails with rc=-984");
    const int second = text.indexOf("Apps/Dorv/src/dorvDoc/ReferenceObject(134):ReferenceObject::executeCommand(): "
                                    "setLocked( true ) fails with rc=-984");
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first);
}

} // namespace

} // namespace referenceobject_test
