// EXS instruments as the converter meets them: the input is the file.
#include "EXSImport.h"
#include "FuzzInput.h"
#include "SamplerRig.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (4u << 20))
        return 0;
    static fuzz::InputFile input(".exs");
    const QString path = QString::fromStdString(input.write(data, size));
    fuzz::SamplerRig rig;
    QString error;
    (void)convertEXSToPatch(path, &error);
    return 0;
}
