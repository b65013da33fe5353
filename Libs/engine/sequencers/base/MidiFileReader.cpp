/*
 * Parses Standard MIDI File bytes in place into up to 32 per-track record lists. parse and load
 * both run parseChunks, which checks the header and hands each MTrk chunk to parseTrack.
 * parseTrack decodes delta times, running status, system exclusive and meta events into records
 * for appendEvent. Records and trackName point into data, so they are valid only while those bytes
 * are. mergeTracks, called after parsing, folds the tracks into track 0.
 */
#include "MidiFileReader.h"

#include "q2File.h"

#include <cstring>

namespace Zel::Q2 {

namespace {

constexpr uint8_t kEndOfTrackType = 0x2F;

// Reads a variable-length quantity of at most four bytes at *pos, never at
// or past end. False when it runs past end or does not end within four bytes.
bool readVarLength(const uint8_t* bytes, int32_t end, int32_t* pos, uint32_t* value)
{
    uint32_t v = 0;
    for (int32_t n = 0; n < 4; ++n) {
        if (*pos >= end)
            return false;
        const uint8_t b = bytes[(*pos)++];
        // Seven bits per byte, high group first: 0x81 0x00 reads as 128.
        v = v << 7 | (b & 0x7F);
        if (!(b & 0x80)) {
            *value = v;
            return true;
        }
    }
    return false;
}

bool isText(uint8_t type) { return type >= 1 && type <= 7; }

} // namespace

void MidiFileReader::clear()
{
    owned.reset();
    data = nullptr;
    dataLength = 0;
    format = 0;
    trackCount = 0;
    trackName = nullptr;
    ticksPerQuarter = 0;
    tempo = 0.0f;
    barLength = 0.0f;
    ownsData = false;
    for (auto& t : tracks)
        std::vector<MidiFileEvent>().swap(t);
}

bool MidiFileReader::parse(uint8_t* bytes, int32_t length)
{
    clear();
    data = bytes;
    // A null buffer or a non-positive length parses as zero bytes, which parseChunks rejects.
    dataLength = bytes && length > 0 ? length : 0;
    if (parseChunks(bytes, dataLength))
        return true;
    clear();
    return false;
}

bool MidiFileReader::load(const char* path)
{
    clear();
    ownsData = true;
    Q2File_stdio* file = path ? Q2File_stdio::open(path, false) : nullptr;
    if (!file)
        return false;
    const int32_t size = file->length();
    owned.reset(new uint8_t[size_t(size > 0 ? size : 0)]);
    const int32_t got = size > 0 ? file->read(owned.get(), size) : 0;
    delete file;
    data = owned.get();
    dataLength = got;
    // A failed parse is not cleared here, so tracks read before the bad chunk remain.
    return parseChunks(data, dataLength);
}

bool MidiFileReader::parseChunks(uint8_t* bytes, int32_t length)
{
    // 22 bytes cover the 14-byte header chunk and one 8-byte track chunk head.
    if (!bytes || length < 22 || std::memcmp(bytes, "MThd", 4) != 0)
        return false;
    format = bytes[9];
    trackCount = bytes[11];
    // With the division's top bit set, only its low byte is used, times 15. Otherwise it is a
    // 16-bit count: 0x01 0xE0 gives 480.
    if (bytes[12] & 0x80)
        ticksPerQuarter = bytes[13] * 15;
    else
        ticksPerQuarter = bytes[12] * 256 + bytes[13];
    if (ticksPerQuarter == 0)
        return false;
    if (trackCount > kMaxTracks)
        trackCount = kMaxTracks;
    if (trackCount < 1)
        return true;
    // The first track chunk follows the header chunk's declared length, of which the low two bytes
    // are read: 6 gives 14.
    int32_t pos = 8 + (bytes[6] << 8 | bytes[7]);
    for (int32_t index = 0; index < trackCount; ++index) {
        if (pos > length - 8 || std::memcmp(bytes + pos, "MTrk", 4) != 0)
            return false;
        const int32_t size = bytes[pos + 5] << 16 | bytes[pos + 6] << 8 | bytes[pos + 7];
        pos += 8;
        if (size > length - pos)
            return false;
        if (!parseTrack(bytes + pos, size, index))
            return false;
        pos += size;
    }
    return true;
}

bool MidiFileReader::parseTrack(uint8_t* bytes, int32_t length, int32_t index)
{
    int64_t ticks = 0;
    int32_t pos = 0;
    int32_t running = 0;
    int32_t textStart = -1; // the last text payload, not yet zero-terminated
    int32_t textEnd = -1;
    // A text that ends its chunk cannot be terminated inside it; a track
    // name there is not reported.
    auto terminateText = [&] {
        // The zero is written only when the next text arrives or the chunk ends. By then the byte
        // after the payload has already been read as the next delta time, so parsing never meets
        // the zero.
        if (textEnd >= 0 && textEnd < length)
            bytes[textEnd] = 0;
        else if (textStart >= 0 && trackName == reinterpret_cast<const char*>(bytes + textStart))
            trackName = nullptr;
        textStart = textEnd = -1;
    };
    while (pos < length) {
        uint32_t delta = 0;
        if (!readVarLength(bytes, length, &pos, &delta) || pos >= length)
            break;
        ticks += delta;
        MidiFileEvent event;
        // Times are cumulative quarters: 960 ticks at 480 per quarter give 2.0.
        event.time = double(ticks) / double(ticksPerQuarter);
        const uint8_t first = bytes[pos];
        if (first == 0xF0) {
            ++pos;
            uint32_t size = 0;
            if (!readVarLength(bytes, length, &pos, &size) || size > uint32_t(length - pos))
                break;
            // The last byte of the length field becomes 0xF0, so data and length cover status plus
            // payload: F0 05 followed by five bytes gives a 6-byte record.
            bytes[pos - 1] = 0xF0;
            event.status = 0xF0;
            event.data = bytes + pos - 1;
            event.length = int32_t(size) + 1;
            pos += int32_t(size);
        } else if (first == 0xFF) {
            ++pos;
            if (pos >= length)
                break;
            const uint8_t type = bytes[pos++];
            uint32_t size = 0;
            if (!readVarLength(bytes, length, &pos, &size) || size > uint32_t(length - pos))
                break;
            uint8_t* payload = bytes + pos;
            event.status = type;
            event.data = payload;
            event.length = int32_t(size);
            if (type == 0x00 && size >= 2)
                event.data1 = payload[1];
            else if ((type == 0x20 || type == 0x21) && size >= 1)
                event.data1 = payload[0];
            else if (type == 0x51) {
                const uint32_t micro = size >= 3 ? uint32_t(payload[0] << 16 | payload[1] << 8 | payload[2]) : 0;
                if (tempo == 0.0f && micro > 0)
                    tempo = float(60000000.0 / double(micro));
                event.data = nullptr;
                event.value = tempo;
            } else if (type == 0x58) {
                if (barLength == 0.0f && size >= 2)
                    barLength = float(payload[0]) * 4.0f / float(1u << (payload[1] & 0x1F));
                event.data = nullptr;
                event.value = barLength;
            } else if (type == 3 && !trackName) {
                trackName = reinterpret_cast<const char*>(payload);
            }
            if (isText(type)) {
                terminateText();
                textStart = pos;
                textEnd = pos + int32_t(size);
            }
            pos += int32_t(size);
            if (type & 0x80)
                continue; // not a meta type: left out rather than read as a channel status
        } else {
            // A data byte here reuses the previous status (running status).
            if (first & 0x80) {
                running = first;
                ++pos;
            }
            const int32_t kind = running & 0xF0;
            // Fails when no status has been seen yet (running is 0), or for a system status other
            // than the two handled above.
            if (kind < 0x80 || kind > 0xE0) {
                terminateText();
                return false;
            }
            const int32_t needed = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
            if (needed > length - pos)
                break;
            event.status = uint8_t(running);
            event.data1 = bytes[pos++];
            if (needed == 2)
                event.data2 = bytes[pos++];
        }
        appendEvent(event, index);
    }
    terminateText();
    return true;
}

void MidiFileReader::appendEvent(const MidiFileEvent& event, int32_t index)
{
    std::vector<MidiFileEvent>& t = tracks[size_t(index)];
    if (t.size() == t.capacity()) {
        // Grows by 32 from empty, then doubles up to 1024, then adds 1024 at a time: 32, 64, …,
        // 1024, 2048, 3072.
        const size_t grow = t.capacity() == 0 ? 32 : (t.capacity() < 1024 ? t.capacity() : 1024);
        t.reserve(t.capacity() + grow);
    }
    t.push_back(event);
}

void MidiFileReader::mergeTracks()
{
    if (trackCount < 2)
        return;
    size_t total = 0;
    for (int32_t i = 0; i < trackCount; ++i)
        total += tracks[size_t(i)].size();
    std::vector<MidiFileEvent> merged;
    merged.reserve(total);
    size_t at[kMaxTracks] = {};
    // A track offers records until its first end-of-track record or its end, so records after an
    // end-of-track are never merged.
    auto offers = [&](int32_t i) {
        const auto& t = tracks[size_t(i)];
        return at[i] < t.size() && t[at[i]].status != kEndOfTrackType;
    };
    for (;;) {
        int32_t best = -1;
        // Strict less-than keeps the lowest track index among equal times. Each pass scans every
        // track.
        for (int32_t i = 0; i < trackCount; ++i)
            if (offers(i) && (best < 0 || tracks[size_t(i)][at[i]].time < tracks[size_t(best)][at[best]].time))
                best = i;
        if (best < 0)
            break;
        merged.push_back(tracks[size_t(best)][at[best]++]);
    }
    // Only track 0's end-of-track record can stop it here, and that record becomes the merged
    // list's last.
    if (at[0] < tracks[0].size())
        merged.push_back(tracks[0][at[0]]);
    for (auto& t : tracks)
        std::vector<MidiFileEvent>().swap(t);
    merged.shrink_to_fit();
    tracks[0] = std::move(merged);
    trackCount = 1;
}

} // namespace Zel::Q2
