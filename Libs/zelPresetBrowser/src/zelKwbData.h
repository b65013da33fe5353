#pragma once
#include "zelRefcounted.h"

#include <QByteArray>

#include <cstdint>
#include <map>
#include <vector>

// The content of one settings file (".kwb"): payloads by tag, and the
// parameter values of the 'elck' chunk. Callers fill and read it directly.
class zelKwbData : public zel::refcounted {
public:
    // Tags ordered as signed integers: the order the writer uses.
    std::map<int32_t, QByteArray> chunks;
    std::vector<float> values;
};
