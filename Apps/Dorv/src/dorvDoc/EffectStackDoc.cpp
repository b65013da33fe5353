/*
 * Keeps an ordered list of effects and runs them in place over a block of channels. It can also
 * delay the channels an effect leaves out, using per-effect delay states that the caller owns. A
 * mutex guards the list, so insertEffect, removeEffect and apply exclude each other, while events
 * are posted outside it. The stack creates one EffectStackControl, hands it to each effect, and
 * lets it hold a counted reference back to the stack until setCommandManager(nullptr) unbinds it;
 * release calls this after removing the effects. Events from the effects are re-posted as
 * ChildChangedEvent.
 */
#include "dorvDoc/EffectStackDoc.h"

#include <cassert>
#include <cstring>

#include "File/ErrorLog.h"
#include "dorvDoc/EffectStackControl.h"

EffectDelayState::EffectDelayState() : work(4096), tailA(0), tailB(0) { work.setChannels(2); }

// The control holds a counted reference to this stack from construction on, so the stack stays
// alive until that binding is dropped.
EffectStackDoc::EffectStackDoc() : _control(new EffectStackControl) { _control->setStack(ref_ptr<EffectStackDoc>(this)); }

EffectStackDoc::~EffectStackDoc()
{
    // Each effect is detached and loses the control before the stack goes.
    reset();
    // Only a control still bound to this stack is detached from it.
    if (_control && _control->stack().get() == this)
        detach(_control.get());
}

void EffectStackDoc::release()
{
    // Removing the effects first makes them drop the control; unbinding the control then drops its
    // reference to this stack.
    reset();
    setCommandManager(nullptr);
}

void EffectStackDoc::registerUids(CommandManager* manager)
{
    DocumentObject::registerUids(manager);
    for (const auto& e : _effects)
        e->registerUids(manager);
    // The manager is taken after the effects have registered their uids.
    setCommandManager(manager);
}

void EffectStackDoc::setCommandManager(CommandManager* manager)
{
    // A parameter group is ended on the manager that opened it.
    if (manager != _cmdMgr)
        _control->closeEffectParamGroup();
    _cmdMgr = manager;
    // A manager hands the control to every current effect; null unbinds the control, which drops
    // its reference to this stack and clears its manager.
    if (manager) {
        for (const auto& e : _effects)
            e->setControl(_control.get());
    } else {
        _control->setStack(nullptr);
    }
}

ErrorCode EffectStackDoc::handle(ObservedSubject* subject, Event* event)
{
    // The effect's event travels inside the new event, with the effect as its source.
    notify(new ChildChangedEvent(event, subject));
    return 0;
}

ErrorCode EffectStackDoc::insertEffect(int32_t index, ref_ptr<EffectDoc> effect)
{
    // index may equal the count, which appends.
    if (!effect || index < 0 || index > EffectCount())
        return Err::InvalidArgument;
    {
        // The lock keeps apply from walking the list while it changes.
        std::lock_guard<std::mutex> lock(_mutex);
        _effects.insert(_effects.begin() + index, effect);
        effect->attach(this);
        effect->setControl(_control.get());
    }
    // Posted after the lock is released, so observers run without holding the mutex.
    notify(new EffectAddedEvent(effect));
    return 0;
}

ref_ptr<EffectDoc> EffectStackDoc::removeEffect(int32_t index)
{
    if (index < 0 || index >= EffectCount())
        return {};
    // This reference keeps the effect alive after it leaves the list, for the events and for the
    // caller.
    ref_ptr<EffectDoc> effect = _effects[size_t(index)];
    // EffectRemoveEvent goes out while the effect is still in the list; EffectRemovedEvent goes
    // out after it is gone.
    notify(new EffectRemoveEvent(effect));
    {
        std::lock_guard<std::mutex> lock(_mutex);
        effect->detach(this);
        effect->setControl(nullptr);
        _effects.erase(_effects.begin() + index);
    }
    notify(new EffectRemovedEvent(effect));
    return effect;
}

void EffectStackDoc::reset()
{
    // Removing from the front each time posts both removal events for every effect.
    while (!_effects.empty())
        removeEffect(0);
}

void EffectStackDoc::delayChannels(EffectDelayState& state, uint64_t mask, int32_t length, ChannelBuffer& buffer,
                                   int32_t offset, int32_t channelcnt)
{
    // d is the delay in samples; the two tails alternate, one read while the other takes the last
    // samples of this block. Each tail must hold d samples for every delayed channel.
    const int32_t d = state.delay;
    ChannelBuffer& cur = state.current ? state.tailB : state.tailA;
    ChannelBuffer& next = state.current ? state.tailA : state.tailB;
    for (int32_t ch = 0; ch < channelcnt; ++ch) {
        // Channels set in the effect's mask are left as they are; channels from 64 up have no bit
        // and are always delayed.
        if (ch < 64 && (mask >> ch) & 1)
            continue;
        float* s = buffer.channel(ch) + offset;
        float* c = cur.channel(ch);
        float* n = next.channel(ch);
        const size_t bytes = sizeof(float);
        // E.g. d = 3, block s0..s4 and tail c0..c2: the next tail gets s2 s3 s4 and the block
        // becomes c0 c1 c2 s0 s1.
        if (length >= d) {
            std::memcpy(n, s + (length - d), size_t(d) * bytes);
            // The source and target ranges overlap, hence memmove.
            std::memmove(s + d, s, size_t(length - d) * bytes);
            std::memcpy(s, c, size_t(d) * bytes);
        } else {
            // E.g. d = 4, block s0 s1 and tail c0..c3: the next tail gets c2 c3 s0 s1 and the
            // block becomes c0 c1.
            std::memcpy(n, c + length, size_t(d - length) * bytes);
            std::memcpy(n + (d - length), s, size_t(length) * bytes);
            std::memcpy(s, c, size_t(length) * bytes);
        }
    }
    // Swapping makes the tail just written the one read for the next block.
    state.current = !state.current;
}

ErrorCode EffectStackDoc::apply(int32_t length, ChannelBuffer* srcchannels, int32_t srcoffset, ChannelBuffer*,
                                int32_t, int32_t channelcnt, EffectDelayStates* delayBuf)
{
    // Held for the whole pass, so edits wait until every effect has run.
    std::lock_guard<std::mutex> lock(_mutex);
    for (size_t i = 0; i < _effects.size(); ++i) {
        EffectDoc* eff = _effects[i].get();
        // The destination arguments are ignored; every effect works in place on the source buffer.
        const ErrorCode rc = eff->apply(length, srcchannels, srcoffset, srcchannels, srcoffset, channelcnt);
        if (rc != 0) {
            if (delayBuf)
                logError("Apps/Dorv/src/dorvDoc/EffectStackDoc(151):EffectStackDoc::apply(): eff->apply( length, "
                         "srcchannels, srcoffset, srcchannels, srcoffset, channelcnt ) fails with rc=%d",
                         int(rc));
            else
                logError("Apps/Dorv/src/dorvDoc/EffectStackDoc(183):EffectStackDoc::apply(): Effects()[i]->apply( "
                         "length, srcchannels, srcoffset, srcchannels, srcoffset, channelcnt ) fails with rc=%d",
                         int(rc));
            // The first failing effect ends the pass; later effects and this effect's delay are
            // not applied.
            return rc;
        }
        if (!delayBuf)
            continue;
        assert(i < delayBuf->size());
        // delayBuf runs parallel to the effect list; a missing or empty slot means no delay for
        // that effect.
        if (i >= delayBuf->size() || !(*delayBuf)[i])
            continue;
        EffectDelayState& state = *(*delayBuf)[i];
        // A delay of 0 leaves the channels untouched.
        if (state.delay > 0)
            delayChannels(state, eff->channels, length, *srcchannels, srcoffset, channelcnt);
    }
    return 0;
}

ErrorCode EffectStackDoc::initDelayStates(EffectDelayStates& delayBuf) const
{
    // Existing states keep their tails and only new slots get a fresh state; shrinking drops the
    // states past the new count.
    delayBuf.resize(_effects.size());
    for (auto& state : delayBuf)
        if (!state)
            state = std::make_unique<EffectDelayState>();
    return 0;
}

void EffectStackDoc::applyMatrices(const EffectStackDoc& source, int32_t key, int32_t expression)
{
    // Effects are paired by position, so both stacks must have the same count; otherwise nothing
    // changes.
    if (source.EffectCount() != EffectCount() || _effects.empty())
        return;
    for (size_t i = 0; i < _effects.size(); ++i)
        _effects[i]->applyMatrices(*source._effects[i], key, expression);
}

void EffectStackDoc::setSampleRate(int32_t rate)
{
    // Effects inserted later keep their own rate.
    for (const auto& e : _effects)
        e->sampleRate = rate;
}

ref_ptr<EffectStackDoc> EffectStackDoc::copyTo(ref_ptr<EffectStackDoc> target) const
{
    if (!target)
        target = new EffectStackDoc;
    // The target loses its own effects, each posting its removal events, before the copies go in.
    target->reset();
    // Each effect is copied into a new one and inserted at its position, which attaches it and
    // gives it this target's control.
    for (size_t i = 0; i < _effects.size(); ++i)
        target->insertEffect(int32_t(i), _effects[i]->copyTo(nullptr));
    return target;
}

bool EffectStackDoc::isEqual(const EffectStackDoc& other) const
{
    if (other._effects.size() != _effects.size())
        return false;
    for (size_t i = 0; i < _effects.size(); ++i)
        if (!_effects[i]->isEqual(*other._effects[i]))
            return false;
    return true;
}

void EffectStackDoc::writeAttributes(XmlWriter& writer)
{
    DocumentObject::writeAttributes(writer);
    // Effects are written in stack order as child elements, and readEffect appends them back in
    // that order.
    for (const auto& e : _effects)
        e->writeXml(writer);
}

void EffectStackDoc::readEffect(const Zel::Q2::XmlNode* element, void* stack)
{
    auto* self = static_cast<EffectStackDoc*>(stack);
    ref_ptr<EffectDoc> effect(new EffectDoc);
    effect->readXml(element);
    // Appending keeps document order; insertion attaches the effect and gives it the control.
    self->insertEffect(self->EffectCount(), effect);
}

void EffectStackDoc::readXml(const Zel::Q2::XmlNode* element)
{
    const XML::Handler table[] = {
        XML::Handler::call("uid", &DocumentObject::readUidAttribute, &uid),
        XML::Handler::call("Effect", &EffectStackDoc::readEffect, this),
        XML::Handler::end(),
    };
    // Existing effects are not removed, so the effects read here follow any already in the stack.
    XML::readHandlers(element, table, this);
}
