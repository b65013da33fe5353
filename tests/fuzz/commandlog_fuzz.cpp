// Command logs: the bytes as a log file replayed by a command manager into
// a fresh arranger, as a crashed session's log is replayed.
#include "FuzzInput.h"
#include "commandtestsupport.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static fuzz::InputFile file(".log");
    const QString path = QString::fromStdString(file.write(data, size));
    (void)commandtest::replayedXml(path);
    return 0;
}
