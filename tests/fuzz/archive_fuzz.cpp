// The sampler's content archive: parsed from a file with a loader and a
// registry of its own for every input, as the sampler opens it, and every
// member of its index opened and read.
#include "AudioFile.h"
#include "FuzzAudio.h"
#include "FuzzInput.h"
#include "SamplerRig.h"
#include "ZelFile.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (4u << 20))
        return 0;
    static fuzz::InputFile input(".big");
    const QString path = QString::fromStdString(input.write(data, size));
    fuzz::SamplerRig rig;
    ref_ptr<ZelFile> archive = ZelFile::open(path);
    if (archive) {
        std::vector<QString> names;
        for (const auto& [name, entry] : archive->index())
            names.push_back(name);
        for (const QString& name : names) {
            if (AudioFile* file = archive->openSample(name))
                fuzz::readFrames(*file, 4096);
        }
    }
    return 0;
}
