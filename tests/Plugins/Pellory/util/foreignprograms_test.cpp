// Foreign program types converted into patch text: the type is named, a
// file that holds only a header gives no text and logs nothing.
#include "ForeignPrograms.h"
#include "ProgramFileType.h"
#include "UtilTests.h"

#include "doctestsupport.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvEngine/EXSImport.h"

#include <gtest/gtest.h>

namespace foreignprograms_test {

using namespace fixtures;

namespace {

// Starts from 64 zero bytes and copies each part in at its offset. Each offset plus its part's
// length must stay within those 64 bytes.
Bytes head(std::initializer_list<std::pair<size_t, Bytes>> parts)
{
    Bytes b(64, 0);
    for (const auto& [at, bytes] : parts)
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
    return b;
}

// Each case writes a header-only file and checks that getFileType names it. It then expects the
// converter to return empty text while the FailureLog gathers no messages.
TEST(ForeignPrograms, HeaderOnlyFilesGiveNoPatchText)
{
    TempFolder folder;
    struct Case {
        const char* file;
        Bytes bytes;
        QByteArray type;
        std::function<bool(const QString&)> readsNothing;
    };
    const Case cases[] = {
        {"t.prg", head({{0, text("FORM")}, {8, text("SSin")}}), "Talmaro",
         [](const QString& p) { return talmaroProgramToPatchXml(p).isEmpty(); }},
        {"e.exs", head({{0, Bytes{0x01}}, {16, text("TBOS")}}), "EXS",
         [](const QString& p) {
             QString error;
             // The EXS converter reports through its error string rather than the log, so the
             // check also expects exactly the path followed by ": invalid program header".
             return convertEXSToPatch(p, &error).isEmpty() && error == p + ": invalid program header";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = qs(folder.write(c.file, c.bytes));
        // ASSERT ends this case when detection fails, because the converter check would then say
        // nothing about that type.
        ASSERT_EQ(getFileType(path), c.type);
        dorvtest::FailureLog log;
        EXPECT_TRUE(c.readsNothing(path));
        EXPECT_TRUE(log.messages().empty());
    }
}

} // namespace

} // namespace foreignprograms_test
