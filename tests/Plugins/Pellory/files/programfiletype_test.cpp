// The program loader's file types: every decision from the file's head,
// files too short for some tests, and which files need converting first.
#include "ProgramFileType.h"

#include "FileFixtures.h"

#include <QString>
#include <gtest/gtest.h>

namespace programfiletype_test {

using namespace fixtures;

namespace {

// head placed at offset 0 of a 64-byte file, with bytes placed at offsets.
Bytes headWith(std::initializer_list<std::pair<size_t, Bytes>> parts, size_t size = 64)
{
    Bytes b(size, 0);
    // Parts are copied in order, so a later part overwrites an earlier one where they overlap, and
    // every other byte stays zero.
    for (const auto& [at, bytes] : parts)
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
    return b;
}

// RIFF at 0 and WAVE at 8, the rest zero.
Bytes waveHead(size_t size = 64) { return headWith({{0, text("RIFF")}, {8, text("WAVE")}}, size); }

Bytes zelWave(uint8_t flags)
{
    Bytes b = waveHead();
    // Puts zelx at offset 36 and a flags byte at 47 on a plain wave head; the table maps flag
    // values to types.
    std::copy_n("zelx", 4, b.begin() + 36);
    b[47] = flags;
    return b;
}

QString at(const TempFolder& folder, const std::string& name, const Bytes& bytes)
{
    // Writes the bytes under the folder and returns the path as a QString.
    return QString::fromStdString(folder.write(name, bytes));
}

TEST(FileTypeDetection, TheHeadAndTheNameDecideTheType)
{
    TempFolder folder;
    const Bytes aiffSsnd = headWith({{0, text("FORM")}, {4, be32(56)}, {8, text("AIFFSSND")}});
    struct Case {
        const char* name;
        Bytes bytes;
        QByteArray type;
    };
    // One head can give different types by its name, as the .GIG, .gi! and .wav rows show.
    // Extensions match in either case, as G.GIG and other.gig both show.
    const Case cases[] = {
        {"G.GIG", waveHead(), "Giga"},
        {"g.gi!", waveHead(), "Giga"},
        {"g.wav", waveHead(), "Wave"},
        {"dls.wav", headWith({{0, text("RIFF")}, {8, text("DLS ")}}), "Giga"},
        {"loop.REX", aiffSsnd, "Rex"},
        {"loop.aif", aiffSsnd, "AIFF"},
        {"patch.big", zelWave(0x41), "ZelPatch"},
        {"part.big", zelWave(0x21), "ZelPart"},
        {"prog.big", zelWave(0x05), "ZelProgram"},
        {"samples.big", zelWave(0x04), "ZelSamples"},
        {"other.wav", zelWave(0x02), "Wave"},
        {"other.gig", zelWave(0x02), "Giga"},
        {"bundle", headWith({{0, text("RIFF")}, {8, text("WAVE")}, {36, Bytes{0x10, 0x90, 0xDA, 0xDA}}}), "ZelSamples"},
        {"a.exs", headWith({{0, Bytes{0x01}}, {16, text("TBOS")}}), "EXS"},
        {"b.exs", headWith({{0, Bytes{0x00}}, {16, text("SOBJ")}}), "EXS"},
        {"c.exs", headWith({{0, Bytes{0x02}}, {16, text("TBOS")}}), ""},
        {"loop.rx2", headWith({{0, text("CAT ")}, {8, text("REX2HEAD")}}), "Rex2"},
        {"h.fxp", headWith({{0, text("CcnK")}, {60, text("HaPa")}}), "Halion"},
        {"t.prg", headWith({{0, text("FORM")}, {8, text("TMsd")}}), "Talmaro"},
        {"l.smp", headWith({{0, Bytes{0x05, 0x38, 0x00, 0x20}}}), "Lurvin1"},
        {"m.nkm", headWith({{0, Bytes{0x01, 0xEF, 0x85, 0xAB}}}), "Kontakt-Multi"},
        {"k.nki", headWith({{0, Bytes{0x9B, 0xA6, 0xB5, 0x74}}}), "Kontakt2"},
        {"k1.nki", headWith({{0, Bytes{0x7F, 0xA8, 0x90, 0x12}}}), "Kontakt1"},
        {"p.xml", text("<?xml version=\"1.0\"?>\n<!-- a program -->\n<QeltProgram version=\"1\"><Cell/></QeltProgram>\n"),
         "QeltProgram"},
        {"m.xml", text("  <MultiFile name=\"x\">and some more text to pass 32 bytes</MultiFile>"), "MultiFile"},
        {"t.txt", text("plain words that are not markup at all, long enough"), ""},
        // 32 to 63 bytes: the tests beyond the read bytes see zeros.
        {"short.wav", [] { Bytes b = waveHead(40); std::copy_n("zel", 3, b.begin() + 36); return b; }(), "Wave"},
        {"short.fxp", headWith({{0, text("CcnK")}}, 60), ""},
        {"31", Bytes(31, 'x'), QByteArray()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray type = getFileType(at(folder, c.name, c.bytes));
        EXPECT_EQ(type, c.type);
        // QByteArray treats null and empty as equal, so null-ness is checked on its own. An empty
        // type means the file was read but not recognised; a null one comes from the 31-byte file
        // and the missing one.
        EXPECT_EQ(type.isNull(), c.type.isNull());
    }
    // A file that does not exist gives a null type.
    EXPECT_TRUE(getFileType(QString::fromStdString(folder.file("missing"))).isNull());
}

TEST(FileTypeDetection, EveryCallReadsTheFileAgain)
{
    TempFolder folder;
    const QString path = at(folder, "x.wav", waveHead());
    EXPECT_EQ(getFileType(path), "Wave");
    folder.write("x.wav", zelWave(0x01));
    // Rewriting the same path changes the result, so nothing is kept per path between calls.
    EXPECT_EQ(getFileType(path), "ZelProgram");
}

TEST(FileTypeDetection, UntypedMultiFileAndLurvinFilesNeedConverting)
{
    TempFolder folder;
    const QString wave = at(folder, "w.wav", waveHead());
    const QString multi = at(folder, "m.xml", text("<MultiFile name=\"a multi-file of several parts\"/>"));
    const QString tooShort = at(folder, "s", Bytes(31, 'x'));
    const QString missing = QString::fromStdString(folder.file("missing"));
    struct Case {
        QString path;
        QByteArray type;
        bool multiFile;
    };
    // A non-null type decides alone, while a null one makes the function detect the type from the
    // file.
    const Case cases[] = {
        // A given type is used as it is: an empty one does not open the file.
        {wave, "", true},
        {wave, "MultiFile", true},
        {wave, "Lurvin1", true},
        {wave, "Wave", false},
        {wave, "AIFF", false},
        {wave, "Halion", false},
        {wave, "ZelProgram", false},
        {wave, "Program", false},
        // A null type is looked up.
        {wave, QByteArray(), false},
        {multi, QByteArray(), true},
        {tooShort, QByteArray(), true},
        {missing, QByteArray(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " as '" + c.type.toStdString() + "'");
        // Files whose type cannot be found, whether too short or missing, count as needing
        // conversion, as do the multi-file and Lurvin1 types.
        EXPECT_EQ(isMultiFileSource(c.path, c.type), c.multiFile);
    }
}

} // namespace

} // namespace programfiletype_test
