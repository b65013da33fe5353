// The engine's sample-file reader, through the entry the content pool uses.
// The first byte picks the reader's options; every sample handed out is
// read whole and its loop must lie inside its frames.
#include "FileFixtures.h"
#include "FuzzInput.h"
#include "Q2ContentPoolReaders.h"
#include "q2Sample.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace Zel::Q2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (8u << 20))
        return 0;
    const uint8_t options = data[0];
    fixtures::MemoryFile file(fixtures::Bytes(data + 1, data + size));
    auto* sample = new Sample("fuzz.wav");
    ContentPoolReaders readers;
    std::string message;
    const float preview = (options & 2) ? 0.01f * float(options >> 2) : 0.0f;
    if (readers.readSampleFile(*sample, file, (options & 1) != 0, preview, message)) {
        const int bytesPerSample = sample->dataFormat == 16 ? 2 : sample->dataFormat == 24 ? 3 : 4;
        fuzz::touch(sample->data, size_t(sample->frames) * size_t(sample->channels) * size_t(bytesPerSample));
        if (sample->loopEnd < 0 || sample->loopEnd > sample->frames || sample->loopLength < 0 ||
            sample->loopLength > sample->loopEnd)
            std::abort();
    }
    sample->release();
    return 0;
}
