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
    static const std::string folder = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/zelfuzz-talmaro-XXXXXX";
        const char* made = mkdtemp(name.data());
        return std::string(made ? made : "/tmp") + "/prog";
    }();
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/p.prg";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    fuzz::SamplerRig rig;
    (void)talmaroProgramToPatchXml(QString::fromStdString(path));
    return 0;
}
