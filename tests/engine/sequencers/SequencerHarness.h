#pragma once
// An engine instance with a patch of a probe sequencer and a recording
// child, and a host driver: it advances the stream information per block
// and cuts blocks at MIDI, transport (jump, loop, stop, play) and tempo
// events set at absolute frames.

#include "Q2Instance.h"
#include "Q2MidiPartArp.h"
#include "Q2ModuleFactory.h"
#include "Q2Patch.h"
#include "zelByteOrder.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace seqharness {

using namespace Zel::Q2;

// Record builders (owner and due time at the positions of each type).
using Record = std::array<uint8_t, 44>;

inline Record record(uint8_t type, int32_t due, int32_t owner)
{
    Record r{};
    r[0] = type;
    zel::storeLE32(r.data() + QueuedMidiEvent::dueOffset(type), uint32_t(due));
    if (const int32_t at = QueuedMidiEvent::ownerOffset(type))
        zel::storeLE32(r.data() + at, uint32_t(owner));
    return r;
}

inline Record wrapped(uint8_t status, uint8_t data1, uint8_t data2, int32_t due, int32_t owner = 0)
{
    Record r = record(QueuedMidiEvent::WrappedMidi, due, owner);
    r[1] = status;
    r[2] = data1;
    r[3] = data2;
    return r;
}

inline Record note(uint8_t key, int32_t due, int32_t owner = 0)
{
    Record r = record(QueuedMidiEvent::EngineNote, due, owner);
    r[1] = key;
    r[2] = 100;
    return r;
}

inline Record control(uint8_t code, uint8_t k) { return Record{0x70, code, k}; }

// One line of what happened, in order: a piece the child rendered, a
// record the sequencer was handed, a message the child received.
struct Step {
    enum Kind { Render, Deliver, Receive } kind;
    int64_t frame;      // absolute: block start + offset
    int32_t value;      // Render: frames; Deliver: record type; Receive: status byte
    int32_t owner = 0;  // Deliver: the record's owner
    double position = 0.0; // Deliver: the stream position the handler saw
    int32_t data2 = 0;     // Receive: the message's third byte
};

struct Shared {
    int64_t blockStart = 0;
    int32_t rendered = 0; // frames of the current block rendered so far
    std::vector<Step> steps;
    std::array<uint8_t, 48> lastNoteRecord{}; // the last sequenced-note record (0x60) received
};

inline Shared*& shared()
{
    static Shared* s = nullptr;
    return s;
}

// The child: stamps every piece and message with its absolute frame.
class StampRecorder : public qxDSP {
public:
    StampRecorder(qxDSP* parent, qxStreamInfo* info) : qxDSP(parent, info) {}
    int64_t process(float**, float**, int32_t frames, uint32_t*, int32_t offset) override
    {
        Shared& s = *shared();
        s.steps.push_back({Step::Render, s.blockStart + offset, frames});
        s.rendered = offset + frames;
        return 0;
    }
    bool midiEvent(const uint8_t* bytes, int32_t, uint8_t) override
    {
        Shared& s = *shared();
        s.steps.push_back({Step::Receive, s.blockStart + s.rendered, bytes[0], bytes[1], 0.0, bytes[2]});
        if (bytes[0] == 0x60)
            std::memcpy(s.lastNoteRecord.data(), bytes, s.lastNoteRecord.size());
        return true;
    }
};

// The probe sequencer: forwards the messages of the wrapped records (and
// whole note records) it is handed to its children, logs every delivery;
// with beats on, queues one note per beat while the host plays.
class ProbeSequencer : public Q2MidiPartArp {
public:
    using Q2MidiPartArp::Q2MidiPartArp;

    int64_t process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset) override
    {
        if (beats && streamInfo->isPlaying())
            queueBeats(frames);
        lastCountdown = processQueued(context, channels, frames, flags, offset);
        return 0;
    }
    bool midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) override
    {
        return Q2MidiPart::midiEvent(bytes, bus, flag);
    }

    bool beats = false;
    int32_t lastCountdown = 0;

protected:
    void onQueuedEvent(const QueuedMidiEvent& event, int32_t offset) override
    {
        Shared& s = *shared();
        const int32_t at = QueuedMidiEvent::ownerOffset(event.type());
        s.steps.push_back({Step::Deliver, s.blockStart + offset, event.type(),
                           at ? int32_t(zel::loadLE32(event.bytes + at)) : -1, streamInfo->getPosition()});
        if (event.type() == QueuedMidiEvent::WrappedMidi)
            Q2MidiPart::midiEvent(event.bytes + 1, 0, 0);
        else if (event.type() == QueuedMidiEvent::EngineNote)
            Q2MidiPart::midiEvent(event.bytes, 0, 0);
    }

private:
    // Beat b sounds at the frame nearest to it; the block whose frames
    // hold that frame queues it.
    void queueBeats(int32_t frames)
    {
        const double position = streamInfo->getPosition();
        const double perQuarter = streamInfo->getSamplesPerQuarter();
        const double last = position + double(frames) / perQuarter;
        for (double b = std::floor(position); b <= std::ceil(last); b += 1.0) {
            const long long at = std::llround((b - position) * perQuarter);
            if (at >= 0 && at < frames) {
                const Record r = wrapped(0x90, uint8_t(int64_t(b) & 127), 100, int32_t(at), int32_t(b));
                queueEvent(r.data());
            }
        }
    }
};

template <class T>
qxDSP* make(qxDSP* parent, qxStreamInfo* info)
{
    return new T(parent, info);
}

// Runs work on a worker thread and waits for it with a generous deadline.
// A body that never returns cannot be stopped: the test then fails and the
// process ends, rather than the suite hanging.
inline void finishesOrFails(const char* what, const std::function<void()>& work,
                            std::chrono::seconds deadline = std::chrono::seconds(120))
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread worker([&] {
        work();
        const std::lock_guard<std::mutex> lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, deadline, [&] { return done; })) {
        std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", what, static_cast<long long>(deadline.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    lock.unlock();
    worker.join();
}

struct HostEvent {
    enum Kind { Midi, Jump, Tempo, Stop, Play } kind;
    int64_t frame;
    double value = 0.0;
    std::array<uint8_t, 3> midi{};
};

class Harness {
public:
    static constexpr int32_t kMaxBlock = 1024;

    using InstanceMaker = Q2Instance* (*)(qxStreamInfo*);

    // sequencerType: the factory name of the part under test (the probe by
    // default); makeInstance: an engine instance subclass, when a case needs one.
    explicit Harness(float sampleRate = 8000.0f, double bpm = 120.0, const char* sequencerType = "SeqProbe",
                     InstanceMaker makeInstance = nullptr)
    {
        Q2Factory::registerAll();
        Q2Factory::registerClass("SeqProbe", &make<ProbeSequencer>, Q2Factory::MidiProcessor);
        Q2Factory::registerClass("SeqRecorder", &make<StampRecorder>, Q2Factory::Instrument);
        shared() = &state;
        state.steps.reserve(1 << 18);
        info.setSampleRate(sampleRate);
        info.setBlockSize(kMaxBlock);
        info.setNumInputs(2);
        info.setNumOutputs(2);
        info.setTempo(bpm);
        info.setPlaying(true);
        instance.reset(makeInstance ? makeInstance(&info) : new Q2Instance(nullptr, &info));
        instance->prepare(nullptr);
        const std::string xml = std::string("<Q2Patch><Q2Part Type=\"") + sequencerType +
                                "\" Children=\"1\"/><Q2Part Type=\"SeqRecorder\"/></Q2Patch>";
        patch = instance->createPatch(xml.data(), uint32_t(xml.size()));
        instance->addPatch(patch);
        host.assign(2, std::vector<float>(kMaxBlock));
        channels[0] = host[0].data();
        channels[1] = host[1].data();
        // The first block hands every part the patch's pitch information.
        block(0);
        state.steps.clear();
    }
    ~Harness() { shared() = nullptr; }

    ProbeSequencer& sequencer() { return *static_cast<ProbeSequencer*>(patch->getPart(0)); }
    template <class T>
    T& part()
    {
        return *static_cast<T*>(patch->getPart(0));
    }
    bool queue(const Record& r) { return sequencer().queueEvent(r.data()); }

    // One host block at the current frame.
    void block(int32_t frames)
    {
        if (frames > kMaxBlock) {
            ADD_FAILURE() << "blocks of at most " << kMaxBlock << " frames";
            return;
        }
        state.blockStart = frame;
        state.rendered = 0;
        uint32_t flags = 0;
        instance->process(nullptr, channels, frames, &flags, 0);
        if (info.isPlaying())
            info.advance(frames);
        frame += frames;
    }

    void at(HostEvent e) { events.push_back(e); }

    // Runs to frame `end` in blocks of at most blockSize, cut at the events.
    void run(int64_t end, int32_t blockSize)
    {
        std::stable_sort(events.begin(), events.end(), [](const HostEvent& a, const HostEvent& b) { return a.frame < b.frame; });
        size_t next = 0;
        while (frame < end) {
            while (next < events.size() && events[next].frame <= frame)
                apply(events[next++]);
            int64_t stop = std::min<int64_t>(end, frame + blockSize);
            if (next < events.size())
                stop = std::min(stop, events[next].frame);
            block(int32_t(stop - frame));
        }
        // Applied events are done: a later run does not apply them again.
        events.erase(events.begin(), events.begin() + std::ptrdiff_t(next));
    }

    // The steps of one kind, as (frame, value) pairs.
    std::vector<std::pair<int64_t, int32_t>> stamps(Step::Kind kind) const
    {
        std::vector<std::pair<int64_t, int32_t>> out;
        for (const Step& s : state.steps)
            if (s.kind == kind)
                out.push_back({s.frame, kind == Step::Receive ? s.owner : s.value});
        return out;
    }

    Shared state;
    qxStreamInfo info;
    std::unique_ptr<Q2Instance> instance;
    Q2Patch* patch = nullptr;
    int64_t frame = 0;

private:
    void apply(const HostEvent& e)
    {
        switch (e.kind) {
        case HostEvent::Midi:
            instance->midiEvent(e.midi.data(), 0, 0);
            break;
        case HostEvent::Jump: {
            const double from = info.getPosition();
            info.setPosition(e.value);
            instance->transportChanged(8, e.value - from);
            break;
        }
        case HostEvent::Tempo:
            info.setTempo(e.value);
            instance->transportChanged(0x20, e.value);
            break;
        case HostEvent::Stop:
            info.setPlaying(false);
            instance->transportChanged(2, 0.0);
            break;
        case HostEvent::Play:
            info.setPlaying(true);
            instance->transportChanged(4, 0.0);
            break;
        }
    }

    std::vector<HostEvent> events;
    std::vector<std::vector<float>> host;
    float* channels[2] = {};
};

} // namespace seqharness
