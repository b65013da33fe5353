// Foreign programs as the program loader meets them: the first byte picks
// the HALion preset reader, the Kontakt importer or the Kontakt container
// as a sample archive; the rest is the file.
#include "ForeignPrograms.h"
#include "FuzzInput.h"
#include "SamplerRig.h"
#include "ZelFile.h"
#include "dorvDoc/QeltProgramDoc.h"

#include <QFileInfo>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (4u << 20))
        return 0;
    static fuzz::InputFile input(".nki");
    static const bool registered = [] {
        registerProgramReaders();
        return true;
    }();
    (void)registered;
    const QString path = QString::fromStdString(input.write(data + 1, size - 1));
    fuzz::SamplerRig rig;
    switch (data[0] % 3) {
    case 0:
        (void)readHalionProgram(path);
        break;
    case 1:
        (void)importKontaktProgram(path, KontaktSource{QFileInfo(path).absolutePath(), QString()});
        break;
    default: {
        ref_ptr<ZelFile> archive(new ZelFile(path));
        (void)archive->loadKontaktContainer();
    }
    }
    return 0;
}
