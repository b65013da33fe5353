/*
 * Serialises a zelKwbData into the chunk layout the reader parses. The values are first encoded
 * again into the 'elck' chunk, then each chunk is written behind a 56-byte big-endian header
 * carrying size, version, vendor, plug-in id and tag.
 */
#include "zelKwbWriter.h"

#include "zelByteOrder.h"
#include "zelKwbData.h"

#include <QSaveFile>
#include <QString>

#include <bit>

QByteArray zelKwbWriter::valuesBlock(const zelKwbData& data)
{
    // Zero-filled, so byte 2 of each entry is the 0 the reader requires and byte 3 stays 0; 3
    // values give 4 + 36 = 40 bytes.
    QByteArray block(4 + zelKwb::kValueEntrySize * int(data.values.size()), '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(block.data());
    zel::storeBE32(bytes, zelKwb::kValuesMarker);
    uint8_t* entry = bytes + 4;
    for (float v : data.values) {
        entry[0] = 'd';
        entry[1] = '_';
        // Widening float to double is exact.
        zel::storeBE64(entry + 4, std::bit_cast<uint64_t>(double(v)));
        entry += zelKwb::kValueEntrySize;
    }
    return block;
}

QByteArray zelKwbWriter::header(int32_t tag, int32_t payloadSize) const
{
    QByteArray h(zelKwb::kHeaderSize, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(h.data());
    // The size word counts the header: a 40-byte payload is stored as 96. The plug-in id is
    // written at both 12 and 16.
    zel::storeBE32(bytes, uint32_t(payloadSize + zelKwb::kHeaderSize));
    zel::storeBE32(bytes + 4, uint32_t(zelKwb::kVersion));
    zel::storeBE32(bytes + 8, vendor);
    zel::storeBE32(bytes + 12, pluginId);
    zel::storeBE32(bytes + 16, pluginId);
    zel::storeBE32(bytes + 20, uint32_t(tag));
    return h;
}

bool zelKwbWriter::write(zelKwbData& data, const char* utf8Path) const
{
    if (!utf8Path)
        return false;
    // Replaces any 'elck' payload already in data, so the caller's chunks match what is written.
    data.chunks[int32_t(zelKwb::kValuesTag)] = valuesBlock(data);
    QSaveFile file(QString::fromUtf8(utf8Path));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    auto writeChunk = [&](int32_t tag, const QByteArray& payload) {
        // Keeps the size word, payload plus header, within int32.
        if (payload.size() > INT32_MAX - zelKwb::kHeaderSize)
            return false;
        const QByteArray h = header(tag, int32_t(payload.size()));
        return file.write(h) == h.size() && file.write(payload) == payload.size();
    };
    // 'elck' goes first, and the loop below skips it.
    bool ok = writeChunk(int32_t(zelKwb::kValuesTag), data.chunks[int32_t(zelKwb::kValuesTag)]);
    for (const auto& [tag, payload] : data.chunks)
        if (ok && tag != int32_t(zelKwb::kValuesTag))
            ok = writeChunk(tag, payload);
    if (!ok) {
        // After cancelWriting, commit discards the temporary file and returns false, so the target
        // file is left as it was.
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}
