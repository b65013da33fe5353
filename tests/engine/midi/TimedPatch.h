#pragma once
// A patch driven at absolute sample times: host blocks are cut at each
// event's time, and a stamping child logs every record it receives with the
// sample time it has rendered up to.

#include "MidiPartRigs.h"

#include <algorithm>
#include <initializer_list>

namespace miditest {

struct Stamped {
    int64_t time;
    Seen record;
    double position = 0.0; // the stream's song position when it arrived
};

class Stamper : public qxDSP {
public:
    Stamper(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info) { log.reserve(4096); }

    bool midiEvent(const uint8_t* bytes, int32_t, uint8_t) override
    {
        Stamped s{clock, {}, streamInfo ? streamInfo->getPosition() : 0.0};
        std::memcpy(s.record.bytes, bytes, size_t(recordLength(bytes[0])));
        if (log.size() < log.capacity())
            log.push_back(s);
        return true;
    }
    int64_t process(float**, float**, int32_t frames, uint32_t*, int32_t) override
    {
        clock += frames;
        return 0;
    }

    int64_t clock = 0;
    std::vector<Stamped> log;
};

inline qxDSP* makeStamper(qxDSP* parent, qxStreamInfo* info) { return new Stamper(parent, info); }

struct TimedEvent {
    int64_t time;
    uint8_t bytes[3];
};

// A patch of the given parts with block size `block` at 44.1 kHz, 120 bpm
// (22050 samples per quarter). The stamper is registered as "MidiStamper".
struct TimedPatch : patchtest::PatchRig {
    TimedPatch(const std::string& parts, int32_t block) : PatchRig(block, 44100.0f)
    {
        registerParts();
        Q2Factory::registerClass("MidiStamper", &makeStamper, Q2Factory::Instrument);
        const std::string xml = "<Q2Patch>" + parts + "</Q2Patch>";
        EXPECT_TRUE(patch->setState(xml.data(), int32_t(xml.size()), false, false));
        patch->prepare(&info);
    }

    Stamper& stamper(int32_t i) { return *dynamic_cast<Stamper*>(patch->getPart(i)); }

    // Runs `frames` frames, sending each event before the frame at its time.
    void run(const std::vector<TimedEvent>& events, int64_t frames)
    {
        size_t next = 0;
        int64_t position = 0;
        while (position < frames) {
            while (next < events.size() && events[next].time <= position)
                patch->midiEvent(events[next++].bytes, 0, 0);
            int64_t n = std::min<int64_t>(blockSize, frames - position);
            if (next < events.size())
                n = std::min<int64_t>(n, events[next].time - position);
            block(int32_t(n));
            position += n;
        }
    }
};

// The note-ons (note records) and note-offs a stamper saw, with times.
struct NoteTimes {
    std::vector<std::pair<int64_t, int>> ons, offs;
};

inline NoteTimes notesOf(const std::vector<Stamped>& log)
{
    NoteTimes t;
    for (const Stamped& s : log) {
        const int high = s.record.type() >> 4;
        if (high == 0x1)
            t.ons.push_back({s.time, s.record.key()});
        else if (high == 0x8 || (high == 0x9 && s.record.velocity() == 0))
            t.offs.push_back({s.time, s.record.key()});
    }
    return t;
}

// The module is built in under its name with this category and the factory
// builds it once this library has handed in its creators.
inline void expectBuiltInAs(const char* name, int32_t category)
{
    registerParts();
    const Q2Factory::ClassEntry* entry = Q2Factory::find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->category, category) << name;
    qxStreamInfo info;
    PartSlot slot;
    Q2Factory::create(&slot, name, nullptr, &info);
    ASSERT_NE(slot.part, nullptr) << name;
    EXPECT_EQ(slot.category, category);
    EXPECT_TRUE(slot.receivesMidi);
}

// Values a host or a patch may send that are not normalised values.
inline const std::vector<float>& badValues()
{
    static const std::vector<float> v = {-1.0f, 2.0f, std::nanf(""), 1e30f, -1e30f};
    return v;
}

// Every row (and one index past each end) takes the bad values; what is
// stored stays a normalised value.
inline void expectBadValuesClamped(qxDSP& part)
{
    const int32_t n = part.getNumParameters(true);
    for (int32_t i = -1; i <= n; ++i) {
        for (float v : badValues()) {
            part.setParameter(i, v);
            const float stored = part.getParameter(i);
            EXPECT_TRUE(stored >= 0.0f && stored <= 1.0f) << "row " << i << " after " << v;
        }
    }
}

} // namespace miditest
