#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Doc/DocumentObject.h"
#include "File/ChannelBuffer.h"
#include "dorvDoc/EffectDoc.h"

class EffectStackControl;

// Child-list events of a stack, each with a counted reference to the effect.
class EffectListEvent : public Event {
public:
    explicit EffectListEvent(ref_ptr<EffectDoc> effect) : effect(std::move(effect)) {}
    ref_ptr<EffectDoc> effect;
};
// After an insert.
class EffectAddedEvent : public EffectListEvent {
    using EffectListEvent::EffectListEvent;
};
// Before a removal.
class EffectRemoveEvent : public EffectListEvent {
    using EffectListEvent::EffectListEvent;
};
// After a removal.
class EffectRemovedEvent : public EffectListEvent {
    using EffectListEvent::EffectListEvent;
};

// Latency compensation of one effect of a stack: the channels the effect
// does not process are held back by delay frames, the held frames crossing
// from block to block through the two tails. Whoever sets a delay above 0
// gives both tails at least that many frames and the processed buffer's
// channel count.
struct EffectDelayState {
    EffectDelayState();
    ChannelBuffer work;  // two channels of 4096 frames; not used by the stack
    ChannelBuffer tailA;
    ChannelBuffer tailB;
    bool current = false; // false: tail A holds the frames of the previous block
    int32_t delay = 0;
};
using EffectDelayStates = std::vector<std::unique_ptr<EffectDelayState>>;

// The ordered chain of effects of a segment, a program or a bus, rendered in
// place. The mutex guards the list during insert, remove and apply, so a
// rendering thread may apply while the editing thread changes the list;
// events are posted outside it. Everything else runs on the editing thread
// (or the thread that owns an export) without a lock.
//
// The stack owns its control, which holds a counted reference to the stack:
// an owner that gives up its stack calls release() first.
class EffectStackDoc : public DocumentObject, public Observer {
public:
    EffectStackDoc();
    // Removes the effects (with their events) and deletes the control.
    ~EffectStackDoc() override;

    // Itself, every effect, then setCommandManager(manager).
    void registerUids(CommandManager* manager) override;
    const char* elementName() const override { return "EffectStack"; }
    // "uid", then an "Effect" element per effect.
    void writeAttributes(XmlWriter& writer) override;
    // Appends every "Effect" element as a new effect (EffectAddedEvent each).
    void readXml(const Zel::Q2::XmlNode* element) override;
    // Removes the effects one by one from the front.
    virtual void reset();
    // Forwards the effects' events as ChildChangedEvent.
    ErrorCode handle(ObservedSubject* subject, Event* event) override;

    // -971 for an index outside 0..count (effect released, no event);
    // otherwise inserts before index, observes the effect, gives it the
    // control and posts EffectAddedEvent.
    ErrorCode insertEffect(int32_t index, ref_ptr<EffectDoc> effect);
    // Empty for an index outside the list; otherwise EffectRemoveEvent, the
    // removal, EffectRemovedEvent.
    ref_ptr<EffectDoc> removeEffect(int32_t index);
    const std::vector<ref_ptr<EffectDoc>>& Effects() const { return _effects; }
    int32_t EffectCount() const { return int32_t(_effects.size()); }

    // Renders channels 0..channelcnt-1 of srcchannels, frames srcoffset ..
    // srcoffset+length-1, through the effects in place (dstchannels and
    // dstoffset are not used). With delayBuf (one record per effect, see
    // initDelayStates) each effect's unprocessed channels are delayed by its
    // record's delay. The first failing effect's code ends the call (logged).
    ErrorCode apply(int32_t length, ChannelBuffer* srcchannels, int32_t srcoffset, ChannelBuffer* dstchannels,
                    int32_t dstoffset, int32_t channelcnt, EffectDelayStates* delayBuf = nullptr);
    // One record per effect (existing ones kept); answers the stack's
    // latency, 0 here.
    ErrorCode initDelayStates(EffectDelayStates& delayBuf) const;
    // With source holding as many effects as this stack (and some): effect i
    // takes effect i of source's matrix values at (key, expression). The
    // export passes the program's stack, the centre of the key group's keys
    // and of the layer's expression range.
    void applyMatrices(const EffectStackDoc& source, int32_t key, int32_t expression);
    void setSampleRate(int32_t rate);

    // With a manager every effect gets the control; with none the control
    // is unbound (for good). Another manager ends the control's open group.
    void setCommandManager(CommandManager* manager);
    CommandManager* commandManager() const { return _cmdMgr; }
    EffectStackControl* control() const { return _control.get(); }
    // What an owner does before letting its stack go: reset, no manager,
    // control unbound.
    void release();

    // Replaces target's effects (a new stack when empty) by copies of these.
    ref_ptr<EffectStackDoc> copyTo(ref_ptr<EffectStackDoc> target) const;
    bool isEqual(const EffectStackDoc& other) const;

private:
    static void readEffect(const Zel::Q2::XmlNode* element, void* stack);
    static void delayChannels(EffectDelayState& state, uint64_t mask, int32_t length, ChannelBuffer& buffer,
                              int32_t offset, int32_t channelcnt);

    std::vector<ref_ptr<EffectDoc>> _effects;
    std::mutex _mutex;
    CommandManager* _cmdMgr = nullptr;
    std::unique_ptr<EffectStackControl> _control;
};
