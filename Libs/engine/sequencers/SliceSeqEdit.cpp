#include "SliceSequencer.h"
#include "DefaultNoteLevel.h"
#include "PositionSort.h"

#include "Q2Patch.h"
#include "zelFourCC.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Zel::Q2 {

namespace SS = SliceSequencerParameters;
using zel::fourCC;

namespace {

constexpr float kEditGrids[7] = {0.0f, 0.0625f, 0.125f, 0.25f, 0.0833f, 0.1667f, 0.3333f};

uint8_t* bytesOf(SlicePattern& p) { return reinterpret_cast<uint8_t*>(&p); }

// A float field taken as an integer, within the int32 range.
int32_t wholeOf(float x) { return int32_t(std::clamp(x, -1e9f, 1e9f)); }

float snapTo(float x, float grid) { return grid > 0.0f ? std::round(x / grid) * grid : x; }

// Each event i plays slice i: the layout that slice edits move along.
bool playsOwnSlices(const SlicePattern& p)
{
    for (int32_t i = 0; i < p.count; ++i)
        if (p.events[i].slice != i)
            return false;
    return true;
}

// Moves event `index` to its sorted place; answers its new index.
int32_t resort(SlicePattern& p, int32_t index)
{
    const SliceEvent e = p.events[index];
    std::memmove(p.events + index, p.events + index + 1, size_t(p.count - index - 1) * sizeof(SliceEvent));
    int32_t i = 0;
    while (i < p.count - 1 && p.events[i].position <= e.position)
        ++i;
    std::memmove(p.events + i + 1, p.events + i, size_t(p.count - 1 - i) * sizeof(SliceEvent));
    p.events[i] = e;
    return i;
}

void removeEvent(SlicePattern& p, int32_t index)
{
    std::memmove(p.events + index, p.events + index + 1, size_t(p.count - index - 1) * sizeof(SliceEvent));
    --p.count;
}

template <class T>
bool readValue(const void* data, uint32_t size, T& out)
{
    if (!data || size < sizeof(T))
        return false;
    std::memcpy(&out, data, sizeof(T));
    return true;
}

} // namespace

float SliceSequencer::editGrid() const { return kEditGrids[std::clamp(int32_t(editGridOption), 0, 6)]; }

SliceEvent SliceSequencer::defaultEvent(int32_t slice) const
{
    SliceEvent e = templ;
    e.slice = slice;
    e.level = defaultNoteLevel(const_cast<SliceSequencer*>(this));
    return e;
}

void SliceSequencer::beginEdit(int32_t v)
{
    if (!editing[v]) {
        histories[v]->push(bytesOf(edit.patterns[v]), -2, v, true);
        editing[v] = true;
    }
    ++action;
}

void SliceSequencer::commitEdit(int32_t v)
{
    sortByPosition(edit.patterns[v].events, edit.patterns[v].count);
    histories[v]->push(bytesOf(edit.patterns[v]), action, v, false);
    publish();
    resyncRequest.store(true);
    rebuildDisplay();
}

float SliceSequencer::shownValue(const SliceEvent& e, int32_t parameter) const
{
    switch (parameter) {
    case ShowPitch: return e.pitch;
    case ShowFilter: return e.filter;
    case ShowDecay: return e.decay;
    case ShowPan: return e.pan;
    case ShowReverse: return (e.flags & SliceEvent::Reverse) ? 1.0f : 0.0f;
    default: return e.level;
    }
}

void SliceSequencer::setShown(SliceEvent& e, int32_t parameter, float value) const
{
    if (!std::isfinite(value))
        return;
    switch (parameter) {
    case ShowPitch: e.pitch = std::clamp(value, -1.0f, 1.0f); break;
    case ShowFilter: e.filter = std::clamp(value, 0.0f, 1.0f); break;
    case ShowDecay: e.decay = std::clamp(value, 0.0f, 1.0f); break;
    case ShowPan: e.pan = std::clamp(value, -1.0f, 1.0f); break;
    case ShowReverse:
        e.flags = value > 0.5f ? (e.flags | SliceEvent::Reverse) : (e.flags & ~SliceEvent::Reverse);
        break;
    default: e.level = std::clamp(value, 0.0f, 1.0f); break;
    }
}

void SliceSequencer::editOperation(const SliceEditRecord& r)
{
    const int32_t v = editVariation;
    SlicePattern& p = edit.patterns[v];
    const bool indexed = r.index >= 0 && r.index < p.count;
    const float grid = editGrid();
    const int32_t shown = shownParameter;
    if (!std::isfinite(r.a) || !std::isfinite(r.b))
        return;
    switch (r.operation) {
    case 0: // begin a drag
        if (!indexed)
            return;
        dragIndex = r.index;
        dragPosition = p.events[r.index].position;
        dragTag = p.events[r.index].tag;
        dragValue = shownValue(p.events[r.index], shown);
        dragging.store(true);
        beginEdit(v);
        return;
    case 1: { // move the dragged event
        const int32_t i = dragIndex >= 0 && dragIndex < p.count ? dragIndex : r.index;
        if (i < 0 || i >= p.count)
            return;
        if (dragIndex != i) {
            dragIndex = i;
            dragPosition = p.events[i].position;
            dragTag = p.events[i].tag;
        }
        beginEdit(v);
        float at = std::clamp(dragPosition + r.a, 0.0f, 15.95f);
        if (!(r.flags & 2))
            at = snapTo(at, grid);
        const int32_t tag = wholeOf(r.b);
        if (std::fabs(at - dragPosition) < std::max(grid * 0.5f, 0.1f) && tag != dragTag)
            at = dragPosition;
        p.events[i].position = at;
        p.events[i].tag = tag;
        dragIndex = resort(p, i);
        break;
    }
    case 3: { // draw the shown parameter
        if (!indexed && !(r.flags & 1))
            return;
        beginEdit(v);
        const auto value = [&](const SliceEvent& e) {
            if (r.flags & 4)
                return shown == ShowLevel ? defaultNoteLevel(this) : shownValue(SliceEvent{}, shown);
            if (r.flags & 2)
                return shownValue(e, shown) + (r.a < 0.0f ? -0.01f : 0.01f);
            if (r.flags & 1)
                return shownValue(e, shown) + (r.a - dragValue);
            return r.a;
        };
        if (r.flags & 1) {
            for (int32_t i = 0; i < p.count; ++i)
                setShown(p.events[i], shown, value(p.events[i]));
            dragValue = r.a;
        } else {
            setShown(p.events[r.index], shown, value(p.events[r.index]));
        }
        break;
    }
    case 4: { // insert
        if (r.a < 0.0f || r.a > p.length - 0.05f || r.b < 0.0f || r.b >= float(SlicePattern::kMaxEvents))
            return;
        const float at = snapTo(r.a, grid);
        const float near = std::max(grid * 0.5f, 0.02f);
        int32_t replaced = -1;
        for (int32_t i = 0; i < p.count && replaced < 0; ++i)
            if (std::fabs(p.events[i].position - at) < near)
                replaced = i;
        if (replaced < 0 && p.count >= SlicePattern::kMaxEvents)
            return;
        beginEdit(v);
        SliceEvent e = defaultEvent(int32_t(r.b));
        e.position = at;
        if (replaced >= 0) {
            p.events[replaced] = e;
        } else {
            p.events[p.count++] = e;
        }
        break;
    }
    case 5: // delete
        if (!indexed)
            return;
        beginEdit(v);
        removeEvent(p, r.index);
        break;
    case 6:
    case 7:
        templ.tag = wholeOf(r.b);
        return;
    case 9:
        subOperation(v, r);
        return;
    case 10:
        if (!indexed)
            return;
        beginEdit(v);
        p.events[r.index].flags ^= SliceEvent::Muted;
        break;
    case 11: { // loop start
        const float at = r.a * 16.0f;
        if (at < 0.0f || at >= p.length)
            return;
        beginEdit(v);
        p.loopStart = at;
        break;
    }
    case 12: { // length
        const float length = r.a * 16.0f;
        if (!(length > 0.0f) || length > 16.0f || p.loopStart >= length)
            return;
        beginEdit(v);
        p.length = length;
        break;
    }
    case 13:
        dragIndex = -1;
        dragging.store(false);
        ++action;
        return;
    default:
        return;
    }
    commitEdit(v);
}

void SliceSequencer::subOperation(int32_t v, const SliceEditRecord& r)
{
    SlicePattern& p = edit.patterns[v];
    const auto resetAll = [&](int32_t parameter) {
        SliceEvent d{};
        d.level = defaultNoteLevel(this);
        for (int32_t i = 0; i < p.count; ++i)
            setShown(p.events[i], parameter, shownValue(d, parameter));
    };
    switch (r.index) {
    case 0: // revert
        beginEdit(v);
        p = saved[v];
        randomBase = false;
        break;
    case 1:
        beginEdit(v);
        for (int32_t k = ShowLevel; k <= ShowReverse; ++k)
            resetAll(k);
        break;
    case 2:
        beginEdit(v);
        resetAll(shownParameter);
        break;
    case 3: case 4: case 5: case 6: case 7: case 8: {
        constexpr int32_t kParameter[6] = {ShowLevel, ShowDecay, ShowFilter, ShowPitch, ShowPan, ShowReverse};
        beginEdit(v);
        resetAll(kParameter[r.index - 3]);
        break;
    }
    case 9: { // double the loop
        const float span = p.length - p.loopStart;
        if (p.length * 2.0f > 16.0f || p.count > SlicePattern::kMaxEvents / 2 || !(span > 0.0f))
            return;
        beginEdit(v);
        const int32_t n = p.count;
        for (int32_t i = 0; i < n; ++i) {
            const SliceEvent& e = p.events[i];
            if (e.position >= p.loopStart && e.position < p.length) {
                p.events[p.count] = e;
                p.events[p.count++].position += span;
            }
        }
        p.length += span;
        break;
    }
    default:
        return;
    }
    commitEdit(v);
}

void SliceSequencer::insertSlice(int32_t s, float at)
{
    for (int32_t v = 0; v < kVariations; ++v) {
        SlicePattern& p = edit.patterns[v];
        const bool layout = playsOwnSlices(p);
        if (layout && (s > p.count || p.count >= SlicePattern::kMaxEvents))
            continue;
        beginEdit(v);
        if (layout) {
            std::memmove(p.events + s + 1, p.events + s, size_t(p.count - s) * sizeof(SliceEvent));
            p.events[s] = defaultEvent(s);
            p.events[s].position = at;
            ++p.count;
            for (int32_t i = s + 1; i < p.count; ++i)
                p.events[i].slice = i;
        } else {
            for (int32_t i = 0; i < p.count; ++i)
                if (p.events[i].slice >= s)
                    ++p.events[i].slice;
        }
        commitEdit(v);
    }
}

void SliceSequencer::deleteSlice(int32_t s)
{
    for (int32_t v = 0; v < kVariations; ++v) {
        SlicePattern& p = edit.patterns[v];
        beginEdit(v);
        for (int32_t i = p.count - 1; i >= 0; --i) {
            if (p.events[i].slice == s)
                removeEvent(p, i);
            else if (p.events[i].slice > s)
                --p.events[i].slice;
        }
        commitEdit(v);
    }
}

void SliceSequencer::moveSlice(int32_t s, float at)
{
    for (int32_t v = 0; v < kVariations; ++v) {
        SlicePattern& p = edit.patterns[v];
        if (!playsOwnSlices(p) || s >= p.count || !(std::fabs(p.events[s].position - at) < 0.25f))
            continue;
        beginEdit(v);
        p.events[s].position = at;
        commitEdit(v);
    }
}

void SliceSequencer::stepHistory(bool forward)
{
    const int32_t v = editVariation;
    PatternUndoHistory& h = *histories[v];
    uint8_t* bytes = bytesOf(edit.patterns[v]);
    if (!(forward ? h.canRedo() && h.redo(bytes) : h.canUndo() && h.undo(bytes)))
        return;
    editing[v] = false;
    randomBase = false;
    publish();
    resyncRequest.store(true);
    rebuildDisplay();
}

void SliceSequencer::takeRecorded()
{
    if (!recordedPending.exchange(false) || !recordedBack.take())
        return;
    const Recorded& r = recordedBack.readable();
    if (r.variation < 0 || r.variation >= kVariations)
        return;
    beginEdit(r.variation);
    edit.patterns[r.variation] = r.pattern;
    histories[r.variation]->push(bytesOf(edit.patterns[r.variation]), action, r.variation, false);
    rebuildDisplay();
}

void SliceSequencer::rebuildDisplay()
{
    fillDisplay();
    if (qxObserver* o = getObserver())
        o->notify(this, 5, int32_t(fourCC("vwpt")), 0.0f, nullptr, 0);
}

void SliceSequencer::fillDisplay()
{
    const SlicePattern& p = edit.patterns[editVariation];
    const int32_t shown = shownParameter;
    std::memset(display, 0, sizeof display);
    int32_t highest = 0;
    for (int32_t i = 0; i < p.count; ++i)
        highest = std::max(highest, p.events[i].slice + 1);
    std::memcpy(display + 4, &p.count, 4);
    std::memcpy(display + 8, &highest, 4);
    std::memcpy(display + 12, &p.length, 4);
    std::memcpy(display + 16, &p.loopStart, 4);
    constexpr int32_t n = SlicePattern::kMaxEvents;
    for (int32_t i = 0; i < p.count; ++i) {
        const SliceEvent& e = p.events[i];
        const float width = 0.25f;
        const float x = shownValue(e, shown);
        const bool centred = shown == ShowPitch || shown == ShowPan;
        const auto value = int32_t(std::lround(centred ? (x + 1.0f) * 50.0f : x * 100.0f));
        const int32_t flags = e.flags & SliceEvent::Muted;
        std::memcpy(display + 20 + 4 * i, &e.position, 4);
        std::memcpy(display + 20 + 4 * (n + i), &width, 4);
        std::memcpy(display + 20 + 4 * (2 * n + i), &e.slice, 4);
        std::memcpy(display + 20 + 4 * (3 * n + i), &value, 4);
        std::memcpy(display + 20 + 4 * (4 * n + i), &flags, 4);
    }
}

void SliceSequencer::resetEditorParameters()
{
    for (int32_t i : {int32_t(SS::ViewShift), int32_t(SS::EditTool), int32_t(SS::ViewKey), int32_t(SS::ViewParam)})
        setParameter(i, table[i].defaultValue);
    // The zoom whose visible span is the edit variation's length.
    const float length = edit.patterns[editVariation].length;
    const float z2 = (0.8066667f / std::max(length, 0.01f) - 0.050416667f) / 0.94958335f;
    setParameter(SS::ViewZoom, std::max(z2 > 0.0f ? std::sqrt(z2) : 0.0f, 0.01f));
}

bool SliceSequencer::editProperty(uint32_t id, const void* data, uint32_t size)
{
    const int32_t v = editVariation;
    SlicePattern& p = edit.patterns[v];
    switch (id) {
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
        if (on) {
            if (playingNow != editVariation)
                setParameter(SS::ViewVari, float(playingNow) / float(kVariations - 1));
            recordLevel = defaultNoteLevel(this);
            beginEdit(playingNow);
        } else {
            takeRecorded();
            histories[playingNow]->push(bytesOf(edit.patterns[playingNow]), action, playingNow, false);
            if (shownRunning.load() && !latch)
                stopRequest.store(true);
        }
        recording.store(on);
        runNotice.store(true);
        return true;
    }
    case 64:
    case fourCC("play"):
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
        if (size == 4 && readValue(data, size, s) && s >= 0 && s < SlicePattern::kMaxEvents)
            deleteSlice(s);
        return true;
    }
    case fourCC("nwgr"):
        grooveChanged.store(true);
        return true;
    case fourCC("aush"):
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
        const int32_t words[7] = {run, recording.load(), latch, shownPlaying.load(), editVariation,
                                  editorPlayback.load(), shownEvent.load()};
        std::memcpy(runState, words, sizeof words);
        n = 28;
        out = runState;
        break;
    }
    case 72:
        answerInt((randomHistory->getBackSteps() > 0 ? 1 : 0) | (randomHistory->getForwardSteps() > 0 ? 2 : 0));
        break;
    case 80:
        fillDisplay(); // "Edit Variation" and "Show Parameter" may have changed since
        n = kDisplaySize;
        out = display;
        break;
    case 81:
        answerFloat(run ? float(at) + 8.0f : -1.0f);
        break;
    case 82: {
        const float span = pl.length - pl.loopStart;
        answerFloat(run && span > 0.0f ? (float(at) - pl.loopStart) / span : -1.0f);
        break;
    }
    case 83:
        answerInt(run && shownPlaying.load() == editVariation ? shownEvent.load() : -1);
        break;
    case 85: {
        const SlicePattern& p = edit.patterns[editVariation];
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
