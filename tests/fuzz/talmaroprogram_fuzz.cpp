// Talmaro programs as the converter meets them: the input is the program
// file, alone in a folder of its own (the reader indexes that folder).
#include "ForeignPrograms.h"
#include "SamplerRig.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (4u << 20))
        return 0;
    // A folder of its own, removed at exit.
    static const struct Folder {
        Folder()
        {
            const char* dir = std::getenv("TMPDIR");
            std::string name = std::string(dir && *dir ? dir : "/tmp") + "/zelfuzz-talmaro-XXXXXX";
            if (const char* made = mkdtemp(name.data()))
                root = made;
        }
        ~Folder()
        {
            std::error_code ec;
            if (!root.empty())
                std::filesystem::remove_all(root, ec);
        }
        std::string root;
    } folder;
    if (folder.root.empty())
        return 0;
    std::filesystem::create_directories(folder.root + "/prog");
    const std::string path = folder.root + "/prog/p.prg";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    fuzz::SamplerRig rig;
    (void)talmaroProgramToPatchXml(QString::fromStdString(path));
    return 0;
}
