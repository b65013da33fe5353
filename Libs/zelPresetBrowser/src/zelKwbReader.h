#pragma once
#include "zelKwbFormat.h"
#include "zelRefcounted.h"

#include <cstdint>

class zelKwbData;

// Reads settings files: the chunks of vendor 'Qxmo' and one plug-in id.
// One thread at a time.
class zelKwbReader : public zel::refcounted {
public:
    explicit zelKwbReader(uint32_t pluginId) : pluginId(pluginId) {}

    // A new data object the caller owns, or null when the file cannot be
    // opened. Reading stops at the first chunk whose size word is below the
    // header size or whose payload runs past the end of the file; the
    // chunks before it are kept.
    zelKwbData* read(const char* utf8Path) const;

    const uint32_t vendor = zelKwb::kVendor;
    const uint32_t pluginId;

private:
    static void parseValues(zelKwbData& data);
};
