// A program archive as the program loader meets it: its type from the
// head, then the embedded program with its samples, with a loader and a
// registry of its own for every input.
#include "EmbeddedProgram.h"
#include "FuzzInput.h"
#include "ProgramFileType.h"
#include "SamplerRig.h"
#include "dorvDoc/QeltProgramDoc.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (4u << 20))
        return 0;
    static fuzz::InputFile input(".big");
    const QString path = QString::fromStdString(input.write(data, size));
    fuzz::SamplerRig rig;
    (void)isMultiFileSource(path, QByteArray());
    if (getFileType(path) == "ZelProgram")
        (void)loadEmbeddedProgram(path);
    return 0;
}
