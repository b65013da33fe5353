/*
 * Drives a sampled instrument on top of CTessalineDSP. The constructor builds the master and
 * aux-effect patches from embedded text, and setContentLocation loads effect-part texts and one
 * patch per buildable resource into consecutive slots from kFirstPianoSlot. idle watches the
 * sampler parts' request and load counts, opens ProSamplerPart's load gate once requests settle,
 * and when all have loaded sets contentReady and pushes every parameter through setParameter
 * again. Until then patch selection, EcoMode, MaxPolyphony and all MIDI are dropped. Room changes
 * pass from setParameter to idle through pendingRoom, and MIDI queued by postMidi is delivered by
 * flushMidi.
 */
#include "ProSamplerPart.h"
#include "Q2Patch.h"
#include "Q2PatchState.h"

#include "BrevandoDSP.h"

#include "DeferredDeletionQueue.h"
#include "File/FileContext.h"
#include "InstanceAssignments.h"
#include "LoaderThread.h"
#include "StreamSettings.h"
#include "StreamingThread.h"
#include "qxProductSettings.h"
#include "zelFourCC.h"
#include "zelStreamInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <chrono>
#include <cstdlib>
#include <cstring>

using Zel::Q2::Q2Patch;
namespace P = Zel::Q2::PatchParameters;

namespace {

// Property ids: setProperty accepts and drops the chunk and session ids, and getProperty answers
// kChunk with nothing.
constexpr uint32_t kChunk = zel::fourCC("chnk");
constexpr uint32_t kChunkA = zel::fourCC("chna");
constexpr uint32_t kSession = zel::fourCC("sess");
constexpr uint32_t kPreset = zel::fourCC("prst");

// Offsets of the option mappings (none in this product).
constexpr int32_t kModelOffset = 0;
constexpr int32_t kRoomOffset = 0;
constexpr int32_t kTuningOffset = 0;

// The patch row of the first send's level ("Send1On", "Send1Pre", "Send1Level").
constexpr int32_t kSend1Level = P::Send1On + 2;

// The default controller assignments: (controller, parameter) in order.
constexpr int32_t kDefaultAssignments[][2] = {{74, brevando::Level},   {71, brevando::DynamicResponse},
                                              {91, brevando::Room},    {73, brevando::RoomMix},
                                              {7, brevando::Level},    {72, brevando::Tuning},
                                              {14, brevando::Model}};

int64_t steadyMs()
{
    // Monotonic time, so changes to the wall clock do not shift the archive-release interval.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The resource folder's entries sorted by name, ignoring case.
QStringList resourceNames(const QString& folder)
{
    // Sorting makes slot order follow file names whatever the directory order, e.g. "a", "B", "c"
    // in that order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

// Status 0x80..0xEF, the channel messages: 0x93 is note-on on the fourth channel, while 0xF0 and
// above carry no channel.
bool isChannelMessage(uint8_t status) { return status >= 0x80 && status < 0xF0; }

} // namespace

BrevandoDSP::BrevandoDSP(zelPlugin::IDSPParentInterface* hostParent, zelPlugin::IStreamInfoInterface* streamInfo)
    : CTessalineDSP(hostParent, streamInfo)
{
    setPresetListener(this);
    // Loaded before applyEngineSettings and the instance parameters below, which all read it.
    preferences.load();
    applyEngineSettings();
    lastArchiveRelease = nowMs();

    using namespace brevando;
    // sizeof takes the whole embedded array; the slot and masterPatch are set only when creation
    // succeeds.
    if (Q2Patch* master = createPatch(kMasterPatchText, sizeof kMasterPatchText)) {
        replacePatch(kMasterSlot, master);
        masterPatch = master;
    }
    if ((auxFxPatch = createPatch(kAuxFxPatchText, sizeof kAuxFxPatchText)))
        replacePatch(kAuxFxSlot, auxFxPatch);

    bindParameterTable(parameterTable(), kParameterCount, kParameterCount);
    // Pushes each stored value back through setParameter so the patches match the table;
    // selections that need loaded content return early here and are redone by idle.
    for (int32_t i = 0; i < kParameterCount; ++i)
        setParameter(i, getParameter(i));

    // A key position 0..127 becomes 0..1, e.g. 64 gives about 0.504.
    setInstanceParameter(kKeyswitchStart, float(preferences.defaultKeySwitchPos) / 127.0f);
    setInstanceParameter(kKeyswitchDrums, float(preferences.defaultKeySwitchPosDrums) / 127.0f);
    // Display octave 2 gives 1.0.
    setInstanceParameter(kOctaveDisplay, float(preferences.midiNoteDisplayOctave) * 0.5f);
    for (int32_t k = 0; k < kKnobs; ++k)
        setInstanceParameter(kKnob1DefaultCC + k, float(preferences.smartKnobCC[k]) * (1.0f / 119.0f));

    static const char kDefault[] = "/Default";
    // sizeof counts the terminating zero, so 9 bytes are passed.
    CTessalineDSP::setProperty(kPresetPath, kDefault, sizeof kDefault);
}

BrevandoDSP::~BrevandoDSP()
{
    // Only what changed since the last load or save: a close with nothing
    // new (a host's exit handler may close after Qt's statics are gone)
    // opens no store.
    preferences.saveChanges();
    setPresetListener(nullptr);
}

void BrevandoDSP::applyEngineSettings()
{
    // Display octave 2 puts the keyboard's base at 4, any other setting at 3.
    keyboardOctaveBase = preferences.midiNoteDisplayOctave == 2 ? 4 : 3;
    StreamSettings& streams = streamSettings();
    streams.streamCacheBytes = preferences.streamCacheBytes();
    streams.preloadKilobytes = preferences.preloadBudget();
    streams.globalPreloadFactor = preferences.globalPreloadFactor;
    toolTipsShown = preferences.showTooltips;
    LoaderThread* loader = loaderThreadInstance();
    // The first instance creates, registers and starts the loader thread; later ones reuse the
    // registered one.
    if (!loader) {
        loader = new LoaderThread;
        setLoaderThreadInstance(loader);
        loader->start();
    }
    // Fast polling while content loads; idle switches to kLoaderSlowInterval once content is
    // ready.
    loader->interval = kLoaderFastInterval;
    LibrarySwitches::resolveRegionPaths = true;
    LibrarySwitches::regionFilesInContentFolder = true;
}

void BrevandoDSP::setProbes(Probes p)
{
    probes = std::move(p);
    // Restarts the archive timer on the new clock, so idle's first difference is not taken between
    // two different clocks.
    lastArchiveRelease = nowMs();
}

int64_t BrevandoDSP::nowMs() const { return probes.clockMs ? probes.clockMs() : steadyMs(); }

// --- parameters ------------------------------------------------------------------------

void BrevandoDSP::setParameter(int32_t index, float v)
{
    using namespace brevando;
    // Out-of-range indices are ignored before anything is stored.
    if (index < 0 || index >= kParameterCount)
        return;
    // The family's check: what is stored is what applies.
    CTessalineDSP::setParameter(index, v);
    v = getParameter(index);
    // The high 16 bits name the group, the low 16 the entry; instance-group parameters stop here,
    // and entry 0 is also copied to kMasterVolume.
    const uint32_t group = parameterGroup(index);
    if ((group >> 16) == kInstanceGroup) {
        if ((group & 0xFFFF) == 0)
            setInstanceParameter(kMasterVolume, v);
        return;
    }
    switch (index) {
    case Model:
        // Patches lie in blocks of kModels per tuning: model 2 with tuning 1 selects patch kModels
        // + 2.
        selectPatch(modelIndex(v) + kModels * currentTuning.load(std::memory_order_relaxed) + kModelOffset);
        break;
    case Room:
        // Rebuilding the part allocates and locks: idle does it.
        pendingRoom.store(roomIndex(v) + kRoomOffset, std::memory_order_release);
        break;
    case RoomMix:
        if (auxFxPatch)
            auxFxPatch->setParameter(P::AuxMasterSend, v);
        break;
    case Tuning: {
        const int32_t t = tuningIndex(v) + kTuningOffset;
        // exchange returns the previous tuning, so a repeated value selects nothing.
        if (t != currentTuning.exchange(t, std::memory_order_relaxed))
            selectModelAndTuning(t);
        break;
    }
    case DynamicResponse:
        // Reaches every patch in the list, the master and aux-effect patches included.
        for (PatchNode* node = getPatchList(); node; node = node->next.load(std::memory_order_acquire))
            node->patch->setParameter(P::Edit1, v);
        break;
    case EcoMode:
        if (!patchesReady())
            break;
        for (PatchNode* node = getPatchList(); node; node = node->next.load(std::memory_order_acquire)) {
            Q2Patch* patch = node->patch;
            // The fixed patches hold no resonance; the room's part array
            // changes under idle.
            if (patch == masterPatch || patch == auxFxPatch)
                continue;
            for (int32_t i = 0; i < patch->getPartCount(); ++i) {
                const char* type = patch->getPartType(i);
                // The stored value is written as the mute of each part typed SustainResonance.
                if (type && std::strcmp(type, "SustainResonance") == 0)
                    patch->setPartParameterAt(i, Zel::Q2::kPartMuteIndex, v);
            }
        }
        break;
    case MaxPolyphony:
        if (!patchesReady())
            break;
        for (PatchNode* node = getPatchList(); node; node = node->next.load(std::memory_order_acquire))
            node->patch->setParameter(P::MaxPoly, maxPolyValue(v));
        break;
    default:
        break;
    }
}

bool BrevandoDSP::patchesReady() const
{
    // Needs content ready and more than one patch built: with a single patch loaded this is still
    // false.
    return contentReady.load(std::memory_order_acquire) && patchesLoaded.load(std::memory_order_relaxed) > 1;
}

void BrevandoDSP::selectModelAndTuning(int32_t tuning)
{
    using namespace brevando;
    // Reads the stored Model, so a tuning change keeps the chosen model.
    selectPatch(modelIndex(getParameter(Model)) + kModels * tuning + kModelOffset);
}

void BrevandoDSP::applyPendingRoom()
{
    // Swapping in -1 consumes the request, so each stored room is tried at most once; -1 means
    // none pending.
    const int32_t r = pendingRoom.exchange(-1, std::memory_order_acq_rel);
    // Requests outside the loaded rooms, for the current room, or with no aux patch or texts are
    // dropped, not retried.
    if (r < 0 || r >= reverbPartsLoaded || r == currentRoom || !auxFxPatch || reverbPartTexts.isEmpty())
        return;
    const QByteArray& xml = reverbPartTexts.at(r);
    // currentRoom moves only when the part was replaced, so a failed load leaves the old room
    // recorded.
    if (auxFxPatch->replacePartFromXml(0, xml.constData(), int32_t(xml.size()), true, true))
        currentRoom = r;
}

// --- properties -----------------------------------------------------------------------

bool BrevandoDSP::setProperty(uint32_t id, const void* data, uint32_t size)
{
    // Answered true without storing anything or reaching the base class.
    if (id == kChunk || id == kChunkA || id == kSession)
        return true;
    return CTessalineDSP::setProperty(id, data, size);
}

void* BrevandoDSP::getProperty(uint32_t id, int32_t* size)
{
    const char* text = nullptr;
    if (id == kPresetName)
        text = getPresetName();
    else if (id == kPresetPath || id == kPreset)
        text = getPresetPath();
    else if (id != kChunk)
        return CTessalineDSP::getProperty(id, size);
    // kChunk leaves text null, so it answers size 0 and a null pointer; a text answer's size
    // counts its terminating zero, e.g. "/Default" gives 9.
    const bool empty = !text || !*text;
    if (size)
        *size = empty ? 0 : int32_t(std::strlen(text) + 1);
    return empty ? nullptr : const_cast<char*>(text);
}

void BrevandoDSP::presetNameChanged(const char* name)
{
    // Empty names are not passed on.
    if (automation && name && *name)
        automation->setProgramName(name);
}

// --- MIDI ------------------------------------------------------------------------------

bool BrevandoDSP::processMidi(const uint8_t* bytes, int32_t offset, bool flag)
{
    if (!bytes || !contentReady.load(std::memory_order_acquire))
        return false;
    const auto deliver = [&](Q2Patch* patch) {
        const int32_t channel = patch->getChannelFilter();
        // Filter 0 or a non-channel status passes the bytes through unchanged.
        if (channel == 0 || !isChannelMessage(bytes[0]))
            return patch->midiEvent(bytes, offset, uint8_t(flag));
        // The caller's bytes stay as they are: channel messages are three bytes.
        const uint8_t message[3] = {uint8_t((bytes[0] & 0xF0) + channel - 1), bytes[1], bytes[2]};
        return patch->midiEvent(message, offset, uint8_t(flag));
    };
    // The master patch is skipped here and fed last, and only its result is returned; without one
    // the answer is false.
    for (PatchNode* node = getPatchList(); node; node = node->next.load(std::memory_order_acquire))
        if (node->patch != masterPatch)
            deliver(node->patch);
    return masterPatch ? deliver(masterPatch) : false;
}

// Same delivery as midiEvent with the result discarded.
void BrevandoDSP::sendMidi(const uint8_t* bytes, int32_t bus, uint8_t flag) { processMidi(bytes, bus, flag != 0); }

bool BrevandoDSP::midiEvent(const uint8_t* bytes, int32_t bus, uint8_t flag) { return processMidi(bytes, bus, flag != 0); }

bool BrevandoDSP::postMidi(const uint8_t* bytes)
{
    if (!bytes || !contentReady.load(std::memory_order_acquire))
        return false;
    // Copies only the first three bytes; the answer is whether the ring took the cell.
    return ring.push(MidiCell{{bytes[0], bytes[1], bytes[2], 0}});
}

void BrevandoDSP::flushMidi(float**, float**, int32_t)
{
    MidiCell cell;
    // Queued messages go out with offset 0 and the flag set; the audio buffers are not used.
    while (ring.pop(cell))
        processMidi(cell.bytes, 0, true);
}

bool BrevandoDSP::prepare(qxStreamInfo* info)
{
    Q2Instance::prepare(info);
    // Drops messages queued before the stream was prepared.
    ring.reset();
    if (info)
        FileContext::instance().settings->setSampleRate(int32_t(info->getSampleRate()));
    return true;
}

void BrevandoDSP::installDefaultAssignments(InstanceAssignments* filter)
{
    if (!filter)
        return;
    auto* self = static_cast<zelPlugin::IDSPInterface*>(this);
    for (const auto& [controller, parameter] : kDefaultAssignments) {
        auto* a = new CTessalineAssignment(self, parameter, filter->flatIndexOf(self, parameter));
        // Each assignment spans the parameter's full 0..1 range.
        a->min = 0.0f;
        a->max = 1.0f;
        filter->appendAssignment(controller, a);
    }
}

// --- sampler parts ---------------------------------------------------------------------

template <class Visit>
void BrevandoDSP::forEachSamplerPart(Visit visit) const
{
    // Empty slots at the end are not counted.
    int32_t used = getIndexedPatchCount();
    // Empty slots before the last used one are skipped below, and only parts that cast to
    // ProSamplerPart reach visit.
    while (used > 0 && !getIndexedPatch(used - 1))
        --used;
    for (int32_t s = 0; s < used; ++s) {
        Q2Patch* patch = getIndexedPatch(s);
        if (!patch)
            continue;
        for (int32_t i = 0; i < patch->getPartCount(); ++i)
            if (auto* part = dynamic_cast<Pellory::ProSamplerPart*>(patch->getPart(i)))
                visit(*part);
    }
}

void BrevandoDSP::abortSamplerLoading()
{
    forEachSamplerPart([](Pellory::ProSamplerPart& part) { part.abortLoading(); });
}

int32_t BrevandoDSP::countBusySamplerParts() const
{
    int32_t busy = 0;
    forEachSamplerPart([&](const Pellory::ProSamplerPart& part) {
        // A part counts as busy while loading or while a name or data change is still flagged.
        if (part._loading || part._nameChanged.load() || part._dataChanged.load())
            ++busy;
    });
    return busy;
}

int32_t BrevandoDSP::countMissingAudio() const
{
    // A part without cells answers -1: it hides nothing missing elsewhere.
    int32_t missing = 0;
    forEachSamplerPart([&](const Pellory::ProSamplerPart& part) {
        const int32_t n = part.loadProgress();
        if (n > 0)
            missing += n;
    });
    return missing;
}

// --- idle ------------------------------------------------------------------------------

void BrevandoDSP::idle()
{
    // A nested call returns at once instead of running idle twice.
    if (idleRunning)
        return;
    idleRunning = true;

    const int64_t now = nowMs();
    // llabs also fires the release when the clock steps back by more than the interval.
    if (std::llabs(now - lastArchiveRelease) > kArchiveReleaseMs) {
        if (LoaderThread* loader = loaderThreadInstance())
            loader->releaseUnusedArchives();
        lastArchiveRelease = now;
    }

    using Pellory::ProSamplerPart;
    const int32_t requested =
        probes.programsRequested ? probes.programsRequested() : ProSamplerPart::programRequestCount.load();
    // A changed request count shuts the load gate for this pass and the next three: a change at
    // pass 1 keeps it shut through pass 4 and opens it at pass 5 if the count holds.
    if (requested != lastRequested) {
        lastRequested = requested;
        settleCounter = 3;
        ProSamplerPart::programLoadGate = false;
    } else if (settleCounter > 0) {
        ProSamplerPart::programLoadGate = false;
        --settleCounter;
    } else {
        ProSamplerPart::programLoadGate = true;
    }

    const int32_t loaded = probes.programsLoaded ? probes.programsLoaded() : ProSamplerPart::programLoadCount.load();
    // Content becomes ready once, when some programs were requested, all of them loaded and no
    // sampler part is still busy.
    if (requested != 0 && requested == loaded && !contentReady.load(std::memory_order_acquire)) {
        const int32_t busy = probes.busySamplerParts ? probes.busySamplerParts() : countBusySamplerParts();
        if (busy == 0) {
            contentReady.store(true, std::memory_order_release);
            // Makes selectPatch apply the model even when its index equals the stored
            // currentPatch.
            forceReselection.store(true, std::memory_order_relaxed);
            // Replays every parameter now that patchesReady can hold, so model, EcoMode and
            // polyphony take effect.
            for (int32_t i = 0; i < brevando::kParameterCount; ++i)
                setParameter(i, getParameter(i));
            if (LoaderThread* loader = loaderThreadInstance())
                loader->interval = kLoaderSlowInterval;
        }
    }

    // Room changes are applied here rather than in setParameter; deferred deletions are drained
    // after the base idle.
    applyPendingRoom();
    Q2Instance::idle();
    StreamingThread::instance().drainBetweenPasses(deferredDeletionQueue());
    idleRunning = false;
}

// --- content ---------------------------------------------------------------------------

bool BrevandoDSP::readContentLocation()
{
    QSettings settings;
    const QString fallback = programFilesFolder() + QStringLiteral("/Brisvale/Brevando");
    // The stored folder, or the fallback when none is stored; an empty stored value fails.
    contentFolder = settings.value(settingsKey(), fallback).toString();
    if (contentFolder.isEmpty())
        return false;
    return setContentLocation(contentFolder);
}

bool BrevandoDSP::setContentLocation(QString folder)
{
    // "C:\Lib" becomes "C:/Lib/" before kContentFile is appended.
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString path = folder + QLatin1String(kContentFile);
    // Without the content file nothing changes and false is returned.
    if (!QFileInfo(path).isFile())
        return false;
    FileContext::instance().setContentPath(path);
    // Effects and patches are loaded only until content is ready; afterwards a new location only
    // updates the content path.
    if (!contentReady.load(std::memory_order_acquire)) {
        reverbPartsLoaded = loadEffectParts(reverbPartTexts);
        patchesLoaded.store(loadPatches(), std::memory_order_relaxed);
    }
    return true;
}

int32_t BrevandoDSP::loadEffectParts(QList<QByteArray>& list)
{
    // A second content location loads the rooms again: no doubled list.
    list.clear();
    // Embedded Qt resources, not the content folder.
    const QString folder = QStringLiteral(":/FX");
    for (const QString& name : resourceNames(folder)) {
        QFile file(folder + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly))
            list.append(file.readAll());
    }
    // The count bounds the room index in applyPendingRoom.
    return int32_t(list.size());
}

int32_t BrevandoDSP::loadPatches()
{
    const QString folder = QStringLiteral(":/Patches");
    int32_t built = 0;
    for (const QString& name : resourceNames(folder)) {
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        file.close();
        Q2Patch* patch = createPatch(bytes.constData(), uint32_t(bytes.size()));
        if (!patch)
            continue;
        // Every piano patch gets its first send switched on at full level.
        patch->setParameter(kSend1Level, 1.0f);
        patch->setParameter(P::Send1On, 1.0f);
        // built counts only patches that were created, so unreadable or invalid files leave no
        // gaps in the slots.
        replacePatch(kFirstPianoSlot + built, patch);
        ++built;
    }
    return built;
}

void BrevandoDSP::selectPatch(int32_t index)
{
    if (!patchesReady())
        return;
    const int32_t current = currentPatch.load(std::memory_order_relaxed);
    if (index == current && !forceReselection.load(std::memory_order_relaxed))
        return;
    if (getIndexedPatchCount() == 0)
        return;
    // A negative index or an empty slot leaves the selection as it was.
    Q2Patch* next = index >= 0 ? getIndexedPatch(kFirstPianoSlot + index) : nullptr;
    if (!next)
        return;
    // The previous patch is unsoloed before the next is soloed, so one piano patch stays soloed.
    if (Q2Patch* previous = getIndexedPatch(kFirstPianoSlot + current))
        previous->setParameter(P::Solo, 0.0f);
    next->setParameter(P::Solo, 1.0f);
    // The force flag is cleared only once a patch was actually selected.
    forceReselection.store(false, std::memory_order_relaxed);
    currentPatch.store(index, std::memory_order_relaxed);
}
