/*
 * Parses a settings file as a run of 56-byte big-endian headers, each followed by its payload.
 * Payloads whose vendor and plug-in words match this reader are kept by tag, and all other chunks
 * are skipped by seeking. parseValues then decodes the 'elck' chunk into data.values, in the
 * layout the writer produces.
 */
#include "zelKwbReader.h"

#include "zelByteOrder.h"
#include "zelKwbData.h"

#include <QFile>
#include <QString>

#include <bit>
#include <cfloat>
#include <cmath>
#include <memory>

namespace {

// Out-of-range doubles of a hostile file become infinities, not undefined casts.
float narrow(double d)
{
    if (std::isfinite(d) && std::fabs(d) > double(FLT_MAX))
        return d > 0 ? INFINITY : -INFINITY;
    return float(d);
}

} // namespace

zelKwbData* zelKwbReader::read(const char* utf8Path) const
{
    if (!utf8Path)
        return nullptr;
    QFile file(QString::fromUtf8(utf8Path));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    auto data = std::make_unique<zelKwbData>();
    // The file size bounds each payload before it is read, so a large size word never makes read
    // ask for more than the file holds.
    const qint64 length = file.size();
    uint8_t header[zelKwb::kHeaderSize];
    while (!file.atEnd()) {
        if (file.read(reinterpret_cast<char*>(header), sizeof header) != qint64(sizeof header))
            break;
        // Header words: size at 0 (the header included), vendor at 8, plug-in at 12 and tag at 20;
        // the other bytes are not checked.
        const int32_t chunkSize = int32_t(zel::loadBE32(header));
        const uint32_t headerVendor = zel::loadBE32(header + 8);
        const uint32_t headerPlugin = zel::loadBE32(header + 12);
        const int32_t tag = int32_t(zel::loadBE32(header + 20));
        if (chunkSize < zelKwb::kHeaderSize)
            break;
        const qint64 payload = qint64(chunkSize) - zelKwb::kHeaderSize;
        const qint64 at = file.pos();
        // Example: a 100-byte file with a size word of 120 has a payload of 64 but only 44 bytes
        // left, so reading stops.
        if (payload > length - at)
            break;
        if (headerVendor == vendor && headerPlugin == pluginId) {
            QByteArray bytes = file.read(payload);
            if (bytes.size() != payload)
                break;
            // A repeated tag replaces the earlier payload.
            data->chunks[tag] = std::move(bytes);
        } else if (!file.seek(at + payload)) {
            break;
        }
    }
    // Runs even when reading stopped early, on the chunks kept so far.
    parseValues(*data);
    return data.release();
}

void zelKwbReader::parseValues(zelKwbData& data)
{
    const auto found = data.chunks.find(int32_t(zelKwb::kValuesTag));
    if (found == data.chunks.end())
        return;
    const QByteArray& block = found->second;
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.constData());
    const qint64 size = block.size();
    // The block is a 4-byte marker followed by 12-byte entries: 'd', '_', 0, one unread byte, then
    // a big-endian double at offset 4.
    if (size < 4 || zel::loadBE32(bytes) != zelKwb::kValuesMarker)
        return;
    // Stops at the first entry with another prefix; leftover bytes shorter than an entry are
    // ignored, so a 27-byte block holds one value (4 + 12, with 11 left over).
    for (qint64 at = 4; at + zelKwb::kValueEntrySize <= size; at += zelKwb::kValueEntrySize) {
        const uint8_t* entry = bytes + at;
        if (entry[0] != 'd' || entry[1] != '_' || entry[2] != 0)
            break;
        data.values.push_back(narrow(std::bit_cast<double>(zel::loadBE64(entry + 4))));
    }
}
