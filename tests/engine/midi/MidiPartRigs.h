#pragma once
// Rigs for the MIDI part tests: a recording child that keeps every record
// that reaches it, a part wired to that child without a patch, and a real
// engine instance with one patch.

#include "../PatchTestParts.h"
#include "AllocationCounter.h"
#include "MidiPartsLibrary.h"
#include "MidiRecords.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace miditest {

using namespace Zel::Q2;

// One record as it reached the child, copied at its own length.
struct Seen {
    uint8_t bytes[32] = {};

    uint8_t type() const { return bytes[0]; }
    int key() const { return bytes[1]; }
    int velocity() const { return bytes[2]; }
    NoteRecord note() const { return NoteRecord::from(bytes); }
    PitchRecord pitch() const { return PitchRecord::from(bytes); }
};

inline int32_t recordLength(uint8_t type)
{
    const int32_t high = type >> 4;
    if (high == 0x1 || high == 0x6)
        return MidiRecord::kNoteSize;
    return type == MidiRecord::kPitch || type == 0 ? MidiRecord::kPitchSize : 3;
}

// The child: records every record, counts blocks and, when asked, writes
// `tone` into its first `toneChannels` channels and reports signal with the
// given channel bits.
class Recorder : public qxDSP {
public:
    Recorder(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info) { seen.reserve(4096); }

    bool midiEvent(const uint8_t* bytes, int32_t, uint8_t) override
    {
        Seen s;
        std::memcpy(s.bytes, bytes, size_t(recordLength(bytes[0])));
        if (seen.size() < seen.capacity())
            seen.push_back(s);
        return true;
    }

    int64_t process(float**, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        ++blocks;
        seenFlags = *flags;
        if (!claimsSignal)
            return 0;
        for (int32_t c = 0; c < toneChannels; ++c)
            for (int32_t i = 0; i < frames; ++i)
                channels[c][offset + i] += tone;
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent | zelPlugin::kProcessInputSilent);
        *flags |= channelBits;
        return 0;
    }

    std::vector<Seen> seen;
    int blocks = 0;
    uint32_t seenFlags = 0;
    bool claimsSignal = false;
    float tone = 0.0f;
    int32_t toneChannels = 2;
    uint32_t channelBits = 0;
};

inline qxDSP* makeRecorder(qxDSP* parent, qxStreamInfo* info) { return new Recorder(parent, info); }

inline void registerParts()
{
    Q2Factory::registerAll();
    registerMidiModules();
    Q2Factory::registerClass("MidiRecorder", &makeRecorder, Q2Factory::Instrument);
}

inline float norm(int index, int steps) { return float(index) / float(steps); }

// A part of type Part with one recording child, without a patch: events
// reach the child through the part's forwarding; process runs the part's
// own steps (children render only inside a patch).
template <class Part>
struct FamilyRig {
    explicit FamilyRig(int32_t blockSize = 512, float sampleRate = 44100.0f)
    {
        info.setSampleRate(sampleRate);
        info.setBlockSize(blockSize);
        info.setNumOutputs(2);
        part = new Part(nullptr, &info);
        recorder = new Recorder(nullptr, &info);
        childSlot.part = recorder;
        childSlot.receivesMidi = 1;
        childSlot.category = Q2Factory::Instrument;
        entries[0].slot = &selfSlot;
        entries[0].childCount = 1;
        entries[1].slot = &childSlot;
        part->setProperty(zel::fourCC("Q2pc"), &entries[0], sizeof(PartEntry));
        part->prepare(&info);
        for (auto& b : buffers)
            b.assign(size_t(blockSize), 0.0f);
        for (int c = 0; c < 8; ++c)
            channels[c] = buffers[c].data();
    }
    ~FamilyRig() { part->release(); }
    FamilyRig(const FamilyRig&) = delete;
    FamilyRig& operator=(const FamilyRig&) = delete;

    bool send(std::initializer_list<int> bytes)
    {
        uint8_t m[32] = {};
        int i = 0;
        for (int b : bytes)
            m[i++] = uint8_t(b);
        return part->midiEvent(m, 0, 0);
    }
    bool sendNote(int key, int velocity, float level = 1.0f, int32_t pitch = 0, int type = 0x10)
    {
        NoteRecord r;
        r.type = uint8_t(type);
        r.key = uint8_t(key);
        r.velocity = uint8_t(velocity);
        r.level = level;
        r.pitchOffset = pitch;
        return part->midiEvent(r.bytes(), 0, 0);
    }
    void set(int32_t index, float value) { part->setParameter(index, value); }
    // Runs the part for so many frames, in blocks of at most the block size.
    void run(int64_t frames)
    {
        const int32_t block = info.getBlockSize();
        while (frames > 0) {
            const int32_t n = int32_t(std::min<int64_t>(frames, block));
            uint32_t flags = zelPlugin::kProcessInputSilent | zelPlugin::kProcessOutputSilent;
            part->process(nullptr, channels, n, &flags, 0);
            frames -= n;
        }
    }
    void seconds(double s) { run(int64_t(std::llround(s * double(info.getSampleRate())))); }
    std::vector<Seen>& seen() { return recorder->seen; }

    qxStreamInfo info;
    Part* part = nullptr;
    Recorder* recorder = nullptr; // owned by childSlot
    PartSlot selfSlot;
    PartSlot childSlot;
    PartEntry entries[3];
    std::vector<float> buffers[8];
    float* channels[8] = {};
};

// A patch (the patch tests' rig) whose parts come from part XML.
struct MidiPatchRig : patchtest::PatchRig {
    static constexpr int32_t kBlock = 128;

    explicit MidiPatchRig(const std::string& parts) : PatchRig(kBlock, 48000.0f)
    {
        registerParts();
        const std::string xml = "<Q2Patch>" + parts + "</Q2Patch>";
        EXPECT_TRUE(patch->setState(xml.data(), int32_t(xml.size()), false, false));
        patch->prepare(&info);
    }
    template <class T>
    T& partAs(int32_t i)
    {
        return *dynamic_cast<T*>(patch->getPart(i));
    }
    void midi(uint8_t status, uint8_t d1, uint8_t d2)
    {
        const uint8_t m[3] = {status, d1, d2};
        patch->midiEvent(m, 0, 0);
    }
};

// Every row of a part's table: identifier, label, default and, for option
// lists, the number of options.
struct RowExpectation {
    int32_t index;
    const char* id;
    const char* label;
    float defaultValue;
    int32_t options; // 0: not a list
};

inline void expectRows(qxDSP& part, const std::vector<RowExpectation>& rows)
{
    for (const RowExpectation& row : rows) {
        const qxParameterDescriptor* d = part.getParameterDescriptor(row.index);
        ASSERT_NE(d, nullptr) << row.index;
        EXPECT_EQ(d->index, row.index);
        EXPECT_STREQ(d->id, row.id) << row.index;
        EXPECT_STREQ(d->label, row.label) << row.index;
        EXPECT_NEAR(d->defaultValue, row.defaultValue, 1e-6f) << row.id;
        EXPECT_EQ(d->flags, 0) << row.id;
        ASSERT_NE(d->type, nullptr) << row.id;
        int32_t count = 0;
        d->type->getStrings(&count);
        EXPECT_EQ(count, row.options) << row.id;
    }
}

// The module is built in under its name, category 0, in its built-in place,
// and the factory builds it once this library has handed in its creators.
inline void expectBuiltIn(const char* name)
{
    registerParts();
    int32_t place = -1;
    for (int32_t i = 0; i < Q2Factory::getBuiltInCount(); ++i)
        if (std::strcmp(Q2Factory::getBuiltInName(i), name) == 0)
            place = i;
    ASSERT_GE(place, 0) << name;
    EXPECT_EQ(Q2Factory::getBuiltInCategory(place), Q2Factory::MidiRouter);
    const Q2Factory::ClassEntry* entry = Q2Factory::find(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry - Q2Factory::getRegistry().data(), place) << "keeps its built-in place";
    EXPECT_NE(entry->creator, nullptr);
    qxStreamInfo info;
    PartSlot slot;
    Q2Factory::create(&slot, name, nullptr, &info);
    ASSERT_NE(slot.part, nullptr) << name;
    EXPECT_EQ(slot.category, Q2Factory::MidiRouter);
    EXPECT_TRUE(slot.receivesMidi);
}

} // namespace miditest
