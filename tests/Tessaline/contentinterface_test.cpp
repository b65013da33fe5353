// The program-files folder the content location starts from, and the
// family's default settings key of a content interface.
#include "TessalineContentInterface.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace contentinterface_test {

namespace {

TEST(ContentInterface, ProgramFilesFolderTakesTheEnvironmentWithSlashes)
{
    const struct {
        const char* value; // null: unset
        const char* folder;
    } cases[] = {{nullptr, "/opt"},
                 {"/srv/programs", "/srv/programs"},
                 {"/srv/programs/", "/srv/programs"},
                 {"C:\\Program Files", "C:/Program Files"},
                 {"D:\\Apps\\", "D:/Apps"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("ProgramFiles", c.value, 1);
        else
            unsetenv("ProgramFiles");
        EXPECT_EQ(programFilesFolder(), c.folder);
    }
    unsetenv("ProgramFiles");
}

TEST(ContentInterface, TheFamilysKeyIsContentLocation)
{
    struct Plain : TessalineContentInterface {
        bool setContentLocation(QString) override { return false; }
    } plain;
    EXPECT_EQ(plain.settingsKey(), "ContentLocation");
}

} // namespace

} // namespace contentinterface_test
