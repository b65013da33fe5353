/*
 * Serialises the instance's state into the layout ZelVstState.h describes, and reads it back.
 * writeState stores parameter values as raw float bits, followed by size-prefixed chunk, MIDI,
 * editor and property records. readStream drains a host stream into bytes, and parseState checks
 * those bytes and records pointers into them. applyState then passes the parsed pieces to the
 * plug-in object, DSP and editor. The spans parseState fills point into the QByteArray it was
 * given, so that array must stay alive and unchanged until applyState returns.
 */
#include "ZelVstState.h"

#include "TessalinePlugin.h"
#include "zelFourCC.h"
#include "zelPluginInterfaces.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace Steinberg;

namespace zelVst {

namespace {

// Past this a stream is not a state of ours.
constexpr qint64 kMaxStateBytes = qint64(1) << 30;
// Caps listedProperties, so a DSP whose id list never reaches 0 still stops after 256 ids.
constexpr size_t kMaxProperties = 256;

// Writes the lowest byte first whatever the machine's byte order: 258 becomes 02 01 00 00, and -1
// becomes FF FF FF FF.
void putInt(QByteArray& out, int32_t v)
{
    const uint32_t u = uint32_t(v);
    const char b[4] = {char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
    out.append(b, 4);
}

void putRecord(QByteArray& out, const char* data, int32_t size)
{
    // A null buffer or a negative size is written as an empty record, a lone zero length, so the
    // reader's record count still lines up.
    if (!data || size < 0)
        size = 0;
    putInt(out, size);
    if (size > 0)
        out.append(data, size);
}

// The inverse of putInt: bytes 02 01 00 00 read back as 258 on any host.
int32_t getInt(const char* p)
{
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

float getFloat(const char* p)
{
    // Takes the bits exactly as writeState stored them; memcpy reinterprets them without breaking
    // aliasing rules.
    const uint32_t u = uint32_t(getInt(p));
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

} // namespace

std::vector<uint32_t> listedProperties(zelPlugin::IDSPInterface* dsp)
{
    std::vector<uint32_t> ids;
    for (int32_t n = 0; dsp && size_t(n) < kMaxProperties; ++n) {
        const uint32_t id = dsp->getPropertyId(n);
        // An id of 0 ends the list, and a null dsp gives an empty list.
        if (id == 0)
            break;
        ids.push_back(id);
    }
    return ids;
}

QByteArray writeState(const StateTarget& t)
{
    QByteArray out;
    // A negative count from the DSP is written as 0 values.
    const int32_t count = t.dsp ? std::max(t.dsp->getNumParameters(false), 0) : 0;
    putInt(out, count);
    for (int32_t i = 0; i < count; ++i) {
        const float v = t.dsp->getParameter(i);
        uint32_t u;
        std::memcpy(&u, &v, 4);
        putInt(out, int32_t(u));
    }
    // Both records are written even when empty (no plug-in or no chunk), so the record order
    // parseState expects always holds.
    for (uint32_t tag : {zel::fourCC("chnk"), zel::fourCC("midi")}) {
        const auto block = t.plugin ? t.plugin->getChunk(int32_t(tag)) : nullptr;
        putRecord(out, block ? block->constData() : nullptr, block ? int32_t(block->size()) : 0);
    }
    int32_t editorSize = 0;
    const char* editorState = t.editor ? t.editor->getState(&editorSize) : nullptr;
    putRecord(out, editorState, editorSize);
    for (uint32_t id : listedProperties(t.dsp)) {
        const auto block = t.plugin ? t.plugin->getChunk(int32_t(id)) : nullptr;
        putRecord(out, block ? block->constData() : nullptr, block ? int32_t(block->size()) : 0);
    }
    return out;
}

bool readStream(IBStream* stream, QByteArray& bytes)
{
    bytes.clear();
    if (!stream)
        return false;
    char buffer[65536];
    for (;;) {
        int32 got = 0;
        // A failing read still keeps the bytes it reports; the loop ends only at the first read
        // that gives nothing.
        if (stream->read(buffer, int32(sizeof buffer), &got) != kResultOk && got <= 0)
            break;
        if (got <= 0)
            break;
        // A stream growing past 1 GiB is refused as a whole rather than cut short.
        if (bytes.size() + qint64(got) > kMaxStateBytes)
            return false;
        bytes.append(buffer, got);
    }
    return true;
}

bool parseState(const QByteArray& bytes, int32_t vstwOffset, size_t propertyCount, ParsedState& out)
{
    out = ParsedState{};
    const char* base = bytes.constData();
    const int64_t size = bytes.size();
    int64_t pos = 0;
    if (size < 4)
        return false;
    // A VstW header moves the read to vstwOffset. A CcnK marker found there, or at the start,
    // moves it to kCcnkCountOffset, counted from the start of the bytes.
    if (std::memcmp(base, "VstW", 4) == 0) {
        if (size < int64_t(vstwOffset) + 4)
            return false;
        pos = vstwOffset;
    }
    if (std::memcmp(base + pos, "CcnK", 4) == 0) {
        if (size < kCcnkCountOffset + 4)
            return false;
        pos = kCcnkCountOffset;
    }
    out.count = getInt(base + pos);
    pos += 4;
    // With 20 bytes and a count of 2, the 8 value bytes fit after the 4-byte count, and pos
    // reaches 12. The product is taken in 64 bits so a huge count cannot wrap.
    if (out.count < 0 || int64_t(out.count) * 4 > size - pos)
        return false;
    out.values = base + pos;
    pos += int64_t(out.count) * 4;

    out.properties.assign(propertyCount, StateSpan{});
    const size_t records = 3 + propertyCount;
    // Ending exactly at the end of the bytes leaves the later records empty. One to three stray
    // bytes where a length should be refuse the stream.
    for (size_t r = 0; r < records && pos < size; ++r) {
        if (size - pos < 4)
            return false;
        const int32_t length = getInt(base + pos);
        pos += 4;
        if (length < 0 || int64_t(length) > size - pos)
            return false;
        StateSpan span{length > 0 ? base + pos : nullptr, length};
        pos += length;
        if (r == 0)
            out.chunk = span;
        else if (r == 1)
            out.midi = span;
        else if (r == 2)
            out.editor = span;
        else
            out.properties[r - 3] = span;
    }
    return true;
}

void applyState(const ParsedState& s, const StateTarget& t, const std::vector<uint32_t>& properties, bool processor,
                bool isPreset)
{
    // 'sess' goes to the DSP before anything else, and only on the processor side.
    if (processor && t.dsp)
        t.dsp->setProperty(zel::fourCC("sess"), nullptr, 0);
    if (t.plugin && s.chunk.size > 0)
        t.plugin->setChunk(int32_t(zel::fourCC("chna")), s.chunk.data, s.chunk.size);
    if (t.plugin && s.midi.size > 0)
        t.plugin->setChunk(int32_t(zel::fourCC("midi")), s.midi.data, s.midi.size);
    if (processor && t.editor && s.editor.size > 0)
        t.editor->setState(s.editor.data, s.editor.size, isPreset);
    // Properties pair up by list position, so when the stream's list and the one passed here
    // differ in length, only the shared leading entries are applied.
    for (size_t i = 0; t.plugin && i < properties.size() && i < s.properties.size(); ++i)
        if (s.properties[i].size > 0)
            t.plugin->setChunk(int32_t(properties[i]), s.properties[i].data, s.properties[i].size);
    // NaN is no value: the parameter keeps its own.
    for (int32_t i = 0; t.dsp && i < s.count; ++i)
        if (const float v = getFloat(s.values + 4 * i); !std::isnan(v))
            t.dsp->setParameter(i, v);
    if (t.plugin)
        t.plugin->setChunk(int32_t(zel::fourCC("plfi")), nullptr, 0);
}

} // namespace zelVst
