/*
 * Turns MIDI messages and packed note records into slice voices, runs a step sequencer over the
 * slices, and renders all voices on the audio thread. midiEvent rewrites a note-on as a Note
 * record with status 0x10 and hands its bytes to startSlice, which picks the slice, chokes,
 * allocates a voice and lights the meters. process first acts on audition and sequence requests
 * that setProperty posts through atomics, then renders in chunks cut at each sequence step so that
 * a step lands on its exact frame. Voices are walked through the head/nextInUser list, and
 * sequenceIndex and sequenceCountdown are shared by startSequence, sequenceStep and process, with
 * -1 meaning stopped.
 */
#include "Q2VoiceManager.h"
#include "SlicePlayer.h"
#include "q2Sample.h"
#include "zelStreamInfo.h"

#include <cmath>
#include <cstring>

namespace Zel::Q2 {

// Audio thread

void SlicePlayer::setMeters(int32_t n, int32_t slices, int32_t velocity)
{
    // With at least kMeters slices each slice maps to one meter, n * kMeters / slices. With fewer,
    // k = n * 7 / slices picks one of seven meter pairs: slice 3 of 4 gives k 5 and lights meters
    // 10 and 11. The +12 offset sits above the floor of 10 that stepMeters uses for short lists,
    // and the +2 sits above its floor of 1.
    if (slices >= kMeters) {
        meters[n * kMeters / slices].store(velocity / 16 + 2, std::memory_order_relaxed);
        return;
    }
    const int32_t k = n * 7 / slices;
    meters[2 * k].store(velocity / 16 + 12, std::memory_order_relaxed);
    meters[2 * k + 1].store(velocity / 16 + 12, std::memory_order_relaxed);
}

// A countdown of -1 never equals 0, so process stops calling sequenceStep.
void SlicePlayer::stopSequence() { sequenceIndex = sequenceCountdown = -1; }

void SlicePlayer::startSequence(int32_t index, int32_t velocity)
{
    sequenceIndex = index;
    // A countdown of 0 makes the next pass of the render loop in process play slice index at once.
    sequenceCountdown = 0;
    sequenceVelocity = velocity;
}

void SlicePlayer::releaseAll()
{
    for (Q2Voice* v = head; v; v = v->nextInUser)
        static_cast<SlicePlayerVoice*>(v)->release(false);
}

void SlicePlayer::endNote(int32_t key, bool fast)
{
    for (Q2Voice* raw = head; raw; raw = raw->nextInUser) {
        auto* v = static_cast<SlicePlayerVoice*>(raw);
        // release sets state to 0 or 1, so voices that are already released are skipped.
        if (v->key == key && v->state > 1)
            v->release(fast);
    }
}

bool SlicePlayer::startSlice(const uint8_t* bytes, bool step)
{
    Note record;
    // bytes hold a Note record, followed by StretcherStepExtras when step is true; a negative step
    // length rejects the event.
    std::memcpy(&record, bytes, sizeof record);
    StretcherStepExtras extras;
    if (step) {
        std::memcpy(&extras, bytes + sizeof record, sizeof extras);
        if (extras.length < 0.0f)
            return false;
    }
    // The sequence and reverse keys are controls, not slices: the first starts the sequencer at
    // slice 0, the second turns reverse playback on until its note-off.
    if (record.key == kSequenceKey) {
        startSequence(0, record.velocity);
        return true;
    }
    if (record.key == kReverseKey) {
        reverseMode = true;
        return true;
    }
    if (record.choke)
        for (Q2Voice* v = head; v; v = v->nextInUser) {
            auto* s = static_cast<SlicePlayerVoice*>(v);
            if (s->state > 1 && s->chokeable)
                s->release(false);
        }
    const SliceSnapshot* slices = snapshot();
    const int32_t sliceCount = slices ? slices->count : 0;
    // record.slice is one-based and wins when nonzero; otherwise the key picks the slice, so key
    // kFirstKey + 2 with keyOffset 0 plays index 2. Out-of-range requests are consumed without
    // sound by returning true.
    const int64_t wanted = record.slice != 0 ? int64_t(record.slice) - 1
                                             : int64_t(record.key) - kFirstKey + int64_t(record.keyOffset);
    if (wanted < 0 || wanted >= sliceCount)
        return true;
    const auto n = int32_t(wanted);
    // This is stored before the mute and band checks, so a muted slice still becomes the last
    // played one.
    lastPlayed.store(n, std::memory_order_release);
    const SliceEntry& slice = slices->entries[size_t(n)];
    if (slice.mute || slice.tag < 0 || slice.tag > 2 || !bandOn[slice.tag] || !slice.sample)
        return true;
    if (auto* v = allocateVoiceAs<SlicePlayerVoice>(0))
        v->start(*this, slice, slices->entries[size_t(n) + 1].beat - slice.beat, record, step ? &extras : nullptr);
    setMeters(n, sliceCount, record.velocity);
    return true;
}

bool SlicePlayer::midiEvent(const uint8_t* bytes, int32_t, uint8_t)
{
    const uint8_t kind = bytes[0] & 0xF0;
    switch (kind) {
    case 0x90:
        // A note-on with velocity 0 is handled as a note-off.
        if (bytes[2] > 0) {
            Note record{};
            record.status = 0x10;
            record.key = bytes[1];
            record.velocity = bytes[2];
            record.gain = 1.0f;
            uint8_t raw[sizeof record];
            std::memcpy(raw, &record, sizeof record);
            return startSlice(raw, false);
        }
        [[fallthrough]];
    case 0x80:
        if (bytes[1] == kSequenceKey) {
            stopSequence();
            endNote(kSequenceVoiceKey, false);
        } else if (bytes[1] == kReverseKey) {
            reverseMode = false;
        } else {
            // A fast release happens only for a true note-off whose velocity byte is 0x80, never
            // for a zero-velocity note-on.
            endNote(bytes[1], kind == 0x80 && bytes[2] == 0x80);
        }
        return true;
    case 0x10:
    // Both kinds are records laid out as Note; 0x60 also carries step extras after it.
    case 0x60: return startSlice(bytes, kind == 0x60);
    case 0x30:
        // Bend amount and offset are floats at byte offsets 4 and 8; non-finite values reset to 0.
        std::memcpy(&bendAmount, bytes + 4, 4);
        std::memcpy(&bendOffset, bytes + 8, 4);
        if (!std::isfinite(bendAmount))
            bendAmount = 0.0f;
        if (!std::isfinite(bendOffset))
            bendOffset = 0.0f;
        return true;
    case 0xB0:
        // Controllers 120 and 123 (all sound off, all notes off) cancel reverse mode and release
        // every voice; 121 (reset all controllers) clears only the bend amount.
        if (bytes[1] == 120 || bytes[1] == 123) {
            reverseMode = false;
            releaseAll();
        } else if (bytes[1] == 121) {
            bendAmount = 0.0f;
        }
        return true;
    default: return false;
    }
}

void SlicePlayer::sequenceStep()
{
    const SliceSnapshot* slices = snapshot();
    const int32_t n = slices ? slices->count : 0;
    if (n < 1) {
        stopSequence();
        return;
    }
    // An index past the end, for example after the list shrank, restarts the sequence at slice 0.
    const int32_t index = sequenceIndex >= 0 && sequenceIndex < n ? sequenceIndex : 0;
    // With preview sync and host stream info the step length follows the host tempo; otherwise it
    // follows the content tempo set by loadContent.
    const double quarter = previewSync && streamInfo ? streamInfo->getSamplesPerQuarter() : framesPerBeat.load();
    const double beats = double(slices->entries[size_t(index) + 1].beat) - double(slices->entries[size_t(index)].beat);
    const double frames = beats * quarter + 0.5;
    // The length is rounded to whole frames: 0.25 beats at 22050 frames per beat gives 5513.
    // Values below 1 or beyond int32 fall back to 1, so the sequence always advances.
    sequenceCountdown = frames >= 1.0 && frames < 2147483647.0 ? int32_t(frames) : 1;
    sequenceIndex = index + 1 < n ? index + 1 : 0;
    // Without looping, the wrap stops the sequence, but the current slice still plays below.
    if (sequenceIndex == 0 && !previewLooped)
        sequenceIndex = sequenceCountdown = -1;
    Note record{};
    record.status = 0x10;
    record.key = uint8_t(kSequenceVoiceKey);
    record.velocity = uint8_t(sequenceVelocity);
    record.gain = 1.0f;
    // choke = 1 cuts the previous chokeable voice, and kSequenceVoiceKey lets the sequence key's
    // note-off end these voices through endNote.
    record.choke = 1;
    record.slice = index + 1;
    uint8_t raw[sizeof record];
    std::memcpy(raw, &record, sizeof record);
    startSlice(raw, false);
}

void SlicePlayer::renderVoices(float* left, float* right, int32_t frames)
{
    for (Q2Voice* raw = head; raw;) {
        // The next pointer is read before render because killVoice can unlink v from the list.
        Q2Voice* after = raw->nextInUser;
        auto* v = static_cast<SlicePlayerVoice*>(raw);
        if (!v->render(left, right, frames))
            Q2VoiceUser::killVoice(v, nullptr);
        raw = after;
    }
}

int64_t SlicePlayer::process(float** context, float** channels, int32_t frames, uint32_t* flags, int32_t offset)
{
    qxDSP::process(context, channels, frames, flags, offset);
    // The cutoff moves toward its target by 32 units per second of audio: 512 frames at 48000 Hz
    // allow about 0.34 per block.
    const float step = float(frames) * 32.0f * inverseRate;
    const float target = cutoffTarget;
    smoothedCutoff = smoothedCutoff < target ? std::fmin(target, smoothedCutoff + step)
                                             : std::fmax(target, smoothedCutoff - step);
    // Released content first: a sample queued for release was replaced in
    // the list before, so the list adopted next no longer refers to it.
    contentItems.releaseUnused([this](const Q2ContentItem* item) {
        for (Q2Voice* v = head; v; v = v->nextInUser)
            if (static_cast<SlicePlayerVoice*>(v)->sample == item)
                return true;
        return false;
    });
    const SliceSnapshot* slices = snapshot();
    // Both requests are cleared on every block and an audition wins, so a sequence request that
    // arrives in the same block is dropped.
    const int32_t audition = auditionRequest.exchange(0, std::memory_order_acq_rel);
    const int32_t request = sequenceRequest.exchange(0, std::memory_order_acq_rel);
    if (audition > 0) {
        Note record{};
        record.status = 0x10;
        record.key = uint8_t(kFirstKey);
        record.velocity = 100;
        record.gain = 1.0f;
        record.choke = 1;
        record.slice = audition;
        uint8_t raw[sizeof record];
        std::memcpy(raw, &record, sizeof record);
        midiEvent(raw, 0, 0);
    } else if (request != 0) {
        if (request < 0)
            stopSequence();
        else if (slices && request <= slices->count)
            startSequence(request - 1, 100);
    }
    // Requests are handled even when no output buffers are given; voices are then not rendered.
    if (!channels || !channels[0] || !channels[1])
        return 0;
    float* left = channels[0] + offset;
    float* right = channels[1] + offset;
    for (int32_t done = 0; done < frames;) {
        if (sequenceCountdown == 0)
            sequenceStep();
        int32_t n = frames - done;
        // The chunk stops at the next step: with 256 frames and a countdown of 100 it renders 100,
        // the countdown reaches 0, and sequenceStep runs before the remaining 156.
        if (sequenceCountdown > 0 && sequenceCountdown < n)
            n = sequenceCountdown;
        renderVoices(left + done, right + done, n);
        if (sequenceCountdown > 0)
            sequenceCountdown -= n;
        done += n;
    }
    // Any live voice clears the silent flag, even if its output is quiet.
    if (head && flags)
        *flags &= ~uint32_t(zelPlugin::kProcessOutputSilent);
    return 0;
}

void SlicePlayer::killVoice(Q2Voice* voice, float* out)
{
    // The two reported values are copied out before the voice enters its fadeout.
    if (out) {
        out[0] = voice->getReportedValue1();
        out[1] = voice->getReportedValue2();
    }
    static_cast<SlicePlayerVoice*>(voice)->kill();
}

} // namespace Zel::Q2
