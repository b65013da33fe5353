// The settings-file reader: whatever the bytes, it reads nothing past the
// file, and what it read writes and reads back the same.
#include "zelFourCC.h"
#include "zelKwbData.h"
#include "zelKwbReader.h"
#include "zelKwbWriter.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

std::string tempPath(const char* stem) { return "/tmp/zel-fuzz-kwb-" + std::to_string(getpid()) + "-" + stem; }

// The two files go with the process.
void removeFiles()
{
    std::remove(tempPath("in").c_str());
    std::remove(tempPath("out").c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process id keeps parallel processes' files apart; the static initialiser registers the
    // cleanup only once.
    static const std::string in = tempPath("in"), out = tempPath("out");
    static const int registered = std::atexit(removeFiles);
    (void)registered;
    if (size > (1u << 20))
        return 0;
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    const uint32_t plugin = zel::fourCC("BrVd");
    // A null result aborts: the reader must hand back data whatever the bytes.
    std::unique_ptr<zelKwbData> read(zelKwbReader(plugin).read(in.c_str()));
    if (!read)
        std::abort();
    size_t payload = 0;
    for (const auto& [tag, bytes] : read->chunks)
        payload += size_t(bytes.size()) + 56;
    // Each chunk counts its bytes plus 56, so one 10-byte chunk needs at least 66 input bytes;
    // each value needs 12, as the 60 added on both sides cancels.
    if (payload > size || read->values.size() * 12 + 60 > size + 60)
        std::abort();

    zelKwbData copy;
    copy.chunks = read->chunks;
    copy.values = read->values;
    // A failed write ends the run quietly; a file that was written must read back.
    if (!zelKwbWriter(plugin).write(copy, out.c_str()))
        return 0;
    std::unique_ptr<zelKwbData> back(zelKwbReader(plugin).read(out.c_str()));
    if (!back || back->chunks != copy.chunks || back->values.size() != copy.values.size())
        std::abort();
    // Bits, not values, compare, so a NaN must return as the same NaN.
    for (size_t i = 0; i < copy.values.size(); ++i)
        if (std::bit_cast<uint32_t>(back->values[i]) != std::bit_cast<uint32_t>(copy.values[i]))
            std::abort();
    return 0;
}
