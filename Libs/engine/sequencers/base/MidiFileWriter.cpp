/*
 * Writes a Standard MIDI File byte by byte through put, which drops anything past capacity; each
 * event method starts a write only while length is within limit. begin lays out the header and the
 * first track head. Events advance time through tickFraction and writeDelta. finish closes a track
 * and opens the next, and getData closes the last track without changing state.
 */
#include "MidiFileWriter.h"

#include "zelByteOrder.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace {

constexpr uint8_t kEndOfTrack[4] = {0x00, 0xFF, 0x2F, 0x00};
constexpr uint32_t kMaxVarLength = 0x0FFFFFFF; // four bytes of seven bits

} // namespace

// A capacity below 32 leaves limit negative, so begin and finish do nothing and getData returns
// null.
MidiFileWriter::MidiFileWriter(int32_t capacity)
    : buffer(new uint8_t[size_t(capacity > 0 ? capacity : 0)]()), capacity(capacity > 0 ? capacity : 0),
      limit(capacity - kMargin)
{
}

void MidiFileWriter::put(uint8_t byte)
{
    if (length < capacity)
        buffer[size_t(length++)] = byte;
}

void MidiFileWriter::putVarLength(uint32_t value)
{
    if (value > kMaxVarLength)
        value = kMaxVarLength;
    uint8_t groups[4];
    int32_t n = 0;
    // Seven-bit groups are collected low first and written high first, every one but the last with
    // the continuation bit: 200 becomes 0x81 0x48.
    do {
        groups[n++] = uint8_t(value & 0x7F);
        value >>= 7;
    } while (value && n < 4);
    while (n > 1)
        put(uint8_t(groups[--n] | 0x80));
    put(groups[0]);
}

void MidiFileWriter::writeDelta()
{
    uint32_t delta = 0;
    // Starting tickFraction at 0.5 makes truncation round to the nearest tick, and the remainder
    // carries: 0.5 + 100.7 writes 101 and keeps 0.2.
    if (tickFraction >= 1.0) {
        const double whole = std::trunc(tickFraction);
        tickFraction -= whole;
        delta = whole >= double(kMaxVarLength) ? kMaxVarLength : uint32_t(whole);
    }
    putVarLength(delta);
}

void MidiFileWriter::begin(const char* trackName, const char* copyright)
{
    if (limit < 0)
        return;
    // Zeroing the margin leaves the first track's size field at 0 until closeTrack fills it.
    std::memset(buffer.get(), 0, kMargin);
    std::memcpy(buffer.get(), "MThd", 4);
    zel::storeBE32(buffer.get() + 4, 6);
    zel::storeBE16(buffer.get() + 8, 0);
    zel::storeBE16(buffer.get() + 10, 1);
    zel::storeBE16(buffer.get() + 12, 480);
    std::memcpy(buffer.get() + 14, "MTrk", 4);
    runningStatus = 0;
    tickFraction = 0.5;
    length = kHeaderSize;
    trackStart = kHeaderSize;
    ticksPerQuarter = 480.0;
    addMetaText(copyright, 2);
    addMetaText(trackName, 3);
}

void MidiFileWriter::addMetaText(const char* text, int32_t type)
{
    if (!text)
        return;
    const size_t size = std::strlen(text);
    // A text that would pass limit is left out entirely rather than cut.
    if (int64_t(limit) < int64_t(length) + int64_t(size))
        return;
    // A meta event cancels running status, so the next channel message writes its status byte
    // again.
    runningStatus = 0;
    writeDelta();
    put(0xFF);
    put(uint8_t(type));
    putVarLength(uint32_t(size));
    for (size_t i = 0; i < size; ++i)
        put(uint8_t(text[i]));
}

void MidiFileWriter::setTempo(double bpm)
{
    if (length > limit)
        return;
    // Microseconds per quarter in three bytes: a tempo of 0, below about
    // 3.6 or not a number would not fit, so it is held to the nearest end.
    double micro = bpm > 0.0 ? std::trunc(60000000.0 / bpm) : double(0xFFFFFF);
    if (!(micro >= 1.0))
        micro = 1.0;
    if (micro > double(0xFFFFFF))
        micro = double(0xFFFFFF);
    // For example, 120 bpm gives 500000.
    const uint32_t value = uint32_t(micro);
    runningStatus = 0;
    writeDelta();
    put(0xFF);
    put(0x51);
    put(0x03);
    put(uint8_t(value >> 16));
    put(uint8_t(value >> 8));
    put(uint8_t(value));
}

void MidiFileWriter::addEvent(int32_t status, int32_t data1, int32_t data2)
{
    if (length > limit || status < 0x80 || status > 0xEF)
        return;
    writeDelta();
    // The status byte is written only when it differs from the last one; the meta writers reset
    // runningStatus to force it.
    if (status != runningStatus) {
        put(uint8_t(status));
        runningStatus = status;
    }
    put(uint8_t(data1));
    const int32_t kind = status & 0xF0;
    if (kind != 0xC0 && kind != 0xD0)
        put(uint8_t(data2));
}

void MidiFileWriter::closeTrack(int32_t end)
{
    // The size field occupies the four bytes just before the track's data.
    zel::storeBE32(buffer.get() + trackStart - 4, uint32_t(end - trackStart));
}

void MidiFileWriter::finish(const char* trackName)
{
    // Callers test the limit first; past it there is no room for a new
    // track's head, so the file keeps its last track (getData ends it).
    if (limit < 0 || length > limit || length < kHeaderSize)
        return;
    for (uint8_t b : kEndOfTrack)
        put(b);
    closeTrack(length);
    // A second track makes the file format 1; the track count is read back and incremented.
    zel::storeBE16(buffer.get() + 8, 1);
    zel::storeBE16(buffer.get() + 10, uint16_t(zel::loadBE16(buffer.get() + 10) + 1));
    put('M');
    put('T');
    put('r');
    put('k');
    for (int32_t i = 0; i < 4; ++i)
        put(0);
    trackStart = length;
    runningStatus = 0;
    tickFraction = 0.5;
    addMetaText(trackName, 3);
}

const uint8_t* MidiFileWriter::getData(int32_t* outLength)
{
    if (limit < 0 || length <= kHeaderSize)
        return nullptr;
    // length stays within limit + the largest single write, so the margin
    // holds the end of track.
    std::memcpy(buffer.get() + length, kEndOfTrack, sizeof kEndOfTrack);
    closeTrack(length + 4);
    if (outLength)
        *outLength = length + 4;
    return buffer.get();
}

} // namespace Zel::Q2
