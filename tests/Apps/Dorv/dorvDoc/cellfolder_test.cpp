// Folder trees of cells: paths and lookups, creating paths, moving entries,
// the XML of the tree with its indexes, and destruction of subtrees.

#include <gtest/gtest.h>

#include "doctestsupport.h"
#include "dorvDoc/CellFolder.h"

namespace cellfolder_test {

using namespace dorvtest;

namespace {

// Counts live entries to show what a destructor takes with it.
int liveEntries = 0;
// Construction and destruction move the shared counter, so a test can see how many entries a
// delete took with it.
class CountedEntry : public CellFolderEntry {
public:
    CountedEntry() { ++liveEntries; }
    ~CountedEntry() override { --liveEntries; }
};

QByteArray xmlOfFolder(ObjectFolder& folder)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    XmlWriter writer(&buffer);
    folder.writeXml(writer);
    return buffer.data();
}

// The top "Folder" element of text read into root (its own kind's reader).
void readFolder(ObjectFolder& root, const QByteArray& text)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    XmlReader reader(&buffer, true);
    struct R {
        static void read(const Zel::Q2::XmlNode* e, void* f) { static_cast<ObjectFolder*>(f)->readXml(e); }
    };
    const XML::Handler table[] = {XML::Handler::call("Folder", &R::read, &root), XML::Handler::end()};
    reader.read(table, &root);
}

TEST(CellFolder, PathsAndLookups)
{
    CellFolder root;
    ObjectFolder* a = ensureFolderPath(&root, "A");
    ObjectFolder* b = ensureFolderPath(a, "B");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(root.path(), "/");
    EXPECT_EQ(b->path(), "/A/B/");
    const struct {
        ObjectFolder* start;
        const char* path;
        ObjectFolder* expected;
    } cases[] = {
        {&root, "/A/B", b}, {b, "/A/B", b},  {a, "B", b},        {&root, "A//B/", b},  {&root, "A/C", nullptr},
        {a, "", a},         {b, "/", &root}, {&root, "a", nullptr}, {&root, "B", nullptr},
    };
    // A path starting with "/" starts at the root from any folder, while others start at the given
    // folder. Empty parts are skipped, "" gives the start folder itself, and names match
    // case-exactly.
    for (const auto& c : cases)
        EXPECT_EQ(findFolder(c.start, c.path), c.expected) << c.path;
}

TEST(CellFolder, EnsureFolderPathCreatesOnlyWhatIsMissing)
{
    CellFolder root;
    ObjectFolder* y = ensureFolderPath(&root, "/X/Y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->path(), "/X/Y/");
    // Folders created under a CellFolder are CellFolders.
    EXPECT_NE(dynamic_cast<CellFolder*>(y), nullptr);
    // An existing path creates nothing, so the root and X each still hold one entry.
    EXPECT_EQ(ensureFolderPath(y, "/X/Y"), y); // from below: starts at the top again
    EXPECT_EQ(root.entries().size(), 1u);
    EXPECT_EQ(findFolder(&root, "X")->entries().size(), 1u);
    // "//" names no folder, so nothing is returned.
    EXPECT_EQ(ensureFolderPath(&root, "//"), nullptr);
}

TEST(CellFolder, SetParentMovesEntriesBetweenFolders)
{
    CellFolder root;
    ObjectFolder* a = ensureFolderPath(&root, "A");
    ObjectFolder* b = ensureFolderPath(&root, "B");
    ref_ptr<CellDoc> cell(new CellDoc);
    auto* entry = static_cast<CellFolderEntry*>(static_cast<CellFolder*>(a)->createEntry(cell));
    a->addEntry(entry);
    // Setting the folder the entry is already in returns false. A real move returns true and takes
    // the entry out of the old folder.
    EXPECT_FALSE(entry->setParent(a));
    EXPECT_TRUE(entry->setParent(b));
    EXPECT_TRUE(a->entries().empty());
    EXPECT_EQ(b->entries(), std::vector<ObjectFolderEntry*>{entry});
    // findEntry searches the whole tree below the root.
    EXPECT_EQ(root.findEntry(cell.get()), entry);
    delete entry; // leaves its folder
    EXPECT_TRUE(b->entries().empty());
    EXPECT_EQ(root.findEntry(cell.get()), nullptr);
}

TEST(CellFolder, DestroyingAFolderDestroysItsSubtree)
{
    liveEntries = 0;
    CellFolder root;
    ObjectFolder* x = ensureFolderPath(&root, "X");
    ObjectFolder* y = ensureFolderPath(x, "Y");
    x->addEntry(new CountedEntry);
    y->addEntry(new CountedEntry);
    y->addEntry(new CountedEntry);
    root.addEntry(new CountedEntry);
    EXPECT_EQ(liveEntries, 4);
    // Deleting X takes Y and their three entries. The root keeps only its own entry, with X gone
    // from its list.
    delete x;
    EXPECT_EQ(liveEntries, 1);
    EXPECT_EQ(root.entries().size(), 1u);
}

TEST(CellFolder, TreeWritesIndexesInInsertionOrderAndSkipsCellsOutOfTheProgram)
{
    CellList cells;
    for (int i = 0; i < 4; ++i)
        cells.emplace_back(new CellDoc);
    CellFolder root;
    ObjectFolder* drums = ensureFolderPath(&root, "Drums & Co");
    // createEntry is called on the root even for an entry that then goes into another folder.
    drums->addEntry(root.createEntry(cells[3]));
    root.addEntry(root.createEntry(cells[0]));
    root.addEntry(root.createEntry(ref_ptr<CellDoc>(new CellDoc))); // not in the program
    ensureFolderPath(&root, "Empty");
    // Each entry gets its cell's position in the list. The cell outside the list is then left out
    // of the XML, and the empty folder is written self-closing.
    root.assignIndices(cells);
    const QByteArray expected = "<Folder Name=\"\">\n"
                                " <Folder Name=\"Drums &amp; Co\">\n"
                                "  <Entry Idx=\"3\"/>\n"
                                " </Folder>\n"
                                " <Entry Idx=\"0\"/>\n"
                                " <Folder Name=\"Empty\"/>\n"
                                "</Folder>\n";
    const QByteArray text = xmlOfFolder(root);
    EXPECT_EQ(text, expected);

    CellFolder back;
    readFolder(back, text);
    // Resolving looks the read indexes up in the list, which gives the same XML and entries in the
    // folders they were read in.
    back.resolveEntries(cells);
    EXPECT_EQ(xmlOfFolder(back), expected);
    ASSERT_NE(back.findEntry(cells[3].get()), nullptr);
    EXPECT_EQ(back.findEntry(cells[3].get())->parent()->Name(), "Drums & Co");
    EXPECT_EQ(back.findEntry(cells[0].get())->parent(), &back);
}

TEST(CellFolder, AnIndexReadTwiceEndsInTheFolderReadLast)
{
    CellFolder root;
    readFolder(root, "<Folder Name=\"\"><Folder Name=\"A\"><Entry Idx=\"2\"/></Folder>"
                     "<Folder Name=\"B\"><Entry Idx=\"2\" Name=\"ignored\"/><Entry Idx=\"x\"/></Folder></Folder>");
    ObjectFolder* a = findFolder(&root, "A");
    ObjectFolder* b = findFolder(&root, "B");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->entries().empty());
    ASSERT_EQ(b->entries().size(), 2u);
    // The second Entry with index 2 moved it from A to B, and its Name attribute is ignored. The
    // non-number "x" reads as -1.
    EXPECT_EQ(static_cast<CellFolderEntry*>(b->entries()[0])->index, 2);
    EXPECT_EQ(static_cast<CellFolderEntry*>(b->entries()[1])->index, -1);
    EXPECT_EQ(root.findEntryByIndex(2), b->entries()[0]);

    // Out of range and -1 stay without cell, then are not written again.
    CellList cells{ref_ptr<CellDoc>(new CellDoc)};
    // With one cell, index 2 is out of range and -1 matches nothing, so neither entry gets a cell,
    // and assignIndices then writes no Entry at all.
    root.resolveEntries(cells);
    EXPECT_FALSE(static_cast<CellFolderEntry*>(b->entries()[0])->object);
    root.assignIndices(cells);
    EXPECT_FALSE(xmlOfFolder(root).contains("Entry"));
}

TEST(CellFolder, PlainFoldersSkipEntries)
{
    ObjectFolder plain;
    // A plain ObjectFolder reads subfolders but skips Entry elements.
    readFolder(plain, "<Folder Name=\"\"><Entry Idx=\"1\"/><Folder Name=\"Sub\"/></Folder>");
    ASSERT_EQ(plain.entries().size(), 1u);
    EXPECT_TRUE(plain.entries()[0]->isFolder());
    EXPECT_EQ(plain.entries()[0]->Name(), "Sub");
}

} // namespace

} // namespace cellfolder_test
