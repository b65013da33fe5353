#pragma once
#include "zelKwbFormat.h"
#include "zelRefcounted.h"

#include <QByteArray>

#include <cstdint>

class zelKwbData;

// Writes settings files: the values as 'elck' first, then every other chunk
// in ascending signed tag order, each stamped with vendor 'Qxmo' and the
// plug-in id. One thread at a time.
class zelKwbWriter : public zel::refcounted {
public:
    explicit zelKwbWriter(uint32_t pluginId) : pluginId(pluginId) {}

    // Stores the values block into the data under 'elck', then writes the
    // file through a temporary one: false, with no file left changed, when
    // any step fails.
    bool write(zelKwbData& data, const char* utf8Path) const;

    // The values block for the data's values.
    static QByteArray valuesBlock(const zelKwbData& data);

    const uint32_t vendor = zelKwb::kVendor;
    const uint32_t pluginId;

private:
    QByteArray header(int32_t tag, int32_t payloadSize) const;
};
