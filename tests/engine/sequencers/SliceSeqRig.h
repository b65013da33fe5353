/*
 * Builds a test engine whose patch holds a SliceSequencer and a SliceTap child, and gives tests
 * helpers to load variations, send MIDI, edit patterns and read them back. SliceTap copies each
 * 0x60 or 0x80 record into whichever vector gotLog points at, stamped with the harness frame, then
 * passes the record on to StampRecorder. The Slice constructor points that global at its own got
 * vector and the destructor resets it to null. A second live Slice would therefore redirect the
 * log to itself. Variation data reaches the sequencer as the byte block compact packs.
 */
#pragma once
// The slice sequencer in an engine instance: a patch of the sequencer and
// a child that logs each sequenced-note record and note-off it receives,
// plus variation fixtures.

#include "PlayerFixtures.h"
#include "SliceSequencer.h"

#include <cstring>
#include <string>
#include <vector>

namespace slicerig {

using namespace playerfixtures;
namespace SS = Zel::Q2::SliceSequencerParameters;


// 8000 × 60 / 120 gives 4000, which matches the Harness that Slice builds.
inline constexpr int64_t kQuarter = 4000; // frames at 8 kHz and 120 bpm

// One sequenced-note record (0x60) or note-off the child received.
struct Got {
    // Harness frame at which the child got the record: blockStart plus the frames already rendered
    // in that block.
    int64_t frame;
    // Bytes 0, 1 and 2 of the record, widened.
    int32_t status, note, velocity;
    // Filled only for 0x60 records; a note-off keeps zeros. The defaulted operator== compares
    // these floats exactly.
    float pitch, pan, filter, decay, reverse;
    bool operator==(const Got&) const = default;
};

// Returns a reference to a function-local static pointer, so callers can read it and also reassign
// it. Every SliceTap shares it, and null turns logging off.
inline std::vector<Got>*& gotLog()
{
    static std::vector<Got>* log = nullptr;
    return log;
}

class SliceTap : public StampRecorder {
public:
    using StampRecorder::StampRecorder;
    bool midiEvent(const uint8_t* b, int32_t bus, uint8_t flag) override
    {
        // Records nothing unless a log is attached. Only the two statuses are kept; all other
        // records just pass through.
        if (gotLog() && (b[0] == 0x60 || b[0] == 0x80)) {
            Got g{shared()->blockStart + shared()->rendered, b[0], b[1], b[2], 0, 0, 0, 0, 0};
            if (b[0] == 0x60) {
                // The floats sit at fixed byte offsets 8, 32, 36, 40 and 44. Copying them with
                // memcpy avoids reading a float through a misaligned byte pointer.
                std::memcpy(&g.pitch, b + 8, 4);
                std::memcpy(&g.pan, b + 32, 4);
                std::memcpy(&g.filter, b + 36, 4);
                std::memcpy(&g.decay, b + 40, 4);
                std::memcpy(&g.reverse, b + 44, 4);
            }
            gotLog()->push_back(g);
        }
        // Always forwards, so the harness's own stamping still sees every event, logged or not.
        return StampRecorder::midiEvent(b, bus, flag);
    }
};

// Sets only position, slice and level; level defaults to full scale 1.0.
inline SliceEvent event(float position, int32_t slice, float level = 1.0f)
{
    SliceEvent e;
    e.position = position;
    e.slice = slice;
    e.level = level;
    return e;
}

// Layout: int32 count at offset 0, float length at 4, the raw events from 8, then float loopStart
// right after them. For two events the buffer is 12 + 2 × sizeof(SliceEvent) bytes. For none it is
// 12 bytes, with loopStart at offset 8.
inline std::vector<uint8_t> compact(const std::vector<SliceEvent>& events, float length, float loopStart = 0.0f)
{
    std::vector<uint8_t> out(12 + events.size() * sizeof(SliceEvent));
    const auto count = int32_t(events.size());
    std::memcpy(out.data(), &count, 4);
    std::memcpy(out.data() + 4, &length, 4);
    // An empty vector may give a null data(), and memcpy from null is undefined even for zero
    // bytes.
    if (!events.empty())
        std::memcpy(out.data() + 8, events.data(), events.size() * sizeof(SliceEvent));
    std::memcpy(out.data() + 8 + events.size() * sizeof(SliceEvent), &loopStart, 4);
    return out;
}

// Events of slice i at i beats.
inline std::vector<SliceEvent> beats(int32_t n, int32_t firstSlice = 0)
{
    // For example, beats(3, 5) gives slices 5, 6 and 7 at positions 0, 1 and 2.
    std::vector<SliceEvent> e;
    for (int32_t i = 0; i < n; ++i)
        e.push_back(event(float(i), firstSlice + i));
    return e;
}

struct Slice {
    Harness h;
    SliceSequencer* part = nullptr;
    std::vector<Got> got;

    // more: further parts of the patch after the sequencer's child.
    explicit Slice(const std::string& more = "") : h(8000.0f, 120.0)
    {
        // The SliceTap class must be registered before the patch XML can name it as a part type.
        registerSequencers();
        Q2Factory::registerClass("SliceTap", &make<SliceTap>, Q2Factory::Instrument);
        const std::string xml =
            "<Q2Patch><Q2Part Type=\"SliceSequencer\" Children=\"1\"/><Q2Part Type=\"SliceTap\"/>" + more + "</Q2Patch>";
        Q2Patch* patch = h.instance->createPatch(xml.data(), uint32_t(xml.size()));
        if (!patch)
            throw std::runtime_error("no SliceSequencer");
        // Swaps the harness's default patch for this one and keeps h.patch pointing at the live
        // patch.
        h.instance->removePatch(h.patch, true);
        h.instance->addPatch(patch);
        h.patch = patch;
        part = dynamic_cast<SliceSequencer*>(patch->getPart(0));
        if (!part)
            throw std::runtime_error("not a SliceSequencer");
        // Reserving lets the first 65536 records be stored without the vector growing while blocks
        // render.
        got.reserve(1 << 16);
        gotLog() = &got;
        // A zero-length block settles the new patch. The steps recorded during it are then
        // dropped, so tests start with an empty record.
        h.block(0);
        h.state.steps.clear();
    }
    // Detaches the log so a SliceTap that outlives this object never writes into the destroyed
    // vector.
    ~Slice() { gotLog() = nullptr; }

    bool variation(int32_t v, const std::vector<SliceEvent>& events, float length, float loopStart = 0.0f)
    {
        const std::vector<uint8_t> b = compact(events, length, loopStart);
        // Variation v maps to property SS::Variation1 + v. The result is whatever setProperty
        // returns.
        return part->setProperty(uint32_t(SS::Variation1 + v), b.data(), uint32_t(b.size()));
    }
    void send(uint8_t status, uint8_t key, uint8_t velocity)
    {
        const uint8_t m[3] = {status, key, velocity};
        // Enters at the instance on bus 0 with flag 0, so the message passes through the whole
        // patch.
        h.instance->midiEvent(m, 0, 0);
    }
    // Property 79.
    void edit(int32_t operation, int32_t index, float a = 0.0f, float b = 0.0f, int32_t flags = 0)
    {
        const SliceEditRecord r{operation, index, a, b, flags};
        // Sends the record's raw bytes, sizeof r of them.
        part->setProperty(79, &r, sizeof r);
    }
    bool property(uint32_t id, const void* data = nullptr, uint32_t size = 0)
    {
        return part->setProperty(id, data, size);
    }
    template <class T>
    T answer(uint32_t id)
    {
        // The result stays value-initialised when the property is null or shorter than T.
        int32_t size = 0;
        T value{};
        const void* data = part->getProperty(id, &size);
        if (data && size >= int32_t(sizeof(T)))
            std::memcpy(&value, data, sizeof(T));
        return value;
    }
    std::vector<float> positions(int32_t v) const
    {
        std::vector<float> out;
        // Walks the first count events of variation v's pattern.
        for (int32_t i = 0; i < part->pattern(v).count; ++i)
            out.push_back(part->pattern(v).events[i].position);
        return out;
    }
    std::vector<int32_t> slices(int32_t v) const
    {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < part->pattern(v).count; ++i)
            out.push_back(part->pattern(v).events[i].slice);
        return out;
    }
    std::vector<int32_t> notes() const
    {
        std::vector<int32_t> n;
        for (const Got& g : got)
            if (g.status == 0x60)
                n.push_back(g.note);
        return n;
    }
};

} // namespace slicerig
