// After the program documents' start-up and the library's, the registry
// opens ".multi" names as multi-files.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "Doc/SamplerLibrary.h"
#include "File/FileContext.h"
#include "LibraryStateScope.h"
#include "dorvBasic/MultiFile.h"

namespace multifilestartup_test {

// Both registrations must run first, then the factory picks the multi-file type by the ".multi"
// name alone.
TEST(MultiFileStartup, MultiNamesOpenAfterTheLibraryStartUp)
{
    const zeltest::LibraryStateScope library;
    registerProgramDocumentHooks();
    ASSERT_TRUE(registerSamplerLibraryTypes());
    QTemporaryDir dir;
    const QString path = dir.filePath("empty.multi");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // With no channels, the length of 12 comes from MinimumLength.
    file.write("<MultiFile><MinimumLength>12</MinimumLength></MultiFile>\n");
    file.close();
    AudioFactory& factory = *FileContext::instance().audioFactory;
    AudioFile* opened = factory.openAudioFile(path, true, true);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(dynamic_cast<MultiFile*>(opened));
    EXPECT_EQ(opened->Length(), 12);
    // The factory opened the file, so the factory releases it.
    factory.releaseAudioFile(opened);
}

} // namespace multifilestartup_test
