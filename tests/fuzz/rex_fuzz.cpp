// REX loops through our stand-in library, by the entry the content pool
// uses; the first byte picks back-to-back slices or the beat grid. Runs
// under clang's function-type check, so every call into the library is
// checked against the library's own declarations.
#include "FuzzInput.h"
#include "Q2ContentPoolReaders.h"
#include "q2RexLibrary.h"
#include "q2Sample.h"

#include <cstdint>
#include <string>

using namespace Zel::Q2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (64u << 10))
        return 0;
    static const bool folder = [] {
        RexLibrary::setFolder(std::string(ZEL_REX_STANDIN_FOLDER) + "/current");
        return true;
    }();
    (void)folder;
    ContentPoolReaders readers;
    std::string error;
    Sample* loop = readers.readRexLoop("fuzz.rx2", fuzz::mallocCopy(data + 1, size - 1), int(size - 1),
                                       (data[0] & 1) != 0, error);
    if (loop) {
        if (error.empty())
            fuzz::touch(loop->data, size_t(loop->frames) * size_t(loop->channels) * 4u);
        delete loop;
    }
    return 0;
}
