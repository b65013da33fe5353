/*
 * Passes MIDI on to its children only where notes and controllers meet up to kRanges conditional
 * ranges, and builds the notes it lets through with their own velocity, level and transpose.
 * midiEvent classifies each record and weighs it against every active range (evaluate). It then
 * updates key tracking (trackKeys) and lets emitNotes send notes for the chosen trigger: note-on,
 * note-off, key-up, or range A reaching full weight. setParameter keeps the ranges, decays and
 * output settings derived from the stored values, and flags controllers and bends for process to
 * resend. process also feeds knob, keyswitch and playing-speed changes back through midiEvent,
 * renders the children into private buffers, mixes them out through output and ages the tracked
 * keys.
 */
#include "FilterGroup.h"

#include "Q2Instance.h"
#include "Q2Patch.h"
#include "qxSharedTypes.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

namespace FG = FilterGroupParameters;

namespace {

constexpr uint32_t kPartEntryId = zel::fourCC("Q2pc");
constexpr uint32_t kPatchStateId = zel::fourCC("Q2ps");
constexpr uint32_t kReceiveId = zel::fourCC("reci");
// classify keeps the last values of these three controllers, and process replays them when a range
// starts to depend on one, so the range is weighed without waiting for the next move.
constexpr uint8_t kResendControllers[3] = {MidiRecord::kModWheel, MidiRecord::kSustainPedal, MidiRecord::kSoftPedal};
// Inverts holdSeconds for display: 0.01 s shows as log(1) = 0 and 100 s as log(10000) / ln(10000)
// = 1.
constexpr float kSpeedDisplayScale = 0.10857362f; // 1 / ln(10000)

// A negative index is read as the first item.
int32_t listIndex(const qxParameterType& type, float value) { return std::max(type.getIndex(value), 0); }

// Decay times and Playing Speed bounds: 0.01 to 100 s.
float holdSeconds(float x) { return 0.01f * std::exp(9.21034f * x); }

// A normalised bound in the units of its condition.
float boundInUnits(int32_t condition, float b)
{
    // Note-style conditions round to 0..127 (0.5 gives 64), Legato Interval to -24..24 (0.5 gives
    // 0), Held Notes to 0..10, and Keyswitch scales to 0..32 without rounding. Playing Speed maps
    // through holdSeconds (0.5 gives 1 s), with anything below 0.01 giving 0 so the range reaches
    // down to instant repeats.
    switch (condition) {
    case FG::Key:
    case FG::Velocity:
    case FG::ModWheel:
    case FG::SustainPedal:
    case FG::SoftPedal:
        return float(int32_t(127.0f * b + 0.5f));
    case FG::PlayingSpeed:
        return b < 0.01f ? 0.0f : holdSeconds(b);
    case FG::LegatoInterval:
        return float(int32_t(48.0f * b + 0.5f) - 24);
    case FG::HeldNotes:
        return float(int32_t(10.0f * b + 0.5f));
    case FG::Keyswitch:
        return 32.0f * b;
    default:
        return b;
    }
}

// A property value back in normalised units, for the editor.
float displayOf(int32_t condition, float v)
{
    switch (condition) {
    case FG::Key:
    case FG::Velocity:
    case FG::ModWheel:
    case FG::SustainPedal:
    case FG::SoftPedal:
        return v / 127.0f;
    case FG::PlayingSpeed:
        // Below 10 ms (a key struck again at once) the scale's bottom.
        return v > 0.01f ? std::log(100.0f * v) * kSpeedDisplayScale : 0.0f;
    case FG::LegatoInterval:
        return v / 48.0f + 0.5f;
    case FG::HeldNotes:
        return v * 0.1f;
    case FG::Keyswitch:
        return v / 32.0f;
    default:
        return v;
    }
}

// Full weight between the fade ends, fading in over low..low-fade end and
// out over high-fade start..high. An inverted range (high below low) passes
// the outside instead. A fade of zero width never divides.
float rangeWeight(float v, float low, float lowFadeEnd, float high, float highFadeStart, bool inverted)
{
    // Example: low 10, fade end 20, fade start 90, high 100 gives 1 at 50, 0.5 at 15 and at 95,
    // and 0 at 5. Inverted, values at or above the low fade end or at or below the high fade start
    // are full, the fades ramp as before and the middle gives 0.
    const bool full = inverted ? (v >= lowFadeEnd || v <= highFadeStart) : (v >= lowFadeEnd && v <= highFadeStart);
    if (full)
        return 1.0f;
    if (v >= low && v <= lowFadeEnd && lowFadeEnd > low)
        return (v - low) / (lowFadeEnd - low);
    if (v >= highFadeStart && v <= high && high > highFadeStart)
        return (high - v) / (high - highFadeStart);
    return 0.0f;
}

Q2StreamManager* instanceStreams(Q2Patch* patch)
{
    // Null when the patch's owner is not a Q2Instance, leaving output without a stream manager.
    auto* instance = patch ? dynamic_cast<Q2Instance*>(patch->getOwner()) : nullptr;
    return instance ? instance->getStreamManager() : nullptr;
}

} // namespace

qxDSP* FilterGroup::create(qxDSP* parent, qxStreamInfo* streamInfo) { return new FilterGroup(parent, streamInfo); }

FilterGroup::FilterGroup(qxDSP* owner, qxStreamInfo* info) : Q2MidiPart(owner, info)
{
    // Until a patch state arrives through setProperty the part reads its own reset copy, so
    // patchState always has a target.
    ownState.reset();
    patchState.store(patch ? patch->getPatchStatePointer() : &ownState, std::memory_order_release);
    const qxParameterDescriptor* shared = FG::table();
    // A private copy of the descriptors lets each instance switch its bound rows' types to its own
    // conditions without touching the shared table.
    for (int32_t i = 0; i < FG::kCount; ++i)
        descriptors[i] = shared[i];
    // Bound rows show the units of their range's default condition.
    for (int32_t r = 0; r < FG::kRanges; ++r) {
        const int32_t base = FG::Condition1 + FG::kRangeStride * r;
        const int32_t c = listIndex(ModuleTypes::filterGroupCondition(), shared[base].defaultValue);
        descriptors[base + 1].type = descriptors[base + 2].type = FG::boundType(c);
    }
    bindParameterTable(descriptors, FG::kCount, FG::kCount);
    output.setOwnerMixFlag(&mixedIntoOwner);
}

// --- set-up -------------------------------------------------------------------

bool FilterGroup::prepare(qxStreamInfo* info)
{
    qxDSP::prepare(info);
    // Falls back to 44100 Hz and 512-frame blocks when the stream reports none.
    const float rate = streamInfo && streamInfo->getSampleRate() > 0.0f ? streamInfo->getSampleRate() : 44100.0f;
    const int32_t blockSize = streamInfo ? std::max(streamInfo->getBlockSize(), 1) : 512;
    secondsPerFrame = 1.0f / rate;
    for (Range& range : ranges)
        range.display = -1.0f;
    // Replaying every public value rebuilds the derived fields: fade points, decays, transpose and
    // output settings.
    for (int32_t i = 0; i < publicCount; ++i)
        setParameter(i, values[i]);
    // Buffers are reallocated only when the block size changes, but zeroed on every prepare so
    // earlier audio never reaches the first mix.
    if (blockSize != bufferFrames) {
        for (int32_t c = 0; c < kBuffers; ++c) {
            buffers[c].resize(blockSize, 0);
            bufferChannels[c] = buffers[c].data;
        }
        bufferFrames = blockSize;
    }
    for (int32_t c = 0; c < kBuffers; ++c)
        std::memset(bufferChannels[c], 0, sizeof(float) * size_t(bufferFrames));
    // The smaller of 32 / rate and 1 / blockSize is kept: at 44100 Hz with 512-frame blocks that
    // is 32 / 44100 ≈ 0.000726 rather than 1 / 512 ≈ 0.00195.
    output.setRampRate(std::min(32.0f / rate, 1.0f / float(blockSize)));
    output.setStreamManager(instanceStreams(patch));
    // Output settings start at their targets instead of ramping from older values.
    output.jumpToTargets();
    held.clear();
    deferred.clear();
    return true;
}

bool FilterGroup::setProperty(uint32_t id, const void* data, uint32_t size)
{
    if (id == kPartEntryId) {
        Q2MidiPart::setProperty(id, data, size);
        // applyReceivedSettings does nothing without the part's slot and patch, so settings
        // received earlier are applied once the base class has taken the entry.
        if (receivedPending.load(std::memory_order_acquire))
            applyReceivedSettings();
        return true;
    }
    if (id == kPatchStateId) {
        // Null data falls back to the part's own state; the four patch-wide switches and gains are
        // pushed into output at once.
        PatchState* state = data ? static_cast<PatchState*>(const_cast<void*>(data)) : &ownState;
        patchState.store(state, std::memory_order_release);
        output.setParameter(Q2SendAndOutput::kSendsEnabled, PatchState::read(state->partSends));
        output.setParameter(Q2SendAndOutput::kOutputEnabled, PatchState::read(state->partOutputs));
        output.setParameter(Q2SendAndOutput::kLevelTrim, PatchState::read(state->levelGain));
        output.setParameter(Q2SendAndOutput::kBusTrim, PatchState::read(state->masterGain));
        return true;
    }
    if (id == kReceiveSettingsId || id == kReceiveId) {
        // Copies another part's parameters 22 to 27 into the six rows from Octave, 3 to 17 into
        // the fifteen from Level, and 28 to 35 into two windows of four bounds. A null source is
        // refused; the copy is applied on the next part-entry property.
        auto* source = static_cast<qxDSP*>(const_cast<void*>(data));
        if (!source)
            return false;
        for (int32_t i = 0; i < 6; ++i)
            received[i] = source->getParameter(22 + i);
        for (int32_t i = 0; i < 15; ++i)
            received[6 + i] = source->getParameter(3 + i);
        received[6 + 2] = 0.0f; // the output becomes "Patch"
        for (int32_t i = 0; i < 8; ++i)
            received[21 + i] = source->getParameter(28 + i);
        receivedPending.store(true, std::memory_order_release);
        return true;
    }
    return false;
}

void FilterGroup::applyReceivedSettings()
{
    PartSlot* slot = ownEntry ? ownEntry->slot : nullptr;
    if (!patch || !slot)
        return;
    // Each value goes through the patch against the part's slot rather than straight to
    // setParameter.
    auto set = [&](int32_t index, float value) { patch->setPartParameter(slot, uint32_t(index), value); };
    set(FG::Filtering, 0.0f);
    for (int32_t i = 0; i < 6; ++i)
        set(FG::Octave + i, received[i]);
    for (int32_t i = 0; i < 15; ++i)
        set(FG::Level + i, received[6 + i]);
    // Two windows of low, low fade, high, high fade: range A and range B.
    constexpr float kConditionOf[2] = {0.0f, 0.069f}; // "Key", "Velocity"
    for (int32_t w = 0; w < 2; ++w) {
        const float* f = received + 21 + 4 * w;
        const int32_t base = FG::Condition1 + FG::kRangeStride * w;
        // A window of low 0, low fade 0, high 1, high fade 0 covers everything, so its range is
        // only switched off; row 5 of the stride is its on switch.
        if (f[0] == 0.0f && f[1] == 0.0f && f[2] == 1.0f && f[3] == 0.0f) {
            set(base + 5, 0.0f);
            continue;
        }
        set(FG::Filtering, 1.0f);
        set(base + 5, 1.0f);
        set(base, kConditionOf[w]);
        set(base + 1, f[0]);
        set(base + 2, f[2]);
        set(base + 3, f[1]);
        set(base + 4, f[3]);
        if (w == 1)
            set(base + 4, f[3]);
    }
    // Pending is cleared only after every value is set.
    receivedPending.store(false, std::memory_order_release);
}

void* FilterGroup::getProperty(uint32_t id, int32_t* size)
{
    int32_t unused = 0;
    int32_t& n = size ? *size : unused;
    // The size is zero for any other id.
    n = 0;
    if (id != kDisplayPositionsId)
        return nullptr;
    // The answer is a member array rewritten on each call, holding each range's last display
    // position, or -1 when none has been weighed since prepare.
    for (int32_t r = 0; r < FG::kRanges; ++r)
        displayAnswer[r] = ranges[r].display;
    n = int32_t(sizeof displayAnswer);
    return displayAnswer;
}

const qxParameterDescriptor* FilterGroup::getParameterDescriptor(int32_t index)
{
    // Descriptors come from the per-instance copy, so the bound rows carry the type of their
    // current condition.
    if (!table || index < 0 || index >= totalCount)
        return nullptr;
    return &descriptors[index];
}

// --- parameters -----------------------------------------------------------------

void FilterGroup::requestResendFor(int32_t condition)
{
    // Only the three resendable controllers have a flag; other conditions need nothing resent.
    if (condition == FG::ModWheel)
        resend[0] = true;
    else if (condition == FG::SustainPedal)
        resend[1] = true;
    else if (condition == FG::SoftPedal)
        resend[2] = true;
}

void FilterGroup::updateSpeedFlags()
{
    bool any = false;
    for (const Range& range : ranges)
        any = any || (range.active && range.condition == FG::PlayingSpeed);
    // activeSpeed makes process tick Playing Speed ranges every block; only active ranges count.
    activeSpeed = any;
}

void FilterGroup::setRangeParameter(int32_t r, int32_t field, float value)
{
    // field is the row's offset within the range stride: 0 condition, 1 low, 2 high, 3 low fade
    // width, 4 high fade width, 5 on switch, and anything further the controller.
    Range& range = ranges[r];
    const int32_t base = FG::Condition1 + FG::kRangeStride * r;
    switch (field) {
    case 0: {
        const int32_t c = std::min(listIndex(ModuleTypes::filterGroupCondition(), value), int32_t(FG::Keyswitch));
        range.condition = c;
        // atomic_ref stores keep the type pointer whole for any thread reading the descriptors
        // while it changes.
        for (int32_t row : {base + 1, base + 2})
            std::atomic_ref<const qxParameterType*>(descriptors[row].type)
                .store(FG::boundType(c), std::memory_order_relaxed);
        const int32_t bit = 1 << r;
        // speedBits follows the condition whether or not the range is active; process hands its
        // non-zero state to keys.advance.
        speedBits = c == FG::PlayingSpeed ? (speedBits | bit) : (speedBits & ~bit);
        updateSpeedFlags();
        requestResendFor(c);
        break;
    }
    case 1:
        range.low = value;
        // Fade points are kept absolute: low 0.2 with fade 0.1 gives a fade end of 0.3, capped at
        // 1. The width is read from values, which setParameter has already written.
        range.lowFadeEnd = std::min(value + values[base + 3], 1.0f);
        break;
    case 2:
        range.high = value;
        // High 0.9 with fade 0.2 gives a fade start of 0.7, floored at 0.
        range.highFadeStart = std::max(value - values[base + 4], 0.0f);
        break;
    case 3:
        range.lowFadeEnd = std::min(range.low + value, 1.0f);
        break;
    case 4:
        range.highFadeStart = std::max(range.high - value, 0.0f);
        break;
    case 5:
        range.active = value > 0.5f;
        updateSpeedFlags();
        requestResendFor(range.condition);
        break;
    default:
        // Rounded to a controller number: 0.5 gives 64.
        range.controller = std::min(int32_t(127.0f * value + 0.5f), 127);
        requestResendFor(range.condition);
        break;
    }
}

void FilterGroup::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    // values is written first because range fields read their sibling rows from it and prepare
    // replays it.
    values[index] = value;
    if (index == FG::Filtering) {
        const bool on = value > 0.5f;
        // Only a switch from off to on requests resends, so pedals and the mod wheel are weighed
        // at their current positions at once.
        if (on && !filtering.exchange(on)) {
            for (const Range& range : ranges)
                requestResendFor(range.condition);
        }
        filtering = on;
    } else if (index < FG::SendNoteOn) {
        setRangeParameter((index - FG::Condition1) / FG::kRangeStride, (index - FG::Condition1) % FG::kRangeStride,
                          value);
    } else {
        switch (index) {
        case FG::SendNoteOn:
            trigger = std::min(listIndex(ModuleTypes::filterGroupSendNoteOn(), value), int32_t(FG::OnConditionA));
            break;
        case FG::NoteOnVelocity:
            velocitySource = listIndex(ModuleTypes::filterGroupNoteOnVelocity(), value);
            break;
        case FG::HoldTimeToLevel:
            levelDecay = holdSeconds(value);
            break;
        case FG::HoldTimeToVelocity:
            velocityDecay = holdSeconds(value);
            break;
        case FG::HoldTimeKeytrack:
            keytrack = value;
            break;
        case FG::Octave:
        case FG::Transpose:
            // Both rows combine into one semitone offset, 12 per octave step.
            transpose = 12 * EngineTypes::octave().getIndex(values[FG::Octave]) +
                        EngineTypes::semitones().getIndex(values[FG::Transpose]);
            break;
        case FG::FineTune:
            fineTune = EngineTypes::fineTune().getPlainValue(value) * 0.01f;
            // process resends the adjusted bend after either change.
            bendChanged = true;
            break;
        case FG::BendRangeUp:
        case FG::BendRangeDown:
            (index == FG::BendRangeUp ? bendUpOverride : bendDownOverride) =
                listIndex(ModuleTypes::filterGroupBendRange(), value);
            bendChanged = true;
            break;
        case FG::Level:
            // Square law topping out at 4: 0.5 gives 1, 1 gives 4.
            output.setParameter(Q2SendAndOutput::kLevel, 4.0f * value * value);
            break;
        case FG::OutputBus:
            output.setParameter(Q2SendAndOutput::kOutputBus, value);
            // With the first item, Patch, selected, process also reports the children's channels
            // to the caller.
            outputIsPatch = listIndex(EngineTypes::partOutputBus(), value) == 0;
            break;
        default: // pan and the sends
            // Pan and the sends follow Level in the same order as output's indices, so the offset
            // from Level is passed.
            output.setParameter(index - FG::Level, value);
            break;
        }
    }
    // Observers hear only about public rows.
    if (index < publicCount && observer)
        observer->notify(this, qxObserver::kValueChanged, index, value, nullptr, 0);
}

// --- events ---------------------------------------------------------------------

FilterGroup::Input FilterGroup::classify(const uint8_t* bytes)
{
    Input in;
    in.type = bytes[0];
    in.byte1 = bytes[1];
    in.byte2 = bytes[2];
    // controllerMatched is cleared for every input and set again only by a controller whose number
    // matches a range.
    for (Range& range : ranges)
        range.controllerMatched = false;
    switch (in.type) {
    case MidiRecord::kNote:
        in.kind = NoteOn;
        // A full note record keeps its pointer so its extra fields can be copied onto the notes
        // built from it.
        in.note = bytes;
        break;
    case MidiRecord::kNoteOn:
        // A note-on with velocity 0 counts as a note-off.
        in.kind = in.byte2 > 0 ? NoteOn : NoteOff;
        break;
    case MidiRecord::kNoteOff:
        in.kind = NoteOff;
        break;
    case kKnobsChanged:
        in.kind = Knobs;
        break;
    case kKeyswitchChanged:
        in.kind = Keyswitch;
        break;
    case MidiRecord::kController:
        for (int32_t i = 0; i < 3; ++i) {
            if (in.byte1 == kResendControllers[i]) {
                in.kind = i == 0 ? ModWheel : (i == 1 ? Sustain : Soft);
                // Remembered for process's resends.
                lastControllers[i] = in.byte2;
            }
        }
        for (Range& range : ranges)
            range.controllerMatched = range.controller == in.byte1;
        break;
    default:
        break;
    }
    return in;
}

// True when this input gives the range a value; on false, range.value keeps its old weight except
// where a case sets it here.
bool FilterGroup::propertyValue(Range& range, const Input& in, float* v)
{
    const int32_t c = range.condition;
    const bool note = in.kind == NoteOn || in.kind == NoteOff;
    switch (c) {
    case FG::Key:
        *v = in.byte1;
        return note;
    case FG::Velocity:
        *v = in.byte2;
        return in.kind == NoteOn;
    case FG::ModWheel:
        *v = in.byte2;
        return in.kind == ModWheel;
    case FG::SustainPedal:
        *v = in.byte2;
        return in.kind == Sustain;
    case FG::SoftPedal:
        *v = in.byte2;
        return in.kind == Soft;
    case FG::PlayingSpeed: {
        // Playing Speed reads the time since the last note's key was struck, capped at
        // kTimerLimit. Other inputs, such as process's per-block ticks, read that same key's
        // growing timer, so the range is re-weighed on any input.
        if (note)
            speedKey = in.byte1;
        double& timer = keys.repeatTimers[speedKey];
        timer = std::min(timer, FilterGroupState::kTimerLimit);
        *v = float(timer);
        return true;
    }
    case FG::LegatoInterval: {
        if (in.kind != NoteOn)
            return false;
        // With no earlier key the interval is -1000, so the first note, like a repeated key, sets
        // the range to 0.
        const int32_t interval = keys.lastKey < 0 ? -1000 : int32_t(in.byte1) - keys.lastKey;
        if (keys.lastKey == in.byte1 || interval < -100) {
            range.value = 0.0f;
            return false;
        }
        *v = float(std::clamp(interval, -24, 24));
        return true;
    }
    case FG::HeldNotes:
        *v = float(held.count);
        return in.kind == NoteOn;
    case FG::RandomValue: {
        const int32_t t = trigger;
        // A draw is made only for the input that would fire the chosen trigger; On Condition A
        // draws for any input.
        const bool wanted = t == FG::OnConditionA || (t == FG::OnNoteOn ? in.kind == NoteOn : in.kind == NoteOff);
        if (wanted)
            *v = float(randomValues.next()) / float(zel::Random15::kMax);
        return wanted;
    }
    case FG::Keyswitch: {
        if (in.kind != Keyswitch)
            return false;
        const int32_t keyswitch = currentState()->keyswitch;
        // With no keyswitch selected the range is fully open.
        if (keyswitch < 0) {
            range.value = 1.0f;
            return false;
        }
        *v = float(keyswitch);
        return true;
    }
    default: // Smart Knobs
        if (in.kind != Knobs)
            return false;
        *v = currentState()->knobs[c - FG::SmartKnob1];
        return true;
    }
}

float FilterGroup::evaluate(const Input& in)
{
    // Ranges that get no value from this input leave the product and their stored weight as they
    // were.
    float product = 1.0f;
    for (int32_t r = 0; r < FG::kRanges; ++r) {
        Range& range = ranges[r];
        if (!range.active)
            continue;
        float v = 0.0f;
        if (!propertyValue(range, in, &v))
            continue;
        const int32_t c = range.condition;
        const float low = range.low;
        const float high = range.high;
        const float w = rangeWeight(v, boundInUnits(c, low), boundInUnits(c, range.lowFadeEnd), boundInUnits(c, high),
                                    boundInUnits(c, range.highFadeStart), high < low);
        range.value = w;
        range.display = displayOf(c, v);
        // With the On Condition A trigger, range A fires the notes rather than scaling them, so it
        // stays out of the product.
        if (r != 0 || trigger != FG::OnConditionA)
            product *= w;
    }
    return product;
}

void FilterGroup::trackKeys(const Input& in, float product)
{
    const int32_t key = in.byte1;
    switch (in.kind) {
    case NoteOn:
        // Only notes with a positive weight are tracked for later building, with that weight as
        // their level; the repeat timer and held count take every note.
        if (product > 0.0f) {
            const NoteRecord record = in.note ? NoteRecord::from(in.note) : NoteRecord{};
            keys.enter(key, in.byte2, product, in.note ? &record : nullptr);
            keys.lastKey = key;
        }
        keys.repeatTimers[key] = 0.0;
        held.addNote(key);
        break;
    case NoteOff:
        keys.remove(key);
        held.removeNote(key);
        break;
    case Sustain: {
        // Only pedal transitions matter. On release with the Note Off trigger, the deferred keys
        // are replayed newest first as note-offs through midiEvent, which no longer defers them
        // since pedalDown is now false. With any other trigger they are dropped.
        const bool down = in.byte2 > 63;
        if (down == pedalDown)
            break;
        pedalDown = down;
        if (down)
            break;
        if (trigger != FG::OnNoteOff) {
            deferred.clear();
            break;
        }
        while (!deferred.empty()) {
            const int32_t k = deferred.last();
            deferred.removeNote(k);
            const uint8_t off[3] = {MidiRecord::kNoteOn, uint8_t(k), 0};
            midiEvent(off, 0, 0);
        }
        break;
    }
    default:
        // Controllers that clear notes empty all tracking.
        if (in.type == MidiRecord::kController && MidiRecord::clearsNotes(in.byte1)) {
            keys.clear();
            held.clear();
            deferred.clear();
        }
        break;
    }
}

float FilterGroup::levelFactor(int32_t key, float heldTime) const
{
    // kt scales the decay time by key. With keytrack 1 the base is 0.5, so key 72 decays twice as
    // fast as key 60 and key 48 half as fast; keytrack 0 gives 1 for every key.
    const double kt = std::pow(1.0 - 0.5 * double(float(keytrack)), double(key - 60) / 12.0);
    // The level falls exponentially with heldTime against the key-scaled levelDecay.
    return float(1.0 / std::exp(decayConstant * double(heldTime) / (kt * double(float(levelDecay)))));
}

int32_t FilterGroup::decayedVelocity(int32_t key, float heldTime, int32_t sourceVelocity) const
{
    const double kt = std::pow(1.0 - 0.5 * double(float(keytrack)), double(key - 60) / 12.0);
    // Velocity falls linearly and stops at 0: key 60 held 0.5 s with velocityDecay 1 s keeps half,
    // so 100 becomes 50.
    const double f = std::max(0.0, 1.0 - double(heldTime) / (kt * double(float(velocityDecay))));
    return int32_t(f * double(sourceVelocity));
}

void FilterGroup::sendNote(int32_t key, float heldTime, int32_t sourceVelocity, float level, bool oneShot,
                           const NoteRecord* incoming, const NoteRecord* stored)
{
    NoteRecord out;
    out.key = uint8_t(key);
    out.velocity = uint8_t(decayedVelocity(key, heldTime, sourceVelocity));
    out.pitchOffset = transpose;
    out.level = level * levelFactor(key, heldTime);
    out.oneShot = oneShot ? 1 : 0;
    // An incoming record wins over a stored one; its pitch offset and level combine with these,
    // and its one-shot flag can only turn oneShot on.
    if (const NoteRecord* source = incoming ? incoming : stored) {
        out.pitchOffset += source->pitchOffset;
        out.level *= source->level;
        out.finePitch = source->finePitch;
        out.passThrough = source->passThrough;
        if (incoming && incoming->oneShot)
            out.oneShot = 1;
    }
    // A note whose level has fallen to 0 is not sent.
    if (out.level > 0.0f)
        forward(out.bytes());
}

bool FilterGroup::emitNotes(const Input& in)
{
    // Unlike evaluate, every active range's weight, range A's included, scales the built notes.
    float weights = 1.0f;
    for (const Range& range : ranges)
        if (range.active)
            weights *= range.value;
    const int32_t t = trigger;
    switch (t) {
    case FG::OnNoteOn: {
        if (in.kind != NoteOn)
            return false;
        const FilterGroupState::Entry* entry = keys.find(in.byte1);
        const NoteRecord incoming = in.note ? NoteRecord::from(in.note) : NoteRecord{};
        // trackKeys has just entered the key when it passed; velocity 100 covers a key that is not
        // tracked.
        sendNote(in.byte1, entry ? entry->heldTime : 0.0f, entry ? entry->velocity : 100, weights, false,
                 in.note ? &incoming : nullptr, nullptr);
        return true;
    }
    case FG::OnNoteOff:
    case FG::OnKeyUp: {
        // With the Note Off trigger nothing is built while the sustain pedal is down; midiEvent
        // defers those keys.
        if (in.kind != NoteOff || (t == FG::OnNoteOff && pedalDown))
            return false;
        // lastRemoved is the entry trackKeys took out for this key.
        const FilterGroupState::Entry& entry = keys.lastRemoved;
        const int32_t velocity = velocitySource == 1 && in.byte2 != 0 ? in.byte2 : entry.velocity;
        sendNote(in.byte1, entry.heldTime, velocity, weights, true, nullptr, nullptr);
        return true;
    }
    default: {
        // On Condition A fires once, when range A reaches full weight after being below it. It
        // sends every tracked key as a one-shot with its own level and record.
        if (!(ranges[0].value >= 1.0f && previousA != 1.0f) || keys.count == 0)
            return false;
        for (int32_t i = 0; i < keys.count; ++i) {
            const FilterGroupState::Entry& e = keys.entries[i];
            sendNote(e.key, e.heldTime, e.velocity, e.level, true, nullptr, e.hasRecord ? &e.record : nullptr);
        }
        return true;
    }
    }
}

PitchRecord FilterGroup::adjustedPitch(const PitchRecord& saved) const
{
    PitchRecord out = saved;
    out.pitchOffset += fineTune;
    if (const int32_t up = bendUpOverride)
        out.rangeUp = uint8_t(up - 1);
    if (const int32_t down = bendDownOverride)
        out.rangeDown = uint8_t(down - 1);
    return out;
}

bool FilterGroup::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    if (!bytes)
        return false;
    const uint8_t type = bytes[0];
    const bool noteType = type == MidiRecord::kNote || type == MidiRecord::kNoteOn || type == MidiRecord::kNoteOff;
    if (noteType && !MidiRecord::isKey(bytes[1]))
        return true; // no such key: ignored
    const bool on = filtering;
    const bool noteOff = type == MidiRecord::kNoteOff || (type == MidiRecord::kNoteOn && bytes[2] == 0);

    const int32_t t = trigger;
    // Note-offs under the note-off triggers are settled first. In Key Up mode a key that was never
    // tracked is dropped and false is returned. In Note Off mode a held sustain pedal parks the
    // key in deferred. The ranges are still weighed so their display keeps up.
    if (noteOff && (t == FG::OnNoteOff || t == FG::OnKeyUp)) {
        const bool known = keys.indexOf(bytes[1]) >= 0;
        const bool unknownKeyUp = !known && t == FG::OnKeyUp;
        const bool heldBack = t == FG::OnNoteOff && pedalDown;
        if (unknownKeyUp || heldBack) {
            if (on)
                evaluate(classify(bytes));
            if (unknownKeyUp)
                return false;
            deferred.addNote(bytes[1]);
            return true;
        }
    }

    // previousA holds range A's weight from before this input, giving emitNotes its rising edge.
    previousA = ranges[0].value;
    PitchRecord pitch;
    if (type == MidiRecord::kPitch) {
        // The raw bend is saved so a later fine tune or range change can be resent from it; bytes
        // then points at the adjusted copy.
        savedPitch = PitchRecord::from(bytes);
        pitch = adjustedPitch(savedPitch);
        bytes = pitch.bytes();
    }

    // With filtering off everything passes, and full note records are only shifted by transpose.
    if (!on) {
        if (type == MidiRecord::kNote) {
            NoteRecord moved = NoteRecord::from(bytes);
            moved.pitchOffset += transpose;
            forward(moved.bytes());
        } else {
            forward(bytes);
        }
        return true;
    }

    const Input in = classify(bytes);
    const float product = evaluate(in);
    // Pedals, mod wheel and other records pass on unchanged; notes go out only as built by
    // emitNotes.
    if (in.kind == Sustain || in.kind == Soft || in.kind == ModWheel || in.kind == Other)
        forward(bytes);
    trackKeys(in, product);

    // A note is built only while every active range has a positive weight.
    bool triggered = true;
    for (const Range& range : ranges)
        if (range.active && !(range.value > 0.0f))
            triggered = false;
    const bool built = triggered && emitNotes(in);
    // In Note On mode emitNotes builds no note-off, so the incoming one is forwarded as a plain
    // note-off to end the earlier note.
    if (!built && t == FG::OnNoteOn && in.kind == NoteOff) {
        const uint8_t off[3] = {MidiRecord::kNoteOff, in.byte1, in.byte2};
        forward(off);
    }
    return true;
}

// --- audio ----------------------------------------------------------------------

int64_t FilterGroup::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    qxDSP::process(context, channels, frames, flags, offset);
    if (filtering) {
        const PatchState* state = currentState();
        // A changed knob counter becomes a Knobs input for Smart Knob ranges.
        if (state->knobChangeCounter != lastKnobWord) {
            const uint8_t knobs[3] = {kKnobsChanged, 0, 0};
            midiEvent(knobs, 0, 0);
            lastKnobWord = state->knobChangeCounter;
        }
        const uint8_t keyswitch[3] = {kKeyswitchChanged, 0, 0};
        // A new keyswitch is announced once; a negative keyswitch announces nothing.
        if (state->keyswitch != lastKeyswitch) {
            lastKeyswitch = state->keyswitch;
            if (lastKeyswitch >= 0)
                midiEvent(keyswitch, 0, 0);
        }
        // With an active Playing Speed range a Keyswitch input goes out every block; propertyValue
        // gives Playing Speed a value for any input, so the range follows the growing timers.
        if (activeSpeed)
            midiEvent(keyswitch, 0, 0);
    }
    if (bendChanged.exchange(false)) {
        // The saved bend is resent with the new fine tune and range overrides.
        const PitchRecord pitch = adjustedPitch(savedPitch);
        forward(pitch.bytes());
    }
    bool due[3];
    for (int32_t i = 0; i < 3; ++i)
        due[i] = resend[i].exchange(false);
    // Each flagged controller is replayed at its last value through midiEvent, so the ranges
    // re-weigh and the children receive it.
    for (int32_t i = 0; i < 3; ++i) {
        if (!due[i])
            continue;
        const uint8_t controller[3] = {MidiRecord::kController, kResendControllers[i], lastControllers[i]};
        midiEvent(controller, 0, 0);
    }

    // Children render only when the block lies within the private buffers. childFlags starts as
    // silent input and output, keeping one bit of the caller's flags.
    if (frames > 0 && offset >= 0 && offset + frames <= bufferFrames && flags) {
        uint32_t childFlags = (*flags & 0x20) | zelPlugin::kProcessInputSilent | zelPlugin::kProcessOutputSilent;
        Q2MidiPart::process(context, bufferChannels, frames, &childFlags, offset);
        if (childFlags & zelPlugin::kProcessOutputSilent) {
            // Silent children still pass through output, with zero channels.
            output.process(bufferChannels, frames, offset, 0, channels);
        } else {
            const int32_t n = Q2Patch::channelCountFromFlags(childFlags);
            output.process(bufferChannels, frames, offset, n, channels);
            // Only a Patch output clears the caller's silent flag and adds the children's channel
            // bits.
            if (outputIsPatch) {
                *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
                *flags |= childFlags & Q2Patch::kChannelBits;
            }
            // Only the written channels and frames are cleared, so the next block mixes from
            // silence.
            for (int32_t c = 0; c < n; ++c)
                std::memset(bufferChannels[c] + offset, 0, sizeof(float) * size_t(frames));
        }
    }
    if (frames > 0)
        keys.advance(float(frames) * secondsPerFrame, speedBits != 0);
    return 0;
}

} // namespace Zel::Q2
