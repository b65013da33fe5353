// The tuning-file reader, through the entry the content pool uses.
#include "FuzzInput.h"
#include "Q2ContentPoolReaders.h"
#include "q2SampleMaps.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace Zel::Q2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // count carries the input size in and the table size out.
    int count = int(size);
    ContentPoolReaders readers;
    void* table = readers.readTuningFile(fuzz::mallocCopy(data, size), &count);
    if (table) {
        // A returned table must be exactly one TuningTable, and its name must hold a terminating
        // zero; either failure aborts as a finding.
        if (count != int(sizeof(TuningTable)))
            std::abort();
        fuzz::touch(table, size_t(count));
        if (!std::memchr(static_cast<const TuningTable*>(table)->name, 0, sizeof(TuningTable::name)))
            std::abort();
    }
    std::free(table);
    return 0;
}
