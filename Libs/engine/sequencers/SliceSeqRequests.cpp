// The slice sequencer's audio-thread side of editing: recording, the
// pre-step that carries out the editor's requests, and the mirrors the
// editor reads.
#include "SliceSequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zel::Q2 {

void SliceSequencer::sendBack()
{
    Recorded& r = recordedBack.writable();
    r.variation = playing;
    r.pattern = live(playing);
    recordedBack.publish();
    recordedPending.store(true);
}

void SliceSequencer::recordStep(int32_t key)
{
    if (!running)
        start(); // an empty variation plays once it holds this step
    SlicePattern& p = live(playing);
    if (p.count >= SlicePattern::kMaxEvents)
        return;
    SliceEvent e{};
    // After the loop's last step the position runs one span behind until
    // the wrap: a key there belongs to the end of this pass.
    double now = position;
    const float start = loopStartOf(p);
    if (now < double(start) - 0.02)
        now += double(p.length - start);
    float at = std::max(0.0f, std::min(float(now), p.length - 0.05f));
    const float grid = editGrid();
    if (grid > 0.0f)
        at = std::round(at / grid) * grid;
    e.position = at;
    e.slice = key - kFirstSliceNote;
    // Keys below 48 give negative slices: they have no tag of their own.
    e.tag = e.slice >= 0 && e.slice < SlicePattern::kMaxEvents ? audio.tags[e.slice] : 0;
    e.level = recordLevel;
    int32_t i = p.count;
    for (; i > 0 && p.events[i - 1].position > at; --i)
        p.events[i] = p.events[i - 1];
    p.events[i] = e;
    ++p.count;
    audition = e;
    auditionPending = true;
    sendBack();
    resync();
}

void SliceSequencer::preStep()
{
    if (playFollowsEdit.exchange(false) && !running)
        playing = editVariation;
    if (stopOnReleaseRequest.exchange(false))
        stopOnRelease = !heldKeys.empty();
    if (editorStopRequest.exchange(false)) {
        // The keys the editor's requests pressed are not held by anyone.
        if (editorPlayback.exchange(false))
            heldKeys.clear();
        stopRequest.store(true);
    }
    if (stopRequest.exchange(false) && running)
        stop();
    if (clearHeldRequest.exchange(false))
        heldKeys.clear();
    if (playSlicesRequest.exchange(false) && running && !latch && !editorPlayback.load(std::memory_order_relaxed)) {
        // Keys from 48 now play slices: only a variation key keeps the part running.
        int8_t keys[128];
        int32_t n = 0;
        heldKeys.copyTo(keys, &n);
        if (std::none_of(keys, keys + n, [](int8_t k) { return k < kFirstSliceNote; })) {
            heldKeys.clear();
            stop();
        }
    }
    if (const int32_t v = variationRequest.exchange(-1); v >= 0 && v < kVariations) {
        if (!recording.load(std::memory_order_relaxed)) {
            const uint8_t on[3] = {0x90, uint8_t(kBaseKey + v), triggerVelocity};
            midiEvent(on, 0, 0);
        }
    }
    if (const int32_t v = releaseRequest.exchange(-1); v >= 0 && v < kVariations) {
        const uint8_t off[3] = {0x80, uint8_t(kBaseKey + v), 0};
        midiEvent(off, 0, 0);
    }
    if (auditionPending) {
        auditionPending = false;
        const int32_t note = kFirstSliceNote + audition.slice;
        if (note >= 0 && note <= 127) {
            uint8_t r[kStepRecordSize];
            fillStepRecord(r, audition, note, std::clamp(int32_t(audition.level * 127.0f), 1, 127), 0.0f);
            toChildren(r);
        }
    }
}

void SliceSequencer::serviceRequests()
{
    if (handover.take())
        audio = handover.readable();
    readMasterCurves();
    // An edit published while recording: the audio side's copy is current again.
    bool again = resyncRequest.exchange(false);
    if (speedChanged.exchange(false)) {
        readTiming();
        again = true;
    }
    if (again && running)
        resync();
    if (latchOffRequest.exchange(false) && running && heldKeys.empty())
        stop();
    if (stopPending)
        stop();
}

void SliceSequencer::followPosition()
{
    if (!positionFollow || dragging.load(std::memory_order_relaxed) || !running)
        return;
    const float z = displayZoom;
    const float span = 0.8066667f / (0.94958335f * z * z + 0.050416667f);
    const float requested = shiftRequest.load(std::memory_order_relaxed);
    const float shift = requested >= 0.0f ? requested : float(displayShift);
    const float from = (16.0f - span) * shift;
    float at = float(std::fmod(position, 16.0));
    if (at < 0.0f)
        at += 16.0f;
    float moved = shift;
    if (at > from + span + 0.1f)
        moved = shift + 1.0f / 16.0f;
    else if (at < from - 0.1f)
        moved = shift - 1.0f / 16.0f;
    moved = std::clamp(moved, 0.0f, 1.0f);
    if (moved != shift)
        shiftRequest.store(moved, std::memory_order_relaxed);
}

void SliceSequencer::mirror()
{
    shownRunning.store(running, std::memory_order_relaxed);
    shownPosition.store(position, std::memory_order_relaxed);
    shownEvent.store(currentEvent, std::memory_order_relaxed);
    shownPlaying.store(playing, std::memory_order_relaxed);
}

} // namespace Zel::Q2
