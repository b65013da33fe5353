/*
 * Test doubles and a rig for exercising Q2Patch. TestPart writes a constant tone when it is an
 * instrument and otherwise leaves the audio in place. It records the samples and flags it saw, the
 * pointers the patch hands it through properties, and how often each call arrived.
 * registerTestParts maps probe type names to TestPart creators that differ only in tone and
 * factory category. PatchRig wires a patch to a RecordingOwner, a voice manager and a stream
 * manager sized for one block size, then runs blocks in the order beginBlock, patch process,
 * endBlock.
 */
#pragma once
// Parts and a small rig for the patch tests: parts that make a known
// signal, record what the patch hands them and count their calls.

#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "Q2StreamManager.h"
#include "Q2VoiceManager.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace patchtest {

using namespace Zel::Q2;

// Counts parts alive, to see when the patch destroys them.
inline std::atomic<int>& partsAlive()
{
    // A function-local static, so one counter is shared by every TestPart; it is never reset, so
    // tests compare it before and after an action.
    static std::atomic<int> count{0};
    return count;
}

// A part with one public parameter (index 0, "Amount") and one hidden one.
class TestPart : public qxDSP {
public:
    static const qxParameterDescriptor* table()
    {
        // Static locals outlive every part, so the rows and the 0..1 type they point at can be
        // bound by any number of parts.
        static const qxParameterTypeFloat type("%.2f", nullptr, 0.0f, 1.0f);
        static const qxParameterDescriptor rows[2] = {
            {0, "Amount", 0, 0.5f, "Amount", &type, nullptr, 0},
            {1, "Hidden", 0, 0.25f, "Hidden", &type, nullptr, 0},
        };
        return rows;
    }

    TestPart(qxDSP* parent, qxStreamInfo* info, float tone) : qxDSP(parent, info), tone(tone)
    {
        // Binds the shared two-row table; per the class comment only row 0 is public.
        bindParameterTable(table(), 1, 2);
        ++partsAlive();
    }
    ~TestPart() override { --partsAlive(); }

    // Instruments write `tone` into two channels; others pass audio through.
    int64_t process(float**, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        // Counted before any work, so even a zero-frame call is seen.
        ++processCalls;
        // A zero tone leaves both the buffer and the flags untouched, which is how effect and MIDI
        // probes pass audio through.
        if (tone != 0.0f) {
            for (int c = 0; c < 2; ++c)
                for (int32_t i = 0; i < frames; ++i)
                    channels[c][offset + i] = tone;
            *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent | zelPlugin::kProcessInputSilent);
        }
        // Only fires when the part has an owner, and then in every block, with index 0 and value
        // 0.5.
        if (reportInProcess && owner)
            owner->childParameterChanged(this, 0, 0.5f); // as a part that moves its own value
        // Recorded after the tone write, so an instrument's seen holds its own tone; blocks longer
        // than the 8192 floats of seen leave the previous record in place.
        if (recordInput && frames <= int32_t(sizeof(seen) / sizeof(seen[0])))
            std::memcpy(seen, channels[0] + offset, sizeof(float) * size_t(frames));
        // Holds the flags after this part's own clearing, not as the patch passed them.
        seenFlags = *flags;
        return 0;
    }

    bool setProperty(uint32_t id, const void* data, uint32_t size) override
    {
        // Only the pointer and size are kept, not a copy, so entry stays valid only while the
        // caller's data does.
        if (id == zel::fourCC("Q2pc")) {
            entry = static_cast<const PartEntry*>(data);
            entrySize = size;
            ++entryCalls;
        } else if (id == zel::fourCC("Q2ps")) {
            // Also only a pointer, with no size recorded.
            state = static_cast<const PatchState*>(data);
            ++stateCalls;
        } else if (id == zel::fourCC("Q2zz")) {
            ++disabledCalls;
        }
        // Answers true only for Q2sd; the ids it records above are still reported as not handled.
        return id == zel::fourCC("Q2sd");
    }

    bool midiEvent(const uint8_t* bytes, int32_t, uint8_t) override
    {
        // Only events whose first byte is 0x30 are counted, and for those 12 bytes are copied, so
        // such events must be at least that long; every event answers true.
        if (bytes[0] == 0x30) {
            ++pitchEvents;
            std::memcpy(lastPitchEvent, bytes, 12);
        }
        return true;
    }

    bool prepare(qxStreamInfo* info) override
    {
        // Counts, then defers to the base so the stream info is still applied.
        ++prepareCalls;
        return qxDSP::prepare(info);
    }

    // Only the flags are kept; the time argument is dropped.
    void transportChanged(uint32_t flags, double) override { lastTransport = flags; }
    void idle() override { ++idleCalls; }
    void setParameter(int32_t index, float value) override
    {
        // Records the last call, then stores through the base so the value is not lost.
        lastSetIndex = index;
        lastSetValue = value;
        qxDSP::setParameter(index, value);
    }

    float tone;
    bool recordInput = true;
    bool reportInProcess = false;
    int processCalls = 0;
    int prepareCalls = 0;
    int idleCalls = 0;
    int entryCalls = 0;
    int stateCalls = 0;
    int disabledCalls = 0;
    int pitchEvents = 0;
    uint8_t lastPitchEvent[12] = {};
    uint32_t entrySize = 0;
    uint32_t seenFlags = 0;
    uint32_t lastTransport = 0;
    int32_t lastSetIndex = -1;
    float lastSetValue = -1.0f;
    const PartEntry* entry = nullptr;
    const PatchState* state = nullptr;
    float seen[8192] = {};
};

template <int Tone>
qxDSP* makeTestPart(qxDSP* parent, qxStreamInfo* info)
{
    // The template value becomes the tone: 1 gives an instrument writing 1.0, and 0 gives a part
    // that passes audio through.
    return new TestPart(parent, info, float(Tone));
}

inline qxDSP* makeReportingPart(qxDSP* parent, qxStreamInfo* info)
{
    // Set after construction, so it takes effect from the first process call.
    auto* part = new TestPart(parent, info, 1.0f);
    part->reportInProcess = true;
    return part;
}

// Registers the test types (names that are not built in): "ProbeTone"
// (instrument writing 1.0), "ProbeKeyed",
// "ProbeEffect" (effect), "ProbeArp" (MIDI processor), "ProbeRouter" (MIDI router),
// "ProbeReporter" (instrument reporting its value to the patch in every block).
inline void registerTestParts()
{
    Q2Factory::registerAll();
    Q2Factory::registerClass("ProbeTone", &makeTestPart<1>, Q2Factory::Instrument);
    // ProbeKeyed, ProbeEffect, ProbeArp and ProbeRouter share one tone-0 creator; only the factory
    // category registered differs.
    Q2Factory::registerClass("ProbeKeyed", &makeTestPart<0>, Q2Factory::KeyedEffect);
    Q2Factory::registerClass("ProbeEffect", &makeTestPart<0>, Q2Factory::Effect);
    Q2Factory::registerClass("ProbeArp", &makeTestPart<0>, Q2Factory::MidiProcessor);
    Q2Factory::registerClass("ProbeRouter", &makeTestPart<0>, Q2Factory::MidiRouter);
    Q2Factory::registerClass("ProbeReporter", &makeReportingPart, Q2Factory::Instrument);
}

inline std::string partXml(const char* type, const char* name = nullptr)
{
    // Type and name are inserted as they stand, so they must not contain a double quote.
    std::string xml = std::string("<Q2Part Type=\"") + type + "\"";
    if (name)
        xml += std::string(" Name=\"") + name + "\"";
    return xml + "/>";
}

// The instance's side of a patch: records solo news and user changes.
class RecordingOwner : public qxDSP {
public:
    explicit RecordingOwner(qxStreamInfo* info) : qxDSP(nullptr, info) {}
    bool setProperty(uint32_t id, const void*, uint32_t) override
    {
        // Counts only Q2so, yet answers true for every id.
        if (id == zel::fourCC("Q2so"))
            ++soloNews;
        return true;
    }
    void childParameterChanged(zelPlugin::IDSPInterface*, int32_t index, float value) override
    {
        ++childChanges;
        lastChildIndex = index;
        lastChildValue = value;
    }
    int soloNews = 0;
    int childChanges = 0;
    int32_t lastChildIndex = 0;
    float lastChildValue = 0.0f;
};

// Records the patch's observer calls.
class RecordingObserver : public qxObserver {
public:
    struct Call {
        int32_t code;
        int32_t index;
        float value;
    };
    // Does not own the vector; it must outlive the observer.
    explicit RecordingObserver(std::vector<Call>* calls) : calls(calls) {}
    void notify(qxDSP*, int32_t code, int32_t index, float value, void*, int32_t) override
    {
        // Only the code, index and value are kept; the part and the data arguments are dropped.
        calls->push_back({code, index, value});
    }
    std::vector<Call>* calls;
};

// A patch with its instance services, prepared for blocks of blockSize.
struct PatchRig {
    explicit PatchRig(int32_t blockSize = 512, float sampleRate = 44100.0f) : blockSize(blockSize)
    {
        registerTestParts();
        info.setSampleRate(sampleRate);
        info.setBlockSize(blockSize);
        // Two input and two output channels, matching the two host buffers below.
        streams.configure(blockSize, 2, 2);
        owner = std::make_unique<RecordingOwner>(&info);
        // Members initialise in declaration order, so voices, streams and owner all exist when the
        // patch is constructed.
        patch = new Q2Patch(owner.get(), &info, nullptr, voices.get(), &streams);
        // Eight work channels the patch processes in place, separate from the two host channels
        // fed to the stream manager.
        for (int c = 0; c < 8; ++c) {
            buffers[c].assign(size_t(blockSize), 0.0f);
            channels[c] = buffers[c].data();
        }
        for (int c = 0; c < 2; ++c) {
            host[c].assign(size_t(blockSize), 0.0f);
            hostChannels[c] = host[c].data();
        }
    }
    ~PatchRig()
    {
        // The destructor body runs before the members are destroyed, so the patch is released
        // while its owner, voices and streams still exist.
        if (patch)
            patch->release();
    }
    // Copying is deleted because the rig holds the one raw patch pointer.
    PatchRig(const PatchRig&) = delete;
    PatchRig& operator=(const PatchRig&) = delete;

    bool insert(int32_t position, const char* type, const char* name = nullptr)
    {
        const std::string xml = partXml(type, name);
        return patch->insertPartFromXml(position, xml.c_str(), int32_t(xml.size()), false);
    }
    // Null for any part that is not a TestPart, such as a built-in type.
    TestPart* part(int32_t i) const { return dynamic_cast<TestPart*>(patch->getPart(i)); }
    PartSlot* slot(int32_t i) const { return patch->getPartSlot(i); }
    // The slot must exist; an out-of-range index dereferences whatever getPartSlot answers.
    int32_t fadeState(int32_t i) const { return slot(i)->fadeState.load(); }

    // One block through the stream manager, as the instance runs it.
    void block(int32_t frames = 0)
    {
        if (frames <= 0)
            frames = blockSize;
        streams.beginBlock(nullptr, hostChannels, frames, 0);
        // Fresh flags each block, asking the patch to clear its outputs.
        uint32_t flags = zelPlugin::kProcessClearOutputs;
        patch->process(nullptr, channels, frames, &flags, 0);
        streams.endBlock(frames, 0);
    }

    int32_t blockSize;
    qxStreamInfo info;
    std::unique_ptr<Q2VoiceManager> voices = std::make_unique<Q2VoiceManager>();
    Q2StreamManager streams;
    std::unique_ptr<RecordingOwner> owner;
    Q2Patch* patch = nullptr;
    std::vector<float> buffers[8];
    float* channels[8] = {};
    std::vector<float> host[2];
    float* hostChannels[2] = {};
};

} // namespace patchtest
