#pragma once
// Settings-file bytes written by hand, chunk by chunk, and a temporary
// folder to put them in.

#include "zelByteOrder.h"
#include "zelFourCC.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace kwbtest {

constexpr uint32_t kPlugin = zel::fourCC("BrVd");

inline std::string be32(uint32_t v)
{
    std::string s(4, '\0');
    zel::storeBE32(s.data(), v);
    return s;
}

inline std::string be64(uint64_t v)
{
    std::string s(8, '\0');
    zel::storeBE64(s.data(), v);
    return s;
}

// One chunk: the header as a writer stamps it unless told otherwise.
struct Chunk {
    std::string tag;
    std::string payload;
    uint32_t vendor = zel::fourCC("Qxmo");
    uint32_t plugin = kPlugin;
    uint32_t version = 1;
    uint32_t secondId = kPlugin;
    int64_t declaredSize = -1; // overrides the size word when >= 0

    std::string bytes() const
    {
        const uint32_t size = declaredSize >= 0 ? uint32_t(declaredSize) : uint32_t(56 + payload.size());
        return be32(size) + be32(version) + be32(vendor) + be32(plugin) + be32(secondId)
               + be32(zel::fourCC(tag[0], tag[1], tag[2], tag[3])) + std::string(32, '\0') + payload;
    }
};

// A values block: the marker, then "d_\0\0" and a big-endian double per value.
inline std::string valuesBlock(const std::vector<double>& values)
{
    std::string s = be32(0x01010101);
    for (double v : values)
        s += std::string("d_\0\0", 4) + be64(std::bit_cast<uint64_t>(v));
    return s;
}

inline std::string concat(const std::vector<Chunk>& chunks)
{
    std::string s;
    for (const Chunk& c : chunks)
        s += c.bytes();
    return s;
}

struct Folder {
    QTemporaryDir dir;
    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }
    std::string put(const std::string& name, const std::string& bytes) const
    {
        QFile f(QString::fromStdString(path(name)));
        f.open(QIODevice::WriteOnly);
        f.write(bytes.data(), qint64(bytes.size()));
        return path(name);
    }
    std::string get(const std::string& name) const
    {
        QFile f(QString::fromStdString(path(name)));
        if (!f.open(QIODevice::ReadOnly))
            return "(missing)";
        return f.readAll().toStdString();
    }
};

} // namespace kwbtest
