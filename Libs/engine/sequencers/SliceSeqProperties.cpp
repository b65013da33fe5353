// The slice sequencer's property interface beyond the data parameters:
// editor operations, imports, requests and the answers the editor reads.
#include "SliceSequencer.h"
#include "DefaultNoteLevel.h"

#include "Q2Patch.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace Zel::Q2 {

namespace SS = SliceSequencerParameters;
using zel::fourCC;

namespace {

template <class T>
bool readValue(const void* data, uint32_t size, T& out)
{
    // Copies the first sizeof(T) bytes; null or short data returns false and leaves out unchanged.
    if (!data || size < sizeof(T))
        return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

} // namespace

// Returns true for every id it handles, even when the data is rejected, and false only for unknown
// ids; most cases act on the pattern of editVariation.
bool SliceSequencer::editProperty(uint32_t id, const void* data, uint32_t size)
{
    const int32_t v = editVariation;
    SlicePattern& p = edit.patterns[v];
    switch (id) {
    // Id 0 reverts the edited pattern to its saved copy.
    case 0:
        beginEdit(v);
        p = saved[v];
        randomBase = false;
        commitEdit(v);
        return true;
    case SS::ImportRexFile:
        if (data && size > 0)
            importRex(std::string(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size)).c_str());
        return true;
    case SS::ResetNonSaveable:
        resetPending = true;
        return true;
    case 57:
    case 58:
    case 59:
    case fourCC("imai"): {
        // Ids 59 and imai import in two-channel mode into variation 0 and copy it everywhere; 58
        // imports into the edited variation and copies it; 57 only imports. The size is capped at
        // 2^30 to fit an int32.
        const bool two = id == 59 || id == fourCC("imai");
        importMidi(two ? 0 : v, static_cast<const uint8_t*>(data), int32_t(std::min<uint32_t>(size, 1u << 30)), two);
        if (id != 57)
            copyToAll(two ? 0 : v);
        return true;
    }
    case 60:
    case 61: {
        if (!data || size == 0)
            return true;
        const std::string path(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size));
        FILE* f = std::fopen(path.c_str(), "rb");
        std::vector<uint8_t> bytes;
        if (f) {
            uint8_t chunk[4096];
            // Reads in 4 KB chunks until end of file or until 16 MB have been read; a file that
            // cannot be opened passes empty bytes, which leaves an empty pattern.
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() < (16u << 20);)
                bytes.insert(bytes.end(), chunk, chunk + n);
            std::fclose(f);
        }
        importMidi(v, bytes.data(), int32_t(bytes.size()), false);
        if (id == 61)
            copyToAll(v);
        return true;
    }
    case 62: {
        storedParams.clear();
        // Data must be whole records, or the params stay cleared; at most kMaxEvents are kept, for
        // the next importMidi.
        if (!data || size % sizeof(SliceEventParams) != 0)
            return true;
        const auto n = std::min<uint32_t>(size / sizeof(SliceEventParams), SlicePattern::kMaxEvents);
        storedParams.resize(n);
        std::memcpy(storedParams.data(), data, n * sizeof(SliceEventParams));
        return true;
    }
    case 63:
    case fourCC("reco"): {
        if (!data || size < 1)
            return true;
        const bool on = *static_cast<const uint8_t*>(data) != 0;
        ++action;
        const int32_t playingNow = shownPlaying.load();
        // Turning recording on moves the view to the playing variation, with index k sent as k /
        // (kVariations − 1), and opens an edit on it; turning it off takes the recorded steps,
        // pushes the edit, and requests a stop when running without latch.
        if (on) {
            if (playingNow != editVariation)
                setParameter(SS::ViewVari, float(playingNow) / float(kVariations - 1));
            recordLevel = defaultNoteLevel(this);
            beginEdit(playingNow);
        } else {
            takeRecorded();
            pushEdit(playingNow);
            if (shownRunning.load() && !latch)
                stopRequest.store(true);
        }
        recording.store(on);
        runNotice.store(true);
        return true;
    }
    case 64:
    case fourCC("play"):
        // Editor play clears held keys and requests the edited variation; the request is carried
        // out when requests are next serviced.
        clearHeldRequest.store(true);
        editorPlayback.store(true);
        variationRequest.store(v);
        return true;
    case 65:
    case fourCC("stop"):
        recording.store(false);
        editorStopRequest.store(true);
        return true;
    case 67: {
        int32_t k = 0;
        if (readValue(data, size, k) && k >= 0 && k < kVariations)
            variationRequest.store(k);
        return true;
    }
    case 68:
    case fourCC("untr"):
        // Releases the playing variation only when the editor did not start playback.
        if (!editorPlayback.load())
            releaseRequest.store(shownPlaying.load());
        return true;
    case 69:
        randomize();
        return true;
    case 70:
    case 71:
        randomizeStep(id == 70);
        return true;
    case 73:
        clipboard = p;
        return true;
    case 74:
        // Paste applies only a non-empty clipboard.
        if (clipboard.count > 0) {
            beginEdit(v);
            p = clipboard;
            randomBase = false;
            commitEdit(v);
        }
        return true;
    case 75:
        beginEdit(v);
        p = SlicePattern{};
        commitEdit(v);
        return true;
    case 79: {
        SliceEditRecord r{};
        if (readValue(data, size, r))
            editOperation(r);
        return true;
    }
    case 86:
        resetEditorParameters();
        return true;
    case fourCC("Q2zz"):
        stopOnReleaseRequest.store(true);
        stopRequest.store(true);
        return true;
    case fourCC("adds"):
    case fourCC("movs"): {
        float f[2] = {};
        if (!data || size != 8)
            return true;
        std::memcpy(f, data, 8);
        // Both ids carry two floats, a slice index in [0, kMaxEvents) and a beat in [0, 16);
        // anything else is ignored, and the index is truncated.
        if (!std::isfinite(f[0]) || !std::isfinite(f[1]) || f[0] < 0.0f || f[0] >= float(SlicePattern::kMaxEvents) ||
            f[1] < 0.0f || f[1] >= 16.0f)
            return true;
        if (id == fourCC("adds"))
            insertSlice(int32_t(f[0]), f[1]);
        else
            moveSlice(int32_t(f[0]), f[1]);
        return true;
    }
    case fourCC("dels"): {
        int32_t s = 0;
        // Accepts exactly one int32 slice index within the table.
        if (size == 4 && readValue(data, size, s) && s >= 0 && s < SlicePattern::kMaxEvents)
            deleteSlice(s);
        return true;
    }
    case fourCC("nwgr"):
        grooveChanged.store(true);
        return true;
    case fourCC("aush"):
        // Scrolls the view to follow playback: the visible width in beats comes from displayZoom,
        // and the shift is normalized over the 16 − span beats left, so beat 8 with a 0.8-beat
        // span gives 8 / 15.2 ≈ 0.53.
        if (positionFollow) {
            const double at = std::fmod(std::max(shownPosition.load(), 0.0), 16.0);
            const float z = displayZoom;
            const float span = 0.8066667f / (0.94958335f * z * z + 0.050416667f);
            if (span < 16.0f)
                setParameter(SS::ViewShift, std::clamp(float(at) / (16.0f - span), 0.0f, 1.0f));
        }
        return true;
    case fourCC("patt"): {
        int32_t k = 0;
        if (size == 4 && readValue(data, size, k) && k >= 0 && k < kVariations) {
            recording.store(false);
            variationRequest.store(k);
        }
        return true;
    }
    case fourCC("prer"):
        // A non-zero byte withdraws pending variation and release requests and asks the editor
        // playback to stop.
        if (data && size >= 1 && *static_cast<const uint8_t*>(data) != 0) {
            variationRequest.store(-1);
            releaseRequest.store(-1);
            editorStopRequest.store(true);
        }
        return true;
    default:
        return false;
    }
}

// Returns one of the sequencer's own answer buffers, which later calls reuse, with its byte count
// in *size; unknown ids give null and 0. Playback values come from the shown* atomics, not from
// the live playback state.
void* SliceSequencer::editAnswer(uint32_t id, int32_t* size)
{
    int32_t n = 0;
    void* out = nullptr;
    const bool run = shownRunning.load();
    const double at = shownPosition.load();
    const SlicePattern& pl = edit.patterns[shownPlaying.load()];
    const auto answerFloat = [&](float f) {
        answerFloats[0] = f;
        n = 4;
        out = answerFloats;
    };
    const auto answerInt = [&](int32_t k) {
        answerInts[0] = k;
        n = 4;
        out = answerInts;
    };
    switch (id) {
    case SS::ResetNonSaveable:
        runState[0] = 1;
        n = 1;
        out = runState;
        break;
    case 62: {
        const SlicePattern& p = edit.patterns[editVariation];
        paramsAnswer.clear();
        for (int32_t i = 0; i < p.count; ++i) {
            const SliceEvent& e = p.events[i];
            // Lists events with the same muted and loop filter that exportMidi uses.
            if ((e.flags & SliceEvent::Muted) || e.position < p.loopStart || e.position >= p.length)
                continue;
            SliceEventParams q{};
            q.pitch = e.pitch;
            q.decay = e.decay;
            q.filter = e.filter;
            q.pan = e.pan;
            q.reverse = (e.flags & SliceEvent::Reverse) ? 1.0f : 0.0f;
            q.editGrid = editGrid();
            paramsAnswer.push_back(q);
        }
        n = int32_t(paramsAnswer.size() * sizeof(SliceEventParams));
        out = n ? paramsAnswer.data() : nullptr;
        break;
    }
    case 66:
    case fourCC("tran"): {
        // Seven int32 words: running, recording, latch, playing variation, edited variation,
        // editor playback, current event.
        const int32_t words[7] = {run, recording.load(), latch, shownPlaying.load(), editVariation,
                                  editorPlayback.load(), shownEvent.load()};
        std::memcpy(runState, words, sizeof words);
        n = 28;
        out = runState;
        break;
    }
    case 72:
        // Bit 0 is set when the random history can step back, bit 1 when it can step forward.
        answerInt((randomHistory->getBackSteps() > 0 ? 1 : 0) | (randomHistory->getForwardSteps() > 0 ? 2 : 0));
        break;
    case 80:
        fillDisplay(); // "Edit Variation" and "Show Parameter" may have changed since
        n = kDisplaySize;
        out = display;
        break;
    case 81:
        // Position plus 8 while running, −1 when stopped.
        answerFloat(run ? float(at) + 8.0f : -1.0f);
        break;
    case 82: {
        const float span = pl.length - pl.loopStart;
        // Progress through the loop from 0 to 1: loop start 0, length 8 and position 6 give 0.75;
        // −1 when stopped or the span is empty.
        answerFloat(run && span > 0.0f ? (float(at) - pl.loopStart) / span : -1.0f);
        break;
    }
    case 83:
        answerInt(run && shownPlaying.load() == editVariation ? shownEvent.load() : -1);
        break;
    case 85: {
        const SlicePattern& p = edit.patterns[editVariation];
        // Loop start and length, both normalized by 16 beats.
        answerFloats[0] = p.loopStart / 16.0f;
        answerFloats[1] = p.length / 16.0f;
        n = 8;
        out = answerFloats;
        break;
    }
    case 87:
        n = int32_t(sizeof(SliceSequencerPatternModel));
        out = model.get();
        break;
    case 88: {
        // exportMidi sets n to 0 and returns null when the pattern is empty.
        const uint8_t* bytes = exportMidi(&n);
        out = const_cast<uint8_t*>(bytes);
        break;
    }
    case fourCC("CADi"): {
        const int32_t words[5] = {5, 4, 1, 3, 1};
        std::memcpy(answerInts, words, sizeof words);
        n = 20;
        out = answerInts;
        break;
    }
    case fourCC("CADs"): {
        const double x = std::max(at, 0.0);
        const double bar = barLength;
        // One-based bar, beat within the bar, and quarter of a beat: position 5.75 with a 4-beat
        // bar gives 2, 2, 4; all zero when stopped.
        const int32_t words[3] = {run ? int32_t(x / bar) + 1 : 0, run ? int32_t(std::fmod(x, bar)) + 1 : 0,
                                  run ? int32_t(std::fmod(x, 1.0) * 4.0) + 1 : 0};
        std::memcpy(answerInts, words, sizeof words);
        n = 12;
        out = answerInts;
        break;
    }
    case fourCC("beat"):
        answerInt(run ? int32_t(std::fmod(std::max(at, 0.0), 4.0)) : -1);
        break;
    case fourCC("curp"):
        answerFloat(float(at) - pl.loopStart);
        break;
    case fourCC("lpfr"):
        // Frames left to the pattern end: (length − position) × samples per beat, never below 0.
        answerInt(int32_t(std::max(0.0, double(pl.length) - at) * double(shownSamplesPerBeat.load())));
        break;
    case fourCC("grve"):
        for (int32_t j = 0; j < 16; ++j)
            grooveAnswer[j] = shownGroove[j].load(std::memory_order_relaxed);
        n = 64;
        out = grooveAnswer;
        break;
    case fourCC("keyr"): {
        Q2Patch* patch = getPatch();
        qxDSP* instance = patch ? patch->getOwner() : nullptr;
        int32_t got = 0;
        const void* key = instance ? instance->getProperty(fourCC("keyr"), &got) : nullptr;
        // Answers 127 unless the instance returns exactly 4 bytes.
        int32_t k = 127;
        if (key && got == 4)
            std::memcpy(&k, key, 4);
        answerInt(k);
        break;
    }
    case fourCC("patt"):
        answerInt(shownPlaying.load());
        break;
    case fourCC("seve"):
        answerInt(shownEvent.load());
        break;
    case fourCC("trig"):
        answerInt(run ? 1 : 0);
        break;
    default:
        break;
    }
    if (size)
        *size = n;
    return out;
}

} // namespace Zel::Q2
