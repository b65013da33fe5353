// The sample-map readers (SFZ text, Halion program), through the entries the
// content pool uses. The first byte picks the reader; the pool refuses every
// sample, except names ending in ".wav", which load as empty samples.
#include "FuzzInput.h"
#include "Q2ContentPoolReaders.h"
#include "q2ContentItem.h"
#include "q2Sample.h"
#include "q2SampleMaps.h"

#include <cstdint>
#include <cstring>

using namespace Zel::Q2;

namespace {

class RefusingPool : public ContentPoolInterface {
public:
    Q2ContentItem* load(const char* path, bool, bool) override
    {
        const size_t n = path ? std::strlen(path) : 0;
        if (n <= 4 || std::strcmp(path + n - 4, ".wav") != 0)
            return nullptr;
        auto* sample = new Sample(path);
        return sample;
    }
    void itemReleased(Q2ContentItem*) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    RefusingPool pool;
    ContentPoolReaders readers;
    void* bytes = fuzz::mallocCopy(data + 1, size - 1);
    SampleMap* map = (data[0] & 1) ? readers.readHalion("/maps/fuzz.fxp", bytes, int(size - 1), pool)
                                   : readers.readSfz("/maps/fuzz.sfz", bytes, int(size - 1), pool);
    if (map) {
        for (int key = 0; key < 128; key += 7)
            for (int velocity = 1; velocity < 128; velocity += 21)
                map->findZone(key, velocity);
        map->release();
    }
    return 0;
}
