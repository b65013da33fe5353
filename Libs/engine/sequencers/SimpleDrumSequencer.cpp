/*
 * Sets up the drum sequencer and handles its entry points outside the audio thread. Parameters and
 * properties may arrive on any thread, so they only store values or post atomic requests that
 * serviceRequests carries out at the next block. Pattern edits land in edit and reach the audio
 * side through handover.publish. The audio thread only sets bits in deferred and notices, which
 * idle turns into listener calls, observer notifications and the double-trigger log line. Editor
 * queries read atomic copies published by mirror and the playback code.
 */
#include "SimpleDrumSequencer.h"

#include "Q2Patch.h"
#include "SimpleDrumSeqMultiPatternModel.h"
#include "SimpleDrumSeqPatternModel.h"
#include "qxSharedTypes.h"
#include "zelCurves.h"
#include "zelFourCC.h"
#include "zelLogging.h"

#include <cstring>

namespace Zel::Q2 {

namespace SP = SimpleDrumSeqParameters;
using zel::fourCC;

namespace {

// Marks Play and Stop as momentary button rows.
constexpr int32_t kButton = int32_t(fourCC("butn"));
// Triplet steps last a third of a beat, giving 12 steps per pattern instead of 16 quarter-beat
// steps.
constexpr float kTripletStep = 1.0f / 3.0f;

// Lane names for the Solo and Mute labels, in lane order.
constexpr const char* kStems[10] = {"Kick", "Snare", "Rim", "Clap", "Closed Hihat",
                                    "Open Hihat", "Hi Tom", "Lo Tom", "Ride", "Crash"};

// The notice ids by slot (see NoticeSlot); lane l sounded is 57 + l.
constexpr int32_t kNoticeIds[6] = {56, 69, 54, int32_t(fourCC("cech")), int32_t(fourCC("ptch")),
                                   int32_t(fourCC("pdch"))};

// A relaxed atomic read; the const_cast is there because atomic_ref needs a non-const object.
int32_t loadInt(const int32_t& v) { return std::atomic_ref<int32_t>(const_cast<int32_t&>(v)).load(std::memory_order_relaxed); }

} // namespace

// Builds the descriptor rows on the first call and returns the same static array afterwards; the
// loop fills per-lane labels such as "Kick Solo" and "Kick Mute".
const qxParameterDescriptor* SP::table()
{
    static const qxParameterTypeString speed("Half|Normal|Double");
    static const qxParameterTypeString sync("Beat|1/16|Off");
    static const qxParameterTypeString chain("Off|On");
    static const char* const soloIds[10] = {"Solo1", "Solo2", "Solo3", "Solo4", "Solo5",
                                            "Solo6", "Solo7", "Solo8", "Solo9", "Solo10"};
    static const char* const muteIds[10] = {"Mute1", "Mute2", "Mute3", "Mute4", "Mute5",
                                            "Mute6", "Mute7", "Mute8", "Mute9", "Mute10"};
    static const char* const pattIds[16] = {"Patt1", "Patt2",  "Patt3",  "Patt4",  "Patt5",  "Patt6",
                                            "Patt7", "Patt8",  "Patt9",  "Patt10", "Patt11", "Patt12",
                                            "Patt13", "Patt14", "Patt15", "Patt16"};
    static const char* const pattLabels[16] = {"Patt 1",  "Patt 2",  "Patt 3",  "Patt 4",  "Patt 5",  "Patt 6",
                                               "Patt 7",  "Patt 8",  "Patt 9",  "Patt 10", "Patt 11", "Patt 12",
                                               "Patt 13", "Patt 14", "Patt 15", "Patt 16"};
    static char soloLabels[10][24];
    static char muteLabels[10][24];
    const qxParameterTypeOnOff* onOff = &EngineTypes::onOff();
    const qxParameterTypePercent* percent = &EngineTypes::percent();
    static qxParameterDescriptor rows[kCount] = {
        {Active, "Active", 0, 1.0f, "Active", onOff, nullptr, 3},
        {Play, "Play", kButton, 0.0f, "Play", onOff, nullptr, 2},
        {Stop, "Stop", kButton, 0.0f, "Stop", onOff, nullptr, 2},
        {Latch, "Latch", 0, 0.0f, "Latch", onOff, nullptr, 2},
        {GrooveDepth, "GrooveDepth", 0, 0.0f, "Groove", percent, nullptr, 0},
        {Speed, "Speed", 0, 0.5f, "Speed", &speed, nullptr, 2},
        {Sync, "Sync", 0, 0.0f, "Sync Mode", &sync, nullptr, 2},
        {Triplets, "Triplets", 0, 0.0f, "Triplets", onOff, nullptr, 2},
        {Dynamics, "Dynamics", 0, 0.5f, "Dynamics", percent, nullptr, 0},
    };
    static bool built = false;
    if (!built) {
        for (int32_t l = 0; l < 10; ++l) {
            std::snprintf(soloLabels[l], sizeof soloLabels[l], "%s Solo", kStems[l]);
            std::snprintf(muteLabels[l], sizeof muteLabels[l], "%s Mute", kStems[l]);
            rows[Solo1 + l] = {Solo1 + l, soloIds[l], 0, 0.0f, soloLabels[l], onOff, nullptr, 0};
            rows[Mute1 + l] = {Mute1 + l, muteIds[l], 0, 0.0f, muteLabels[l], onOff, nullptr, 0};
        }
        // The dummy rows keep their slots but get no type.
        rows[Dummy1] = {Dummy1, "DUMMY1", 0, 0.0f, " ", nullptr, nullptr, 0};
        rows[Dummy2] = {Dummy2, "DUMMY2", 0, 0.0f, " ", nullptr, nullptr, 0};
        rows[PattChaining] = {PattChaining, "PattChaining", 0, 1.0f, "Pattern Chaining", &chain, nullptr, 3};
        rows[NoteOffResponse] = {NoteOffResponse, "NoteOffResponse", 0, 0.0f, "NoteOff Response ", onOff, nullptr, 3};
        for (int32_t p = 0; p < 16; ++p)
            rows[Patt1 + p] = {Patt1 + p, pattIds[p], 0, 0.0f, pattLabels[p], nullptr, nullptr, 0};
        rows[ResetNonSaveable] = {ResetNonSaveable, "RESET_NONSAVEABLE_PARAMS", 0, 0.0f, "", nullptr, nullptr, 0};
        built = true;
    }
    return rows;
}

namespace {
// Builds the table when the library loads.
[[maybe_unused]] const qxParameterDescriptor* const drumSeqTableAtLoad = SP::table();
} // namespace

qxDSP* SimpleDrumSequencer::create(qxDSP* parent, qxStreamInfo* streamInfo)
{
    return new SimpleDrumSequencer(parent, streamInfo);
}

SimpleDrumSequencer::SimpleDrumSequencer(qxDSP* owner, qxStreamInfo* info) : Q2MidiPartArp(owner, info)
{
    // multiModel is created first because model is given its listeners. Both must exist before the
    // parameter loop, whose Triplets case calls model.
    multiModel = std::make_unique<SimpleDrumSeqMultiPatternModel>(*this);
    model = std::make_unique<SimpleDrumSeqPatternModel>(*this, multiModel->getListeners());
    for (int32_t p = 0; p < kPatternCount; ++p)
        edit.patterns[p] = DrumPatternBlob::preset(p);
    for (double& x : lanePosition)
        x = -100.0;
    for (std::atomic<int32_t>& s : shownLastStep)
        s = -1;
    for (int32_t& o : chainOrder)
        o = -1;
    bindParameterTable(SP::table(), SP::kPublic, SP::kCount);
    // Each parameter's current value goes back through setParameter to derive the member state;
    // the dummies are skipped.
    for (int32_t i = 0; i < SP::kCount; ++i)
        if (i != SP::Dummy1 && i != SP::Dummy2)
            setParameter(i, getParameter(i));
    // Set after the loop, so this value replaces the window chosen by the Speed case.
    window = 0.05f;
    // readTiming runs directly below, so any refresh the Speed case posted is dropped.
    timingRefresh = false;
    // Publishing and taking at once gives the audio side the pattern set before the first block.
    handover.publish(edit);
    handover.take();
    readTiming();
    notifyPatternChanged();
}

SimpleDrumSequencer::~SimpleDrumSequencer() = default;

bool SimpleDrumSequencer::prepare(qxStreamInfo* info)
{
    // A null info keeps the current stream info and timing.
    if (info)
        streamInfo = info;
    qxDSP::prepare(info);
    for (int32_t i = 0; i < SP::kCount; ++i)
        if (i != SP::Dummy1 && i != SP::Dummy2)
            setParameter(i, getParameter(i));
    handover.take();
    if (info)
        readTiming();
    timingRefresh = false;
    // After prepare, playback is always stopped.
    stopPlayback();
    mirror();
    return true;
}

// Parameters (any thread: they store and post requests)

void SimpleDrumSequencer::setParameter(int32_t index, float value)
{
    if (index < 0 || index >= totalCount)
        return;
    // Values are clamped to [0, 1]; choice indexes a typed parameter's list and is 0 for untyped
    // ones.
    value = zel::clamp01(value);
    qxDSP::setParameter(index, value);
    const int32_t choice = table[index].type ? table[index].type->getIndex(value) : 0;
    const bool on = value > 0.5f;
    switch (index) {
    case SP::Active:
        active = on;
        break;
    case SP::Play:
    case SP::Stop:
        // Play and Stop act only on a press. They then fall back to 0, both locally and in the
        // patch, so that the next press is seen again.
        if (!on)
            break;
        if (index == SP::Play) {
            playRequest.store(1);
        } else {
            stopRequest.store(true);
            notice(StopPressed);
        }
        qxDSP::setParameter(index, 0.0f);
        // The reset reaches this part's own slot, wherever it sits in the patch.
        if (patch)
            if (const int32_t own = patch->getPartIndex(this); own >= 0)
                patch->setPartParameterAt(own, uint32_t(index), 0.0f);
        break;
    case SP::Latch:
        latch = on;
        latchOffRequest.store(true);
        break;
    case SP::GrooveDepth:
        grooveDepth = value;
        break;
    case SP::Speed: {
        // Choice 0 is Half with a 0.08 s guard window, 2 is Double with 0.02 s, and anything else
        // is Normal with 0.04 s. Timing is re-read only when the factor changes.
        const float factor = choice == 0 ? 0.5f : (choice == 2 ? 2.0f : 1.0f);
        window = choice == 0 ? 0.08f : (choice == 2 ? 0.02f : 0.04f);
        if (factor != speedFactor) {
            speedFactor = factor;
            timingRefresh.store(true);
        }
        break;
    }
    case SP::Sync:
        syncMode = choice;
        break;
    case SP::Triplets:
        // Triplets changes the step grid, so the audio side resyncs and the editor's event view
        // and listeners are refreshed.
        stepLength = on ? kTripletStep : 0.25f;
        stepsPerPattern = on ? 12 : 16;
        resyncRequest.store(true);
        model->markEventsStale();
        notice(Content);
        notice(Chain);
        deferred.fetch_or(kContentListeners);
        break;
    case SP::Dynamics:
        dynamics = value;
        break;
    case SP::PattChaining:
        chaining = choice;
        break;
    case SP::NoteOffResponse:
        noteOffResponse = on;
        break;
    default:
        // The Solo rows come before the Mute rows, so one range check covers both.
        if (index >= SP::Solo1 && index < SP::Mute1 + kLanes) {
            (index < SP::Mute1 ? solo[index - SP::Solo1] : mute[index - SP::Mute1]) = on;
            updateLaneStates();
        }
        break;
    }
}

// With no solo, a lane is 0, or 2 when muted. With any solo, soloed lanes are 1 (4 if also muted)
// and the others 3 (2 if muted). For example, a solo on lane 0 and a mute on lane 1 give lane 0
// state 1, lane 1 state 2 and lane 2 state 3.
void SimpleDrumSequencer::updateLaneStates()
{
    bool anySolo = false;
    for (int32_t l = 0; l < kLanes; ++l)
        anySolo = anySolo || solo[l];
    for (int32_t l = 0; l < kLanes; ++l) {
        const bool s = solo[l], m = mute[l];
        const int32_t state = !anySolo ? (m ? 2 : 0) : s ? (m ? 4 : 1) : (m ? 2 : 3);
        std::atomic_ref<int32_t>(laneStates[l]).store(state, std::memory_order_relaxed);
    }
    notice(LaneStates);
}

int32_t SimpleDrumSequencer::laneState(int32_t lane) const { return loadInt(laneStates[lane]); }

// Properties (editor thread)

bool SimpleDrumSequencer::setProperty(uint32_t id, const void* data, uint32_t size)
{
    // A pattern id replaces one pattern. read fills edit.patterns[p] only when the blob is valid;
    // then the whole set is published and the editor is told.
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (id >= uint32_t(SP::Patt1) && id < uint32_t(SP::Patt1 + kPatternCount)) {
        const int32_t p = int32_t(id) - SP::Patt1;
        if (size > uint32_t(DrumPatternBlob::kMaxSize) || !DrumPatternBlob::read(bytes, int32_t(size), edit.patterns[p]))
            return false;
        publishPattern(p);
        notifyPatternChanged();
        return true;
    }
    switch (id) {
    case 49:
        return true;
    case 51:
        // With data this presses without lighting the play button; without data it only clears
        // held keys.
        playRequest.store(bytes ? 3 : 4);
        return true;
    case 52:
    case fourCC("untr"):
        pendingRelease.store(-2); // resolved against the play button at the next block
        return true;
    case 53:
    case fourCC("play"):
        playRequest.store(2);
        return true;
    case 54:
    case fourCC("stop"):
        stopRequest.store(true);
        return true;
    case 55:
        // The lane comes from four bytes in host order; serviceRequests ignores lanes out of
        // range.
        if (bytes && size == 4) {
            int32_t lane = 0;
            std::memcpy(&lane, bytes, 4);
            pendingAudition.store(lane);
        }
        return true;
    case fourCC("Q2zz"):
        q2zzRequest.store(true);
        return true;
    case fourCC("prer"):
        // Only a single nonzero byte asks for a reset.
        if (bytes && size == 1 && bytes[0])
            resetRequest.store(true);
        return true;
    case fourCC("Q2pc"):
        return Q2MidiPartArp::setProperty(id, data, size);
    // Unknown ids report failure.
    default:
        return false;
    }
}

void* SimpleDrumSequencer::getProperty(uint32_t id, int32_t* size)
{
    int32_t n = 0;
    void* out = nullptr;
    // Answers point into this object's own storage; the next call rewrites the pattern blob and
    // the beat and position answers.
    if (id >= uint32_t(SP::Patt1) && id < uint32_t(SP::Patt1 + kPatternCount)) {
        n = DrumPatternBlob::write(edit.patterns[id - SP::Patt1], blob);
        out = blob;
    } else {
        switch (id) {
        case 49:
            out = &resetAnswer;
            n = 1;
            break;
        case 56:
            out = laneStates;
            n = int32_t(sizeof laneStates);
            break;
        case 67:
            out = model.get();
            n = int32_t(sizeof(SimpleDrumSeqPatternModel));
            break;
        case 68:
            out = multiModel.get();
            n = int32_t(sizeof(SimpleDrumSeqMultiPatternModel));
            break;
        case 69:
        case fourCC("tran"):
            out = transportBlock;
            n = int32_t(sizeof transportBlock);
            break;
        // While stopped, the last beat shown is returned.
        case fourCC("beat"):
            if (shownRunning.load())
                beatAnswer = shownBeat.load();
            out = &beatAnswer;
            n = 4;
            break;
        case fourCC("curp"):
            // The position is answered only while playback runs; otherwise the result is null with
            // size 0.
            if (shownRunning.load()) {
                positionAnswer = shownLanePosition.load();
                out = &positionAnswer;
                n = 4;
            }
            break;
        default:
            break;
        }
    }
    // size is 0 whenever nothing is returned.
    if (size)
        *size = out ? n : 0;
    return out;
}

void SimpleDrumSequencer::idle()
{
    // exchange takes the bits and clears them in one step, so flags the audio thread sets
    // meanwhile wait for the next idle.
    const uint32_t calls = deferred.exchange(0);
    if (calls & kContentListeners) {
        multiModel->getListeners().call(1);
        multiModel->getListeners().call(0);
    }
    if (calls & kChainListeners)
        multiModel->getListeners().call(1);
    if (observer) {
        // Notices are taken only while an observer exists, so they build up until one does. Slots
        // below LaneSounded use kNoticeIds, and lane slots report 57 + lane (60 for lane 3).
        const uint32_t pending = notices.exchange(0);
        for (int32_t slot = 0; slot < LaneSounded + kLanes; ++slot)
            if (pending & (1u << slot))
                observer->notify(this, 5, slot < LaneSounded ? kNoticeIds[slot] : 57 + slot - LaneSounded, 0.0f,
                                 nullptr, 0);
    }
    // Logs the pattern and lane the audio thread stored when the guard blocked a step.
    if (blockedLine.exchange(false))
        q2Print(0x80, "DrumSeq: double trigger detected and blocked [ patt %d, lane %d ]", blockedPattern.load(),
                blockedLane.load());
    Q2MidiPartArp::idle();
}

// DrumSeqHost (editor thread)

int32_t SimpleDrumSequencer::getLaneStep(int32_t lane) const
{
    // Returns -1 for a lane out of range or for a lane that has not played a step yet.
    return lane >= 0 && lane < kLanes ? shownLastStep[lane].load() : -1;
}

const int32_t* SimpleDrumSequencer::getChainOrder() const
{
    // Copied into chainCopy, so the returned pointer holds a snapshot until the next call.
    for (int32_t p = 0; p < kPatternCount; ++p)
        chainCopy[p] = loadInt(chainOrder[p]);
    return chainCopy;
}

// The index is ignored, and the whole edit set is published.
void SimpleDrumSequencer::publishPattern(int32_t) { handover.publish(edit); }

void SimpleDrumSequencer::updateLaneActivity(int32_t firstLane, int32_t endLane)
{
    // Edits the current pattern's lanes in [firstLane, endLane), clamped to the lane count;
    // hasSteps follows whether any step is on.
    DrumPattern& p = edit.patterns[getCurrentPattern()];
    for (int32_t l = firstLane < 0 ? 0 : firstLane; l < endLane && l < kLanes; ++l) {
        DrumLane& lane = p.lanes[l];
        int32_t any = 0;
        for (const DrumStep& s : lane.steps)
            any |= s.flags & DrumStep::kOn;
        const bool woke = !lane.hasSteps && any;
        lane.hasSteps = any;
        // When a lane gains its first on-step during playback, the pattern length resets to 4
        // beats and the lane's step count to the current grid, and then the play position resyncs.
        if (woke && isPlaying()) {
            p.length = 4.0f;
            lane.stepCount = stepLength == 0.25f ? 16 : 12;
            resyncPlayPosition();
        }
    }
}

void SimpleDrumSequencer::clearLanePattern(int32_t lane, int32_t index)
{
    if (lane < 0 || lane >= kLanes || index < 0 || index >= kPatternCount)
        return;
    DrumLane& l = edit.patterns[index].lanes[lane];
    // The lane returns to its default and takes the step count of the current grid, 16 or 12.
    l = DrumLane{};
    l.stepCount = stepLength == 0.25f ? 16 : 12;
}

void SimpleDrumSequencer::notifyPatternChanged()
{
    // Runs on the editor thread, so the listeners are called directly rather than deferred to
    // idle.
    model->markEventsStale();
    notice(Content);
    multiModel->getListeners().call(1);
    multiModel->getListeners().call(0);
    notice(Chain);
}

void SimpleDrumSequencer::reportPropertyChanged(uint32_t id, int32_t kind)
{
    // Forwarded only when an observer is set.
    if (observer)
        observer->notify(this, kind, int32_t(id), 0.0f, nullptr, 0);
}

} // namespace Zel::Q2
