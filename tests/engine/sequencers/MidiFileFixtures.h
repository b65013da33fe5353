#pragma once
// Standard MIDI File fixtures built byte by byte: a header and track chunks
// with any declared counts, lengths and division.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace midifixtures {

using Bytes = std::vector<uint8_t>;

inline void append(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

inline void appendText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// The 14-byte header chunk; format and track count in two bytes each.
inline Bytes header(uint16_t format, uint16_t tracks, uint8_t division0 = 0x01, uint8_t division1 = 0xE0)
{
    return Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, uint8_t(format >> 8), uint8_t(format), uint8_t(tracks >> 8),
                 uint8_t(tracks), division0, division1};
}

// A track chunk around the event bytes.
inline void appendTrack(Bytes& file, const Bytes& events)
{
    const auto n = uint32_t(events.size());
    append(file, {'M', 'T', 'r', 'k', uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    file.insert(file.end(), events.begin(), events.end());
}

// A meta event at delta 0 (lengths below 128).
inline Bytes meta(uint8_t type, const std::string& payload)
{
    Bytes b{0x00, 0xFF, type, uint8_t(payload.size())};
    appendText(b, payload);
    return b;
}

inline Bytes endOfTrack() { return Bytes{0x00, 0xFF, 0x2F, 0x00}; }

inline Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A file of a header and the given tracks, declaring as many tracks as given.
inline Bytes file(std::initializer_list<Bytes> tracks, uint16_t format = 1)
{
    Bytes out = header(format, uint16_t(tracks.size()));
    for (const Bytes& t : tracks)
        appendTrack(out, t);
    return out;
}

} // namespace midifixtures
