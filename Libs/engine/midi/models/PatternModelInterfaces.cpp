/*
 * Keeps one heap block per key: a 4-byte native size word, then the bytes. Storing again under a
 * key frees and replaces the old block.
 */
#include "PatternModelInterfaces.h"

#include <cstring>

namespace Zel::Q2 {

void EditStateBufferingDataModel::storeEditState(int32_t key, const uint8_t* bytes, int32_t size)
{
    // A negative size, or a positive size without bytes, stores nothing. Size 0 stores just the
    // length word.
    if (size < 0 || (size > 0 && !bytes))
        return;
    std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(size) + 4]);
    std::memcpy(block.get(), &size, 4);
    if (size > 0)
        std::memcpy(block.get() + 4, bytes, size_t(size));
    blocks[key] = std::move(block);
}

const uint8_t* EditStateBufferingDataModel::editStateBlock(int32_t key) const
{
    const auto it = blocks.find(key);
    return it == blocks.end() ? nullptr : it->second.get();
}

} // namespace Zel::Q2
