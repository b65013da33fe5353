// The sampler part's note path: MIDI entry, note-on checks, the walk of the
// dimension tree with its variation rules, voice starts, note-offs with the
// pedals and mono modes, and the controllers. Audio thread: nothing here
// locks (but one zero-timeout try-lock), allocates, frees or waits.
#include "ProSamplerPart.h"

#include "DeferredDeletionQueue.h"
#include "ProSamplerVoice.h"
#include "ProgramDimensionMap.h"
#include "StreamSegment.h"
#include "dorvDoc/CellDoc.h"
#include "dorvDoc/QeltProgramDoc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Pellory {

using namespace Zel::Q2;
namespace P = SamplerParameters;

namespace {

// A cell's VariationMode value is scaled by 5 and rounded into these codes, so 0.4 gives 2
// (RoundRobin) and 1.0 gives 5 (Never).
enum Variation : int32_t { Always = 0, PerKeyRoundRobin, RoundRobin, Random, RandomExclusive, Never };

constexpr uint32_t kKeyMoveBits = 0x2 | 0x8;
constexpr uint32_t kDimensionControllerBits = 0x401;
constexpr float kSilentWindow = 0.0001f;

int32_t variationOf(const CellDoc& cell) { return int32_t(std::lround(cell.param(P::VariationMode) * 5.0f)); }

// Gain of x in the window lo..hi with reciprocal fade widths (1 = hard edge).
float windowGain(int32_t x, int32_t lo, int32_t hi, float loFade, float hiFade)
{
    // Outside lo..hi the gain is 0. Inside, the low fade rises first and the high fade applies
    // only once the low one has reached 1. With lo 10, hi 20, loFade 0.25 and hiFade 1: key 11
    // gives 2 * 0.25 = 0.5, key 15 gives min(6 * 1, 1) = 1, and key 21 gives 0.
    if (x < lo || x > hi)
        return 0.0f;
    const float g = float(x - lo + 1) * loFade;
    return g >= 1.0f ? std::min(float(hi - x + 1) * hiFade, 1.0f) : g;
}

// Slots can hold voices of other types; those give null here and every caller skips them.
ProSamplerVoice* samplerVoice(Q2Voice* voice) { return dynamic_cast<ProSamplerVoice*>(voice); }

// Keys 0-63 live in word 0 and 64-127 in word 1, so key 70 is bit 6 of word 1. Keys outside 0-127
// answer false.
bool hasKey(const uint64_t keys[2], int32_t key) { return key >= 0 && key < 128 && (keys[key >> 6] >> (key & 63)) & 1; }

} // namespace

ProgramDimensionMap* ProSamplerPart::_takePublishedMap()
{
    // Only the UI thread fills the pending slot and only this thread fills the retired slot, so
    // the check of the retired slot cannot be overtaken before the store below. On the first map
    // there is nothing to retire.
    ProgramDimensionMap* pending = _pendingDimensionMap.load(std::memory_order_acquire);
    // While the retired slot is full the new map waits: the older one is
    // never overwritten (and leaked).
    while (pending && !_retiredDimensionMap.load(std::memory_order_acquire)) {
        // A spurious failure reloads pending and retries. If the slot has been emptied meanwhile,
        // the loop ends and the current map stays.
        if (_pendingDimensionMap.compare_exchange_weak(pending, nullptr, std::memory_order_acq_rel,
                                                       std::memory_order_acquire)) {
            if (_dimensionMap)
                _retiredDimensionMap.store(_dimensionMap, std::memory_order_release);
            _dimensionMap = pending;
            break;
        }
    }
    return _dimensionMap;
}

// --- MIDI -----------------------------------------------------------------------------

bool ProSamplerPart::midiEvent(const uint8_t* m, int32_t, uint8_t)
{
    if (!m)
        return false;
    const int32_t s = m[0] & 0xF0;
    // Until a map exists, only bend records are acted on; everything else is consumed with no
    // effect.
    if (!_takePublishedMap() && s != 0x30)
        return true;
    // Statuses outside 0x10-0xD0, such as 0xE0 and system bytes, are refused.
    if (s < 0x10 || s > 0xD0)
        return false;
    // Key bytes come unmasked: a record naming no key is ignored (masking
    // it would play another key).
    const bool keyRecord = s == 0x10 || s == 0x80 || s == 0x90 || s == 0xA0;
    if (keyRecord && m[1] > 127)
        return true;
    // Settings the note stack and the voice allocation read, from this
    // thread only.
    _monoStack._priority = _monoPriority;
    if (stampOffset != _voicePriority)
        setStampOffset(_voicePriority);
    // The engine records (0x10, 0x30) read their raw bytes below; these 7-bit values serve the
    // MIDI statuses.
    const int32_t d1 = m[1] & 0x7F;
    const int32_t d2 = m[2] & 0x7F;
    // The stack sees every note, poly ones included, because glide counts the held notes and
    // note-off asks it for the next one. In mono mode a push that answers false starts nothing.
    auto playNote = [this](const NoteEventRecord& e) {
        if (_monoStack.push(e) || !_mono)
            return _noteOn(e), true;
        return false;
    };
    switch (s) {
    case 0x10: {
        if (_inactive)
            return false;
        NoteEventRecord e;
        // The engine record is taken whole, with its gain, key offset and round-robin fields.
        std::memcpy(&e, m, sizeof e);
        return playNote(e);
    }
    case 0x30: {
        // Bytes 4-7 hold the bend and bytes 8-11 the tune offset. The target scales the bend by
        // the up range (m[1]) or the down range (m[2]): bend -0.5 with m[2] = 12 gives -6.
        float bend = 0.0f;
        std::memcpy(&bend, m + 4, 4);
        std::memcpy(&_tuneOffset, m + 8, 4);
        _bend = bend;
        _bendTarget = bend * float(bend > 0.0f ? m[1] : m[2]);
        _cellChangeFlags.fetch_or(ProSamplerVoice::kFinePitchBit, std::memory_order_relaxed);
        return true;
    }
    case 0x80: _noteOff(d1, d2); return true;
    case 0x90: {
        // A MIDI note-on with velocity 0 is a note-off without a release velocity (-1).
        if (d2 == 0) {
            _noteOff(d1, -1);
            return true;
        }
        if (_inactive)
            return false;
        // Zeroed first, so key offset and round-robin override are 0 and a plain MIDI note plays
        // untransposed apart from _transpose.
        NoteEventRecord e{};
        e.status = m[0];
        e.key = uint8_t(d1);
        e.velocity = uint8_t(d2);
        e.gain = 1.0f;
        return playNote(e);
    }
    case 0xA0:
        // Matched on the untransposed key, so all voices of that key take the pressure.
        for (Q2Voice* raw = head; raw; raw = raw->nextInUser)
            if (ProSamplerVoice* v = samplerVoice(raw); v && v->_key == d1)
                v->_polyPressure = float(d2) / 127.0f;
        return true;
    case 0xB0: return _controller(m);
    case 0xD0: _pressure = float(d1) / 127.0f; return true;
    default: return false;
    }
}

// --- note-on --------------------------------------------------------------------------

bool ProSamplerPart::_noteOn(const NoteEventRecord& e)
{
    // The serial tells this note's voices from older ones in mono kills and legato moves, and it
    // is the fallback round-robin position.
    ++_noteCounter;
    NoteContext c;
    c.event = &e;
    // The window test uses the transposed key: key 60 with _transpose -12 and no offset is tested,
    // and walked, as 48.
    c.key = int32_t(e.key) + _transpose + e.keyOffset;
    c.velocity = e.velocity;
    c.serial = _noteCounter;
    c.glideMode = _glideMode;
    c.roundRobin = roundRobinOverride(e);
    c.flags = _mono ? NoteContext::kMono : 0;
    c.windowGain = windowGain(c.key, _lowKey, _highKey, _lowKeyFade, _highKeyFade) *
                   windowGain(c.velocity, _lowVel, _highVel, _lowVelFade, _highVelFade);
    // For example, key gain 0.5 times velocity gain 1 gives 0.5 and plays; any key or velocity
    // outside its window gives 0 and returns before any map work.
    if (c.windowGain < kSilentWindow)
        return false;
    c.tempoScale = _tempoScale;
    // Called again because the note-off path replays held notes through here without passing
    // midiEvent.
    const ProgramDimensionMap* map = _takePublishedMap();
    if (!map)
        return false;
    // The voices started now read the newest matrix; those playing take it
    // with the next block.
    if (_adoptModMatrix())
        _cellChangeFlags.fetch_or(ProSamplerVoice::kMatrixBit, std::memory_order_relaxed);
    return _playDimensionTree(c, 0, map->root());
}

bool ProSamplerPart::_playDimensionTree(NoteContext& c, int32_t depth, const DimTreeItem* node)
{
    if (!node)
        return false;
    // Valid here because _noteOn returns before the walk when no map was taken.
    const ProgramDimensionMap& map = *_dimensionMap;
    // Past the last dimension (or the context's level limit) the node is played as a leaf or a
    // variation group.
    if (depth >= map.dimensionCount() || depth >= NoteContext::kMaxLevels)
        return _playDimensionNode(c, node);
    if (node->children().empty())
        return false;
    const int32_t code = map.dimensions()[depth].controller;
    c.dimCodes[depth] = int16_t(code);
    // Only key and velocity levels choose children by range; any other level visits every child.
    const bool selects = code == kDimensionKey || code == kDimensionVelocity;
    const int32_t value = code == kDimensionKey ? c.key : c.velocity;
    bool started = false;
    for (const auto& [max, child] : node->children()) {
        if (selects && (value < child->rangeMin() || value > child->rangeMax()))
            continue;
        // The voice fades over the range it was chosen by, in this level's
        // dimension.
        c.nodes[depth] = child;
        c.depth = int16_t(depth + 1);
        // The call comes before the || so that every matching child is walked, even after one has
        // started. The shared context's node and depth entries are overwritten for each child.
        started = _playDimensionTree(c, depth + 1, child) || started;
    }
    return started;
}

bool ProSamplerPart::_playDimensionNode(NoteContext& c, const DimTreeItem* node)
{
    c.nodes[c.depth] = node;
    // A node with a cell index plays that cell; without a cached cell the start still tries by
    // index.
    if (node->cellIndex() >= 0) {
        if (CellDoc* cell = node->cachedCell()) {
            if (variationOf(*cell) == Never)
                return false;
            cell->played.store(true, std::memory_order_relaxed);
        }
        return _startVoice(c, node);
    }
    if (node->children().empty())
        return false;

    // First pass: Always starts at once; the others are counted.
    int32_t sequential = 0, random = 0;
    bool perKey = false, started = false;
    for (const auto& [max, child] : node->children()) {
        CellDoc* cell = child->cachedCell();
        if (!cell)
            continue;
        const int32_t o = variationOf(*cell);
        // Every choice is marked played, including those the second pass does not pick.
        if (o != Never)
            cell->played.store(true, std::memory_order_relaxed);
        switch (o) {
        case Always: started = _startVoice(c, child) || started; break;
        case PerKeyRoundRobin: ++sequential, perKey = true; break;
        case RoundRobin: ++sequential; break;
        case Random: ++random; break;
        case RandomExclusive: ++random, perKey = true; break;
        default: break;
        }
    }
    const int32_t n = sequential + random;
    if (n == 0)
        return started;

    // The position among the choices.
    int32_t p = 0;
    // One counter per transposed key, masked into 0-127.
    int32_t& counter = _roundRobin[c.key & 127];
    // Adding 1 to n-1 more than r keeps the new position off the previous one. With n 3 and
    // counter 4, p is 5 or 6 (2 or 0 mod 3), never 1.
    if (perKey && random > 0 && n > 1) {
        p = counter + 1 + _random.next() % (n - 1); // never the previous position
        counter = p;
    } else if (perKey) {
        p = counter;
        counter = p + 1;
    } else if (random > 0) {
        p = _random.next();
    } else {
        // The event's override counts from 1; otherwise the note serial steps through the choices.
        p = c.roundRobin != 0 ? c.roundRobin - 1 : c.serial;
    }

    // Second pass: consecutive positions run backwards through the choices.
    int32_t s = n - 1 - int32_t(uint32_t(p) % uint32_t(n));
    for (const auto& [max, child] : node->children()) {
        CellDoc* cell = child->cachedCell();
        const int32_t o = cell ? variationOf(*cell) : Never;
        // Only the counted kinds (1-4) take positions, and missing cells are skipped as in the
        // first pass.
        if (o < PerKeyRoundRobin || o > RandomExclusive)
            continue;
        if (s == 0)
            started = _startVoice(c, child) || started;
        if (--s < 0)
            break;
    }
    return started;
}

// --- voice start ----------------------------------------------------------------------

void ProSamplerPart::_moveVoiceTo(Q2Voice* raw, const NoteContext& c)
{
    ProSamplerVoice* v = samplerVoice(raw);
    if (!v)
        return;
    // _key (the event's key) matches note-offs and pressure, and _trackKey (transposed) matches
    // KeyPoly limits.
    v->_key = c.event ? int32_t(c.event->key) : c.key;
    v->_trackKey = c.key;
    v->_setKey(c);
    v->_changeMask |= kKeyMoveBits;
}

bool ProSamplerPart::_startVoice(NoteContext& c, const DimTreeItem* leaf)
{
    // 1. The cell of the map's own program: _program may be another one by now.
    const ProgramDimensionMap* map = _dimensionMap;
    const QeltProgramDoc* program = map ? map->program().get() : nullptr;
    const int32_t i = leaf->cellIndex();
    if (!program || i < 0 || size_t(i) >= program->Cells().size())
        return false;
    const ref_ptr<CellDoc>& cell = program->Cells()[size_t(i)];
    if (!cell)
        return false;

    // 2. Glide.
    const int32_t held = _monoStack.count();
    // Mode 2 always glides. Mode 1 glides only when another note is held (count not 1) or when a
    // held note replays: a lone first key does not glide, while a second key pressed over it does.
    const bool glide = _glideMode == 2 || (_glideMode == 1 && (held != 1 || _replayingHeldNote));
    c.flags = uint8_t(glide ? (c.flags | NoteContext::kGlide) : (c.flags & ~NoteContext::kGlide));

    // 3.-4. Mono moves or kills the other notes' voices; KeyPoly limits the
    // key (transposed keys on both sides).
    if (c.flags & NoteContext::kMono) {
        // Legato with other keys held moves the first voice of an older note to this key instead
        // of starting one.
        if (_legato && held != 1) {
            for (Q2Voice* raw = head; raw; raw = raw->nextInUser) {
                ProSamplerVoice* v = samplerVoice(raw);
                if (v && v->_serial != c.serial) {
                    _moveVoiceTo(v, c);
                    break;
                }
            }
            return true;
        }
        for (Q2Voice* raw = head; raw; raw = raw->nextInUser)
            if (ProSamplerVoice* v = samplerVoice(raw); v && v->_serial != c.serial)
                killVoice(v, nullptr);
    } else if (_keyPoly > 0) {
        int32_t count = 0;
        for (Q2Voice* raw = head; raw; raw = raw->nextInUser) {
            ProSamplerVoice* v = samplerVoice(raw);
            // The _keyPoly-th voice found on this key in list order is killed, making room for the
            // new one.
            if (v && v->_trackKey == c.key && ++count == _keyPoly) {
                killVoice(v, nullptr);
                break;
            }
        }
    }

    // 5.-6. The cell of the latest start; the previous one goes through the
    // ring (never released here). A busy or full ring keeps the old one.
    if (_lastCell != cell) {
        // The ring takes the last reference so that no release happens on this thread. If push
        // fails, _lastCell is kept and the swap is tried again at the next start.
        ref_ptr<ref_base> previous(_lastCell.get());
        if (!previous || samplerDeletionQueue().push(previous))
            _lastCell = cell;
    }

    // 7. A voice (the manager may steal or kill others for it). A slot that
    // already holds a sampler voice keeps it.
    const int32_t group = int32_t(std::lround(cell->param(P::ZoneMuteGroup) * 8.0f));
    Q2Voice* raw = allocateVoice(group, nullptr);
    if (!raw)
        return false;
    ProSamplerVoice* v = samplerVoice(raw);
    if (!v)
        v = voiceManager->emplace<ProSamplerVoice>(raw);
    if (!v) {
        // The base version returns the raw slot without the part's sampler handling.
        Q2VoiceUser::killVoice(raw, nullptr); // gives the slot back
        return false;
    }

    // 8.-9. Start, or give the voice back.
    if (v->start(this, map->program(), cell, c)) {
        // Only a slot inside the record table gets a record; activating it after publishing lets
        // the streaming thread see a complete record.
        if (v->slotIndex >= 0 && v->slotIndex < Q2VoiceManager::kSlotCount) {
            v->_osc.publishTo(_streamRecords[v->slotIndex]);
            _streamRecords.activate(v->slotIndex);
        }
        return true;
    }
    // Ended first, so no refill pass finds the voice and its references are parked before the slot
    // goes back.
    _endVoice(v);
    Q2VoiceUser::killVoice(v, nullptr);
    return false;
}

// --- note-off -------------------------------------------------------------------------

void ProSamplerPart::_noteOff(int32_t key, int32_t releaseVelocity)
{
    const NoteEventRecord* next = _monoStack.release(key);
    NoteEventRecord following{};
    if (next)
        following = *next; // the stack changes while the note replays
    // The next link is saved first because killing a voice can unlink it.
    for (Q2Voice* raw = head; raw;) {
        Q2Voice* after = raw->nextInUser;
        ProSamplerVoice* v = samplerVoice(raw);
        if (!v || v->_key != key || v->state <= 1) {
            raw = after;
            continue;
        }
        // Held voices wait in state 3 (sostenuto) or 2 (sustain) until their pedal lifts.
        if (_sostenutoDown && hasKey(_sostenutoKeys, key)) {
            v->state = 3;
        } else if (_sustainDown) {
            v->state = 2;
        } else if (_mono && next) {
            // Legato hands every voice of this note to the key still held and ends the walk there.
            if (_legato) {
                NoteContext c;
                c.event = &following;
                c.key = int32_t(following.key) + _transpose + following.keyOffset;
                c.flags = _glideMode != 0 ? NoteContext::kGlide : 0;
                const int32_t serial = v->_serial;
                for (Q2Voice* w = raw; w; w = w->nextInUser)
                    if (ProSamplerVoice* sv = samplerVoice(w); sv && sv->_serial == serial)
                        _moveVoiceTo(sv, c);
                return;
            }
            // The flag lets glide mode 1 glide into the replayed note.
            _replayingHeldNote = true;
            _noteOn(following);
            _replayingHeldNote = false;
            killVoice(v, nullptr);
        } else {
            v->release(releaseVelocity);
        }
        raw = after;
    }
}

bool ProSamplerPart::_releaseSustainedVoices()
{
    // Only voices held by sustain (state 2) are released, with no release velocity.
    for (Q2Voice* raw = head; raw; raw = raw->nextInUser)
        if (ProSamplerVoice* v = samplerVoice(raw); v && v->state == 2)
            v->release(-1);
    return true;
}

// --- controllers ----------------------------------------------------------------------

bool ProSamplerPart::_controller(const uint8_t* m)
{
    // m[1] is not masked: a number of 128 or more matches no case and changes nothing.
    const int32_t n = m[1];
    const int32_t x = m[2] & 0x7F;
    const float v = float(x) / 127.0f;
    if (n < 128) {
        _controllers[n] = uint8_t(x);
        // A controller that drives a dimension of the current map (CC 1 also for the mod-wheel
        // dimension) marks the mask so that dimension choices can follow it.
        if (const ProgramDimensionMap* map = _dimensionMap)
            for (const DimensionDescription& d : map->dimensions())
                if (d.controller == n + kDimensionControllerBase || (n == 1 && d.controller == kDimensionModWheel))
                    _cellChangeFlags.fetch_or(kDimensionControllerBits, std::memory_order_relaxed);
    }
    switch (n) {
    case 1: _modWheel = v; break;
    case 2: _breath = v; break;
    case 3: _wheel3 = v; break;
    case 4: _foot = v; break;
    // A square-law curve: 127 gives about 1.0 and 64 about 0.254.
    case 11: _expression = float(x * x) * 6.200012e-5f; break;
    case 64: {
        _sustain = v;
        // Down from 64 (64 / 127 ≈ 0.504); 63 counts as up. Voices are released only on the up
        // edge.
        const bool down = v >= 0.5f;
        if (down != _sustainDown) {
            _sustainDown = down;
            if (!down)
                _releaseSustainedVoices();
        }
        break;
    }
    case 66: {
        const bool down = v >= 0.5f;
        if (down == _sostenutoDown)
            break;
        _sostenutoDown = down;
        // Pressing captures the keys of the voices in state 4 at that moment.
        if (down) {
            for (Q2Voice* raw = head; raw; raw = raw->nextInUser)
                if (ProSamplerVoice* sv = samplerVoice(raw); sv && sv->state == 4 && sv->_key >= 0 && sv->_key < 128)
                    _sostenutoKeys[sv->_key >> 6] |= uint64_t(1) << (sv->_key & 63);
        } else {
            // Lifting hands captured voices to a pressed sustain pedal, else releases them.
            _sostenutoKeys[0] = _sostenutoKeys[1] = 0;
            for (Q2Voice* raw = head; raw; raw = raw->nextInUser) {
                ProSamplerVoice* sv = samplerVoice(raw);
                if (!sv || sv->state != 3)
                    continue;
                if (_sustainDown)
                    sv->state = 2;
                else
                    sv->release(-1);
            }
        }
        break;
    }
    case 67: _softPedal = v; break;
    // All sound off empties the stack and kills every voice of the part, whatever its type.
    case 120:
        _monoStack.clear();
        for (Q2Voice* raw = head; raw; raw = raw->nextInUser)
            killVoice(raw, nullptr);
        break;
    case 121:
        // Reset controllers: wheel, pressure and bend go to 0, expression to full, and voices held
        // by sustain are released.
        _modWheel = _modWheelSmoothed = _pressure = _pressureSmoothed = 0.0f;
        _bend = _bendTarget = _bendSmoothed = 0.0f;
        _expression = 1.0f;
        _releaseSustainedVoices();
        _softPedal = 0.0f;
        _controllers[1] = _controllers[64] = _controllers[66] = _controllers[67] = 0;
        _controllers[11] = 127;
        break;
    // All notes off releases only voices in states above 3, leaving pedal-held ones.
    case 123:
        _monoStack.clear();
        for (Q2Voice* raw = head; raw; raw = raw->nextInUser)
            if (ProSamplerVoice* sv = samplerVoice(raw); sv && sv->state > 3)
                sv->release(-1);
        break;
    default: break;
    }
    return true;
}

} // namespace Pellory
